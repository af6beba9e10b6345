// SPDX-License-Identifier: MIT
// A VISA library that lacks the required viMemFree.
#include "binding_test_util.h"

#include <string>

#include "fakevisa.h"

namespace {

TEST(VisaBindingMissingRequired, EveryCallFailsAndReleasesTheLibrary) {
  ViSession rm = 0;
  ViUInt8 v8 = 0;
  int loadsBefore = fakeVisaLoads;
  struct Case {
    const char* what;
    ViStatus status;
  } cases[] = {
      {"viOpenDefaultRM", viOpenDefaultRM(&rm)},
      {"viIn8", viIn8(1, 1, 0, &v8)},
      {"viMemFree", viMemFree(1, 0)},
      {"viGpibControlREN", viGpibControlREN(1, 1)},
      {"viPrintf", viPrintf(1, "x")},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<ViUInt32>(c.status), 0xBFFF0000u) << c.what;
  // Each call loaded the library anew and unloaded it again.
  EXPECT_EQ(fakeVisaLoads - loadsBefore, 5);
  EXPECT_EQ(fakeVisaUnloads, fakeVisaLoads);
  EXPECT_FALSE(IsVisaLibraryLoaded());

  char desc[256] = "";
  EXPECT_EQ(viStatusDesc(1, VI_ERROR_SYSTEM_ERROR, desc), VI_SUCCESS);
  EXPECT_EQ(std::string(desc), "Unknown system error (miscellaneous error).  Possibly, unable to load visa32.dll.");
  EXPECT_EQ(fakeVisaUnloads, fakeVisaLoads);

  // The loader names the first entry point missing.
  std::string why;
  EXPECT_EQ(static_cast<ViUInt32>(LoadVisaLibraryExplained(&why)), 0xBFFF0000u);
  EXPECT_EQ(why, std::string(VISA_LIBRARY) + " does not export viMemFree");
  EXPECT_EQ(fakeVisaUnloads, fakeVisaLoads);

  // A failed load is retried by the next call.
  setenv("MORVEN_VISA_LIBRARY", COMPLETE_VISA_LIBRARY, 1);
  EXPECT_EQ(LoadVisaLibraryExplained(&why), VI_SUCCESS);
  EXPECT_EQ(why, "");
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(rm, 0x1234u);
  EXPECT_TRUE(IsVisaLibraryLoaded());
}

}  // namespace
