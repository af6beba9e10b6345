// SPDX-License-Identifier: MIT
// Runs lock_holder (lock_holder.cpp), a process that takes and lets go of
// VISA locks when told to, for the tests of locks across processes.
#pragma once

#include <fcntl.h>
#include <morven/visa.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// The other process: one command, one status.
class LockHolder {
 public:
  // `env`: "NAME=VALUE" entries that add to or replace this process's environment.
  LockHolder(const char* program, const char* rsrc, std::vector<std::string> env = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string prog = program, name = rsrc;
    char* argv[] = {prog.data(), name.data(), nullptr};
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
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    ready_ = Line() == "ready";
  }
  ~LockHolder() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // Sends a command; its status (VI_ERROR_SYSTEM_ERROR when no answer came).
  ViStatus Do(const std::string& command) {
    std::string line = command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return VI_ERROR_SYSTEM_ERROR;
    std::string answer = Line();
    return answer.empty() ? VI_ERROR_SYSTEM_ERROR : static_cast<ViStatus>(std::stol(answer));
  }
  // Ends the process at once, as a crash does.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  std::string Line() {
    std::string s;
    char c;
    // A bounded wait for each byte: a helper that hangs fails the test.
    while (s.size() < 64) {
      struct pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1 || ::read(from_, &c, 1) != 1) return "";
      if (c == '\n') return s;
      s.push_back(c);
    }
    return "";
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ready_ = false;
};
