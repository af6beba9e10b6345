// SPDX-License-Identifier: MIT
// A line of the library's own in the call trace (MORVEN_VISA_TRACE): what
// is wrong with the configuration file, warnings about it. The trace's
// writer (api_trace.cpp) installs the sink when tracing is on.
#pragma once

#include <string>

namespace simvisa {

// Writes "libmorvenvisa(text)" into the trace when it is on, and the text to
// standard error when `toStderr` (a warning seen without a trace).
void TraceNote(const std::string& text, bool toStderr);
void SetTraceNoteSink(void (*sink)(const std::string& text));

}  // namespace simvisa
