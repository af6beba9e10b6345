// SPDX-License-Identifier: MIT
// The trace hub's ring: entries recorded into its slots, and read back from
// them, and the data they keep within the hub's limits (the oldest entries'
// data dropped first). Recording takes no lock: an atomic ticket gives the
// entry's seq and slot, and the slot is taken with one compare-and-swap
// (hub_state.h, TraceSlot); a warm trace of short data allocates nothing.
// A hub that writes each line at once records under its lock instead.
#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

#include "hub_state.h"

using namespace trace_hub;

namespace {

// Room that large keeps between entries: at least this much, and up to
// four times what the slot holds now.
constexpr size_t kLargeKept = 4096;
// Slots ahead of its own a recorder asks for (owned, to be written): a
// slot is last read by the writer thread on another processor, and a few
// calls give the processor time to fetch it.
constexpr size_t kAhead = 4;

// Waits a moment for another thread to let go of a slot: spins first (a
// recorder holds one for a few hundred ns), then gives up the processor.
void Backoff(unsigned* round) {
  if (++*round < 64) {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

// Asks for a cache line about to be written, owned (the slot's lines were
// last read by the writer thread or another reader, or left the cache).
inline void PrefetchToWrite(const char* line) {
#if defined(__x86_64__)
  // PREFETCHW (a no-op hint where the processor lacks it).
  asm volatile("prefetchw %0" : : "m"(*line));
#else
  __builtin_prefetch(line, 1);
#endif
}

// Stores the value unless the field holds it already: a loop of like calls
// finds the same names in a slot as it left there a ring ago, and a cache
// line only read stays where the writer thread may also have it.
template <class T>
[[gnu::always_inline]] inline void SetIfOther(T* field, const T& value) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    if (field->data() != value.data() || field->size() != value.size()) *field = value;
  } else {
    if (*field != value) *field = value;
  }
}

// The bytes a new entry keeps of size.
size_t KeptOf(const TraceHub* hub, uint64_t size) {
  return static_cast<size_t>(std::min<uint64_t>(size, hub->dataMax.load(std::memory_order_relaxed)));
}

void ReleaseSlotData(TraceHub* hub, TraceSlot* slot) {
  hub->dataHeld.fetch_sub(slot->held, std::memory_order_relaxed);
  slot->held = 0;
  slot->parts.data = {};
  if (slot->largeSize > kLargeKept) {
    slot->large.reset();
    slot->largeSize = 0;
  }
}

// Copies size bytes of data into the slot (size already within the
// per-call limit), its old data released (the slot held).
void SetSlotData(TraceHub* hub, TraceSlot* slot, const void* data, size_t size) {
  // The count changes only when the size does (a loop of like calls
  // leaves it alone).
  if (size != slot->held) {
    hub->dataHeld.fetch_add(static_cast<uint64_t>(size) - static_cast<uint64_t>(slot->held), std::memory_order_relaxed);
    slot->held = size;
  }
  char* room = slot->small;
  if (size > sizeof slot->small) [[unlikely]] {
    if (slot->largeSize < size || slot->largeSize > std::max(kLargeKept, 4 * size)) {
      slot->largeSize = std::max(size, kLargeKept);
      slot->large = std::make_unique_for_overwrite<char[]>(slot->largeSize);
    }
    room = slot->large.get();
  } else if (slot->largeSize > kLargeKept) [[unlikely]] {
    slot->large.reset();
    slot->largeSize = 0;
  }
  if (size > 0) std::memcpy(room, data, size);
  SetIfOther(&slot->parts.data, std::string_view(room, size));
  slot->parts.dataDropped = false;
}

// Takes the slot of entry seq for a thread that changes it (its recorder,
// or one that drops its data): from holding entry `from` with no readers.
void TakeSlot(TraceSlot* slot, uint64_t from) {
  unsigned round = 0;
  for (;;) {
    uint64_t expected = from << 8;
    if (slot->state.compare_exchange_weak(expected, (from << 8) | kSlotWriting, std::memory_order_acquire,
                                          std::memory_order_relaxed)) [[likely]]
      return;
    Backoff(&round);
  }
}

// Drops the oldest entries' data until need more bytes fit in the total,
// among the entries before seq (the hub's dataMutex held, which keeps
// droppers apart; an entry the writer thread has still to write is waited for
// first). The entries that lose it say so.
void MakeDataRoomLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock, uint64_t need, uint64_t seq) {
  const uint64_t total = hub->dataTotal.load(std::memory_order_relaxed);
  while (hub->dataHeld.load(std::memory_order_relaxed) + need > total && hub->dataFloor < seq) {
    const uint64_t oldest = seq > hub->ringSize ? seq - hub->ringSize + 1 : 1;
    if (hub->dataFloor < oldest) {
      hub->dataFloor = oldest;
      continue;
    }
    const uint64_t at = hub->dataFloor;
    TraceSlot* slot = &hub->ring[(at - 1) % hub->ringSize];
    if ((slot->state.load(std::memory_order_acquire) >> 8) != at) {
      // Not recorded yet (its recorder is still at it) or taken by a newer one.
      ++hub->dataFloor;
      continue;
    }
    if ((hub->fileMode.load() == TraceHub::FILE_WRITER || hub->writerRunning.load()) && hub->fileSeq.load() < at) {
      lock.unlock();
      WaitForWriter(hub, at);
      lock.lock();
      continue;
    }
    uint64_t expected = at << 8;
    if (!slot->state.compare_exchange_strong(expected, (at << 8) | kSlotWriting, std::memory_order_acquire)) {
      // Taken by its next entry's recorder (which replaces the data, and
      // may itself be waiting for this lock), or by a newer one: passed.
      // Readers copying it: again in a moment.
      if ((expected >> 8) != at || (expected & kSlotWriting)) {
        ++hub->dataFloor;
      } else {
        std::this_thread::yield();
      }
      continue;
    }
    if (slot->held > 0) {
      ReleaseSlotData(hub, slot);
      slot->parts.dataDropped = true;
    }
    slot->state.store(at << 8, std::memory_order_release);
    ++hub->dataFloor;
  }
}

// The strings of the slot's entry.
TraceSlotTexts& TextsOf(TraceHub* hub, const TraceSlot* slot) {
  if (slot == &hub->scratch) return hub->scratchTexts;
  return hub->texts[static_cast<size_t>(slot - hub->ring.get())];
}

template <class Entry>
void FillFromEntry(TraceHub* hub, TraceSlot* slot, Entry&& e) {
  TraceLineParts& p = slot->parts;
  TraceSlotTexts& own = TextsOf(hub, slot);
  if constexpr (std::is_const_v<std::remove_reference_t<Entry>>) {
    own.resource = e.resource;
    own.function = e.function;
    own.argsHead = e.argsHead;
    own.dataName = e.dataName;
    own.argsTail = e.argsTail;
  } else {
    // The slot's old strings, with their memory, go to the caller's entry.
    own.resource.swap(e.resource);
    own.function.swap(e.function);
    own.argsHead.swap(e.argsHead);
    own.dataName.swap(e.dataName);
    own.argsTail.swap(e.argsTail);
  }
  p = PartsOf(e);
  p.resource = own.resource;
  p.function = own.function;
  p.argsHead = own.argsHead;
  p.dataName = own.dataName;
  p.argsTail = own.argsTail;
  // (The data: the caller's entry still has it, its strings swapped alone.)
  SetSlotData(hub, slot, e.data.data(), KeptOf(hub, e.data.size()));
  slot->jobId = e.jobId;
}

[[gnu::always_inline]] inline void FillFromData(TraceHub* hub, TraceSlot* slot, const TraceDataRecord& r, size_t kept) {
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
  if (r.resourceKept) [[likely]] {
    SetIfOther(&p.resource, r.resource);
  } else {
    TraceSlotTexts& own = TextsOf(hub, slot);
    own.resource.assign(r.resource);
    p.resource = own.resource;
  }
  SetIfOther(&p.function, r.function);
  SetIfOther(&p.argsHead, std::string_view());
  SetIfOther(&p.dataName, r.dataName);
  SetIfOther(&p.argsTail, std::string_view());
  SetSlotData(hub, slot, r.data, kept);
  SetIfOther(&slot->jobId, ViJobId{0});
}

void EntryOfSlot(const TraceSlot& slot, uint64_t seq, TraceEntry* e) {
  const TraceLineParts& p = slot.parts;
  e->seq = seq;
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
  e->dataDropped = p.dataDropped;
  e->hasCounts = p.hasCounts;
  e->count = p.count;
  e->returnCount = p.returnCount;
  e->argsTail.assign(p.argsTail);
  e->hasStatus = p.hasStatus;
  e->status = p.status;
  e->jobId = slot.jobId;
}

// The slot of entry seq (a mask where the ring's size is a power of two).
inline size_t SlotIndex(const TraceHub* hub, uint64_t seq) {
  if (hub->ringMask) [[likely]]
    return static_cast<size_t>((seq - 1) & hub->ringMask);
  return static_cast<size_t>((seq - 1) % hub->ringSize);
}

// The entry a hub with a ring records: its seq (a ticket), then its slot
// once the slot's last entry is done with (in the file, when the writer
// thread writes one), with room made for kept bytes of data.
[[gnu::always_inline]] inline TraceSlot* ClaimSlot(TraceHub* hub, uint64_t* seq, size_t kept) {
  const uint64_t mine = hub->lastSeq.fetch_add(1) + 1;
  *seq = mine;
  const size_t index = SlotIndex(hub, mine);
  TraceSlot* slot = &hub->ring[index];
  // A later entry's slot is on its way meanwhile.
  const size_t ahead = index + kAhead < hub->ringSize ? index + kAhead : (index + kAhead) % hub->ringSize;
  const char* next = reinterpret_cast<const char*>(&hub->ring[ahead]);
  for (size_t line = 0; line < sizeof(TraceSlot); line += 64) PrefetchToWrite(next + line);
  const uint64_t before = mine > hub->ringSize ? mine - hub->ringSize : 0;
  // (A writer still running after its file was closed is writing the
  // last entries the file takes: they are waited for all the same.)
  const bool writer = hub->fileMode.load() == TraceHub::FILE_WRITER;
  if (writer || hub->writerRunning.load()) {
    if (writer && !hub->writerRunning.load()) [[unlikely]]
      StartWriter(hub);
    if (before > 0 && hub->fileSeq.load() < before) [[unlikely]]
      WaitForWriter(hub, before);
  }
  TakeSlot(slot, before);
  if (kept > slot->held &&
      hub->dataHeld.load(std::memory_order_relaxed) + (kept - slot->held) > hub->dataTotal.load(std::memory_order_relaxed))
      [[unlikely]] {
    std::unique_lock<std::mutex> lock(hub->dataMutex);
    MakeDataRoomLocked(hub, lock, kept - slot->held, mine);
  }
  return slot;
}

// The entry in its slot is complete: readers and the writer may take it.
[[gnu::always_inline]] inline void PublishSlot(TraceHub* hub, TraceSlot* slot, uint64_t seq) {
  slot->state.store(seq << 8, std::memory_order_release);
  if (hub->writerState.load(std::memory_order_relaxed) != TraceHub::WRITER_BUSY) [[unlikely]]
    WakeWriter(hub, seq);
}

// Records an entry into a hub that writes each line at once, or has no
// ring (its lock held all along: the lines reach the file in seq order).
template <class Fill>
void RecordAtOnce(TraceHub* hub, size_t kept, Fill fill) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  if (hub->ringSize == 0) {
    const uint64_t seq = hub->lastSeq.fetch_add(1) + 1;
    if (!hub->file) return;
    TraceSlot* slot = &hub->scratch;
    fill(slot);
    // The scratch slot's data counts nowhere.
    hub->dataHeld.fetch_sub(slot->held, std::memory_order_relaxed);
    slot->held = 0;
    WriteNowLocked(hub, *slot, seq);
    return;
  }
  const uint64_t seq = hub->lastSeq.fetch_add(1) + 1;
  TraceSlot* slot = &hub->ring[(seq - 1) % hub->ringSize];
  TakeSlot(slot, seq > hub->ringSize ? seq - hub->ringSize : 0);
  if (kept > slot->held &&
      hub->dataHeld.load(std::memory_order_relaxed) + (kept - slot->held) > hub->dataTotal.load(std::memory_order_relaxed)) {
    std::unique_lock<std::mutex> dataLock(hub->dataMutex);
    MakeDataRoomLocked(hub, dataLock, kept - slot->held, seq);
  }
  fill(slot);
  slot->state.store(seq << 8, std::memory_order_release);
  if (hub->file) WriteNowLocked(hub, *slot, seq);
}

template <class Entry>
void RecordEntry(TraceHub* hub, Entry&& entry) {
  const size_t kept = KeptOf(hub, entry.data.size());
  if (hub->ringSize == 0 || hub->fileMode.load() == TraceHub::FILE_AT_ONCE) [[unlikely]] {
    RecordAtOnce(hub, kept, [&](TraceSlot* slot) { FillFromEntry(hub, slot, std::forward<Entry>(entry)); });
    return;
  }
  uint64_t seq = 0;
  TraceSlot* slot = ClaimSlot(hub, &seq, kept);
  FillFromEntry(hub, slot, std::forward<Entry>(entry));
  PublishSlot(hub, slot, seq);
}

// A read hold of the slot while it holds entry seq: false when it holds
// another (an older one: seq is not recorded yet; a newer one: seq is gone).
bool HoldToRead(TraceSlot* slot, uint64_t seq, uint64_t* holds) {
  unsigned round = 0;
  for (;;) {
    uint64_t state = slot->state.load(std::memory_order_acquire);
    if ((state >> 8) != seq || (state & kSlotWriting)) {
      *holds = state >> 8;
      if ((state >> 8) != seq) return false;
      // Its data being dropped: a moment.
      Backoff(&round);
      continue;
    }
    if ((state & kSlotReaders) == kSlotReaders) {
      Backoff(&round);
      continue;
    }
    if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  }
}

}  // namespace

void RecordTrace(TraceHub* hub, const TraceEntry& entry) { RecordEntry(hub, entry); }

void RecordTrace(TraceHub* hub, TraceEntry&& entry) { RecordEntry(hub, entry); }

void RecordTraceData(TraceHub* hub, const TraceDataRecord& record) {
  const size_t kept = record.data ? KeptOf(hub, record.dataTotal) : 0;
  if (hub->ringSize == 0 || hub->fileMode.load() == TraceHub::FILE_AT_ONCE) [[unlikely]] {
    RecordAtOnce(hub, kept, [&](TraceSlot* slot) { FillFromData(hub, slot, record, kept); });
    return;
  }
  uint64_t seq = 0;
  TraceSlot* slot = ClaimSlot(hub, &seq, kept);
  FillFromData(hub, slot, record, kept);
  PublishSlot(hub, slot, seq);
}

uint64_t TraceEntriesSince(TraceHub* hub, uint64_t* cursor, std::vector<TraceEntry>* out) {
  const uint64_t last = hub->lastSeq.load();
  uint64_t from = std::min(*cursor, last);
  const uint64_t kept = hub->ring ? hub->ringSize : 0;
  const uint64_t oldest = last > kept ? last - kept + 1 : 1;
  uint64_t skipped = 0;
  if (from + 1 < oldest) {
    skipped = oldest - from - 1;
    from = oldest - 1;
  }
  if (kept == 0) {
    *cursor = last;
    return skipped;
  }
  // Up to the first entry still being recorded; one overwritten meanwhile
  // counts as dropped.
  uint64_t seq = from + 1;
  for (; seq <= last; ++seq) {
    TraceSlot* slot = &hub->ring[(seq - 1) % kept];
    uint64_t holds = 0;
    if (!HoldToRead(slot, seq, &holds)) {
      if (holds < seq) break;
      ++skipped;
      continue;
    }
    if (out) {
      out->emplace_back();
      EntryOfSlot(*slot, seq, &out->back());
    }
    slot->state.fetch_sub(1, std::memory_order_release);
  }
  *cursor = seq - 1;
  return skipped;
}

uint64_t LastTraceSeq(TraceHub* hub) { return hub->lastSeq.load(); }
