// SPDX-License-Identifier: MIT
// No VISA library can be loaded.
#include "binding_test_util.h"

#include <string>

namespace {

TEST(VisaBindingWithoutLibrary, EveryCallReportsTheMissingLibrary) {
  ViSession rm = 77;
  ViUInt8 v8 = 5;
  ViUInt16 v16 = 6;
  struct Case {
    const char* what;
    ViStatus status;
  } cases[] = {
      {"viOpenDefaultRM", viOpenDefaultRM(&rm)},
      {"viOpenDefaultRM again", viOpenDefaultRM(&rm)},
      {"viIn8", viIn8(1, VI_A16_SPACE, 0, &v8)},
      {"viGpibControlREN (optional)", viGpibControlREN(1, 1)},
      {"viMove (optional)", viMove(1, 1, 0, 1, 1, 0, 1, 1)},
      {"viPrintf", viPrintf(1, "%d", 1)},
      {"viSPrintf", viSPrintf(1, nullptr, "%d", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<ViUInt32>(c.status), 0xBFFF009Eu) << c.what;
  viPeek16(1, &v16, &v16);
  EXPECT_EQ(rm, 77u);
  EXPECT_EQ(v8, 5);
  EXPECT_EQ(v16, 6);
  EXPECT_FALSE(IsVisaLibraryLoaded());
}

// The loader's own words, for a host that explains the failure.
TEST(VisaBindingWithoutLibrary, LoadSaysWhyTheLibraryDidNotLoad) {
  EXPECT_STREQ(VisaLibraryName(), VISA_LIBRARY);
  std::string why = "stale";
  EXPECT_EQ(static_cast<ViUInt32>(LoadVisaLibraryExplained(&why)), 0xBFFF009Eu);
  const std::string prefix = std::string("cannot load ") + VISA_LIBRARY + ": ";
  EXPECT_EQ(why.rfind(prefix, 0), 0u) << why;
  EXPECT_GT(why.size(), prefix.size()) << "the dynamic loader's reason is missing";
  EXPECT_EQ(static_cast<ViUInt32>(LoadVisaLibraryExplained(nullptr)), 0xBFFF009Eu);

  // Unset or empty: the usual name.
  unsetenv("MORVEN_VISA_LIBRARY");
  EXPECT_STREQ(VisaLibraryName(), kDefaultVisaLibrary);
  setenv("MORVEN_VISA_LIBRARY", "", 1);
  EXPECT_STREQ(VisaLibraryName(), "libvisa.so");
  setenv("MORVEN_VISA_LIBRARY", VISA_LIBRARY, 1);
  EXPECT_FALSE(IsVisaLibraryLoaded());
}

TEST(VisaBindingWithoutLibrary, BuiltInDescriptions) {
  struct Case {
    ViUInt32 status;
    ViStatus result;
    std::string text;
  } cases[] = {
      {0x00000000, VI_SUCCESS, "Operation completed successfully."},
      {0xBFFF003C, VI_SUCCESS, "Insufficient system resources to perform necessary memory allocation."},
      {0xBFFF000E, VI_SUCCESS, "The given session or object reference is invalid."},
      {0xBFFF0000, VI_SUCCESS, "Unknown system error (miscellaneous error).  Possibly, unable to load visa32.dll."},
      {0xBFFF003A, VI_SUCCESS, "Some implementation-specific configuration file is corrupt or does not exist."},
      {0xBFFF009E, VI_SUCCESS, "A code library required by VISA could not be located or loaded."},
      {0xBFFF0015, VI_WARN_UNKNOWN_STATUS, "Unknown status value 0xBFFF0015"},
      {0x3FFF0085, VI_WARN_UNKNOWN_STATUS, "Unknown status value 0x3FFF0085"},
      {0x0000000A, VI_WARN_UNKNOWN_STATUS, "Unknown status value 0x0000000A"},
  };
  for (const Case& c : cases) {
    char desc[256] = "stale";
    EXPECT_EQ(Describe(static_cast<ViStatus>(c.status), desc), c.result) << c.text;
    EXPECT_EQ(desc, c.text);
  }
}

}  // namespace
