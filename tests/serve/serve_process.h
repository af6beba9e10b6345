// SPDX-License-Identifier: MIT
// Starts morven-serve as a child process with a configuration written to a
// folder of the test's own, collects its standard error (the log) and reads
// the port it listens on from "listening on 127.0.0.1:PORT". The server is
// stopped with SIGTERM when the object goes, and killed by the kernel when
// the thread that made the object ends first: a crashed test leaves no
// server behind that holds the test runner's output open.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A folder of the test's own under the test temp dir, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = std::string(::testing::TempDir()) + "morven_serve_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) path = buf.data();
  }
  ~TempFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::string file = path + "/" + name;
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }
  std::string path;
};

class ServeProcess {
 public:
  // args after the program name; env entries "NAME=VALUE" added (replacing
  // the variable's value in this process's environment).
  // input: what the program reads from standard input (then closed).
  ServeProcess(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& input = "") {
    int err[2], in[2];
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {SERVE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& add : env)
        if (entry.compare(0, add.find('=') + 1, add, 0, add.find('=') + 1) == 0) replaced = true;
      if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      if (::dup2(err[1], 2) < 0 || ::dup2(in[0], 0) < 0) ::_exit(127);
      ::execve(SERVE_PROGRAM, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err[1]);
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    fd_ = err[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(buf, static_cast<size_t>(n));
      }
      logEnded_ = true;
    });
  }
  ~ServeProcess() {
    Stop();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // Waits for the listening line; the port, or 0 when the server did not start.
  int WaitListening() {
    for (int i = 0; i < 500; ++i) {
      std::string log = Log();
      size_t at = log.find("listening on 127.0.0.1:");
      if (at != std::string::npos) return std::atoi(log.c_str() + at + 23);
      if (Exited()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  // Waits (bounded) until the log holds text.
  bool WaitLogged(const std::string& text, int ms = 10000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // The exit status once it ended (waits up to 10 s); -1 if it did not.
  // Once it has ended, its whole log has been read too (the end of the pipe
  // comes a moment after the exit), so Log() holds its last line.
  int Wait() {
    for (int i = 0; i < 500 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Exited()) return -1;
    for (int i = 0; i < 250 && !logEnded_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status_;
  }
  void Stop() {
    if (pid_ <= 0 || Exited()) return;
    ::kill(pid_, SIGTERM);
    if (Wait() < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  bool Exited() {
    if (pid_ <= 0) return true;
    if (done_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      done_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return done_;
  }
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
  std::atomic<bool> logEnded_{false};
};
