// SPDX-License-Identifier: MIT
// Files that come from the user, each replaced by something that is not a
// regular file: the run of `morven --headless --script` ends with a clear
// message or the failure the file's reader prescribes, at once. Every run has
// a watchdog, so an open that blocks fails the test instead of hanging it.
//
// morven.ini and CRmorven.hlp live beside libmorven.so, so each run uses a
// folder of its own holding copies of morven, its libraries and resources.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr auto kWatchdog = std::chrono::seconds(10);
// How much longer than a run with proper files a run with a bad one may take.
constexpr auto kAllowance = std::chrono::milliseconds(1000);

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RunResult {
  int status = -1;  // exit status; -1 when killed by the watchdog or a signal
  bool hung = false;
  std::chrono::milliseconds elapsed{0};
  std::string out, err;
};

// Runs program with args and extra environment, in dir; stdout and stderr
// go to files in dir.
RunResult RunProgram(const fs::path& dir, const fs::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
  RunResult run;
  const fs::path outPath = dir / "stdout.txt", errPath = dir / "stderr.txt";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (child < 0) return run;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() - start > kWatchdog) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.hung = true;
      break;
    }
    usleep(5000);
  }
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!run.hung && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

enum class Target { Prefs, Help, Devices, Script, Panels };
enum class Kind { Fifo, Directory, DevZero, Unreadable };

struct Case {
  Target target;
  Kind kind;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << "target " << static_cast<int>(c.target) << ", kind " << static_cast<int>(c.kind);
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  static const char* const targets[] = {"MorvenIni", "CRmorvenHlp", "DeviceFile", "Script", "VisaioUir"};
  static const char* const kinds[] = {"Fifo", "Directory", "DevZero", "Unreadable"};
  return std::string(targets[static_cast<int>(info.param.target)]) + "_" + kinds[static_cast<int>(info.param.kind)];
}

class UntrustedFiles : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morven-untrusted-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path bin = MORVEN_BIN_DIR;
    for (const char* name : {"morven", "libmorven.so", "libmorvenui.so", "visaio.uir", "CRmorven.hlp"}) {
      std::error_code error;
      fs::copy_file(bin / name, dir_ / name, error);
      ASSERT_FALSE(error) << name << ": " << error.message();
    }
    fs::create_directory(dir_ / "registry");
    std::ofstream(dir_ / "script.txt") << "popups\n";
  }
  void TearDown() override {
    std::error_code error;
    fs::permissions(dir_ / "bad", fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(dir_, error);
  }

  // Puts the bad file of this kind at path.
  void MakeBad(const fs::path& path, Kind kind) {
    std::error_code error;
    fs::remove(path, error);
    switch (kind) {
      case Kind::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case Kind::Directory: ASSERT_TRUE(fs::create_directory(path)); break;
      case Kind::DevZero: fs::create_symlink("/dev/zero", path); break;
      case Kind::Unreadable:
        if (geteuid() == 0) {
          // Root reads a file of mode 000; this one opens and fails at the
          // first read (nothing is mapped at address 0).
          fs::create_symlink("/proc/self/mem", path);
        } else {
          std::ofstream(path) << "[Preferences]\nshowSession = 0\n";
          ASSERT_EQ(chmod(path.c_str(), 0), 0);
        }
        break;
    }
  }

  RunResult RunMorven(const std::string& script, const std::string& devices) {
    std::vector<std::string> env{"MORVEN_VISA_LIBRARY=" MORVEN_TEST_VISA_LIBRARY,
                                 "MORVEN_REGISTRY_ROOT=" + (dir_ / "registry").string(),
                                 "MORVEN_HEADLESS_POPUP_WAIT=0", "QT_QPA_PLATFORM=offscreen"};
    if (!devices.empty()) env.push_back("MORVEN_SIM_DEVICES=" + devices);
    return RunProgram(dir_, dir_ / "morven", {"--headless", "--script", script}, env);
  }

  fs::path dir_;
};

TEST_P(UntrustedFiles, AreRefusedAtOnce) {
  const Case c = GetParam();

  // The same run with proper files sets the pace.
  const RunResult good = RunMorven((dir_ / "script.txt").string(), "");
  ASSERT_EQ(good.status, 0) << good.out << good.err;

  std::string script = (dir_ / "script.txt").string();
  std::string devices;
  const fs::path bad = dir_ / "bad";
  switch (c.target) {
    case Target::Prefs: MakeBad(dir_ / "morven.ini", c.kind); break;
    case Target::Help: MakeBad(dir_ / "CRmorven.hlp", c.kind); break;
    case Target::Panels: MakeBad(dir_ / "visaio.uir", c.kind); break;
    case Target::Devices:
      MakeBad(bad, c.kind);
      devices = bad.string();
      break;
    case Target::Script:
      MakeBad(bad, c.kind);
      script = bad.string();
      break;
  }
  if (HasFatalFailure()) return;

  const RunResult run = RunMorven(script, devices);
  ASSERT_FALSE(run.hung) << "morven blocked on the file";
  EXPECT_LE(run.elapsed, good.elapsed + kAllowance);

  const char* const why[] = {"Is a FIFO, not a regular file", "Is a directory",
                             "Is a character device, not a regular file",
                             geteuid() == 0 ? "Input/output error" : "Permission denied"};
  const std::string reason = why[static_cast<int>(c.kind)];
  switch (c.target) {
    case Target::Prefs:
      // A settings file that cannot be read supplies nothing: the defaults.
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, good.out);
      break;
    case Target::Help:
      EXPECT_EQ(run.status, 3) << run.err;
      EXPECT_EQ(run.out, "popup MORVEN: \"Unable to initialize the help file.\\nThe Morven utility will exit.\"\n");
      break;
    case Target::Devices:
      EXPECT_EQ(run.status, 3) << run.err;
      EXPECT_EQ(run.out, "popup MORVEN: \"Unable to initialize the VISA library.\\nThe Morven utility will exit.\"\n");
      // The VISA library's own description of why, on standard error.
      EXPECT_NE(run.err.find("morven: the VISA library did not start: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(bad.string() + ": cannot open the device file: " + reason), std::string::npos)
          << run.err;
      break;
    case Target::Panels: {
      // No popup (the start fails without one); standard error names the
      // file and says why.
      const std::string what = (dir_ / "visaio.uir").string() + ": cannot read: " + reason;
      EXPECT_EQ(run.status, 3) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("morven: cannot load the panels: " + what + "\n"), std::string::npos) << run.err;
      break;
    }
    case Target::Script:
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "error: cannot read script " + bad.string() + ": " + reason + "\n");
      break;
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Target t : {Target::Prefs, Target::Help, Target::Devices, Target::Script, Target::Panels})
    for (Kind k : {Kind::Fifo, Kind::Directory, Kind::DevZero, Kind::Unreadable}) cases.push_back({t, k});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, UntrustedFiles, ::testing::ValuesIn(AllCases()), Name);

// A device file with a fault: the popup stays as it is, and standard error
// carries the library's description naming the file, the line and the fault.
TEST_F(UntrustedFiles, BadDeviceFileIsExplainedOnStandardError) {
  const fs::path devices = dir_ / "bench.yaml";
  std::ofstream(devices) << "spec: \"1.1\"\ndevices:\n  meter:\n    eom: 3\n";
  const RunResult run = RunMorven((dir_ / "script.txt").string(), devices.string());
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "popup MORVEN: \"Unable to initialize the VISA library.\\nThe Morven utility will exit.\"\n");
  EXPECT_NE(run.err.find("morven: the VISA library did not start: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(devices.string() + ":4: "), std::string::npos) << run.err;
}

// A visaio.uir cut short: standard error names the file and the line where
// the text breaks off.
TEST_F(UntrustedFiles, TruncatedPanelsFileIsNamedWithItsLine) {
  const std::string whole = ReadAll(dir_ / "visaio.uir");
  const size_t cut = whole.find('{', whole.size() / 2);
  ASSERT_NE(cut, std::string::npos);
  std::ofstream(dir_ / "visaio.uir", std::ios::binary | std::ios::trunc) << whole.substr(0, cut + 1);
  const RunResult run = RunMorven((dir_ / "script.txt").string(), "");
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 3);
  const std::string where = (dir_ / "visaio.uir").string() + ":";
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("morven: cannot load the panels: " + where), std::string::npos) << run.err;
  // A line number follows the name.
  const size_t at = run.err.find(where) + where.size();
  EXPECT_TRUE(at < run.err.size() && std::isdigit(static_cast<unsigned char>(run.err[at]))) << run.err;
}

// No VISA library at all: the loader's reason.
TEST_F(UntrustedFiles, MissingVisaLibraryIsExplainedOnStandardError) {
  const RunResult run = RunProgram(dir_, dir_ / "morven", {"--headless", "--script", (dir_ / "script.txt").string()},
                             {"MORVEN_VISA_LIBRARY=/nonexistent/libvisa-for-tests.so",
                              "MORVEN_REGISTRY_ROOT=" + (dir_ / "registry").string(),
                              "MORVEN_HEADLESS_POPUP_WAIT=0"});
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("morven: the VISA library did not start: cannot load /nonexistent/libvisa-for-tests.so"),
            std::string::npos)
      << run.err;
}

}  // namespace
