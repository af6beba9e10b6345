// The preference values: defaults, values from "morven.ini", and the
// registry probe's default of useVisaId.
#include <gtest/gtest.h>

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

class Prefs : public ::testing::Test {
 protected:
  void SetUp() override { SetUseVisaIdDefault(1); }
  void TearDown() override { SetUseVisaIdDefault(1); }
  void WriteIni(const std::string& text) { dir.Write("morven.ini", text); }
  TempDir dir;
};

const Values kDefaults{0x99FFFF, 0xCCCCCC, 0, 1, 1, 0};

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

}  // namespace
