// SPDX-License-Identifier: MIT
// visa.yaml through the C API: aliases, faults with their file and line, the
// places the file is looked for, and boards it makes real.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Desc(ViStatus st) {
  char buf[256] = "";
  viStatusDesc(VI_NULL, st, buf);
  return buf;
}

std::vector<std::string> Find(ViSession rm, const char* expr) {
  std::vector<std::string> names;
  ViFindList list = VI_NULL;
  ViUInt32 n = 0;
  char name[VI_FIND_BUFLEN];
  if (viFindRsrc(rm, expr, &list, &n, name) < VI_SUCCESS) return names;
  names.push_back(name);
  while (viFindNext(list, name) == VI_SUCCESS) names.push_back(name);
  viClose(list);
  return names;
}

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("morven-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("MORVEN_SIM_DEVICES", CONFIG_DEVICES, 1);
    path_ = (dir_ / "visa.yaml").string();
    ::setenv("MORVEN_VISA_CONFIG", path_.c_str(), 1);
  }
  void TearDown() override {
    if (rm) viClose(rm);
    ::unsetenv("MORVEN_VISA_CONFIG");
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& text, const std::string& path = "") {
    std::filesystem::path p = path.empty() ? std::filesystem::path(path_) : std::filesystem::path(path);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::filesystem::path dir_;
  std::string path_;
  ViSession rm = VI_NULL;
};

const char* kAliases =
    "aliases:\n"
    "  dmm: GPIB::5\n"
    "  Scope: TCPIP0::192.0.2.7::hislip0::INSTR\n";

TEST_F(Config, AliasesOpenParseAndFind) {
  Write(kAliases);
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  for (const char* name : {"dmm", "DMM"}) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, name, VI_NULL, 0, &vi), VI_SUCCESS) << name;
    char rsrc[256] = "";
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, rsrc), VI_SUCCESS);
    EXPECT_STREQ(rsrc, "GPIB0::5::INSTR");
    viClose(vi);
  }
  struct Case {
    const char* name;
    ViUInt16 intf;
    const char* cls;
    const char* expanded;
    const char* alias;
  } cases[] = {
      {"dmm", VI_INTF_GPIB, "INSTR", "GPIB0::5::INSTR", "dmm"},
      {"scope", VI_INTF_TCPIP, "INSTR", "TCPIP0::192.0.2.7::hislip0::INSTR", "Scope"},
      {"gpib0::5::instr", VI_INTF_GPIB, "INSTR", "GPIB0::5::INSTR", "dmm"},
      {"GPIB0::7::INSTR", VI_INTF_GPIB, "INSTR", "GPIB0::7::INSTR", ""},
  };
  for (const Case& c : cases) {
    ViUInt16 intf = 0, board = 99;
    char cls[VI_FIND_BUFLEN] = "?", expanded[VI_FIND_BUFLEN] = "?", alias[VI_FIND_BUFLEN] = "?";
    ASSERT_EQ(viParseRsrcEx(rm, c.name, &intf, &board, cls, expanded, alias), VI_SUCCESS) << c.name;
    EXPECT_EQ(intf, c.intf) << c.name;
    EXPECT_EQ(board, 0) << c.name;
    EXPECT_STREQ(cls, c.cls) << c.name;
    EXPECT_STREQ(expanded, c.expanded) << c.name;
    EXPECT_STREQ(alias, c.alias) << c.name;
  }
  EXPECT_EQ(viParseRsrc(rm, "dmm2", nullptr, nullptr), VI_ERROR_INV_RSRC_NAME);
  std::vector<std::string> found = Find(rm, "?*");
  EXPECT_NE(std::find(found.begin(), found.end(), "GPIB0::5::INSTR"), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), "dmm"), found.end());
}

TEST_F(Config, FaultsNameFileAndLine) {
  struct Case {
    const char* text;
    int line;
    const char* what;
  } cases[] = {
      {"aliases:\n  dmm: GPIB0::5::INSTR\n  bad: nothing\n", 3, "is not a resource name"},
      {"aliases:\n  GPIB0::5::INSTR: GPIB0::7::INSTR\n", 2, "is a resource name"},
      {"aliases:\n  dmm: GPIB0::5::INSTR\n  dmm: GPIB0::7::INSTR\n", 3, "given twice"},
      {"alias:\n  dmm: GPIB0::5::INSTR\n", 1, "unknown key"},
      {"gpib:\n  - board: 0\n    prologix: GPIB0::5::INSTR\n", 3, "no serial port"},
      {"gpib:\n  - board: 0\n    prologix: ASRL1::INSTR\n    linux-gpib: 0\n", 4, "either"},
      {"gpib:\n  - board: 0\n", 2, "needs prologix"},
      {"gpib:\n  - board: 0\n    linux-gpib: 0\n  - board: 0\n    linux-gpib: 1\n", 4, "given twice"},
      {"gpib:\n  - board: x\n    linux-gpib: 0\n", 2, "must be a number"},
      {"aliases: [\n", 2, ""},
  };
  for (const Case& c : cases) {
    Write(c.text);
    ViSession bad = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&bad), VI_ERROR_INV_SETUP) << c.text;
    std::string desc = Desc(VI_ERROR_INV_SETUP);
    EXPECT_NE(desc.find(path_ + ":" + std::to_string(c.line) + ":"), std::string::npos) << c.text << desc;
    EXPECT_NE(desc.find(c.what), std::string::npos) << c.text << desc;
  }
  // A file MORVEN_VISA_CONFIG names must be there; a good file afterwards
  // is read anew.
  std::filesystem::remove(path_);
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_INV_SETUP);
  EXPECT_NE(Desc(VI_ERROR_INV_SETUP).find(path_), std::string::npos);
  Write(kAliases);
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viParseRsrc(rm, "dmm", nullptr, nullptr), VI_SUCCESS);
}

TEST_F(Config, LookedForInXdgConfigHomeThenHome) {
  ::unsetenv("MORVEN_VISA_CONFIG");
  const char* oldHome = std::getenv("HOME");
  std::string home = oldHome ? oldHome : "";
  std::string xdg = (dir_ / "xdg").string(), fakeHome = (dir_ / "home").string();
  Write("aliases:\n  xdgname: GPIB0::5::INSTR\n", xdg + "/morven/visa.yaml");
  Write("aliases:\n  homename: GPIB0::7::INSTR\n", fakeHome + "/.config/morven/visa.yaml");
  ::setenv("HOME", fakeHome.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viParseRsrc(rm, "xdgname", nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viParseRsrc(rm, "homename", nullptr, nullptr), VI_ERROR_INV_RSRC_NAME);
  viClose(rm);
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viParseRsrc(rm, "homename", nullptr, nullptr), VI_SUCCESS);
  viClose(rm);
  rm = VI_NULL;
  // No file where it is looked for: no aliases, no fault.
  std::filesystem::remove_all(fakeHome);
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  if (oldHome) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
