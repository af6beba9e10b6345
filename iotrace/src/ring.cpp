// SPDX-License-Identifier: MIT
// The trace hub's ring: entries recorded into its slots, and read back from
// them, and the data they keep within the hub's limits (the oldest entries'
// data dropped first). Recording takes the hub's lock once an entry; a warm
// trace of short data allocates nothing.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "hub_state.h"

using namespace trace_hub;

namespace {

// Room that large keeps between entries: at least this much, and up to
// four times what the slot holds now.
constexpr size_t kLargeKept = 4096;

// The bytes a new entry keeps of size (lock held).
size_t KeptOf(const TraceHub* hub, uint64_t size) {
  return static_cast<size_t>(std::min<uint64_t>(size, hub->dataMax.load(std::memory_order_relaxed)));
}

void ReleaseSlotData(TraceHub* hub, TraceSlot* slot) {
  hub->dataHeld -= slot->held;
  slot->held = 0;
  slot->parts.data = {};
  if (slot->largeSize > kLargeKept) {
    slot->large.reset();
    slot->largeSize = 0;
  }
}

// Copies size bytes of data into the slot (size already within the
// per-call limit), its old data released (lock held).
void SetSlotData(TraceHub* hub, TraceSlot* slot, const void* data, size_t size) {
  hub->dataHeld -= slot->held;
  char* room = slot->small;
  if (size > sizeof slot->small) {
    if (slot->largeSize < size || slot->largeSize > std::max(kLargeKept, 4 * size)) {
      slot->largeSize = std::max(size, kLargeKept);
      slot->large = std::make_unique_for_overwrite<char[]>(slot->largeSize);
    }
    room = slot->large.get();
  } else if (slot->largeSize > kLargeKept) {
    slot->large.reset();
    slot->largeSize = 0;
  }
  if (size > 0) std::memcpy(room, data, size);
  slot->parts.data = std::string_view(room, size);
  slot->parts.dataDropped = false;
  slot->held = size;
  hub->dataHeld += size;
}

// Drops the oldest entries' data until need more bytes fit in the total
// (lock held; released while the writer thread still has to write an
// entry about to lose its data). The entries that lose it say so.
void MakeDataRoomLocked(TraceHub* hub, std::unique_lock<std::mutex>& lock, uint64_t need) {
  if (!hub->ring) return;
  const uint64_t total = hub->dataTotal.load(std::memory_order_relaxed);
  while (hub->dataHeld + need > total && hub->dataHeld > 0 && hub->dataFloor <= hub->lastSeq) {
    const uint64_t oldest = hub->lastSeq >= hub->ringSize ? hub->lastSeq - hub->ringSize + 1 : 1;
    if (hub->dataFloor < oldest) hub->dataFloor = oldest;
    const uint64_t seq = hub->dataFloor;
    TraceSlot* slot = &hub->ring[(seq - 1) % hub->ringSize];
    if (slot->seq != seq || slot->held == 0) {
      ++hub->dataFloor;
      continue;
    }
    if (hub->writerRunning && seq > hub->fileSeq) {
      WaitForFileLocked(hub, lock, seq);
      continue;
    }
    ReleaseSlotData(hub, slot);
    slot->parts.dataDropped = true;
    ++hub->dataFloor;
  }
}

template <class Entry>
void FillFromEntry(TraceHub* hub, TraceSlot* slot, Entry&& e) {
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
  SetSlotData(hub, slot, e.data.data(), KeptOf(hub, e.data.size()));
  slot->jobId = e.jobId;
}

[[gnu::always_inline]] inline void FillFromData(TraceHub* hub, TraceSlot* slot, const TraceDataRecord& r) {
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
  SetSlotData(hub, slot, r.data, r.data ? KeptOf(hub, r.dataTotal) : 0);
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
  e->dataDropped = p.dataDropped;
  e->hasCounts = p.hasCounts;
  e->count = p.count;
  e->returnCount = p.returnCount;
  e->argsTail.assign(p.argsTail);
  e->hasStatus = p.hasStatus;
  e->status = p.status;
  e->jobId = slot.jobId;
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
  if (hub->writerWanted && !hub->writerRunning) [[unlikely]] StartWriterThreadLocked(hub);
  if (hub->writerRunning) {
    if (hub->writerState == TraceHub::WRITER_IDLE ||
        (hub->writerState == TraceHub::WRITER_GATHERING && seq - hub->fileSeq >= hub->ringSize / 2)) {
      hub->writerState = TraceHub::WRITER_BUSY;
      hub->writerWake.notify_one();
    }
  } else if (hub->file) {
    WriteNowLocked(hub, *slot, seq);
  }
}

template <class Entry>
void RecordEntry(TraceHub* hub, Entry&& entry) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  MakeDataRoomLocked(hub, lock, KeptOf(hub, entry.data.size()));
  uint64_t seq = 0;
  TraceSlot* slot = ClaimSlotLocked(hub, lock, &seq);
  if (!slot) return;
  FillFromEntry(hub, slot, std::forward<Entry>(entry));
  NoteRecordedLocked(hub, slot, seq);
}

}  // namespace

void RecordTrace(TraceHub* hub, const TraceEntry& entry) { RecordEntry(hub, entry); }

void RecordTrace(TraceHub* hub, TraceEntry&& entry) { RecordEntry(hub, entry); }

void RecordTraceData(TraceHub* hub, const TraceDataRecord& record) {
  std::unique_lock<std::mutex> lock(hub->mutex);
  if (record.data && record.dataTotal > 0) MakeDataRoomLocked(hub, lock, KeptOf(hub, record.dataTotal));
  uint64_t seq = 0;
  TraceSlot* slot = ClaimSlotLocked(hub, lock, &seq);
  if (!slot) return;
  FillFromData(hub, slot, record);
  NoteRecordedLocked(hub, slot, seq);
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
