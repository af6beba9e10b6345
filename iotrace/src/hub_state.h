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
  std::string_view resource, function, argsHead, dataName, data, argsTail;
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
struct TraceSlot {
  TraceLineParts parts;
  uint64_t seq = 0;
  ViJobId jobId = 0;
  char small[64];
  std::unique_ptr<char[]> large;
  size_t largeSize = 0;
  size_t held = 0;  // bytes of data counted in the hub's dataHeld
  std::string ownResource, ownFunction, ownArgsHead, ownDataName, ownArgsTail;
};

// A session's resource name, and the hub's lasting copy of it when the hub
// keeps one.
struct ResourceName {
  std::string text;
  const std::string* kept = nullptr;
};

}  // namespace trace_hub

struct TraceHub {
  size_t ringSize = kTraceRingSize;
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
  std::mutex mutex;  // everything below
  // Bytes of data the ring's slots hold, and the oldest entry whose data
  // may still be held (the next to drop when over the total).
  uint64_t dataHeld = 0;
  uint64_t dataFloor = 1;
  uint64_t lastSeq = 0;
  // ringSize slots once the first entry comes; entry seq sits in slot
  // (seq - 1) % ringSize, nextSlot is the next entry's.
  std::unique_ptr<trace_hub::TraceSlot[]> ring;
  size_t nextSlot = 0;
  std::string line;  // the file's line, reused
  trace_hub::TraceSlot scratch;  // the entry written at once when there is no ring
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
  // lost; the slots the writer is formatting (fileSeq + 1 up to the last
  // seq it took) are left alone by everyone but readers.
  std::thread writer;
  bool writerWanted = false;  // the file is the writer's; it starts with the next entry
  bool writerRunning = false;
  bool writerStop = false;
  enum WriterState { WRITER_BUSY, WRITER_IDLE, WRITER_GATHERING } writerState = WRITER_BUSY;
  uint64_t fileSeq = 0;      // the last entry written to the file
  uint64_t flushWanted = 0;  // entries up to this one wanted in the file now
  int waitingForWriter = 0;  // threads waiting on writerDone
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

// format.cpp: appends the entry's line, or its JSON object (no line end).
void AppendLineParts(std::string* out, const TraceLineParts& entry);
void AppendJsonParts(std::string* out, const TraceLineParts& entry, uint64_t seq, ViJobId jobId);

// file.cpp, each with the hub's lock held: writes the entry's line to the
// file at once (a hub without a writer thread); waits until every entry up
// to seq is in the file; stops the writer and closes the file.
void WriteNowLocked(TraceHub* hub, const TraceSlot& slot, uint64_t seq);
void StartWriterThreadLocked(TraceHub* hub);
void WaitForFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock, uint64_t seq);
void CloseFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock);
// file.cpp: enters the hub in (or takes it out of) the hubs whose files are
// flushed at the process's exit.
void NoteHubWithFile(TraceHub* hub, bool has);

// hub.cpp: measures the time-stamp counter's rate once recording starts;
// forgets the resource names and jobs (lock held).
void MeasureTsc(TraceHub* hub);
void ForgetNamesLocked(TraceHub* hub);

}  // namespace trace_hub
