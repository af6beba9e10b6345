// SPDX-License-Identifier: MIT
// A traced session as code: a PyVISA script or a C program against visa.h
// that makes the trace's VISA calls again, in their order, with the same
// arguments and data. Calls that cannot be made again (a failed open, an
// asynchronous job, a handler's event, data the trace did not keep whole)
// are written as comments, as is what a read returned in the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morven/tracefile.h"

enum ExportLanguage : int {
  EXPORT_PYTHON = 1,
  EXPORT_C = 2,
};

struct ExportOptions {
  ExportLanguage language = EXPORT_PYTHON;
  // The trace named in the code's first comment.
  std::string source;
  // Python: a time.sleep before a call that started more than this many µs
  // after the previous one ended (0: no sleeps).
  uint64_t sleepGapUs = 0;
};

// The code; *skipped (when given) counts the calls written as comments.
std::string ExportTraceCode(const std::vector<TraceRecord>& records, const ExportOptions& options,
                            size_t* skipped = nullptr);
// "python" or "c" (and "py"); false for anything else.
bool ParseExportLanguage(const std::string& name, ExportLanguage* language);
