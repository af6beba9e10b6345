// SPDX-License-Identifier: MIT
// The trace hub's file: the entries streamed to a trace file (or standard
// error) in order, at once or by a writer thread of the hub's own in
// batches, and flushed at the process's exit.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <pthread.h>
#include <vector>

#include "hub_state.h"

namespace trace_hub {

namespace {

// Every hub with a file, flushed at the process's exit.
std::mutex hubsMutex;
std::vector<TraceHub*>* hubsWithFiles = nullptr;

void FlushAllAtExit() {
  std::lock_guard<std::mutex> lock(hubsMutex);
  if (!hubsWithFiles) return;
  for (TraceHub* hub : *hubsWithFiles) FlushTraceFile(hub);
}


constexpr size_t kPrefetchAhead = 4;
// Room a batch or line keeps for the next (a long entry's is given back).
constexpr size_t kBatchKept = size_t{1} << 20;

// A slot's parts, seq, job id and small data: what a line is made of, but
// for longer data.
void PrefetchSlot(const TraceSlot* slot) {
  constexpr size_t kFormatted = sizeof(TraceLineParts) + 2 * sizeof(uint64_t) + sizeof slot->small;
  const auto* bytes = reinterpret_cast<const char*>(slot);
  for (size_t offset = 0; offset < kFormatted; offset += 64) __builtin_prefetch(bytes + offset);
}

// Keeps the first failed write's reason (lock held); later ones add
// nothing (a full disk fails every write after the first).
void NoteFileErrorLocked(TraceHub* hub, int error) {
  if (!hub->fileError.empty()) return;
  hub->fileError = hub->filePath + ": " + std::strerror(error != 0 ? error : EIO);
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
    const bool json = hub->fileJson;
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
      if (json) {
        AppendJsonParts(&batch, ring[index].parts, ring[index].seq, ring[index].jobId);
      } else {
        AppendLineParts(&batch, ring[index].parts);
      }
      batch += '\n';
      if (++index == ringSize) index = 0;
    }
    int error = 0;
    if (std::fwrite(batch.data(), 1, batch.size(), file) != batch.size()) error = errno;
    if (std::fflush(file) != 0 && error == 0) error = errno;
    if (batch.capacity() > kBatchKept) std::string().swap(batch);
    lock.lock();
    if (error != 0) NoteFileErrorLocked(hub, error);
    hub->fileSeq = to;
    if (hub->waitingForWriter > 0) hub->writerDone.notify_all();
  }
}


// The hub's new file gets a writer thread when it has a ring and does not
// flush at every line (its lock held): started with the first entry, so
// a library that sets its file while it is loaded starts no thread then,
// and a process that records nothing none at all.
void StartWriterLocked(TraceHub* hub) {
  hub->fileSeq = hub->lastSeq;
  hub->writerWanted = hub->ringSize > 0 && !hub->flushEachLine;
}

// Around fork(): the forking thread holds every hub's lock and its file's
// stream lock (the writer may be inside a write), the stream emptied, so
// the child starts from a consistent hub. The child has no writer thread:
// the entries recorded before the fork are the parent's to write, and the
// child's own get a writer of their own when it records.
void PrepareForkAll() {
  hubsMutex.lock();
  if (!hubsWithFiles) return;
  for (TraceHub* hub : *hubsWithFiles) {
    hub->mutex.lock();
    if (hub->file) {
      flockfile(hub->file);
      fflush_unlocked(hub->file);
    }
  }
}

void ReleaseForkAll(bool child) {
  if (hubsWithFiles) {
    for (TraceHub* hub : *hubsWithFiles) {
      if (hub->file) funlockfile(hub->file);
      if (child && hub->writerRunning) {
        // The thread object names the parent's thread: forgotten, not joined.
        new (&hub->writer) std::thread;
        hub->writerRunning = false;
        hub->writerStop = false;
        hub->waitingForWriter = 0;
        hub->fileSeq = hub->lastSeq;
        hub->flushWanted = 0;
        new (&hub->writerWake) std::condition_variable;
        new (&hub->writerDone) std::condition_variable;
      }
      hub->mutex.unlock();
    }
  }
  hubsMutex.unlock();
}

// Lets the writer thread write what is recorded and end (lock held; it is
// released while waiting). Entries recorded after it ended go to the file
// at once, in order, until the file is closed.
void StopWriterLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock) {
  hub->writerWanted = false;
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


}  // namespace

void NoteHubWithFile(TraceHub* hub, bool has) {
  std::lock_guard<std::mutex> lock(hubsMutex);
  if (!hubsWithFiles) {
    hubsWithFiles = new std::vector<TraceHub*>;
    std::atexit(FlushAllAtExit);
    pthread_atfork(PrepareForkAll, [] { ReleaseForkAll(false); }, [] { ReleaseForkAll(true); });
  }
  auto it = std::find(hubsWithFiles->begin(), hubsWithFiles->end(), hub);
  if (has && it == hubsWithFiles->end()) hubsWithFiles->push_back(hub);
  if (!has && it != hubsWithFiles->end()) hubsWithFiles->erase(it);
}

void StartWriterThreadLocked(TraceHub* hub) {
  hub->writerStop = false;
  hub->writerState = TraceHub::WRITER_BUSY;
  hub->writerRunning = true;
  hub->writer = std::thread(WriterLoop, hub);
}

void CloseFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock) {
  StopWriterLocked(hub, lock);
  if (!hub->file) return;
  if (hub->fileIsStderr) {
    if (std::fflush(hub->file) != 0) NoteFileErrorLocked(hub, errno);
  } else {
    if (std::fclose(hub->file) != 0) NoteFileErrorLocked(hub, errno);
  }
  hub->file = nullptr;
  hub->fileIsStderr = false;
}

// Writes the entry to the file at once (a hub without a writer thread; its
// lock held): lines of several threads never mix, and every entry reaches
// the file in order.
void WriteNowLocked(TraceHub* hub, const TraceSlot& slot, uint64_t seq) {
  hub->line.clear();
  if (hub->fileJson) {
    AppendJsonParts(&hub->line, slot.parts, seq, slot.jobId);
  } else {
    AppendLineParts(&hub->line, slot.parts);
  }
  hub->line += '\n';
  if (std::fwrite(hub->line.data(), 1, hub->line.size(), hub->file) != hub->line.size())
    NoteFileErrorLocked(hub, errno);
  if (hub->flushEachLine && std::fflush(hub->file) != 0) NoteFileErrorLocked(hub, errno);
  if (hub->line.capacity() > kBatchKept) std::string().swap(hub->line);
  hub->fileSeq = seq;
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

}  // namespace trace_hub

using namespace trace_hub;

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
  hub->filePath = path;
  hub->fileError.clear();
  const size_t length = std::strlen(path);
  hub->fileJson = length >= 6 && std::strcmp(path + length - 6, ".jsonl") == 0;
  StartWriterLocked(hub);
  if (!hub->on.load(std::memory_order_relaxed)) ForgetNamesLocked(hub);
  hub->on.store(true, std::memory_order_relaxed);
  return true;
}

void CloseTraceFile(TraceHub* hub) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub, lock);
}

void FlushTraceFile(TraceHub* hub) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  WaitForFileLocked(hub, lock, hub->lastSeq);
  if (hub->file && std::fflush(hub->file) != 0) NoteFileErrorLocked(hub, errno);
}

bool TraceFileFailed(TraceHub* hub, std::string* why) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  if (hub->fileError.empty()) return false;
  if (why) *why = hub->fileError;
  return true;
}
