// SPDX-License-Identifier: MIT
// The trace's formats: an entry as a trace line and as a JSON object, and
// the pieces of a line the trace window shows apart. The data's escapes are
// the codec's quoted form (morven/codec.h).
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "hub_state.h"
#include "morven/base64.h"
#include "morven/codec.h"
#include "morven/nametables.h"

using namespace trace_hub;

namespace {

// A string literal, its length known without counting.
template <size_t N>
void AppendLiteral(std::string* out, const char (&text)[N]) {
  out->append(text, N - 1);
}

void AppendJsonString(std::string* out, std::string_view text) {
  *out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          *out += code;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

const char* KindName(int kind) {
  switch (kind) {
    case TRACE_ASYNC_START: return "start";
    case TRACE_ASYNC_DONE: return "done";
    default: return "call";
  }
}

}  // namespace

std::string FormatTraceData(const TraceEntry& entry) {
  std::string text = "\"";
  AppendQuotedEscapes(&text, entry.data.data(), entry.data.size());
  text += "\" (";
  text += std::to_string(entry.dataTotal);
  text += entry.dataTotal == 1 ? " byte" : " bytes";
  if (entry.dataDropped) {
    text += ", dropped";
  } else if (entry.dataTotal > entry.data.size()) {
    text += ", first ";
    text += std::to_string(entry.data.size());
    text += " kept";
  }
  text += ')';
  return text;
}

std::string FormatTraceLine(const TraceEntry& entry) {
  std::string line;
  line.reserve(96 + entry.argsHead.size() + entry.argsTail.size() + entry.data.size());
  AppendTraceLine(&line, entry);
  return line;
}

namespace {

// Each byte's two upper-case hex digits.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (size_t b = 0; b < 256; ++b) pairs[b] = {kUpperHexDigits[b >> 4], kUpperHexDigits[b & 0xF]};
  return pairs;
}();

// Writes a line into room made for it beforehand: no growth checks between
// the pieces (the writer thread formats every entry of a trace file).
struct LineWriter {
  char* at;
  void Put(char c) { *at++ = c; }
  void Put(const char* text, size_t size) {
    // An empty view may carry no pointer at all.
    if (size == 0) return;
    std::memcpy(at, text, size);
    at += size;
  }
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  template <size_t N>
  void Literal(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Number(uint64_t value) { at = std::to_chars(at, at + 20, value).ptr; }
  void Hex32(uint32_t value) {
    *at++ = '0';
    *at++ = 'x';
    for (int shift = 24; shift >= 0; shift -= 8) {
      std::memcpy(at, kHexPairs[(value >> shift) & 0xFF].data(), 2);
      at += 2;
    }
  }
  void Escaped(std::string_view data) { at = WriteQuotedEscapes(at, data.data(), data.size()); }
};

}  // namespace

void trace_hub::AppendLineParts(std::string* out, const TraceLineParts& entry) {
  const char* statusName = entry.hasStatus ? GetTraceStatusName(entry.status) : "void";
  const size_t statusLength = std::strlen(statusName);
  // The fixed text and the numbers take under 200 characters; an escaped
  // byte at most 4.
  const size_t room = 200 + entry.resource.size() + entry.function.size() + entry.argsHead.size() +
                      entry.dataName.size() + QUOTED_ESCAPE_MAX * entry.data.size() + entry.argsTail.size() + statusLength;
  const size_t base = out->size();
  out->resize(base + room);
  LineWriter line{out->data() + base};
  // The time right-aligned in 10 places, then the thread.
  char time[24];
  const char* end = std::to_chars(time, time + sizeof time, entry.timeUs).ptr;
  const size_t width = static_cast<size_t>(end - time);
  for (size_t i = width; i < 10; ++i) line.Put(' ');
  line.Put(time, width);
  line.Literal(" t");
  line.Number(entry.thread);
  line.Put(' ');
  line.Hex32(entry.session);
  line.Literal(" [");
  line.Put(entry.resource);
  line.Literal("] ");
  line.Put(entry.function);
  if (entry.kind == TRACE_ASYNC_DONE) line.Literal(" done");
  line.Put('(');
  line.Put(entry.argsHead);
  if (!entry.dataName.empty()) {
    if (!entry.argsHead.empty()) line.Literal(", ");
    line.Put(entry.dataName);
    line.Literal("=\"");
    line.Escaped(entry.data);
    line.Literal("\" (");
    line.Number(entry.dataTotal);
    if (entry.dataTotal == 1) {
      line.Literal(" byte");
    } else {
      line.Literal(" bytes");
    }
    if (entry.dataDropped) {
      line.Literal(", dropped");
    } else if (entry.dataTotal > entry.data.size()) {
      line.Literal(", first ");
      line.Number(entry.data.size());
      line.Literal(" kept");
    }
    line.Put(')');
  }
  if (entry.hasCounts || !entry.argsTail.empty()) {
    if (!entry.argsHead.empty() || !entry.dataName.empty()) line.Literal(", ");
    if (entry.hasCounts) {
      line.Literal("cnt=");
      line.Number(entry.count);
      line.Literal(", retCnt=");
      line.Number(entry.returnCount);
      if (!entry.argsTail.empty()) line.Literal(", ");
    }
    line.Put(entry.argsTail);
  }
  line.Literal(") = ");
  line.Put(statusName, statusLength);
  if (entry.hasStatus) {
    line.Literal(" (");
    line.Hex32(static_cast<uint32_t>(entry.status));
    line.Put(')');
  }
  line.Put(' ');
  line.Number(entry.durationUs);
  line.Literal(" us");
  out->resize(static_cast<size_t>(line.at - out->data()));
}

void AppendTraceLine(std::string* out, const TraceEntry& entry) { AppendLineParts(out, PartsOf(entry)); }

void AppendTraceTail(std::string* out, const TraceEntry& entry) {
  if (entry.hasCounts) {
    AppendLiteral(out, "cnt=");
    AppendTraceNumber(out, entry.count);
    AppendLiteral(out, ", retCnt=");
    AppendTraceNumber(out, entry.returnCount);
    if (!entry.argsTail.empty()) AppendLiteral(out, ", ");
  }
  *out += entry.argsTail;
}

void AppendTraceNumber(std::string* out, uint64_t value) {
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  (void)error;
  out->append(text, end);
}

void trace_hub::AppendJsonParts(std::string* out, const TraceLineParts& entry, uint64_t seq, ViJobId jobId) {
  AppendLiteral(out, "{\"format\":");
  AppendTraceNumber(out, kTraceJsonFormat);
  AppendLiteral(out, ",\"seq\":");
  AppendTraceNumber(out, seq);
  AppendLiteral(out, ",\"time_us\":");
  AppendTraceNumber(out, entry.timeUs);
  AppendLiteral(out, ",\"thread\":");
  AppendTraceNumber(out, entry.thread);
  AppendLiteral(out, ",\"kind\":\"");
  *out += KindName(entry.kind);
  AppendLiteral(out, "\",\"session\":");
  AppendTraceNumber(out, entry.session);
  AppendLiteral(out, ",\"resource\":");
  AppendJsonString(out, entry.resource);
  AppendLiteral(out, ",\"function\":");
  AppendJsonString(out, entry.function);
  std::string args(entry.argsHead);
  if (entry.hasCounts || !entry.argsTail.empty()) {
    if (!args.empty()) args += ", ";
    if (entry.hasCounts) {
      AppendLiteral(&args, "cnt=");
      AppendTraceNumber(&args, entry.count);
      AppendLiteral(&args, ", retCnt=");
      AppendTraceNumber(&args, entry.returnCount);
      if (!entry.argsTail.empty()) AppendLiteral(&args, ", ");
    }
    args += entry.argsTail;
  }
  AppendLiteral(out, ",\"args\":");
  AppendJsonString(out, args);
  if (!entry.dataName.empty()) {
    AppendLiteral(out, ",\"data_arg\":");
    AppendJsonString(out, entry.dataName);
    AppendLiteral(out, ",\"data\":\"");
    AppendBase64(out, entry.data.data(), entry.data.size());
    AppendLiteral(out, "\",\"data_total\":");
    AppendTraceNumber(out, entry.dataTotal);
    if (entry.dataDropped) AppendLiteral(out, ",\"data_dropped\":true");
  }
  if (entry.hasCounts) {
    AppendLiteral(out, ",\"count\":");
    AppendTraceNumber(out, entry.count);
    AppendLiteral(out, ",\"ret_count\":");
    AppendTraceNumber(out, entry.returnCount);
  }
  if (entry.kind != TRACE_CALL) {
    AppendLiteral(out, ",\"job_id\":");
    AppendTraceNumber(out, jobId);
  }
  if (entry.hasStatus) {
    AppendLiteral(out, ",\"status\":");
    *out += std::to_string(entry.status);
    AppendLiteral(out, ",\"status_name\":");
    AppendJsonString(out, GetTraceStatusName(entry.status));
  }
  AppendLiteral(out, ",\"duration_us\":");
  AppendTraceNumber(out, entry.durationUs);
  *out += '}';
}

void AppendTraceJson(std::string* out, const TraceEntry& entry) {
  AppendJsonParts(out, PartsOf(entry), entry.seq, entry.jobId);
}

std::string FormatTraceJson(const TraceEntry& entry) {
  std::string json;
  json.reserve(256 + entry.data.size() / 3 * 4);
  AppendTraceJson(&json, entry);
  return json;
}
