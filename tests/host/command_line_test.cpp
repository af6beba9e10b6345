// SPDX-License-Identifier: MIT
// morven's command line, run through the built morven: --help and -h,
// --version, a bad line naming what is wrong, --headless without a script,
// a script from standard input, and Qt's options reaching Qt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "child_process.h"
#include "morven/version.h"

namespace fs = std::filesystem;

namespace {

const fs::path kMorven = fs::path(MORVEN_BIN_DIR) / "morven";

std::vector<std::string> Environment() {
  static const std::string registry = [] {
    char pattern[] = "/tmp/morven-cmdline-registry-XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  // Under ThreadSanitizer morven's Qt view takes the shutdown tests'
  // suppressions (Qt is not built with it), beside the options given.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  return {std::string("MORVEN_VISA_LIBRARY=") + MORVEN_TEST_VISA_LIBRARY, "MORVEN_REGISTRY_ROOT=" + registry,
          "MORVEN_HEADLESS_POPUP_WAIT=0", "QT_QPA_PLATFORM=offscreen", "MORVEN_LAN_DISCOVERY=off",
          std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + " suppressions=" + MORVEN_TSAN_SUPPRESSIONS};
}

ChildResult RunMorven(const std::vector<std::string>& args, const std::string& input = "") {
  ChildProcess child(kMorven, args, Environment(), input);
  EXPECT_TRUE(child.Started());
  return child.Wait();
}

TEST(CommandLine, HelpListsEveryOptionAndVariableOnStandardOutput) {
  const ChildResult help = RunMorven({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* word : {"--help", "--version", "--headless", "--caller-thread", "--script FILE", "--trace FILE",
                           "-style", "-platform", "MORVEN_VISA_LIBRARY", "MORVEN_SIM_DEVICES", "XDG_CONFIG_HOME"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word << " missing from\n" << help.out;
  }
  // One line an option: the description stands on the option's line.
  EXPECT_NE(help.out.find("--headless                  run without windows"), std::string::npos) << help.out;
  const ChildResult shortHelp = RunMorven({"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, help.out);
}

TEST(CommandLine, VersionIsTheProjectsVersion) {
  const ChildResult version = RunMorven({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "morven " MORVEN_VERSION_STRING "\n");
}

// Each bad line: status 2 at once, nothing on standard output, and standard
// error naming what is wrong.
TEST(CommandLine, BadLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--no-such-option"}, "--no-such-option"},
      {{"--headless", "--bogus=1", "--script", "x"}, "--bogus"},
      {{"--headless", "--script"}, "--script"},
      {{"--trace"}, "--trace"},
      {{"--headless"}, "--headless needs --script"},
      {{"--headless", "--caller-thread"}, "--script -"},
      {{"-style"}, "-style"},
      {{"--headless", "--script", "/nonexistent/script.txt"}, "cannot read script /nonexistent/script.txt"},
  };
  for (const Case& c : cases) {
    const ChildResult run = RunMorven(c.args);
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

TEST(CommandLine, ScriptFromStandardInput) {
  for (const char* mode : {"--headless", "--caller-thread"}) {
    const ChildResult run = RunMorven({"--headless", mode, "--script", "-"}, "open GPIB0::5::INSTR\nwindow 1\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("open GPIB0::5::INSTR -> 1\nwindow 1: ", 0), 0u) << run.out;
  }
}

// Qt's options are Qt's, in either thread mode: a platform plugin that does
// not exist is refused by the view's start, one that does runs the script.
TEST(CommandLine, QtOptionsReachQt) {
  const fs::path script = fs::temp_directory_path() / ("morven-cmdline-qt-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(script) << "open GPIB0::5::INSTR\n";
  for (const char* mode : {"--script", "--caller-thread"}) {
    std::vector<std::string> tail{"--script", script.string()};
    if (std::string(mode) == "--caller-thread") tail.insert(tail.begin(), mode);
    std::vector<std::string> missing{"-platform", "no-such-platform"};
    missing.insert(missing.end(), tail.begin(), tail.end());
    const ChildResult refused = RunMorven(missing);
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("no-such-platform"), std::string::npos) << refused.err;

    for (std::vector<std::string> given : {std::vector<std::string>{"-style", "Fusion", "--platform=offscreen"},
                                           std::vector<std::string>{"--style=Fusion", "-reverse"}}) {
      given.insert(given.end(), tail.begin(), tail.end());
      const ChildResult run = RunMorven(given);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "open GPIB0::5::INSTR -> 1\n");
    }
  }
  fs::remove(script);
}

}  // namespace

// A trace file on a full disk: every write fails, and the run says so
// (naming the file and the reason) and fails; the same
// script traced to a real file succeeds.
TEST(CommandLine, TraceFileOnAFullDiskFailsTheRun) {
  const std::string script = "open GPIB0::5::INSTR\nwindow 1\n";
  {
    const ChildResult run = RunMorven({"--headless", "--trace", "/dev/full", "--script", "-"}, script);
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("cannot write the trace file /dev/full: No space left on device"), std::string::npos)
        << run.err;
  }
  char pattern[] = "/tmp/morven-cmdline-trace-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path good = fs::path(pattern) / "trace.jsonl";
  const ChildResult run = RunMorven({"--headless", "--trace", good.string(), "--script", "-"}, script);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(fs::file_size(good), 0u);
  fs::remove_all(pattern);
}
