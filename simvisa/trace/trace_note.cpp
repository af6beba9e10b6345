// SPDX-License-Identifier: MIT
// The sink of the library's own trace lines (trace_note.h).
#include "trace/trace_note.h"

#include <atomic>
#include <cstdio>

namespace simvisa {

namespace {
std::atomic<void (*)(const std::string&)> noteSink{nullptr};
}  // namespace

void SetTraceNoteSink(void (*sink)(const std::string& text)) { noteSink.store(sink); }

void TraceNote(const std::string& text, bool toStderr) {
  if (toStderr) std::fprintf(stderr, "libmorvenvisa: %s\n", text.c_str());
  if (auto sink = noteSink.load()) sink(text);
}

}  // namespace simvisa
