// SPDX-License-Identifier: MIT
// Search expressions of viFindRsrc (resource pattern and attribute
// expression) and names of viParseRsrcEx, against the bundled default
// device file: any text is either refused with a VISA error or finds
// resources that viFindNext then lists to the end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "morven/visa.h"

namespace {
ViSession rm = VI_NULL;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MORVEN_SIM_DEVICES", MORVEN_FUZZ_DEVICES, 1);
  if (viOpenDefaultRM(&rm) != VI_SUCCESS) {
    std::fprintf(stderr, "viOpenDefaultRM failed on %s\n", MORVEN_FUZZ_DEVICES);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (rm == VI_NULL) LLVMFuzzerInitialize(nullptr, nullptr);
  // The expression is a C string: it ends at the first zero byte.
  const std::string expr(reinterpret_cast<const char*>(data), size);
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  ViChar desc[VI_FIND_BUFLEN];
  ViStatus status = viFindRsrc(rm, expr.c_str(), &list, &count, desc);
  if (status >= VI_SUCCESS) {
    FUZZ_CHECK(count >= 1);
    FUZZ_CHECK(list != VI_NULL);
    for (ViUInt32 i = 1; i < count; ++i) FUZZ_CHECK(viFindNext(list, desc) >= VI_SUCCESS);
    FUZZ_CHECK(viFindNext(list, desc) < VI_SUCCESS);
    FUZZ_CHECK(viClose(list) == VI_SUCCESS);
  } else {
    FUZZ_CHECK(list == VI_NULL);
  }

  ViUInt16 intfType = 0, intfNum = 0;
  ViChar rsrcClass[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
  viParseRsrcEx(rm, expr.c_str(), &intfType, &intfNum, rsrcClass, expanded, alias);
  return 0;
}
