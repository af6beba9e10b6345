// SPDX-License-Identifier: MIT
// The commands that work on a trace file without starting the system:
//   morven --export python|c TRACE.jsonl [-o FILE] [--sleep-gaps MS]
//   morven --plot TRACE.jsonl --entry N [--as TYPE] -o OUT.png|svg|csv
// The command line's parser hands them over whole (RunOfflineCommand).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app.h"
#include "morven/codeexport.h"
#include "morven/tracefile.h"

namespace {

void OfflineUsage() {
  std::fprintf(stderr,
               "usage: morven --export python|c TRACE.jsonl [-o FILE] [--sleep-gaps MS]\n"
               "       morven --plot TRACE.jsonl --entry N [--as TYPE] -o OUT.png|svg|csv\n");
}

bool WriteOut(const std::string& path, const std::string& text) {
  if (path.empty() || path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool ParseCount(const char* text, uint64_t* value) {
  char* end = nullptr;
  if (!text || *text < '0' || *text > '9') return false;
  *value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

int RunExport(const std::vector<std::string>& args) {
  ExportLanguage language = EXPORT_PYTHON;
  std::string trace, out;
  uint64_t gapMs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--sleep-gaps" && i + 1 < args.size() && ParseCount(args[i + 1].c_str(), &gapMs)) {
      ++i;
    } else if (i == 0 && ParseExportLanguage(args[i], &language)) {
    } else if (i == 1 && args[i].rfind("-", 0) != 0) {
      trace = args[i];
    } else {
      OfflineUsage();
      return 2;
    }
  }
  if (trace.empty()) {
    OfflineUsage();
    return 2;
  }
  std::vector<TraceRecord> records;
  std::string why;
  if (!ReadTraceFile(trace, &records, &why)) {
    std::fprintf(stderr, "error: %s\n", why.c_str());
    return 2;
  }
  ExportOptions options;
  options.language = language;
  options.source = trace;
  options.sleepGapUs = gapMs * 1000;
  return WriteOut(out, ExportTraceCode(records, options)) ? 0 : 1;
}

}  // namespace

bool RunOfflineCommand(int argc, char** argv, int* status) {
  if (argc < 2) return false;
  std::vector<std::string> args(argv + 2, argv + argc);
  if (std::strcmp(argv[1], "--export") == 0) {
    *status = RunExport(args);
    return true;
  }
  if (std::strcmp(argv[1], "--plot") == 0) {
    *status = RunPlotCommand(args);
    return true;
  }
  return false;
}
