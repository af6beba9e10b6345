// SPDX-License-Identifier: MIT
// The binding over the build variants of libmorvenvisa.so.
// SIMVISA_VARIANT: 0 the whole library, 1 without viGpibControlREN,
// 2 without viMemFree.
#include "binding_test_util.h"

#include <cstring>

namespace {

TEST(VisaBindingOverSimVisa, VariantLoadsOrNot) {
  ViSession rm = 0;
  ViStatus opened = viOpenDefaultRM(&rm);
  if (SIMVISA_VARIANT == 2) {
    EXPECT_EQ(static_cast<ViUInt32>(opened), 0xBFFF0000u);
    EXPECT_EQ(static_cast<ViUInt32>(viOpenDefaultRM(&rm)), 0xBFFF0000u);
    EXPECT_EQ(static_cast<ViUInt32>(viGpibControlREN(1, 1)), 0xBFFF0000u);
    EXPECT_FALSE(IsVisaLibraryLoaded());
    return;
  }
  ASSERT_EQ(opened, VI_SUCCESS);
  EXPECT_NE(rm, 0u);
  EXPECT_TRUE(IsVisaLibraryLoaded());
  ViStatus ren = viGpibControlREN(rm, 1);
  if (SIMVISA_VARIANT == 1)
    EXPECT_EQ(static_cast<ViUInt32>(ren), 0xBFFF0081u);
  else
    EXPECT_NE(static_cast<ViUInt32>(ren), 0xBFFF0081u);
  char desc[256] = "";
  EXPECT_GE(viStatusDesc(rm, VI_ERROR_TMO, desc), VI_SUCCESS);
  EXPECT_GT(std::strlen(desc), 0u);
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

}  // namespace
