// SPDX-License-Identifier: MIT
// Reading a JSON-lines trace back (nlohmann::json per line, the data from
// base64) and taking an entry's argument text apart.
#include "morven/tracefile.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "morven/base64.h"
#include "morven/codec.h"
#include "morven/nametables.h"

namespace {

using nlohmann::json;

std::string Where(const std::string& name, size_t line) { return name + ":" + std::to_string(line) + ": "; }

// The fields a line must have, and those it may; each of its JSON type.
enum FieldType { FIELD_UNSIGNED = 1, FIELD_INTEGER, FIELD_STRING, FIELD_BOOL };
struct FieldRule {
  const char* name;
  FieldType type;
  bool required;
};
constexpr FieldRule kFields[] = {
    {"format", FIELD_UNSIGNED, true},      {"seq", FIELD_UNSIGNED, true},
    {"time_us", FIELD_UNSIGNED, true},     {"thread", FIELD_UNSIGNED, true},
    {"kind", FIELD_STRING, true},          {"session", FIELD_UNSIGNED, true},
    {"resource", FIELD_STRING, true},      {"function", FIELD_STRING, true},
    {"args", FIELD_STRING, true},          {"duration_us", FIELD_UNSIGNED, true},
    {"data_arg", FIELD_STRING, false},     {"data", FIELD_STRING, false},
    {"data_total", FIELD_UNSIGNED, false}, {"data_dropped", FIELD_BOOL, false},
    {"count", FIELD_UNSIGNED, false},      {"ret_count", FIELD_UNSIGNED, false},
    {"job_id", FIELD_UNSIGNED, false},     {"status", FIELD_INTEGER, false},
    {"status_name", FIELD_STRING, false},  {nullptr, FieldType{}, false},
};

bool HasType(const json& value, FieldType type) {
  switch (type) {
    case FIELD_UNSIGNED: return value.is_number_unsigned();
    case FIELD_INTEGER: return value.is_number_integer();
    case FIELD_STRING: return value.is_string();
    case FIELD_BOOL: return value.is_boolean();
  }
  return false;
}

const char* TypeText(FieldType type) {
  switch (type) {
    case FIELD_UNSIGNED: return "a number of 0 or more";
    case FIELD_INTEGER: return "an integer";
    case FIELD_STRING: return "a string";
    case FIELD_BOOL: return "true or false";
  }
  return "";
}

// The line's entry; false with *reason.
bool RecordOfLine(const json& object, TraceRecord* r, std::string* reason) {
  if (!object.is_object()) {
    *reason = "not a trace entry (a JSON object)";
    return false;
  }
  // The format first: a newer one may have other fields.
  auto format = object.find("format");
  if (format == object.end() || !format->is_number_unsigned()) {
    *reason = "no \"format\" number: not a Morven trace entry";
    return false;
  }
  if (format->get<uint64_t>() > static_cast<uint64_t>(kTraceJsonFormat)) {
    *reason = "written in trace format " + std::to_string(format->get<uint64_t>()) + ", newer than this Morven reads (" +
              std::to_string(kTraceJsonFormat) + ")";
    return false;
  }
  for (size_t i = 0; kFields[i].name; ++i) {
    auto it = object.find(kFields[i].name);
    if (it == object.end()) {
      if (kFields[i].required) {
        *reason = std::string("no \"") + kFields[i].name + "\" field";
        return false;
      }
      continue;
    }
    if (!HasType(*it, kFields[i].type)) {
      *reason = std::string("\"") + kFields[i].name + "\" is not " + TypeText(kFields[i].type);
      return false;
    }
  }
  r->seq = object["seq"].get<uint64_t>();
  r->timeUs = object["time_us"].get<uint64_t>();
  r->durationUs = object["duration_us"].get<uint64_t>();
  r->thread = object["thread"].get<unsigned long>();
  const std::string kind = object["kind"].get<std::string>();
  if (kind == "call") {
    r->kind = TRACE_CALL;
  } else if (kind == "start") {
    r->kind = TRACE_ASYNC_START;
  } else if (kind == "done") {
    r->kind = TRACE_ASYNC_DONE;
  } else {
    *reason = "unknown \"kind\" \"" + kind + "\"";
    return false;
  }
  r->session = object["session"].get<uint64_t>();
  r->resource = object["resource"].get<std::string>();
  r->function = object["function"].get<std::string>();
  r->args = object["args"].get<std::string>();
  if (object.contains("data_arg")) {
    if (!object.contains("data") || !object.contains("data_total")) {
      *reason = "\"data_arg\" without \"data\" and \"data_total\"";
      return false;
    }
    r->hasData = true;
    r->dataName = object["data_arg"].get<std::string>();
    if (!DecodeBase64(object["data"].get<std::string>(), &r->data)) {
      *reason = "\"data\" is not base64";
      return false;
    }
    r->dataTotal = object["data_total"].get<uint64_t>();
    r->dataDropped = object.value("data_dropped", false);
    if (r->data.size() > r->dataTotal) {
      *reason = "\"data\" holds more than \"data_total\" bytes";
      return false;
    }
  }
  if (object.contains("count")) {
    r->hasCounts = true;
    r->count = object["count"].get<uint64_t>();
    r->returnCount = object.value("ret_count", uint64_t{0});
  }
  r->jobId = object.value("job_id", uint64_t{0});
  if (object.contains("status")) {
    r->hasStatus = true;
    r->status = object["status"].get<int64_t>();
    r->statusName = object.value("status_name", std::string());
  }
  return true;
}

}  // namespace

bool ParseTraceText(std::string_view text, const std::string& name, std::vector<TraceRecord>* records,
                    std::string* why) {
  size_t lineNumber = 0;
  size_t at = 0;
  while (at < text.size()) {
    ++lineNumber;
    const size_t end = text.find('\n', at);
    const bool ended = end != std::string_view::npos;
    std::string_view line = text.substr(at, ended ? end - at : std::string_view::npos);
    at = ended ? end + 1 : text.size();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    json object = json::parse(line, nullptr, false);
    if (object.is_discarded()) {
      // A last line without its line end is one cut short (a trace still
      // being written, a copy cut off).
      *why = Where(name, lineNumber) +
             (ended ? std::string("not JSON") : std::string("truncated: the file ends inside this entry"));
      return false;
    }
    TraceRecord record;
    record.line = lineNumber;
    std::string reason;
    if (!RecordOfLine(object, &record, &reason)) {
      *why = Where(name, lineNumber) + reason;
      return false;
    }
    records->push_back(std::move(record));
  }
  return true;
}

bool ReadTraceFile(const std::string& path, std::vector<TraceRecord>* records, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *why = "cannot read " + path;
    return false;
  }
  return ParseTraceText(text.str(), path, records, why);
}

TraceRecord RecordOfEntry(const TraceEntry& e) {
  TraceRecord r;
  r.seq = e.seq;
  r.timeUs = e.timeUs;
  r.durationUs = e.durationUs;
  r.thread = e.thread;
  r.kind = e.kind;
  r.session = e.session;
  r.resource = e.resource;
  r.function = e.function;
  r.args = e.argsHead;
  if (e.hasCounts || !e.argsTail.empty()) {
    if (!r.args.empty()) r.args += ", ";
    AppendTraceTail(&r.args, e);
  }
  if (!e.dataName.empty()) {
    r.hasData = true;
    r.dataName = e.dataName;
    r.data = e.data;
    r.dataTotal = e.dataTotal;
    r.dataDropped = e.dataDropped;
  }
  r.hasCounts = e.hasCounts;
  r.count = e.count;
  r.returnCount = e.returnCount;
  r.hasStatus = e.hasStatus;
  r.status = e.status;
  if (e.hasStatus) r.statusName = GetTraceStatusName(e.status);
  r.jobId = e.jobId;
  return r;
}

bool SplitTraceArgs(std::string_view args, std::vector<TraceArg>* out) {
  out->clear();
  size_t at = 0;
  while (at < args.size()) {
    const size_t equals = args.find('=', at);
    if (equals == std::string_view::npos) return false;
    TraceArg arg;
    arg.name = std::string(args.substr(at, equals - at));
    at = equals + 1;
    if (at < args.size() && args[at] == '"') {
      // A quoted value ends at the first quote not escaped.
      size_t close = at + 1;
      while (close < args.size() && args[close] != '"') close += args[close] == '\\' ? 2 : 1;
      if (close >= args.size()) return false;
      if (!UndoQuotedEscapes(args.substr(at + 1, close - at - 1), &arg.value)) return false;
      arg.quoted = true;
      at = close + 1;
      // A data argument's count after it: "(6 bytes)".
      if (args.substr(at, 2) == " (") {
        const size_t paren = args.find(')', at);
        if (paren == std::string_view::npos) return false;
        at = paren + 1;
      }
    } else {
      const size_t comma = args.find(", ", at);
      const size_t end = comma == std::string_view::npos ? args.size() : comma;
      arg.value = std::string(args.substr(at, end - at));
      at = end;
    }
    out->push_back(std::move(arg));
    if (at == args.size()) break;
    if (args.substr(at, 2) != ", ") return false;
    at += 2;
  }
  return true;
}

const TraceArg* FindTraceArg(const std::vector<TraceArg>& args, std::string_view name) {
  for (const TraceArg& arg : args)
    if (arg.name == name) return &arg;
  return nullptr;
}
