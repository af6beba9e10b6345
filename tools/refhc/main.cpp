// SPDX-License-Identifier: MIT
// refhc: compiles the reference help source into the file the help viewer
// reads, and back (docs/reference-help.md).
//
//   refhc SOURCE.txt OUT.hlp          compile; faults named with their line
//   refhc --source IN.hlp OUT.txt     write a compiled file back as source
//
// Nothing is written when the input has a fault. Exit status 0 on success,
// 1 for a fault of the input, 2 for a bad command line or an I/O failure.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "refhelp.h"

namespace {

bool ReadAll(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  // Written beside the target and renamed, so a failed run leaves no half file.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool toSource = !args.empty() && args[0] == "--source";
  if (toSource) args.erase(args.begin());
  if (args.size() != 2) {
    std::cerr << "usage: refhc SOURCE.txt OUT.hlp | refhc --source IN.hlp OUT.txt\n";
    return 2;
  }
  std::string input;
  if (!ReadAll(args[0], &input)) {
    std::cerr << "refhc: cannot read " << args[0] << "\n";
    return 2;
  }
  ui::refhelp::Document doc;
  std::string output;
  if (toSource) {
    std::string error;
    if (!ui::refhelp::ReadCompiled(input, &doc, &error)) {
      std::cerr << BaseName(args[0]) << ": " << error << "\n";
      return 1;
    }
    output = ui::refhelp::WriteSource(doc);
  } else {
    std::vector<std::string> errors;
    if (!ui::refhelp::ParseSource(input, BaseName(args[0]), &doc, &errors)) {
      for (const std::string& e : errors) std::cerr << e << "\n";
      return 1;
    }
    output = ui::refhelp::WriteCompiled(doc);
  }
  if (!WriteAll(args[1], output)) {
    std::cerr << "refhc: cannot write " << args[1] << "\n";
    return 2;
  }
  return 0;
}
