// SPDX-License-Identifier: MIT
// The I/O trace of VISA calls: one entry a call (time, thread, session and
// its resource name, function, arguments with the data written or read,
// status, duration), kept in a bounded ring and, when asked, streamed to a
// file. A trace hub holds one trace; the binding's forwarders record into
// the process's one hub (VisaTrace(), morven/visabinding.h, inside
// libmorven.so), libmorvenvisa.so into its own when MORVEN_VISA_TRACE asks.
// Data and texts are shown in the escape codec's quoted form
// (AppendQuotedEscapes, morven/codec.h). docs/visa-binding.md describes the
// line format.
//
// Recording is off by default; a forwarder then costs one relaxed atomic
// load (TraceOn). Every function is safe on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morven/visa.h"

// Entries the ring keeps; older ones are dropped from memory (never from a
// trace file).
inline constexpr size_t kTraceRingSize = 4096;
// Bytes of a text argument an entry shows (a resource name, a key).
inline constexpr size_t kTraceTextKept = 4096;
// Bytes of data an entry keeps (beyond them the total count is noted), and
// the data all entries in a hub's memory keep together (beyond it the
// oldest entries' data is dropped, and they say so); by default, unless
// MORVEN_TRACE_DATA_MAX and MORVEN_TRACE_DATA_TOTAL say otherwise.
inline constexpr uint64_t kTraceDataMaxDefault = 16ull << 20;
inline constexpr uint64_t kTraceDataTotalDefault = 256ull << 20;
// The JSON-lines format's number, in every line's "format"; a reader
// refuses lines of a larger one.
inline constexpr int kTraceJsonFormat = 1;

enum TraceKind : int {
  TRACE_CALL = 0,         // a call, recorded when it returns
  TRACE_ASYNC_START = 1,  // a call that started an asynchronous job (jobId set)
  TRACE_ASYNC_DONE = 2,   // the completion of an asynchronous job
};

struct TraceEntry {
  uint64_t seq = 0;         // 1, 2, ... in the order entries were recorded
  uint64_t timeUs = 0;      // start of the call, µs since the hub was made
  uint64_t durationUs = 0;  // of the call; for a completion, since its start
  unsigned long thread = 0;
  int kind = TRACE_CALL;
  ViSession session = 0;
  std::string resource;     // "" when the session has none known
  std::string function;     // the VISA name, "viWrite"
  std::string argsHead;     // formatted arguments before the data argument
  std::string dataName;     // "" when the call carries no data
  std::string data;         // the bytes kept (up to the hub's per-call limit)
  uint64_t dataTotal = 0;   // bytes in all
  bool dataDropped = false; // the data was dropped from memory (the total budget)
  // A data call's counts, shown after the data as "cnt=N, retCnt=M" (kept as
  // numbers: the line is made where it is written or shown).
  bool hasCounts = false;
  uint32_t count = 0;
  uint32_t returnCount = 0;
  std::string argsTail;     // formatted arguments after the data argument (and the counts)
  bool hasStatus = true;    // false for the functions that return nothing
  ViStatus status = VI_SUCCESS;
  ViJobId jobId = 0;        // TRACE_ASYNC_START and TRACE_ASYNC_DONE
};

struct TraceHub;

// A new hub, recording off; lives until DestroyTraceHub. Its clock starts
// now. ringSize: the entries it keeps in memory (0: none, only a file);
// flushEachLine: its trace file is written and flushed at every entry
// (nothing is lost even when the process is killed), otherwise as
// SetTraceFile says.
TraceHub* CreateTraceHub(size_t ringSize = kTraceRingSize, bool flushEachLine = false);
void DestroyTraceHub(TraceHub* hub);

// The data limits: bytes kept of one call's data, and of all entries in
// memory together (the oldest entries' data dropped first). A new hub takes
// TraceDataLimitsFromEnvironment's.
struct TraceDataLimits {
  uint64_t perCall = kTraceDataMaxDefault;
  uint64_t total = kTraceDataTotalDefault;
};
// MORVEN_TRACE_DATA_MAX and MORVEN_TRACE_DATA_TOTAL: a count of bytes, with
// K, M or G for KiB, MiB, GiB ("64M"); unset or not such a count: the
// default (and *why, when given, says which was refused). perCall is at most
// total.
TraceDataLimits TraceDataLimitsFromEnvironment(std::string* why = nullptr);
void SetTraceDataLimits(TraceHub* hub, const TraceDataLimits& limits);
TraceDataLimits GetTraceDataLimits(const TraceHub* hub);
// The per-call limit alone (one relaxed load).
uint64_t TraceDataMax(const TraceHub* hub);
// Bytes of data the hub's ring holds now.
uint64_t TraceDataHeld(TraceHub* hub);

// The forwarders' test: one relaxed load.
inline bool TraceOn(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }
const std::atomic<bool>& TraceFlag(const TraceHub* hub);

// Turns recording into the ring on or off. Turning on forgets the resource
// names learnt before.
void SetTraceRecording(TraceHub* hub, bool on);
// Streams every entry recorded from now on to the file (one line an entry,
// in the order recorded; appended, or the file emptied first when
// truncate), or to standard error when path is "stderr"; turns recording
// on. A path ending in ".jsonl" gets JSON lines (FormatTraceJson), any
// other the trace lines (FormatTraceLine). false, with *why, when the file cannot be opened. A later call
// replaces the file. A hub with a ring that does not flush at every line
// writes on a writer thread of its own, in batches gathered for up to a
// tenth of a millisecond (or half the ring), each flushed to the file as it is
// written (a recording thread waits for the writer rather than drop an
// entry); the others write each line as it is recorded.
bool SetTraceFile(TraceHub* hub, const char* path, std::string* why, bool truncate = false);
// Flushes and closes the trace file (recording stays as it is).
void CloseTraceFile(TraceHub* hub);
// true when a write to the trace file failed (a full disk, a lost
// device): *why is "PATH: REASON" of the first failure. Kept until the next
// SetTraceFile, also after the file is closed.
bool TraceFileFailed(TraceHub* hub, std::string* why);

// µs since the hub was made.
uint64_t TraceClockUs(const TraceHub* hub);
// Records a copy of the entry (its seq set): into the ring, and to the file.
void RecordTrace(TraceHub* hub, const TraceEntry& entry);
void RecordTrace(TraceHub* hub, TraceEntry&& entry);
// A data call's entry (viWrite, viRead and their buffered forms), recorded
// without copying names: function and dataName are static texts; resource
// is the hub's own copy of the name when resourceKept (KnownTraceResource
// gives it), otherwise copied. The data is copied up to the hub's per-call
// limit; the entry's counts are shown.
struct TraceDataRecord {
  std::string_view function;
  std::string_view dataName;
  std::string_view resource;
  bool resourceKept = false;
  unsigned long thread = 0;
  ViSession session = 0;
  ViStatus status = VI_SUCCESS;
  uint64_t timeUs = 0;
  uint64_t durationUs = 0;
  const void* data = nullptr;
  uint64_t dataTotal = 0;
  uint32_t count = 0;
  uint32_t returnCount = 0;
};
void RecordTraceData(TraceHub* hub, const TraceDataRecord& record);
// Writes what the trace file's stream holds (also done when the file is
// closed and at the process's exit).
void FlushTraceFile(TraceHub* hub);
// The entries with seq > *cursor still in the ring, oldest first, up to
// the first one another thread is still recording; *cursor becomes the
// last seq returned or passed. Returns how many entries after the old
// cursor were no longer kept.
uint64_t TraceEntriesSince(TraceHub* hub, uint64_t* cursor, std::vector<TraceEntry>* out);
// The seq of the last entry recorded or being recorded (0 before the first).
uint64_t LastTraceSeq(TraceHub* hub);

// The resource names of sessions, as the forwarders learn them from viOpen
// (forgotten at viClose). Known: true and *name set.
void RememberTraceResource(TraceHub* hub, ViSession vi, const std::string& name);
void ForgetTraceResource(TraceHub* hub, ViSession vi);
// *kept, when given: the hub's own copy of the name, good for the hub's
// life, or nullptr when it keeps no more (a bounded number of names).
bool KnownTraceResource(TraceHub* hub, ViSession vi, std::string* name, const std::string** kept = nullptr);
// Changes at every change of the names above (a reader's cache holds while
// it is the same).
uint64_t TraceResourceVersion(const TraceHub* hub);

// Asynchronous jobs waiting for their completion: the start's data for the
// completion entry. TakeTraceJob removes it (vi 0: a job of any session with the id); false when unknown.
struct TraceJob {
  ViSession session = 0;
  ViJobId jobId = 0;
  std::string function;  // "viReadAsync"
  const void* buffer = nullptr;
  bool reads = false;    // the completion carries the data read into buffer
  uint32_t unit = 1;     // bytes an element of the completion's count (a move's width)
  uint64_t startUs = 0;
};
// What a completion event told: its status and count, and when.
struct TraceCompletion {
  ViStatus status = VI_SUCCESS;
  ViUInt32 count = 0;
  bool counted = false;
  uint64_t timeUs = 0;
};
// Enters the job. A completion may come before its start is entered (a job
// that ends at once, its handler on another thread): then TakeTraceJob kept
// it, and RememberTraceJob hands it back (true, *early filled) instead.
bool RememberTraceJob(TraceHub* hub, const TraceJob& job, TraceCompletion* early);
// Takes the job; when it is not known and park is given, keeps *park for
// the job's RememberTraceJob.
bool TakeTraceJob(TraceHub* hub, ViSession vi, ViJobId jobId, TraceJob* job, const TraceCompletion* park = nullptr);

// One entry as a line (no line end):
//   TIME THREAD SESSION [RESOURCE] FUNCTION(ARGS) = STATUS_NAME (0xSTATUS) DURATION us
std::string FormatTraceLine(const TraceEntry& entry);
void AppendTraceLine(std::string* out, const TraceEntry& entry);
void AppendTraceNumber(std::string* out, uint64_t value);
// The arguments after the data argument: the counts, then argsTail.
void AppendTraceTail(std::string* out, const TraceEntry& entry);
// One entry as a JSON object on one line (no line end), its data in
// base64 (docs/visa-binding.md, "JSON lines").
std::string FormatTraceJson(const TraceEntry& entry);
void AppendTraceJson(std::string* out, const TraceEntry& entry);
// The data argument as the line shows it: "ESCAPED" (N bytes), with
// ", first K kept" when cut, ", dropped" when dropped from memory.
std::string FormatTraceData(const TraceEntry& entry);
