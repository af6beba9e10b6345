// The I/O trace: hubs with their ring, trace file, resource names and
// pending asynchronous jobs; the line and JSON formats.
#include "morven/visatrace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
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
  TraceEntry scratch;  // the entry RecordTraceWith fills when there is no ring
  FILE* file = nullptr;
  bool fileIsStderr = false;
  // A hub with a ring and no flush at every line writes its file on a
  // writer thread: the recording thread only puts the entry into the ring,
  // and the writer formats the entries after fileSeq from their slots and
  // writes them in batches. A slot is not assigned over until its entry is
  // in the file (a recording thread waits for the writer then), so no entry
  // is lost; the slots the writer is formatting (fileSeq + 1 up to the last
  // seq it took) are left alone by everyone but readers.
  std::thread writer;
  bool writerRunning = false;
  bool writerStop = false;
  enum WriterState { WRITER_BUSY, WRITER_IDLE, WRITER_GATHERING } writerState = WRITER_BUSY;
  uint64_t fileSeq = 0;      // the last entry written to the file
  uint64_t flushWanted = 0;  // entries up to this one wanted in the file now
  int waitingForWriter = 0;  // threads waiting on writerDone
  std::condition_variable writerWake;
  std::condition_variable writerDone;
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

void WriterLoop(TraceHub* hub);

// Starts the writer thread for the hub's new file (its lock held).
void StartWriterLocked(TraceHub* hub) {
  hub->fileSeq = hub->lastSeq;
  if (hub->ringSize == 0 || hub->flushEachLine) return;
  hub->writerStop = false;
  hub->writerState = TraceHub::WRITER_BUSY;
  hub->writerRunning = true;
  hub->writer = std::thread(WriterLoop, hub);
}

// Lets the writer thread write what is recorded and end (lock held; it is
// released while waiting). Entries recorded after it ended go to the file
// at once, in order, until the file is closed.
void StopWriterLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock) {
  while (hub->writer.joinable() || hub->writerRunning) {
    if (!hub->writer.joinable()) {
      // Another thread is stopping it.
      hub->writerDone.wait(lock, [hub] { return !hub->writerRunning; });
      continue;
    }
    hub->writerStop = true;
    hub->writerWake.notify_one();
    std::thread writer = std::move(hub->writer);
    lock.unlock();
    writer.join();
    lock.lock();
  }
}

void CloseFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock) {
  StopWriterLocked(hub, lock);
  if (!hub->file) return;
  if (hub->fileIsStderr) {
    std::fflush(hub->file);
  } else {
    std::fclose(hub->file);
  }
  hub->file = nullptr;
  hub->fileIsStderr = false;
}

// A string literal, its length known without counting.
template <size_t N>
void AppendLiteral(std::string* out, const char (&text)[N]) {
  out->append(text, N - 1);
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
    std::unique_lock<std::mutex> lock(hub->mutex);
    CloseFileLocked(hub, lock);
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
  std::unique_lock<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub, lock);
  hub->file = file;
  hub->fileIsStderr = toStderr;
  StartWriterLocked(hub);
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
  std::unique_lock<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub, lock);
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

namespace {

// Writes the entry to the file at once (a hub without a writer thread; its
// lock held): lines of several threads never mix, and every entry reaches
// the file in order.
void WriteNowLocked(TraceHub* hub, const TraceEntry& entry, uint64_t seq) {
  hub->line.clear();
  AppendTraceLine(&hub->line, entry);
  hub->line += '\n';
  std::fwrite(hub->line.data(), 1, hub->line.size(), hub->file);
  if (hub->flushEachLine) std::fflush(hub->file);
  hub->fileSeq = seq;
}

// The writer thread: waits for entries, gives recording threads a moment
// to add more (up to half the ring), then formats and writes them in one
// go outside the lock.
void WriterLoop(TraceHub* hub) {
  constexpr uint64_t kMaxBatch = 512;
  std::string batch;
  std::unique_lock<std::mutex> lock(hub->mutex);
  for (;;) {
    if (hub->fileSeq == hub->lastSeq) {
      if (hub->writerStop) {
        hub->writerRunning = false;
        hub->writerDone.notify_all();
        break;
      }
      hub->writerState = TraceHub::WRITER_IDLE;
      hub->writerWake.wait(lock, [hub] { return hub->writerStop || hub->lastSeq != hub->fileSeq; });
      if (!hub->writerStop && hub->flushWanted <= hub->fileSeq) {
        hub->writerState = TraceHub::WRITER_GATHERING;
        hub->writerWake.wait_for(lock, std::chrono::milliseconds(1), [hub] {
          return hub->writerStop || hub->flushWanted > hub->fileSeq || hub->lastSeq - hub->fileSeq >= hub->ringSize / 2;
        });
      }
      hub->writerState = TraceHub::WRITER_BUSY;
      continue;
    }
    const uint64_t from = hub->fileSeq + 1;
    const uint64_t to = std::min(hub->lastSeq, hub->fileSeq + kMaxBatch);
    // Taken while the lock is held: the writer then touches nothing of the
    // hub's own (its lock's cache line stays with the recording threads).
    FILE* file = hub->file;
    const TraceEntry* ring = hub->ring.data();
    const uint64_t ringSize = hub->ringSize;
    lock.unlock();
    batch.clear();
    for (uint64_t seq = from; seq <= to; ++seq) {
      AppendTraceLine(&batch, ring[(seq - 1) % ringSize]);
      batch += '\n';
    }
    std::fwrite(batch.data(), 1, batch.size(), file);
    lock.lock();
    hub->fileSeq = to;
    if (hub->waitingForWriter > 0) hub->writerDone.notify_all();
  }
}

// Waits until every entry up to seq is in the file (lock held).
void WaitForFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock, uint64_t seq) {
  if (!hub->writerRunning || hub->fileSeq >= seq) return;
  hub->flushWanted = std::max(hub->flushWanted, seq);
  hub->writerWake.notify_one();
  ++hub->waitingForWriter;
  hub->writerDone.wait(lock, [hub, seq] { return !hub->writerRunning || hub->fileSeq >= seq; });
  --hub->waitingForWriter;
}

// The entry into the slot; the slot's strings, with their memory, go to
// the entry.
void MoveEntry(TraceEntry* slot, TraceEntry* entry) {
  slot->timeUs = entry->timeUs;
  slot->durationUs = entry->durationUs;
  slot->thread = entry->thread;
  slot->kind = entry->kind;
  slot->session = entry->session;
  slot->resource.swap(entry->resource);
  slot->function.swap(entry->function);
  slot->argsHead.swap(entry->argsHead);
  slot->dataName.swap(entry->dataName);
  slot->data.swap(entry->data);
  slot->dataTotal = entry->dataTotal;
  slot->hasCounts = entry->hasCounts;
  slot->count = entry->count;
  slot->returnCount = entry->returnCount;
  slot->argsTail.swap(entry->argsTail);
  slot->hasStatus = entry->hasStatus;
  slot->status = entry->status;
  slot->jobId = entry->jobId;
}

void NoteRecordedLocked(TraceHub* hub, const TraceEntry& slot, uint64_t seq);

// Puts the entry into the next ring slot (lock held); move: the slot's old
// strings go back to the caller's entry, so a warm trace allocates nothing.
template <class Entry>
void RecordLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock, Entry&& entry) {
  if (hub->ringSize == 0) {
    const uint64_t seq = ++hub->lastSeq;
    if (hub->file) WriteNowLocked(hub, entry, seq);
    return;
  }
  if (hub->ring.empty()) hub->ring.resize(hub->ringSize);
  // The slot's entry must be in the file before it is assigned over.
  // (Again after each wait: other threads may have taken slots meanwhile.)
  while (hub->writerRunning && hub->lastSeq + 1 > hub->fileSeq + hub->ringSize)
    WaitForFileLocked(hub, lock, hub->lastSeq + 1 - hub->ringSize);
  const uint64_t seq = ++hub->lastSeq;
  TraceEntry& slot = hub->ring[(seq - 1) % hub->ringSize];
  if constexpr (std::is_const_v<std::remove_reference_t<Entry>>) {
    slot = entry;
  } else {
    MoveEntry(&slot, &entry);
  }
  slot.seq = seq;
  NoteRecordedLocked(hub, slot, seq);
}

// A new entry in its slot (lock held): the writer told when it waits for
// one (or half the ring is waiting), or the line written now.
void NoteRecordedLocked(TraceHub* hub, const TraceEntry& slot, uint64_t seq) {
  if (hub->writerRunning) {
    if (hub->writerState == TraceHub::WRITER_IDLE ||
        (hub->writerState == TraceHub::WRITER_GATHERING && seq - hub->fileSeq >= hub->ringSize / 2)) {
      hub->writerState = TraceHub::WRITER_BUSY;
      hub->writerWake.notify_one();
    }
  } else if (hub->file) {
    WriteNowLocked(hub, slot, seq);
  }
}

}  // namespace

void RecordTrace(TraceHub* hub, const TraceEntry& entry) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  RecordLocked(hub, lock, entry);
}

void RecordTrace(TraceHub* hub, TraceEntry&& entry) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  RecordLocked(hub, lock, entry);
}

namespace {

void ClearEntry(TraceEntry* e) {
  e->timeUs = 0;
  e->durationUs = 0;
  e->thread = 0;
  e->kind = TRACE_CALL;
  e->session = 0;
  e->resource.clear();
  e->function.clear();
  e->argsHead.clear();
  e->dataName.clear();
  e->data.clear();
  e->dataTotal = 0;
  e->hasCounts = false;
  e->count = 0;
  e->returnCount = 0;
  e->argsTail.clear();
  e->hasStatus = true;
  e->status = VI_SUCCESS;
  e->jobId = 0;
}

}  // namespace

void RecordTraceWith(TraceHub* hub, void (*fill)(TraceEntry* entry, const void* arg), const void* arg) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  if (hub->ringSize == 0) {
    // No ring: the hub's own scratch entry, written at once.
    const uint64_t seq = ++hub->lastSeq;
    if (!hub->file) return;
    ClearEntry(&hub->scratch);
    fill(&hub->scratch, arg);
    WriteNowLocked(hub, hub->scratch, seq);
    return;
  }
  if (hub->ring.empty()) hub->ring.resize(hub->ringSize);
  while (hub->writerRunning && hub->lastSeq + 1 > hub->fileSeq + hub->ringSize)
    WaitForFileLocked(hub, lock, hub->lastSeq + 1 - hub->ringSize);
  const uint64_t seq = ++hub->lastSeq;
  TraceEntry& slot = hub->ring[(seq - 1) % hub->ringSize];
  ClearEntry(&slot);
  fill(&slot, arg);
  slot.seq = seq;
  NoteRecordedLocked(hub, slot, seq);
}

void FlushTraceFile(TraceHub* hub) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  WaitForFileLocked(hub, lock, hub->lastSeq);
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
  size_t i = 0;
  while (i < size) {
    // A run of bytes shown as they are, in one append.
    size_t plain = i;
    while (plain < size && bytes[plain] >= 0x20 && bytes[plain] <= 0x7E && bytes[plain] != '\\' &&
           bytes[plain] != '"')
      ++plain;
    if (plain > i) out->append(reinterpret_cast<const char*>(bytes + i), plain - i);
    if (plain == size) break;
    const unsigned char c = bytes[plain];
    char escape[4] = {'\\', 0, 0, 0};
    size_t length = 2;
    switch (c) {
      case '\n': escape[1] = 'n'; break;
      case '\r': escape[1] = 'r'; break;
      case '\t': escape[1] = 't'; break;
      case '\\': escape[1] = '\\'; break;
      case '"': escape[1] = '"'; break;
      default: {
        static const char digits[] = "0123456789abcdef";
        escape[1] = 'x';
        escape[2] = digits[c >> 4];
        escape[3] = digits[c & 0xF];
        length = 4;
      }
    }
    out->append(escape, length);
    i = plain + 1;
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

namespace {

// Writes a line into room made for it beforehand: no growth checks between
// the pieces (the writer thread formats every entry of a trace file).
struct LineWriter {
  char* at;
  void Put(char c) { *at++ = c; }
  void Put(const char* text, size_t size) {
    std::memcpy(at, text, size);
    at += size;
  }
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  template <size_t N>
  void Literal(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Number(uint64_t value) { at = std::to_chars(at, at + 20, value).ptr; }
  void Hex32(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    *at++ = '0';
    *at++ = 'x';
    for (int i = 0; i < 8; ++i) *at++ = digits[(value >> (28 - 4 * i)) & 0xF];
  }
  void Escaped(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : data) {
      if (c >= 0x20 && c <= 0x7E && c != '\\' && c != '"') {
        *at++ = static_cast<char>(c);
        continue;
      }
      *at++ = '\\';
      switch (c) {
        case '\n': *at++ = 'n'; break;
        case '\r': *at++ = 'r'; break;
        case '\t': *at++ = 't'; break;
        case '\\': *at++ = '\\'; break;
        case '"': *at++ = '"'; break;
        default:
          *at++ = 'x';
          *at++ = digits[c >> 4];
          *at++ = digits[c & 0xF];
      }
    }
  }
};

}  // namespace

void AppendTraceLine(std::string* out, const TraceEntry& entry) {
  const char* statusName = entry.hasStatus ? GetStatusName(entry.status) : "void";
  const size_t statusLength = std::strlen(statusName);
  // The fixed text and the numbers take under 200 characters; an escaped
  // byte at most 4.
  const size_t room = 200 + entry.resource.size() + entry.function.size() + entry.argsHead.size() +
                      entry.dataName.size() + 4 * entry.data.size() + entry.argsTail.size() + statusLength;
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
    if (entry.dataTotal > entry.data.size()) {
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

std::string FormatTraceJson(const TraceEntry& entry) {
  std::string json = "{\"seq\":" + std::to_string(entry.seq) + ",\"time_us\":" + std::to_string(entry.timeUs) +
                     ",\"thread\":" + std::to_string(entry.thread) + ",\"kind\":\"" + KindName(entry.kind) +
                     "\",\"session\":" + std::to_string(entry.session) + ",\"resource\":";
  AppendJsonString(&json, entry.resource);
  json += ",\"function\":";
  AppendJsonString(&json, entry.function);
  std::string args = entry.argsHead;
  if (entry.hasCounts || !entry.argsTail.empty()) {
    if (!args.empty()) args += ", ";
    AppendTraceTail(&args, entry);
  }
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
