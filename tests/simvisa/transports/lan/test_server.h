// SPDX-License-Identifier: MIT
// Starts one of the test servers of this folder (a Python program) as a
// child process and reads the ports it announces ("READY p1 p2 ..."). The
// server ends when its standard input closes: when this object goes, or
// when the test process dies.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TestServer {
 public:
  TestServer(const std::string& script, std::vector<std::string> args, const std::string& logName = "") {
    if (!logName.empty()) {
      log_ = std::string(::testing::TempDir()) + "morven_" + logName + "_" + std::to_string(::getpid()) + ".log";
      std::remove(log_.c_str());
      args.push_back("--log");
      args.push_back(log_);
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string path = std::string(LAN_SERVERS) + "/" + script;
    std::vector<std::string> all = {LAN_PYTHON, path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LAN_PYTHON, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out[0], &c, 1) != 1) break;
      if (c == '\n') break;
      line.push_back(c);
    }
    ::close(out[0]);
    std::istringstream words(line);
    std::string ready;
    words >> ready;
    int port;
    while (ready == "READY" && words >> port) ports.push_back(port);
  }
  ~TestServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return !ports.empty(); }
  // The transcript the server wrote so far (one line per call).
  std::string Log() const {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::vector<int> ports;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string log_;
};
