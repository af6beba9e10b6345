// SPDX-License-Identifier: MIT
// Saves of the user's files that fail are said: a write history that cannot
// be saved (a directory in its place) on standard error, naming the file
// and the reason, and in the Write panel's message line, until a save
// succeeds. morven runs from a folder of its own holding copies of it and
// its libraries, so the history beside libmorven.so is that folder's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

class SaveFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morven-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path bin = MORVEN_BIN_DIR;
    for (const char* name : {"morven", "libmorven.so", "libmorvenui.so", "visaio.uir", "CRmorven.hlp"}) {
      std::error_code error;
      fs::copy_file(bin / name, dir_ / name, error);
      ASSERT_FALSE(error) << name << ": " << error.message();
    }
    fs::create_directory(dir_ / "registry");
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  ChildResult RunScript(const std::string& script) {
    std::ofstream(dir_ / "script.txt") << script;
    ChildProcess child(dir_ / "morven", {"--headless", "--script", (dir_ / "script.txt").string()},
                       {std::string("MORVEN_VISA_LIBRARY=") + MORVEN_TEST_VISA_LIBRARY,
                        "MORVEN_REGISTRY_ROOT=" + (dir_ / "registry").string(), "MORVEN_HEADLESS_POPUP_WAIT=0"});
    return child.Wait();
  }

  fs::path dir_;
};

TEST_F(SaveFailures, AHistoryThatCannotBeSavedIsSaidUntilASaveSucceeds) {
  const fs::path history = dir_ / "morven.history";
  fs::create_directory(history);
  const char* write = "set WRITE DATA *IDN?\\n\ncommit WRITE EXECUTE\nget WRITE STATUS\nattr WRITE MESSAGE visible\n";
  const ChildResult failed = RunScript(std::string("open GPIB0::5::INSTR\n") + write + "get WRITE MESSAGE\n" + write);
  EXPECT_EQ(failed.status, 0) << failed.err;
  const std::string said = "Cannot save the write history " + history.string() + ": Is a directory";
  EXPECT_NE(failed.out.find("WRITE.STATUS = 0\nWRITE.MESSAGE.visible = 1\nWRITE.MESSAGE = \"" + said + "\""),
            std::string::npos)
      << failed.out;
  // Said once on standard error, not at every write.
  EXPECT_EQ(failed.err, "morven: " + said + "\n");

  fs::remove(history);
  const ChildResult saved = RunScript(std::string("open GPIB0::5::INSTR\n") + write);
  EXPECT_EQ(saved.status, 0);
  EXPECT_NE(saved.out.find("WRITE.MESSAGE.visible = 0"), std::string::npos) << saved.out;
  EXPECT_EQ(saved.err, "");
  EXPECT_TRUE(fs::is_regular_file(history));
}

}  // namespace
