// SPDX-License-Identifier: MIT
// The trace window's texts, Qt-free: the hex/ASCII dump and the saved files.
#include <cstdio>

#include "tracewin.h"

std::string HexDump(const std::string& bytes) {
  std::string out;
  char line[100];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    int n = std::snprintf(line, sizeof line, "%08zX ", at);
    std::string hex(line, static_cast<size_t>(n));
    std::string ascii;
    for (size_t i = 0; i < 16; ++i) {
      if (at + i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[at + i]);
        std::snprintf(line, sizeof line, " %02X", c);
        hex += line;
        ascii += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
      } else {
        hex += "   ";
      }
      if (i == 7) hex += ' ';
    }
    out += hex + "  " + ascii + "\n";
  }
  return out;
}

void AppendTraceEntryText(std::string* out, const TraceEntry& entry, bool json) {
  if (json) {
    *out += FormatTraceJson(entry);
  } else {
    AppendTraceLine(out, entry);
  }
  *out += '\n';
}
