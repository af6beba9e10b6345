// SPDX-License-Identifier: MIT
// A program run as a child process for a test: its standard input from a
// text, its standard output and error kept in files, a signal sent while it
// runs, and a watchdog that kills it when it does not end, so a run that
// hangs fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ChildResult {
  int status = -1;      // exit status; -1 when it ended by a signal or was killed
  int signal = 0;       // the signal that ended it
  bool hung = false;    // killed by the watchdog
  std::string out, err;
};

class ChildProcess {
 public:
  // Runs program with args, the environment's entries env ("NAME=VALUE"; an
  // entry "NAME" alone removes the variable) and stdinText as its input.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::string& stdinText = "") {
    char pattern[] = "/tmp/morven-child-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::ofstream(dir_ / "stdin.txt", std::ios::binary) << stdinText;
    pid_ = fork();
    if (pid_ != 0) return;
    const int in = open((dir_ / "stdin.txt").c_str(), O_RDONLY);
    const int out = open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    for (const std::string& e : env) {
      if (e.find('=') == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        putenv(const_cast<char*>(e.c_str()));
      }
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code error;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
  }

  bool Started() const { return pid_ > 0; }
  void Signal(int sig) const {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
  }
  // What the program wrote to standard output so far.
  std::string OutputSoFar() const { return ReadAll(dir_ / "stdout.txt"); }

  // Waits for the end (the watchdog kills it after `watchdog`).
  ChildResult Wait(std::chrono::milliseconds watchdog = std::chrono::seconds(30)) {
    ChildResult result;
    if (pid_ <= 0) return result;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() - start > watchdog) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        result.hung = true;
        break;
      }
      usleep(5000);
    }
    reaped_ = true;
    if (!result.hung && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (!result.hung && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadAll(dir_ / "stdout.txt");
    result.err = ReadAll(dir_ / "stderr.txt");
    return result;
  }

 private:
  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};
