// The I/O trace: hubs with their ring, trace file, resource names and
// pending asynchronous jobs; the line and JSON formats.
#include "morven/visatrace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "morven/nametables.h"

struct TraceHub {
  std::atomic<bool> on{false};
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  std::mutex mutex;  // everything below
  uint64_t lastSeq = 0;
  std::deque<TraceEntry> ring;
  FILE* file = nullptr;
  bool fileIsStderr = false;
  std::map<ViSession, std::string> resources;
  std::map<std::pair<ViSession, ViJobId>, TraceJob> jobs;
};

namespace {

// Bounds of the side tables: a client that never closes or never completes
// cannot make them grow without end.
constexpr size_t kMaxResources = 4096;
constexpr size_t kMaxJobs = 1024;

void CloseFileLocked(TraceHub* hub) {
  if (!hub->file) return;
  if (hub->fileIsStderr) {
    std::fflush(hub->file);
  } else {
    std::fclose(hub->file);
  }
  hub->file = nullptr;
  hub->fileIsStderr = false;
}

void AppendHex32(std::string* out, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  *out += text;
}

void AppendJsonString(std::string* out, const std::string& text) {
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

TraceHub* CreateTraceHub() { return new TraceHub; }

void DestroyTraceHub(TraceHub* hub) {
  if (!hub) return;
  {
    std::lock_guard<std::mutex> lock(hub->mutex);
    CloseFileLocked(hub);
  }
  delete hub;
}

const std::atomic<bool>& TraceFlag(const TraceHub* hub) { return hub->on; }

void SetTraceRecording(TraceHub* hub, bool on) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (on && !hub->on.load(std::memory_order_relaxed)) {
    hub->resources.clear();
    hub->jobs.clear();
  }
  hub->on.store(on, std::memory_order_relaxed);
}

bool SetTraceFile(TraceHub* hub, const char* path, std::string* why, bool truncate) {
  if (!path || !*path) {
    if (why) *why = "no trace file named";
    return false;
  }
  const bool toStderr = std::strcmp(path, "stderr") == 0;
  FILE* file = toStderr ? stderr : std::fopen(path, truncate ? "we" : "ae");
  if (!file) {
    if (why) *why = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub);
  hub->file = file;
  hub->fileIsStderr = toStderr;
  if (!hub->on.load(std::memory_order_relaxed)) {
    hub->resources.clear();
    hub->jobs.clear();
  }
  hub->on.store(true, std::memory_order_relaxed);
  return true;
}

void CloseTraceFile(TraceHub* hub) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub);
}

uint64_t TraceClockUs(const TraceHub* hub) {
  auto since = std::chrono::steady_clock::now() - hub->epoch;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void RecordTrace(TraceHub* hub, TraceEntry&& entry) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  entry.seq = ++hub->lastSeq;
  if (hub->file) {
    // Written while the lock is held: lines of several threads never mix, and
    // the line is in the file's buffer before the call returns. Line-buffered
    // standard error, a file flushed at every line: nothing is lost when the
    // process ends abruptly afterwards.
    std::string line = FormatTraceLine(entry);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), hub->file);
    std::fflush(hub->file);
  }
  if (hub->ring.size() >= kTraceRingSize) hub->ring.pop_front();
  hub->ring.push_back(std::move(entry));
}

uint64_t TraceEntriesSince(TraceHub* hub, uint64_t* cursor, std::vector<TraceEntry>* out) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  uint64_t from = *cursor;
  uint64_t skipped = 0;
  if (!hub->ring.empty() && hub->ring.front().seq > from + 1) skipped = hub->ring.front().seq - from - 1;
  if (hub->ring.empty() && hub->lastSeq > from) skipped = hub->lastSeq - from;
  for (const TraceEntry& e : hub->ring) {
    if (e.seq > from && out) out->push_back(e);
  }
  *cursor = hub->lastSeq;
  return skipped;
}

uint64_t LastTraceSeq(TraceHub* hub) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  return hub->lastSeq;
}

void RememberTraceResource(TraceHub* hub, ViSession vi, const std::string& name) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (hub->resources.size() >= kMaxResources && !hub->resources.count(vi)) hub->resources.clear();
  hub->resources[vi] = name;
}

void ForgetTraceResource(TraceHub* hub, ViSession vi) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  hub->resources.erase(vi);
  for (auto it = hub->jobs.begin(); it != hub->jobs.end();) {
    it = it->first.first == vi ? hub->jobs.erase(it) : std::next(it);
  }
}

bool KnownTraceResource(TraceHub* hub, ViSession vi, std::string* name) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->resources.find(vi);
  if (it == hub->resources.end()) return false;
  *name = it->second;
  return true;
}

void RememberTraceJob(TraceHub* hub, const TraceJob& job) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (hub->jobs.size() >= kMaxJobs) hub->jobs.erase(hub->jobs.begin());
  hub->jobs[{job.session, job.jobId}] = job;
}

bool TakeTraceJob(TraceHub* hub, ViSession vi, ViJobId jobId, TraceJob* job) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->jobs.begin();
  if (vi != 0) {
    it = hub->jobs.find({vi, jobId});
  } else {
    while (it != hub->jobs.end() && it->first.second != jobId) ++it;
  }
  if (it == hub->jobs.end()) return false;
  *job = it->second;
  hub->jobs.erase(it);
  return true;
}

void AppendTraceEscaped(std::string* out, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = bytes[i];
    switch (c) {
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '\\': *out += "\\\\"; break;
      case '"': *out += "\\\""; break;
      default:
        if (c < 0x20 || c > 0x7E) {
          static const char digits[] = "0123456789abcdef";
          *out += "\\x";
          *out += digits[c >> 4];
          *out += digits[c & 0xF];
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
}

std::string FormatTraceData(const TraceEntry& entry) {
  std::string text = "\"";
  AppendTraceEscaped(&text, entry.data.data(), entry.data.size());
  text += "\" (";
  text += std::to_string(entry.dataTotal);
  text += entry.dataTotal == 1 ? " byte" : " bytes";
  if (entry.dataTotal > entry.data.size()) {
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
  char head[64];
  std::snprintf(head, sizeof head, "%10llu t%lu ", static_cast<unsigned long long>(entry.timeUs), entry.thread);
  line += head;
  AppendHex32(&line, entry.session);
  line += " [";
  line += entry.resource;
  line += "] ";
  line += entry.function;
  if (entry.kind == TRACE_ASYNC_DONE) line += " done";
  line += '(';
  line += entry.argsHead;
  if (!entry.dataName.empty()) {
    if (!entry.argsHead.empty()) line += ", ";
    line += entry.dataName;
    line += '=';
    line += FormatTraceData(entry);
  }
  if (!entry.argsTail.empty()) {
    if (!entry.argsHead.empty() || !entry.dataName.empty()) line += ", ";
    line += entry.argsTail;
  }
  line += ") = ";
  if (entry.hasStatus) {
    line += GetStatusName(entry.status);
    line += " (";
    AppendHex32(&line, static_cast<uint32_t>(entry.status));
    line += ')';
  } else {
    line += "void";
  }
  line += ' ';
  line += std::to_string(entry.durationUs);
  line += " us";
  return line;
}

std::string FormatTraceJson(const TraceEntry& entry) {
  std::string json = "{\"seq\":" + std::to_string(entry.seq) + ",\"time_us\":" + std::to_string(entry.timeUs) +
                     ",\"thread\":" + std::to_string(entry.thread) + ",\"kind\":\"" + KindName(entry.kind) +
                     "\",\"session\":" + std::to_string(entry.session) + ",\"resource\":";
  AppendJsonString(&json, entry.resource);
  json += ",\"function\":";
  AppendJsonString(&json, entry.function);
  std::string args = entry.argsHead;
  if (!entry.argsTail.empty()) args += (args.empty() ? "" : ", ") + entry.argsTail;
  json += ",\"args\":";
  AppendJsonString(&json, args);
  if (!entry.dataName.empty()) {
    std::string escaped;
    AppendTraceEscaped(&escaped, entry.data.data(), entry.data.size());
    json += ",\"data_arg\":";
    AppendJsonString(&json, entry.dataName);
    json += ",\"data\":";
    AppendJsonString(&json, escaped);
    json += ",\"data_total\":" + std::to_string(entry.dataTotal);
  }
  if (entry.kind != TRACE_CALL) json += ",\"job_id\":" + std::to_string(entry.jobId);
  if (entry.hasStatus) {
    json += ",\"status\":" + std::to_string(entry.status) + ",\"status_name\":";
    AppendJsonString(&json, GetStatusName(entry.status));
  }
  json += ",\"duration_us\":" + std::to_string(entry.durationUs) + "}";
  return json;
}
