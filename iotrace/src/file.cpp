// SPDX-License-Identifier: MIT
// The trace hub's file: the entries streamed to a trace file (or standard
// error) in order, at once or by a writer thread of the hub's own in
// batches, and flushed at the process's exit.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <pthread.h>
#include <unistd.h>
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
  constexpr size_t kFormatted = sizeof(TraceSlot);
  const auto* bytes = reinterpret_cast<const char*>(slot);
  for (size_t offset = 0; offset < kFormatted; offset += 64) __builtin_prefetch(bytes + offset);
}

// Keeps the first failed write's reason (lock held); later ones add
// nothing (a full disk fails every write after the first).
void NoteFileErrorLocked(TraceHub* hub, int error) {
  if (!hub->fileError.empty()) return;
  hub->fileError = hub->filePath + ": " + std::strerror(error != 0 ? error : EIO);
}

// The entries after fileSeq recorded by now, up to max of them: the
// writer formats only these (a slot not yet complete ends the run).
uint64_t RecordedAfter(const TraceHub* hub, uint64_t fileSeq, uint64_t max) {
  const uint64_t last = std::min(hub->lastSeq.load(), fileSeq + max);
  uint64_t seq = fileSeq + 1;
  for (; seq <= last; ++seq) {
    const TraceSlot& slot = hub->ring[(seq - 1) % hub->ringSize];
    if ((slot.state.load(std::memory_order_acquire) >> 8) != seq) break;
  }
  return seq - 1 - fileSeq;
}

// Writes all of text to fd, going on after a short write or a signal;
// false (errno set) when the write fails.
bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The writer thread: waits for entries, gives recording threads a moment
// to add more (up to half the ring), then formats and writes them in one
// go outside the lock, and flushes them to the file. It reads the slots
// without holding them: no recorder takes a slot whose entry is not yet in
// the file, and data is dropped only from entries in it.
void WriterLoop(TraceHub* hub) {
  constexpr uint64_t kMaxBatch = 512;
  const uint64_t kMinBatch = std::max<uint64_t>(1, std::min<uint64_t>(256, hub->ringSize / 4));
  std::string batch;
  std::unique_lock<std::mutex> lock(hub->mutex);
  bool gathered = false;  // the entries ready had their moment to gather
  for (;;) {
    const uint64_t fileSeq = hub->fileSeq.load();
    if (hub->writerStop && fileSeq >= hub->stopAt) {
      hub->writerRunning.store(false);
      hub->writerState.store(TraceHub::WRITER_BUSY);
      hub->writerDone.notify_all();
      break;
    }
    uint64_t ready = RecordedAfter(hub, fileSeq, kMaxBatch);
    const bool wanted = hub->writerStop || hub->flushWanted > fileSeq;
    if (ready == 0 || (ready < kMinBatch && !wanted && !gathered)) {
      // Nothing yet: asleep until a recorder says (it looks after each
      // entry), at most a moment when wanted (an entry still being
      // recorded). A few waiting: more are let come first, so that a loop
      // of calls is written in large batches (one write and one flush
      // each) rather than a few lines at a time.
      int state = TraceHub::WRITER_GATHERING;
      // (Short: a writer that stays close behind the recorders reads slots
      // they will not take again soon; a millisecond is a whole ring of
      // fast calls, and the recorders then met the writer in their slots.)
      auto wait = std::chrono::microseconds(100);
      if (ready == 0) {
        state = TraceHub::WRITER_SLEEPING;
        wait = wanted ? std::chrono::microseconds(200) : std::chrono::microseconds(50000);
      }
      hub->writerState.store(state);
      // (Again after saying so: an entry recorded meanwhile may not have
      // seen it.)
      if (RecordedAfter(hub, fileSeq, kMaxBatch) == ready)
        hub->writerWake.wait_for(lock, wait);
      hub->writerState.store(TraceHub::WRITER_BUSY);
      gathered = ready > 0;
      continue;
    }
    gathered = false;
    const uint64_t from = fileSeq + 1;
    const uint64_t to = fileSeq + ready;
    FILE* file = hub->file;
    const bool json = hub->fileJson;
    const TraceSlot* ring = hub->ring.get();
    const uint64_t ringSize = hub->ringSize;
    lock.unlock();
    batch.clear();
    size_t index = static_cast<size_t>((from - 1) % ringSize);
    for (uint64_t seq = from; seq <= to; ++seq) {
      // The slots come from the recording threads' caches: a few ahead are
      // asked for while this one is formatted, within the batch (past it
      // are the slots the recorders are about to fill).
      if (seq + kPrefetchAhead <= to) {
        size_t ahead = index + kPrefetchAhead;
        if (ahead >= ringSize) ahead -= ringSize;
        PrefetchSlot(&ring[ahead]);
      }
      if (json) {
        AppendJsonParts(&batch, ring[index].parts, seq, ring[index].jobId);
      } else {
        AppendLineParts(&batch, ring[index].parts);
      }
      batch += '\n';
      if (++index == ringSize) index = 0;
    }
    int error = 0;
    {
      std::lock_guard<std::mutex> writing(hub->writeMutex);
      // The batch goes out in one write of whole lines, past the stream's
      // buffer (what the stream holds goes first): a forked child tracing
      // into the same file then never cuts into the middle of a line, as a
      // buffered stream would by writing at its buffer's edges.
      if (std::fflush(file) != 0) {
        error = errno;
      } else if (!WriteWhole(fileno(file), batch)) {
        error = errno;
      }
    }
    if (batch.capacity() > kBatchKept) std::string().swap(batch);
    hub->fileSeq.store(to);
    lock.lock();
    if (error != 0) NoteFileErrorLocked(hub, error);
    if (hub->waitingForWriter.load() > 0) hub->writerDone.notify_all();
  }
}

// The hub's new file gets a writer thread when it has a ring and does not
// flush at every line, otherwise each line is written as it is recorded
// (its lock held). The writer starts with the first entry, so a library
// that sets its file while it is loaded starts no thread then, and a
// process that records nothing none at all. Entries from after from on go
// to the file.
void StartFileLocked(TraceHub* hub, bool keepSeq) {
  const bool threaded = hub->ringSize > 0 && !hub->flushEachLine;
  hub->fileMode.store(threaded ? TraceHub::FILE_WRITER : TraceHub::FILE_AT_ONCE);
  // Read after the mode is set: every entry after it sees the mode.
  if (!keepSeq) hub->fileSeq.store(hub->lastSeq.load());
}

// Starts the writer thread (lock held).
void StartWriterThreadLocked(TraceHub* hub) {
  if (hub->writerRunning.load() || hub->fileSwitching || hub->fileMode.load() != TraceHub::FILE_WRITER) return;
  hub->writerStop = false;
  hub->writerState.store(TraceHub::WRITER_BUSY);
  hub->writerRunning.store(true);
  hub->writer = std::thread(WriterLoop, hub);
}

// The child of a fork: what threads of the parent held of the ring is let
// go (an entry they were recording is left empty), and the hub has no
// writer thread (the thread object names the parent's: forgotten, not
// joined); the entries recorded before the fork are the parent's to write.
void AfterForkInChild(TraceHub* hub) {
  if (hub->ring) {
    const uint64_t last = hub->lastSeq.load();
    for (size_t i = 0; i < hub->ringSize; ++i) {
      TraceSlot& slot = hub->ring[i];
      // The last entry this slot should hold by now.
      uint64_t expected = 0;
      if (last > i) expected = last - (last - 1 - i) % hub->ringSize;
      const uint64_t state = slot.state.load();
      if ((state >> 8) != expected || (state & kSlotWriting)) {
        slot.parts = TraceLineParts();
        hub->dataHeld.fetch_sub(slot.held);
        slot.held = 0;
        slot.jobId = 0;
      }
      slot.state.store(expected << 8);
    }
  }
  if (hub->writerRunning.load()) {
    new (&hub->writer) std::thread;
    hub->writerRunning.store(false);
    hub->writerStop = false;
    hub->waitingForWriter.store(0);
    hub->fileSeq.store(hub->lastSeq.load());
    hub->flushWanted = 0;
    new (&hub->writerWake) std::condition_variable;
    new (&hub->writerDone) std::condition_variable;
  }
}

// Around fork(): the forking thread holds every hub's locks (the writer
// thread is not inside a write then), the file's stream emptied, so the
// child starts from a consistent hub and writes nothing the parent writes.
// The child's own entries get a writer of their own when it records.
void PrepareForkAll() {
  hubsMutex.lock();
  if (!hubsWithFiles) return;
  for (TraceHub* hub : *hubsWithFiles) {
    hub->mutex.lock();
    hub->dataMutex.lock();
    hub->writeMutex.lock();
    if (hub->file) std::fflush(hub->file);
  }
}

void ReleaseForkAll(bool child) {
  if (hubsWithFiles) {
    for (TraceHub* hub : *hubsWithFiles) {
      if (child) AfterForkInChild(hub);
      hub->writeMutex.unlock();
      hub->dataMutex.unlock();
      hub->mutex.unlock();
    }
  }
  hubsMutex.unlock();
}

// Closes the file's stream (standard error is flushed).
void CloseStreamLocked(TraceHub* hub) {
  if (!hub->file) return;
  if (hub->fileIsStderr) {
    if (std::fflush(hub->file) != 0) NoteFileErrorLocked(hub, errno);
  } else {
    if (std::fclose(hub->file) != 0) NoteFileErrorLocked(hub, errno);
  }
  hub->file = nullptr;
  hub->fileIsStderr = false;
}

// Lets the writer thread write what is recorded and end (lock held; it is
// released while waiting).
void StopWriterLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock) {
  while (hub->writer.joinable() || hub->writerRunning.load()) {
    if (!hub->writer.joinable()) {
      // Another thread is stopping it.
      hub->writerDone.wait(lock, [hub] { return !hub->writerRunning.load(); });
      continue;
    }
    hub->stopAt = hub->lastSeq.load();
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

// Stops the writer once it has written what is recorded, and closes the
// file (lock held; released while waiting). Entries recorded from now on
// are not the file's.
void CloseFileLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock) {
  hub->fileMode.store(TraceHub::FILE_NONE);
  StopWriterLocked(hub, lock);
  CloseStreamLocked(hub);
}

void StartWriter(TraceHub* hub) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  StartWriterThreadLocked(hub);
}

void WakeWriter(TraceHub* hub, uint64_t seq) {
  int state = hub->writerState.load(std::memory_order_relaxed);
  if (state == TraceHub::WRITER_GATHERING && seq - hub->fileSeq.load(std::memory_order_relaxed) < hub->ringSize / 2)
    return;
  // One recorder tells it.
  if (state == TraceHub::WRITER_BUSY || !hub->writerState.compare_exchange_strong(state, TraceHub::WRITER_BUSY)) return;
  std::lock_guard<std::mutex> lock(hub->mutex);
  hub->writerWake.notify_one();
}

void WaitForWriter(TraceHub* hub, uint64_t seq) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  for (;;) {
    if (hub->fileSeq.load() >= seq) return;
    if (!hub->writerRunning.load()) {
      // No writer: none needed (no file, or one written at once), one to
      // start, or a new file coming.
      if (hub->fileSwitching) {
        hub->writerDone.wait(lock);
        continue;
      }
      if (hub->fileMode.load() != TraceHub::FILE_WRITER) return;
      StartWriterThreadLocked(hub);
      continue;
    }
    hub->flushWanted = std::max(hub->flushWanted, seq);
    hub->writerWake.notify_one();
    hub->waitingForWriter.fetch_add(1);
    if (hub->fileSeq.load() < seq && hub->writerRunning.load()) hub->writerDone.wait(lock);
    hub->waitingForWriter.fetch_sub(1);
  }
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
  // A file after a file: the new one takes over exactly where the old one
  // ends (recorders wait for the new writer meanwhile).
  const bool after = hub->fileMode.load() != TraceHub::FILE_NONE;
  if (after) {
    hub->fileSwitching = true;
    StopWriterLocked(hub, lock);
    CloseStreamLocked(hub);
  } else {
    CloseFileLocked(hub, lock);
  }
  hub->file = file;
  hub->fileIsStderr = toStderr;
  hub->filePath = path;
  hub->fileError.clear();
  const size_t length = std::strlen(path);
  hub->fileJson = length >= 6 && std::strcmp(path + length - 6, ".jsonl") == 0;
  StartFileLocked(hub, after);
  hub->fileSwitching = false;
  hub->writerDone.notify_all();
  if (!hub->on.load(std::memory_order_relaxed)) ForgetNamesLocked(hub);
  hub->on.store(true, std::memory_order_relaxed);
  return true;
}

void CloseTraceFile(TraceHub* hub) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  CloseFileLocked(hub, lock);
}

void FlushTraceFile(TraceHub* hub) {
  WaitForWriter(hub, hub->lastSeq.load());
  std::unique_lock<std::mutex> lock(hub->mutex);
  if (hub->file && std::fflush(hub->file) != 0) NoteFileErrorLocked(hub, errno);
}

bool TraceFileFailed(TraceHub* hub, std::string* why) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  if (hub->fileError.empty()) return false;
  if (why) *why = hub->fileError;
  return true;
}
