// SPDX-License-Identifier: MIT
// morven's command line: the options it takes, the ones it hands to Qt,
// --help and --version, and what a bad line says.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CommandLine {
  bool headless = false;
  bool callerThread = false;
  std::string script;     // "" none; "-" standard input
  std::string traceFile;  // "" none
  // Qt's own options (-style Fusion, -platform offscreen, ...), each with its
  // value, in the order given, behind the program's name: the view's argv.
  std::vector<std::string> qtArguments;
};

// The status ParseCommandLine gives when the run goes on.
constexpr int kCommandLineGoOn = -1;

// Parses argv into *line. kCommandLineGoOn to go on, or the exit status:
// 0 after --help (on out) or --version, 2 for a bad line (said on err).
int ParseCommandLine(int argc, char** argv, CommandLine* line, FILE* out, FILE* err);
