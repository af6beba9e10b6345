// SPDX-License-Identifier: MIT
// morven-serve: serves this machine's VISA resources over HiSLIP 2.0.
//   morven-serve --config FILE            serve until SIGTERM/SIGINT
//   morven-serve --config FILE --check    validate the configuration and exit
//   morven-serve --add-user NAME --users FILE   password from standard input
// Exit status: 0 done, 1 the configuration or the start failed, 2 bad command line.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "auth.h"
#include "config.h"
#include "localvisa.h"
#include "server.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnSignal(int) { stopRequested = true; }

// One line of standard input, without echo when it is a terminal.
std::string ReadPassword() {
  termios old{};
  bool tty = ::isatty(0) && ::tcgetattr(0, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
    std::fprintf(stderr, "password: ");
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(0, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves this machine's VISA resources over HiSLIP 2.0"};
  std::string configPath, addUser, usersPath;
  bool check = false;
  app.add_option("--config", configPath, "the YAML configuration file");
  app.add_flag("--check", check, "validate the configuration and exit");
  app.add_option("--add-user", addUser, "add or replace a user (password from standard input)");
  app.add_option("--users", usersPath, "the users file of --add-user");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  if (!addUser.empty()) {
    if (usersPath.empty()) {
      std::fprintf(stderr, "morven-serve: --add-user needs --users FILE\n");
      return 2;
    }
    std::string error;
    if (!serve::AddUser(usersPath, addUser, ReadPassword(), &error)) {
      std::fprintf(stderr, "morven-serve: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "morven-serve: user %s written to %s\n", addUser.c_str(), usersPath.c_str());
    return 0;
  }
  if (configPath.empty()) {
    std::fprintf(stderr, "morven-serve: --config FILE is needed\n%s", app.help().c_str());
    return 2;
  }
  serve::ServeConfig config;
  std::string error;
  if (!serve::LoadServeConfig(configPath, &config, &error)) {
    std::fprintf(stderr, "morven-serve: %s\n", error.c_str());
    return 1;
  }
  if (check) {
    std::printf("%s: %zu share(s), %zu address(es)\n", configPath.c_str(), config.shares.size(), config.listen.size());
    return 0;
  }
  const serve::LocalVisa* visa = serve::LoadLocalVisa(&error);
  if (!visa) {
    std::fprintf(stderr, "morven-serve: %s\n", error.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return serve::Serve(config, *visa, stopRequested);
}
