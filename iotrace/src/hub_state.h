// SPDX-License-Identifier: MIT
// What the trace hub's parts share (iotrace/src only): a hub's state, its
// ring slots and what a trace line is made of, and the functions one part
// of the hub calls in another. hub.cpp owns the hub itself (its clock,
// resource names and jobs), ring.cpp the ring, file.cpp the trace file and
// its writer thread, format.cpp the line and JSON formats.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "morven/visatrace.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace trace_hub {

// The time-stamp counter, where the processor has one that runs at a
// constant rate on every core; 0 elsewhere.
inline uint64_t ReadTsc() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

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
  bool dataDropped = false;
  // (A data call's texts first: with the numbers above, two cache lines.)
  std::string_view resource, function, dataName, data, argsHead, argsTail;
};

inline TraceLineParts PartsOf(const TraceEntry& e) {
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
  p.dataDropped = e.dataDropped;
  p.resource = e.resource;
  p.function = e.function;
  p.argsHead = e.argsHead;
  p.dataName = e.dataName;
  p.data = e.data;
  p.argsTail = e.argsTail;
  return p;
}

// A ring slot. The data calls' entries (RecordTraceData) point at their
// static function and data names and at the hub's copy of the resource
// name, and copy only their data, into the slot's own room; other entries'
// texts go to the slot's strings, which keep their memory when the slot is
// used again. A warm trace allocates nothing. Data of up to 64 bytes sits
// in small, longer data in large (kept for the next entry unless much
// larger than it).
//
// state says whose the slot is: the seq of the entry it holds (0 before
// its first) shifted up by 8, and below it kSlotWriting while a thread
// fills it (its recorder) or drops its data, or the count of readers
// copying it out. Entry seq goes into slot (seq - 1) % ringSize once the
// slot holds entry seq - ringSize (or none, for the first ringSize), no
// one reads it, and, when a writer thread writes the file, that entry is
// in the file: a recorder takes it with one compare-and-swap.
//
// A slot is four cache lines (state and the numbers, the data call's
// texts, the rest, the small data): the ring of 4096 is a megabyte. The
// strings of the other entries are apart (texts), touched only by them.
inline constexpr uint64_t kSlotWriting = 0x80;
inline constexpr uint64_t kSlotReaders = 0x7F;
struct TraceSlotTexts {
  std::string resource, function, argsHead, dataName, argsTail;
};
struct alignas(64) TraceSlot {
  std::atomic<uint64_t> state{0};
  TraceLineParts parts;
  ViJobId jobId = 0;
  size_t held = 0;  // bytes of data counted in the hub's dataHeld
  std::unique_ptr<char[]> large;
  size_t largeSize = 0;
  alignas(64) char small[64];
};
static_assert(sizeof(TraceSlot) == 256, "a slot is four cache lines");

// A session's resource name, and the hub's lasting copy of it when the hub
// keeps one.
struct ResourceName {
  std::string text;
  const std::string* kept = nullptr;
};

}  // namespace trace_hub

struct TraceHub {
  size_t ringSize = kTraceRingSize;
  uint64_t ringMask = 0;  // ringSize - 1 when a power of two
  bool flushEachLine = false;
  std::atomic<bool> on{false};
  // Changed whenever a resource name is forgotten or the names are cleared.
  std::atomic<uint64_t> resourceVersion{0};
  std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  // The processor's time-stamp counter at the epoch and µs a tick in 32.32
  // fixed point, once measured (0 before: the steady clock is read instead).
  uint64_t tscEpoch = trace_hub::ReadTsc();
  std::atomic<uint64_t> usPerTickQ32{0};
  // The data limits (TraceDataLimits).
  std::atomic<uint64_t> dataMax{kTraceDataMaxDefault};
  std::atomic<uint64_t> dataTotal{kTraceDataTotalDefault};
  // The ring, ringSize slots made with the hub. Recording takes no lock:
  // an entry's seq is a ticket (lastSeq, the last handed out), its slot
  // taken as TraceSlot says.
  std::unique_ptr<trace_hub::TraceSlot[]> ring;
  alignas(64) std::atomic<uint64_t> lastSeq{0};
  // Bytes of data the ring's slots hold.
  alignas(64) std::atomic<uint64_t> dataHeld{0};
  // Where entries go beside the ring: FILE_NONE, FILE_AT_ONCE (each line
  // written as it is recorded, under the lock: a hub without a ring or one
  // that flushes every line), FILE_WRITER (the writer thread writes them).
  enum FileMode { FILE_NONE, FILE_AT_ONCE, FILE_WRITER };
  std::atomic<int> fileMode{FILE_NONE};
  // The writer thread: running, the last entry it has in the file, and
  // what it is doing when not writing (a recorder wakes it only when it
  // sleeps long, or when half the ring waits while it gathers).
  enum WriterState { WRITER_BUSY, WRITER_GATHERING, WRITER_SLEEPING };
  alignas(64) std::atomic<bool> writerRunning{false};
  std::atomic<int> writerState{WRITER_BUSY};
  std::atomic<uint64_t> fileSeq{0};
  std::atomic<int> waitingForWriter{0};  // threads waiting on writerDone
  // The oldest entry whose data may still be held (the next to drop when
  // over the total), with the lock of the threads dropping data.
  std::mutex dataMutex;
  uint64_t dataFloor = 1;
  std::mutex mutex;  // everything below, and a file written at once
  std::string line;  // the file's line, reused
  trace_hub::TraceSlot scratch;  // the entry written at once when there is no ring
  trace_hub::TraceSlotTexts scratchTexts;
  std::unique_ptr<trace_hub::TraceSlotTexts[]> texts;  // the ring's slots' texts
  FILE* file = nullptr;
  bool fileIsStderr = false;
  bool fileJson = false;  // the file gets JSON lines
  // The file's name, and the first write to it that failed ("" none), kept
  // until another file is set: "PATH: REASON".
  std::string filePath;
  std::string fileError;
  // A hub with a ring and no flush at every line writes its file on a
  // writer thread: the recording thread only puts the entry into the ring,
  // and the writer formats the entries after fileSeq from their slots and
  // writes them in batches. A slot is not used again until its entry is in
  // the file (a recording thread waits for the writer then), so no entry is
  // lost. The thread starts with the first entry after the file is set.
  std::thread writer;
  std::mutex writeMutex;  // held by the writer while it writes to the file
  bool writerStop = false;
  bool fileSwitching = false;  // SetTraceFile is replacing the writer's file
  uint64_t stopAt = 0;         // a stopping writer writes up to this entry
  uint64_t flushWanted = 0;    // entries up to this one wanted in the file now
  std::condition_variable writerWake;
  std::condition_variable writerDone;
  std::map<ViSession, trace_hub::ResourceName> resources;
  // The names entries point at, kept for the hub's life (up to
  // kMaxKeptNames different ones; past them an entry copies its name).
  std::unordered_set<std::string> keptNames;
  std::map<std::pair<ViSession, ViJobId>, TraceJob> jobs;
  std::map<ViJobId, TraceCompletion> earlyCompletions;
};

namespace trace_hub {

__extension__ typedef unsigned __int128 TraceWide;

// TraceClockUs, for the traced calls' own use (inlined there).
[[gnu::always_inline]] inline uint64_t ClockUs(const TraceHub* hub) {
  const uint64_t q = hub->usPerTickQ32.load(std::memory_order_relaxed);
  if (q > 0) [[likely]]
    return static_cast<uint64_t>((static_cast<TraceWide>(ReadTsc() - hub->tscEpoch) * q) >> 32);
  auto since = std::chrono::steady_clock::now() - hub->epoch;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// format.cpp: appends the entry's line, or its JSON object (no line end).
void AppendLineParts(std::string* out, const TraceLineParts& entry);
void AppendJsonParts(std::string* out, const TraceLineParts& entry, uint64_t seq, ViJobId jobId);

// file.cpp, each with the hub's lock held: writes the entry's line to the
// file at once (a hub without a writer thread); stops the writer and
// closes the file.
void WriteNowLocked(TraceHub* hub, const TraceSlot& slot, uint64_t seq);
// file.cpp: waits (lock not held) until the entry seq is in the file, or
// the file needs it no more; starts the writer thread when it is wanted
// and not running.
void WaitForWriter(TraceHub* hub, uint64_t seq);
void StartWriter(TraceHub* hub);
// file.cpp: tells the writer thread of entry seq when it sleeps, or
// gathers and half the ring waits.
void WakeWriter(TraceHub* hub, uint64_t seq);
void CloseFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock);
// file.cpp: enters the hub in (or takes it out of) the hubs whose files are
// flushed at the process's exit.
void NoteHubWithFile(TraceHub* hub, bool has);

// hub.cpp: measures the time-stamp counter's rate once recording starts;
// forgets the resource names and jobs (lock held).
void MeasureTsc(TraceHub* hub);
void ForgetNamesLocked(TraceHub* hub);

}  // namespace trace_hub
