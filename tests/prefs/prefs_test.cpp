// SPDX-License-Identifier: MIT
// The preference values: defaults, values from "morven.ini", and the
// registry probe's default of useVisaId; the file's writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "prefs.h"
#include "temp_dir.h"

namespace {

struct Values {
  int32_t group, oper, text, visaId, session, config;
  bool operator==(const Values&) const = default;
};

void PrintTo(const Values& v, std::ostream* os) {
  *os << "{" << v.group << ", " << v.oper << ", " << v.text << ", " << v.visaId << ", " << v.session
      << ", " << v.config << "}";
}

Values Current() { return {groupColor, operColor, textColor, useVisaId, showSession, loadConfig}; }

const Values kDefaults{0x99FFFF, 0xCCCCCC, 0, 1, 1, 0};

// Each test starts from the defaults and leaves them behind: the values are
// process-wide, and a test that reads a file changes them.
class Prefs : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    SetUseVisaIdDefault(1);
    groupColor = kDefaults.group;
    operColor = kDefaults.oper;
    textColor = kDefaults.text;
    useVisaId = kDefaults.visaId;
    showSession = kDefaults.session;
    loadConfig = kDefaults.config;
  }
  void WriteIni(const std::string& text) { dir.Write("morven.ini", text); }
  TempDir dir;
};

TEST_F(Prefs, NoFileGivesTheDefaults) {
  groupColor = operColor = textColor = useVisaId = showSession = loadConfig = 42;
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(Current(), kDefaults);
}

TEST_F(Prefs, FileOverridesEveryValue) {
  WriteIni(
      "[Preferences]\ngroupColor = 16711680\noperColor = 255\ntextColor = 65280\n"
      "useVisaId = 0\nshowSession = 2\nloadConfig = 1\n");
  ReadPanelPrefs((dir.path() + "/").c_str());
  EXPECT_EQ(Current(), (Values{0xFF0000, 0xFF, 0xFF00, 0, 2, 1}));
}

TEST_F(Prefs, InvalidValuesGiveTheirDefaults) {
  WriteIni(
      "[preferences]\ngroupColor = 0xFF0000\noperColor = 255 ; blue\ntextColor = 1\n"
      "showSession = \n");
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(Current(), (Values{0x99FFFF, 0xCCCCCC, 1, 1, 1, 0}));
}

TEST_F(Prefs, DefaultsComeBackWhenKeysGo) {
  WriteIni("[Preferences]\ngroupColor = 1\nloadConfig = 1\n");
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(Current(), (Values{1, 0xCCCCCC, 0, 1, 1, 1}));
  WriteIni("[Preferences]\n");
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(Current(), kDefaults);
}

TEST_F(Prefs, FileOverridesTheRegistryProbe) {
  SetUseVisaIdDefault(0);
  EXPECT_EQ(useVisaId, 0);
  WriteIni("[Preferences]\nuseVisaId = 1\n");
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(useVisaId, 1);
  WriteIni("[Preferences]\n");
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(useVisaId, 0);
  EXPECT_EQ(GetUseVisaIdDefault(), 0);
}

TEST_F(Prefs, RelativeNameUsesTheCurrentDirectory) {
  WriteIni("[Preferences]\ntextColor = 77\n");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ReadPanelPrefs(nullptr);
  std::filesystem::current_path(previous);
  EXPECT_EQ(textColor, 77);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the Preferences dialog writes is what the system reads, and the
// file holds only the six keys, as decimal integers.
TEST_F(Prefs, WrittenValuesAreReadBack) {
  WriteIni("[Preferences]\ngroupColor = 5\nstale = 1\n[Other]\nx = 2\n");
  const int32_t values[PREF_COUNT] = {0xFF0000, 0, 0xFFFFFF, 0, 0, 1};
  ASSERT_TRUE(WritePrefsFile(dir.path().c_str(), values));
  EXPECT_EQ(ReadAll(dir.path() + "/morven.ini"),
            "[Preferences]\ngroupColor = 16711680\noperColor = 0\ntextColor = 16777215\n"
            "useVisaId = 0\nshowSession = 0\nloadConfig = 1\n");
  ReadPanelPrefs(dir.path().c_str());
  EXPECT_EQ(Current(), (Values{0xFF0000, 0, 0xFFFFFF, 0, 0, 1}));
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Prefs, WriteIntoAMissingDirectoryFailsAndMakesNothing) {
  const int32_t values[PREF_COUNT] = {1, 2, 3, 1, 1, 0};
  const std::string missing = dir.path() + "/gone";
  EXPECT_FALSE(WritePrefsFile(missing.c_str(), values));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The dialog's read takes the default of useVisaId it is given, whatever
// the process-wide values are; the rest as the system reads them.
TEST_F(Prefs, FileReadTakesTheGivenUseVisaIdDefault) {
  SetUseVisaIdDefault(1);
  int32_t values[PREF_COUNT] = {};
  ReadPrefsFile(dir.path().c_str(), 0, values);
  const int32_t defaults[PREF_COUNT] = {0x99FFFF, 0xCCCCCC, 0, 0, 1, 0};
  for (int i = 0; i < PREF_COUNT; ++i) EXPECT_EQ(values[i], defaults[i]) << kPrefKeys[i].key;
  WriteIni("[Preferences]\nuseVisaId = 1\ntextColor = 9\n");
  ReadPrefsFile(dir.path().c_str(), 0, values);
  EXPECT_EQ(values[PREF_USE_VISA_ID], 1);
  EXPECT_EQ(values[PREF_TEXT_COLOR], 9);
  EXPECT_EQ(Current(), kDefaults);  // untouched
  EXPECT_EQ(kPrefKeys[PREF_COUNT].key, nullptr);
}

}  // namespace
