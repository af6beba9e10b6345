// SPDX-License-Identifier: MIT
// A trace read back: the entries of a JSON-lines trace file (the format of
// FormatTraceJson, docs/visa-binding.md "JSON lines"), or of the trace in
// memory, as records the exporters and the plot take; and the arguments of
// an entry's text taken apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morven/visatrace.h"

struct TraceRecord {
  size_t line = 0;  // its line in the file, from 1 (0: not from a file)
  uint64_t seq = 0;
  uint64_t timeUs = 0;
  uint64_t durationUs = 0;
  unsigned long thread = 0;
  int kind = TRACE_CALL;
  uint64_t session = 0;
  std::string resource;
  std::string function;
  std::string args;  // as the trace line shows them, data left out
  bool hasData = false;
  std::string dataName;
  std::string data;  // the bytes kept
  uint64_t dataTotal = 0;
  bool dataDropped = false;
  bool hasCounts = false;
  uint64_t count = 0;
  uint64_t returnCount = 0;
  bool hasStatus = false;
  int64_t status = 0;
  std::string statusName;
  uint64_t jobId = 0;
};

// Reads the file's lines; false with *why "FILE:LINE: REASON" at the first
// line that is not a trace entry (not JSON, truncated, of a newer format,
// a field missing or of the wrong type). Blank lines are skipped.
bool ReadTraceFile(const std::string& path, std::vector<TraceRecord>* records, std::string* why);
// The same for text already read; name stands for the file in *why.
bool ParseTraceText(std::string_view text, const std::string& name, std::vector<TraceRecord>* records, std::string* why);
// An entry of the trace in memory as a record.
TraceRecord RecordOfEntry(const TraceEntry& entry);

// One argument of an entry's text: "name=value", a quoted value's escapes
// undone.
struct TraceArg {
  std::string name;
  std::string value;
  bool quoted = false;
};
// The arguments of args ("attrName=VI_ATTR_TMO_VALUE, attrValue=5000"), in
// order; false when the text is not such a list.
bool SplitTraceArgs(std::string_view args, std::vector<TraceArg>* out);
// The argument named, or nullptr.
const TraceArg* FindTraceArg(const std::vector<TraceArg>& args, std::string_view name);
