// SPDX-License-Identifier: MIT
// Tests that need a network of their own: the test re-runs itself, alone,
// in new network and mount namespaces (a user namespace too when it is not
// run as root), so whatever it starts (daemons, firewall rules, addresses)
// never reaches the machine's own network, and it all goes with the
// namespace when the run ends. Inside, /run is a fresh tmpfs: no daemon of
// the machine (its D-Bus, its avahi) can be reached or disturbed.
//
//   TEST(Suite, Name) {
//     if (!netns::Inside()) return netns::RunInside(needsRealRoot);
//     ... the test proper, in the namespaces ...
//   }
//
// Also: Child, a daemon the test starts (its output collected, stopped with
// SIGTERM, then SIGKILL, within a bounded wait).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace netns {

constexpr char kInsideVariable[] = "MORVEN_TEST_IN_NETNS";
constexpr int kCannotMakeNamespaces = 97;  // the child's exit status when unshare failed
constexpr int kInsideBoundSeconds = 150;   // the whole run inside

inline bool Inside() { return std::getenv(kInsideVariable) != nullptr; }

// Runs the current test again in a process of its own inside new
// namespaces and reports its result here: its failure with its output, or
// its skip with its reason. needsRealRoot: the test needs root of the
// machine's user namespace (a daemon that gives files to a system user);
// without it the test is skipped saying so.
inline void RunInside(bool needsRealRoot) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const bool root = ::geteuid() == 0;
  if (needsRealRoot && !root) GTEST_SKIP() << "needs root: the daemon it starts gives its files to a system user";
  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  std::vector<std::string> args = {self, filter};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(std::string(kInsideVariable) + "=1");
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Prepared before the fork: the child only makes system calls.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  char uidMap[64], gidMap[64];
  std::snprintf(uidMap, sizeof uidMap, "0 %u 1\n", static_cast<unsigned>(uid));
  std::snprintf(gidMap, sizeof gidMap, "0 %u 1\n", static_cast<unsigned>(gid));
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    int flags = CLONE_NEWNET | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER);
    if (::unshare(flags) != 0) {
      const char* why = std::strerror(errno);
      (void)!::write(2, why, std::strlen(why));
      ::_exit(kCannotMakeNamespaces);
    }
    if (!root) {
      auto put = [](const char* file, const char* text) {
        int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uidMap) ||
          !put("/proc/self/gid_map", gidMap)) {
        const char* why = "cannot map the user into the new user namespace";
        (void)!::write(2, why, std::strlen(why));
        ::_exit(kCannotMakeNamespaces);
      }
    }
    ::execve(self, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kInsideBoundSeconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // The output ends a moment before the process does.
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the run inside the namespaces did not end within " << kInsideBoundSeconds << " s:\n" << output;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMakeNamespaces)
    GTEST_SKIP() << "cannot make network and mount namespaces here: " << output;
  if (output.find("[  SKIPPED ]") != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    size_t at = output.find("Skipped\n");
    GTEST_SKIP() << (at == std::string::npos ? output : output.substr(at, output.find('\n', at + 8) - at));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "inside the namespaces:\n" << output;
}

// Inside: /run of the namespace's own, and the commands that set its
// network up (each a shell command line; the first that fails is the error).
inline bool Prepare(const std::vector<std::string>& commands, std::string* error) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) {
    *error = std::string("cannot mount a /run of the namespace's own: ") + std::strerror(errno);
    return false;
  }
  for (const std::string& c : commands) {
    if (std::system((c + " 2>&1").c_str()) != 0) {
      *error = "failed: " + c;
      return false;
    }
  }
  return true;
}

// A program the test starts: standard output and error collected.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Entries of `env` replace the inherited ones of their names.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : env)
        replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Child() {
    Stop();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool WaitLogged(const std::string& text, int ms = 20000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      if (Exited()) return Log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  bool Running() { return !Exited(); }
  void Stop() {
    if (pid_ <= 0 || Exited()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 250 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      done_ = true;
    }
  }

 private:
  bool Exited() {
    if (pid_ <= 0 || done_) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) done_ = true;
    return done_;
  }
  pid_t pid_ = -1;
  bool done_ = false;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
};

}  // namespace netns
