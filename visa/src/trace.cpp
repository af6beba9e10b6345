// The I/O trace: hubs with their ring, trace file, resource names and
// pending asynchronous jobs; the line and JSON formats.
#include "morven/visatrace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>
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

namespace {

// What a trace line is made of; the texts point at static names, at names
// the hub keeps, at a ring slot's own memory or at an entry's strings.
struct TraceLineParts {
  uint64_t timeUs = 0;
  uint64_t durationUs = 0;
  uint64_t dataTotal = 0;
  unsigned long thread = 0;
  ViSession session = 0;
  ViStatus status = VI_SUCCESS;
  uint32_t count = 0;
  uint32_t returnCount = 0;
  int kind = TRACE_CALL;
  bool hasCounts = false;
  bool hasStatus = true;
  std::string_view resource, function, argsHead, dataName, data, argsTail;
};

TraceLineParts PartsOf(const TraceEntry& e) {
  TraceLineParts p;
  p.timeUs = e.timeUs;
  p.durationUs = e.durationUs;
  p.dataTotal = e.dataTotal;
  p.thread = e.thread;
  p.session = e.session;
  p.status = e.status;
  p.count = e.count;
  p.returnCount = e.returnCount;
  p.kind = e.kind;
  p.hasCounts = e.hasCounts;
  p.hasStatus = e.hasStatus;
  p.resource = e.resource;
  p.function = e.function;
  p.argsHead = e.argsHead;
  p.dataName = e.dataName;
  p.data = e.data;
  p.argsTail = e.argsTail;
  return p;
}

void AppendLineParts(std::string* out, const TraceLineParts& entry);

// A ring slot. The data calls' entries (RecordTraceData) point at their
// static function and data names and at the hub's copy of the resource
// name, and copy only their data, into the slot's own room; other entries'
// texts go to the slot's strings, which keep their memory when the slot is
// used again. A warm trace allocates nothing.
struct TraceSlot {
  TraceLineParts parts;
  uint64_t seq = 0;
  ViJobId jobId = 0;
  char small[64];
  std::unique_ptr<char[]> large;  // kTraceDataKept bytes, once needed
  std::string ownResource, ownFunction, ownArgsHead, ownDataName, ownArgsTail;
};

void SetSlotData(TraceSlot* slot, const void* data, size_t size) {
  size = std::min(size, kTraceDataKept);
  char* room = slot->small;
  if (size > sizeof slot->small) {
    if (!slot->large) slot->large = std::make_unique_for_overwrite<char[]>(kTraceDataKept);
    room = slot->large.get();
  }
  if (size > 0) std::memcpy(room, data, size);
  slot->parts.data = std::string_view(room, size);
}

template <class Entry>
void FillFromEntry(TraceSlot* slot, Entry&& e) {
  TraceLineParts& p = slot->parts;
  if constexpr (std::is_const_v<std::remove_reference_t<Entry>>) {
    slot->ownResource = e.resource;
    slot->ownFunction = e.function;
    slot->ownArgsHead = e.argsHead;
    slot->ownDataName = e.dataName;
    slot->ownArgsTail = e.argsTail;
  } else {
    // The slot's old strings, with their memory, go to the caller's entry.
    slot->ownResource.swap(e.resource);
    slot->ownFunction.swap(e.function);
    slot->ownArgsHead.swap(e.argsHead);
    slot->ownDataName.swap(e.dataName);
    slot->ownArgsTail.swap(e.argsTail);
  }
  p = PartsOf(e);
  p.resource = slot->ownResource;
  p.function = slot->ownFunction;
  p.argsHead = slot->ownArgsHead;
  p.dataName = slot->ownDataName;
  p.argsTail = slot->ownArgsTail;
  SetSlotData(slot, e.data.data(), e.data.size());
  slot->jobId = e.jobId;
}

[[gnu::always_inline]] inline void FillFromData(TraceSlot* slot, const TraceDataRecord& r) {
  TraceLineParts& p = slot->parts;
  p.timeUs = r.timeUs;
  p.durationUs = r.durationUs;
  p.dataTotal = r.dataTotal;
  p.thread = r.thread;
  p.session = r.session;
  p.status = r.status;
  p.count = r.count;
  p.returnCount = r.returnCount;
  p.kind = TRACE_CALL;
  p.hasCounts = true;
  p.hasStatus = true;
  if (r.resourceKept) {
    p.resource = r.resource;
  } else {
    slot->ownResource.assign(r.resource);
    p.resource = slot->ownResource;
  }
  p.function = r.function;
  p.argsHead = {};
  p.dataName = r.dataName;
  p.argsTail = {};
  SetSlotData(slot, r.data, r.data ? static_cast<size_t>(std::min<uint64_t>(r.dataTotal, kTraceDataKept)) : 0);
  slot->jobId = 0;
}

void EntryOfSlot(const TraceSlot& slot, TraceEntry* e) {
  const TraceLineParts& p = slot.parts;
  e->seq = slot.seq;
  e->timeUs = p.timeUs;
  e->durationUs = p.durationUs;
  e->thread = p.thread;
  e->kind = p.kind;
  e->session = p.session;
  e->resource.assign(p.resource);
  e->function.assign(p.function);
  e->argsHead.assign(p.argsHead);
  e->dataName.assign(p.dataName);
  e->data.assign(p.data);
  e->dataTotal = p.dataTotal;
  e->hasCounts = p.hasCounts;
  e->count = p.count;
  e->returnCount = p.returnCount;
  e->argsTail.assign(p.argsTail);
  e->hasStatus = p.hasStatus;
  e->status = p.status;
  e->jobId = slot.jobId;
}

// A session's resource name, and the hub's lasting copy of it when the hub
// keeps one.
struct ResourceName {
  std::string text;
  const std::string* kept = nullptr;
};

}  // namespace

struct TraceHub {
  size_t ringSize = kTraceRingSize;
  bool flushEachLine = false;
  std::atomic<bool> on{false};
  // Changed whenever a resource name is forgotten or the names are cleared.
  std::atomic<uint64_t> resourceVersion{0};
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  // The processor's time-stamp counter at the epoch and µs a tick in 32.32
  // fixed point, once measured (0 before: the steady clock is read instead).
  uint64_t tscEpoch = ReadTsc();
  std::atomic<uint64_t> usPerTickQ32{0};
  std::mutex mutex;  // everything below
  uint64_t lastSeq = 0;
  // ringSize slots once the first entry comes; entry seq sits in slot
  // (seq - 1) % ringSize, nextSlot is the next entry's.
  std::unique_ptr<TraceSlot[]> ring;
  size_t nextSlot = 0;
  std::string line;  // the file's line, reused
  TraceSlot scratch;  // the entry written at once when there is no ring
  FILE* file = nullptr;
  bool fileIsStderr = false;
  // A hub with a ring and no flush at every line writes its file on a
  // writer thread: the recording thread only puts the entry into the ring,
  // and the writer formats the entries after fileSeq from their slots and
  // writes them in batches. A slot is not used again until its entry is in
  // the file (a recording thread waits for the writer then), so no entry is
  // lost; the slots the writer is formatting (fileSeq + 1 up to the last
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
  std::map<ViSession, ResourceName> resources;
  // The names entries point at, kept for the hub's life (up to
  // kMaxKeptNames different ones; past them an entry copies its name).
  std::unordered_set<std::string> keptNames;
  std::map<std::pair<ViSession, ViJobId>, TraceJob> jobs;
  std::map<ViJobId, TraceCompletion> earlyCompletions;
};


namespace {

void MeasureTsc(TraceHub* hub);

// Bounds of the side tables: a client that never closes or never completes
// cannot make them grow without end.
constexpr size_t kMaxResources = 4096;
constexpr size_t kMaxKeptNames = 16384;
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

void ForgetNamesLocked(TraceHub* hub) {
  hub->resources.clear();
  hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
  hub->jobs.clear();
  hub->earlyCompletions.clear();
}

}  // namespace

TraceHub* CreateTraceHub(size_t ringSize, bool flushEachLine) {
  // Each hub's versions of its names are its own: a thread's cache of a
  // destroyed hub's name never matches a new hub made at the same address.
  static std::atomic<uint64_t> versionBase{0};
  auto* hub = new TraceHub;
  hub->resourceVersion.store(versionBase.fetch_add(uint64_t{1} << 40, std::memory_order_relaxed),
                             std::memory_order_relaxed);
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
  if (on && !hub->on.load(std::memory_order_relaxed)) ForgetNamesLocked(hub);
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
  if (!hub->on.load(std::memory_order_relaxed)) ForgetNamesLocked(hub);
  hub->on.store(true, std::memory_order_relaxed);
  return true;
}

void CloseTraceFile(TraceHub* hub) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub, lock);
}

namespace {

__extension__ typedef unsigned __int128 TraceWide;

// Measures the counter's rate against the steady clock, over at least 2 ms
// since the hub was made, when recording starts.
void MeasureTsc(TraceHub* hub) {
  if (!TscUsable() || hub->usPerTickQ32.load(std::memory_order_relaxed) > 0) return;
  double us = 0;
  uint64_t ticks = 0;
  do {
    us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - hub->epoch).count();
    ticks = ReadTsc() - hub->tscEpoch;
  } while (us < 2000);
  if (ticks > 0) {
    const auto q = static_cast<uint64_t>(us / static_cast<double>(ticks) * 4294967296.0);
    if (q > 0) hub->usPerTickQ32.store(q, std::memory_order_relaxed);
  }
}

}  // namespace

uint64_t TraceClockUs(const TraceHub* hub) {
  const uint64_t q = hub->usPerTickQ32.load(std::memory_order_relaxed);
  if (q > 0) return static_cast<uint64_t>((static_cast<TraceWide>(ReadTsc() - hub->tscEpoch) * q) >> 32);
  auto since = std::chrono::steady_clock::now() - hub->epoch;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

namespace {

// Writes the entry to the file at once (a hub without a writer thread; its
// lock held): lines of several threads never mix, and every entry reaches
// the file in order.
void WriteNowLocked(TraceHub* hub, const TraceLineParts& parts, uint64_t seq) {
  hub->line.clear();
  AppendLineParts(&hub->line, parts);
  hub->line += '\n';
  std::fwrite(hub->line.data(), 1, hub->line.size(), hub->file);
  if (hub->flushEachLine) std::fflush(hub->file);
  hub->fileSeq = seq;
}

constexpr size_t kPrefetchAhead = 4;

// A slot's parts, seq, job id and small data: what a line is made of, but
// for longer data.
void PrefetchSlot(const TraceSlot* slot) {
  constexpr size_t kFormatted = sizeof(TraceLineParts) + 2 * sizeof(uint64_t) + sizeof slot->small;
  const auto* bytes = reinterpret_cast<const char*>(slot);
  for (size_t offset = 0; offset < kFormatted; offset += 64) __builtin_prefetch(bytes + offset);
}

// The writer thread: waits for entries, gives recording threads a moment
// to add more (up to half the ring), then formats and writes them in one
// go outside the lock, and flushes them to the file.
void WriterLoop(TraceHub* hub) {
  constexpr uint64_t kMaxBatch = 512;
  const uint64_t kMinBatch = std::max<uint64_t>(1, std::min<uint64_t>(256, hub->ringSize / 4));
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
    }
    // A few entries waiting: more are let come first, so that a loop of
    // calls is written in large batches (one write and one flush each)
    // rather than a few lines at a time, each taking the lock.
    if (!hub->writerStop && hub->flushWanted <= hub->fileSeq && hub->lastSeq - hub->fileSeq < kMinBatch) {
      hub->writerState = TraceHub::WRITER_GATHERING;
      hub->writerWake.wait_for(lock, std::chrono::milliseconds(1), [hub] {
        return hub->writerStop || hub->flushWanted > hub->fileSeq || hub->lastSeq - hub->fileSeq >= hub->ringSize / 2;
      });
    }
    hub->writerState = TraceHub::WRITER_BUSY;
    if (hub->fileSeq == hub->lastSeq) continue;
    const uint64_t from = hub->fileSeq + 1;
    const uint64_t to = std::min(hub->lastSeq, hub->fileSeq + kMaxBatch);
    // Taken while the lock is held: the writer then touches nothing of the
    // hub's own (its lock's cache line stays with the recording threads).
    FILE* file = hub->file;
    const TraceSlot* ring = hub->ring.get();
    const uint64_t ringSize = hub->ringSize;
    lock.unlock();
    batch.clear();
    size_t index = static_cast<size_t>((from - 1) % ringSize);
    for (uint64_t seq = from; seq <= to; ++seq) {
      // The slots come from the recording threads' caches: a few ahead are
      // asked for while this one is formatted.
      size_t ahead = index + kPrefetchAhead;
      if (ahead >= ringSize) ahead -= ringSize;
      PrefetchSlot(&ring[ahead]);
      AppendLineParts(&batch, ring[index].parts);
      batch += '\n';
      if (++index == ringSize) index = 0;
    }
    std::fwrite(batch.data(), 1, batch.size(), file);
    std::fflush(file);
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

// The next entry's seq and slot (lock held); the slot's old entry is in the
// file first. Without a ring: the hub's scratch slot when there is a file
// to write it to, otherwise nullptr (the seq is counted all the same).
[[gnu::always_inline]] inline TraceSlot* ClaimSlotLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock, uint64_t* seq) {
  if (hub->ringSize == 0) {
    *seq = ++hub->lastSeq;
    return hub->file ? &hub->scratch : nullptr;
  }
  if (!hub->ring) hub->ring = std::make_unique<TraceSlot[]>(hub->ringSize);
  // (Again after each wait: other threads may have taken slots meanwhile.)
  while (hub->writerRunning && hub->lastSeq + 1 > hub->fileSeq + hub->ringSize)
    WaitForFileLocked(hub, lock, hub->lastSeq + 1 - hub->ringSize);
  *seq = ++hub->lastSeq;
  TraceSlot* slot = &hub->ring[hub->nextSlot];
  if (++hub->nextSlot == hub->ringSize) hub->nextSlot = 0;
  return slot;
}

// A new entry in its slot (lock held): the writer told when it waits for
// one (or half the ring is waiting), or the line written now.
[[gnu::always_inline]] inline void NoteRecordedLocked(TraceHub* hub, TraceSlot* slot, uint64_t seq) {
  slot->seq = seq;
  if (hub->writerRunning) {
    if (hub->writerState == TraceHub::WRITER_IDLE ||
        (hub->writerState == TraceHub::WRITER_GATHERING && seq - hub->fileSeq >= hub->ringSize / 2)) {
      hub->writerState = TraceHub::WRITER_BUSY;
      hub->writerWake.notify_one();
    }
  } else if (hub->file) {
    WriteNowLocked(hub, slot->parts, seq);
  }
}

template <class Entry>
void RecordEntry(TraceHub* hub, Entry&& entry) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  uint64_t seq = 0;
  TraceSlot* slot = ClaimSlotLocked(hub, lock, &seq);
  if (!slot) return;
  FillFromEntry(slot, std::forward<Entry>(entry));
  NoteRecordedLocked(hub, slot, seq);
}

}  // namespace

void RecordTrace(TraceHub* hub, const TraceEntry& entry) { RecordEntry(hub, entry); }

void RecordTrace(TraceHub* hub, TraceEntry&& entry) { RecordEntry(hub, entry); }

void RecordTraceData(TraceHub* hub, const TraceDataRecord& record) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  uint64_t seq = 0;
  TraceSlot* slot = ClaimSlotLocked(hub, lock, &seq);
  if (!slot) return;
  FillFromData(slot, record);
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
  const uint64_t kept = hub->ring ? hub->ringSize : 0;
  const uint64_t oldest = last > kept ? last - kept + 1 : 1;
  uint64_t skipped = 0;
  if (from + 1 < oldest) {
    skipped = oldest - from - 1;
    from = oldest - 1;
  }
  if (out) {
    for (uint64_t seq = from + 1; seq <= last; ++seq) {
      out->emplace_back();
      EntryOfSlot(hub->ring[(seq - 1) % kept], &out->back());
    }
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
  ResourceName& entry = hub->resources[vi];
  entry.text = name;
  entry.kept = nullptr;
  auto found = hub->keptNames.find(name);
  if (found != hub->keptNames.end()) {
    entry.kept = &*found;
  } else if (hub->keptNames.size() < kMaxKeptNames) {
    entry.kept = &*hub->keptNames.insert(name).first;
  }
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

bool KnownTraceResource(TraceHub* hub, ViSession vi, std::string* name, const std::string** kept) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->resources.find(vi);
  if (it == hub->resources.end()) return false;
  *name = it->second.text;
  if (kept) *kept = it->second.kept;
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

// The bytes a trace line shows as they are: 0x20-0x7E but the backslash and
// the double quote.
constexpr auto kShownAsIs = [] {
  std::array<bool, 256> shown{};
  for (int c = 0x20; c <= 0x7E; ++c) shown[static_cast<size_t>(c)] = c != '\\' && c != '"';
  return shown;
}();

// Each byte's two upper-case hex digits.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  const char* digits = "0123456789ABCDEF";
  for (size_t b = 0; b < 256; ++b) pairs[b] = {digits[b >> 4], digits[b & 0xF]};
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
  void Escaped(std::string_view data) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const size_t size = data.size();
    size_t i = 0;
    while (i < size) {
      // A run of bytes shown as they are, copied in one go.
      size_t plain = i;
      while (plain < size && kShownAsIs[bytes[plain]]) ++plain;
      Put(data.data() + i, plain - i);
      if (plain == size) break;
      const unsigned char c = bytes[plain];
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
      i = plain + 1;
    }
  }
};

void AppendLineParts(std::string* out, const TraceLineParts& entry) {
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

}  // namespace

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
