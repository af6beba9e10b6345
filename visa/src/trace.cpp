// The I/O trace: hubs with their ring, trace file, resource names and
// pending asynchronous jobs; the line and JSON formats.
#include "morven/visatrace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "morven/nametables.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

// The time-stamp counter, where the processor has one that runs at a
// constant rate on every core; 0 elsewhere.
uint64_t ReadTsc() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

bool TscUsable() {
#if defined(__x86_64__)
  static const bool usable = [] {
    FILE* info = std::fopen("/proc/cpuinfo", "re");
    if (!info) return false;
    char line[4096];
    bool constant = false, nonstop = false;
    while (std::fgets(line, sizeof line, info)) {
      if (std::strncmp(line, "flags", 5) != 0) continue;
      constant = std::strstr(line, " constant_tsc") != nullptr;
      nonstop = std::strstr(line, " nonstop_tsc") != nullptr;
      break;
    }
    std::fclose(info);
    return constant && nonstop;
  }();
  return usable;
#else
  return false;
#endif
}

}  // namespace

struct TraceHub {
  size_t ringSize = kTraceRingSize;
  bool flushEachLine = false;
  std::atomic<bool> on{false};
  // Changed whenever a resource name is forgotten or the names are cleared.
  std::atomic<uint64_t> resourceVersion{0};
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  // The processor's time-stamp counter at the epoch and its ticks a µs,
  // once measured (0 before: the steady clock is read instead).
  uint64_t tscEpoch = ReadTsc();
  std::atomic<double> ticksPerUs{0};
  std::mutex mutex;  // everything below
  uint64_t lastSeq = 0;
  // kTraceRingSize slots once the first entry comes; entry seq sits in slot
  // (seq - 1) % kTraceRingSize. Slots are assigned over, so their strings
  // keep their memory and recording allocates nothing once warm.
  std::vector<TraceEntry> ring;
  std::string line;  // the file's line, reused
  FILE* file = nullptr;
  bool fileIsStderr = false;
  std::map<ViSession, std::string> resources;
  std::map<std::pair<ViSession, ViJobId>, TraceJob> jobs;
  std::map<ViJobId, TraceCompletion> earlyCompletions;
};


namespace {

void MeasureTsc(TraceHub* hub);

// Bounds of the side tables: a client that never closes or never completes
// cannot make them grow without end.
constexpr size_t kMaxResources = 4096;
constexpr size_t kMaxJobs = 1024;

// Every hub with a file, flushed at the process's exit.
std::mutex hubsMutex;
std::vector<TraceHub*>* hubsWithFiles = nullptr;

void FlushAllAtExit() {
  std::lock_guard<std::mutex> lock(hubsMutex);
  if (!hubsWithFiles) return;
  for (TraceHub* hub : *hubsWithFiles) FlushTraceFile(hub);
}

void NoteHubWithFile(TraceHub* hub, bool has) {
  std::lock_guard<std::mutex> lock(hubsMutex);
  if (!hubsWithFiles) {
    hubsWithFiles = new std::vector<TraceHub*>;
    std::atexit(FlushAllAtExit);
  }
  auto it = std::find(hubsWithFiles->begin(), hubsWithFiles->end(), hub);
  if (has && it == hubsWithFiles->end()) hubsWithFiles->push_back(hub);
  if (!has && it != hubsWithFiles->end()) hubsWithFiles->erase(it);
}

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
  static const char digits[] = "0123456789ABCDEF";
  char text[10] = {'0', 'x'};
  for (int i = 0; i < 8; ++i) text[2 + i] = digits[(value >> (28 - 4 * i)) & 0xF];
  out->append(text, sizeof text);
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

TraceHub* CreateTraceHub(size_t ringSize, bool flushEachLine) {
  auto* hub = new TraceHub;
  hub->ringSize = ringSize;
  hub->flushEachLine = flushEachLine;
  return hub;
}

void DestroyTraceHub(TraceHub* hub) {
  if (!hub) return;
  NoteHubWithFile(hub, false);
  {
    std::lock_guard<std::mutex> lock(hub->mutex);
    CloseFileLocked(hub);
  }
  delete hub;
}

const std::atomic<bool>& TraceFlag(const TraceHub* hub) { return hub->on; }

void SetTraceRecording(TraceHub* hub, bool on) {
  if (on) MeasureTsc(hub);
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (on && !hub->on.load(std::memory_order_relaxed)) {
    hub->resources.clear();
    hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
    hub->jobs.clear();
    hub->earlyCompletions.clear();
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
  // The list of hubs with files before the hub's own lock (the exit's flush
  // takes them in this order).
  NoteHubWithFile(hub, true);
  MeasureTsc(hub);
  std::lock_guard<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub);
  hub->file = file;
  hub->fileIsStderr = toStderr;
  if (!hub->on.load(std::memory_order_relaxed)) {
    hub->resources.clear();
    hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
    hub->jobs.clear();
    hub->earlyCompletions.clear();
  }
  hub->on.store(true, std::memory_order_relaxed);
  return true;
}

void CloseTraceFile(TraceHub* hub) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub);
}

namespace {

// Measures the counter's rate against the steady clock, over at least 2 ms
// since the hub was made, when recording starts.
void MeasureTsc(TraceHub* hub) {
  if (!TscUsable() || hub->ticksPerUs.load(std::memory_order_relaxed) > 0) return;
  double us = 0;
  uint64_t ticks = 0;
  do {
    us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - hub->epoch).count();
    ticks = ReadTsc() - hub->tscEpoch;
  } while (us < 2000);
  if (ticks > 0) hub->ticksPerUs.store(static_cast<double>(ticks) / us, std::memory_order_relaxed);
}

}  // namespace

uint64_t TraceClockUs(const TraceHub* hub) {
  const double rate = hub->ticksPerUs.load(std::memory_order_relaxed);
  if (rate > 0) return static_cast<uint64_t>(static_cast<double>(ReadTsc() - hub->tscEpoch) / rate);
  auto since = std::chrono::steady_clock::now() - hub->epoch;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void RecordTrace(TraceHub* hub, const TraceEntry& entry) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  const uint64_t seq = ++hub->lastSeq;
  if (hub->ringSize == 0) {
    if (hub->file) {
      hub->line.clear();
      AppendTraceLine(&hub->line, entry);
      hub->line += '\n';
      std::fwrite(hub->line.data(), 1, hub->line.size(), hub->file);
      if (hub->flushEachLine) std::fflush(hub->file);
    }
    return;
  }
  if (hub->ring.empty()) hub->ring.resize(hub->ringSize);
  TraceEntry& slot = hub->ring[(seq - 1) % hub->ringSize];
  slot = entry;
  slot.seq = seq;
  if (hub->file) {
    // Written while the lock is held: lines of several threads never mix, and
    // every entry reaches the file in order. The stream is flushed when its
    // buffer fills, when the file is closed and at the process's exit.
    hub->line.clear();
    AppendTraceLine(&hub->line, slot);
    hub->line += '\n';
    std::fwrite(hub->line.data(), 1, hub->line.size(), hub->file);
    if (hub->flushEachLine) std::fflush(hub->file);
  }
}

void RecordTrace(TraceHub* hub, TraceEntry&& entry) { RecordTrace(hub, static_cast<const TraceEntry&>(entry)); }

void FlushTraceFile(TraceHub* hub) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (hub->file) std::fflush(hub->file);
}

uint64_t TraceEntriesSince(TraceHub* hub, uint64_t* cursor, std::vector<TraceEntry>* out) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  const uint64_t last = hub->lastSeq;
  uint64_t from = std::min(*cursor, last);
  const uint64_t kept = hub->ring.empty() ? 0 : hub->ringSize;
  const uint64_t oldest = last > kept ? last - kept + 1 : 1;
  uint64_t skipped = 0;
  if (from + 1 < oldest) {
    skipped = oldest - from - 1;
    from = oldest - 1;
  }
  if (out) {
    for (uint64_t seq = from + 1; seq <= last; ++seq) out->push_back(hub->ring[(seq - 1) % kept]);
  }
  *cursor = last;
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
  hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
}

void ForgetTraceResource(TraceHub* hub, ViSession vi) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  hub->resources.erase(vi);
  hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
  for (auto it = hub->jobs.begin(); it != hub->jobs.end();) {
    it = it->first.first == vi ? hub->jobs.erase(it) : std::next(it);
  }
}

uint64_t TraceResourceVersion(const TraceHub* hub) { return hub->resourceVersion.load(std::memory_order_relaxed); }

bool KnownTraceResource(TraceHub* hub, ViSession vi, std::string* name) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->resources.find(vi);
  if (it == hub->resources.end()) return false;
  *name = it->second;
  return true;
}

bool RememberTraceJob(TraceHub* hub, const TraceJob& job, TraceCompletion* early) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto parked = hub->earlyCompletions.find(job.jobId);
  if (parked != hub->earlyCompletions.end()) {
    if (early) *early = parked->second;
    hub->earlyCompletions.erase(parked);
    return true;
  }
  if (hub->jobs.size() >= kMaxJobs) hub->jobs.erase(hub->jobs.begin());
  hub->jobs[{job.session, job.jobId}] = job;
  return false;
}

bool TakeTraceJob(TraceHub* hub, ViSession vi, ViJobId jobId, TraceJob* job, const TraceCompletion* park) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->jobs.begin();
  if (vi != 0) {
    it = hub->jobs.find({vi, jobId});
  } else {
    while (it != hub->jobs.end() && it->first.second != jobId) ++it;
  }
  if (it == hub->jobs.end()) {
    if (park) {
      if (hub->earlyCompletions.size() >= kMaxJobs) hub->earlyCompletions.erase(hub->earlyCompletions.begin());
      hub->earlyCompletions[jobId] = *park;
    }
    return false;
  }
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
  AppendTraceLine(&line, entry);
  return line;
}

void AppendTraceLine(std::string* out, const TraceEntry& entry) {
  std::string& line = *out;
  // The time right-aligned in 10 places, then the thread.
  char time[24];
  auto [end, error] = std::to_chars(time, time + sizeof time, entry.timeUs);
  (void)error;
  const size_t width = static_cast<size_t>(end - time);
  if (width < 10) line.append(10 - width, ' ');
  line.append(time, end);
  line += " t";
  AppendTraceNumber(&line, entry.thread);
  line += ' ';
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
    line += "=\"";
    AppendTraceEscaped(&line, entry.data.data(), entry.data.size());
    line += "\" (";
    AppendTraceNumber(&line, entry.dataTotal);
    line += entry.dataTotal == 1 ? " byte" : " bytes";
    if (entry.dataTotal > entry.data.size()) {
      line += ", first ";
      AppendTraceNumber(&line, entry.data.size());
      line += " kept";
    }
    line += ')';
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
  AppendTraceNumber(&line, entry.durationUs);
  line += " us";
}

void AppendTraceNumber(std::string* out, uint64_t value) {
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  (void)error;
  out->append(text, end);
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
