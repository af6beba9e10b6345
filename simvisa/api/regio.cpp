// SPDX-License-Identifier: MIT
// Register-based I/O: viIn/viOut, block moves (viMoveInXX, viMoveOutXX,
// viMove), mapping a window with viMapAddress and reading and writing it
// with viPeekXX/viPokeXX, and device memory (viMemAlloc/viMemFree).
//
// Which sessions have registers: simulated VXI and GPIB-VXI devices (A16,
// A24, A32 and A64 spaces) and PXI devices (configuration space and BAR0 to
// BAR5); every other session answers VI_ERROR_NSUP_OPER. Offsets are
// relative to the device's own memory in a space, as the device file
// describes it. Values are in the host's byte order.
//
// Checks, in this order: the space must be one of the interface's spaces and
// the device must have memory there (VI_ERROR_INV_SPACE); the width must be
// a VISA width (VI_ERROR_INV_WIDTH) the space supports (VI_ERROR_NSUP_WIDTH:
// 64-bit accesses only in A32, A64 and the BARs); the offset must lie in the
// address range of the space (VI_ERROR_INV_OFFSET) and be a multiple of the
// width (VI_ERROR_NSUP_ALIGN_OFFSET). An access inside the range but outside
// the device's memory, or a write to read-only memory, is a bus error
// (VI_ERROR_BERR); a block move transfers the elements before it.
//
// Every access goes through devfile::Device::In/Out, which use atomic loads
// and stores of the access width, so accesses from several threads and
// pokes through a mapped pointer never tear an aligned value, and writes
// raise the device's write-caused events. viPeekXX and viPokeXX check that
// the address lies in the session's mapped window; outside it a peek leaves
// the value as it was and a poke writes nothing.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "api/regio_events.h"

namespace simvisa {

// The mapped window of a session.
struct RegioState {
  std::mutex mutex;
  bool mapped = false;
  uint16_t space = 0;
  uint64_t base = 0;   // offset of the window in the space
  uint64_t size = 0;
  uint8_t* address = nullptr;  // where it lies in this process
};

namespace {

using devfile::Access;

std::shared_ptr<RegioState> RegioOf(Session& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.regio) s.regio = std::make_shared<RegioState>();
  return s.regio;
}

bool HasRegisters(const Session& s) {
  if (!s.device) return false;
  uint16_t t = s.rsrc.intfType;
  return t == VI_INTF_VXI || t == VI_INTF_GPIB_VXI || t == VI_INTF_PXI;
}

// One past the highest offset the space can address; 0 when the space is
// not one of the session's interface.
uint64_t SpaceLimit(const Session& s, ViUInt16 space) {
  if (s.rsrc.intfType == VI_INTF_PXI) {
    if (space == VI_PXI_CFG_SPACE) return 0x1000;  // extended configuration space
    if (space >= VI_PXI_BAR0_SPACE && space <= VI_PXI_BAR5_SPACE) return UINT64_MAX;
    return 0;
  }
  switch (space) {
    case VI_A16_SPACE: return 0x10000;
    case VI_A24_SPACE: return 0x1000000;
    case VI_A32_SPACE: return 0x100000000ULL;
    case VI_A64_SPACE: return UINT64_MAX;
    default: return 0;
  }
}

bool IsWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

bool WidthSupported(ViUInt16 space, unsigned width) {
  if (width < 8) return true;
  return space == VI_A32_SPACE || space == VI_A64_SPACE ||
         (space >= VI_PXI_BAR0_SPACE && space <= VI_PXI_BAR5_SPACE);
}

// The checks of one side of an access that lies in a device space.
ViStatus CheckDeviceSide(Session& s, ViUInt16 space, ViBusAddress64 offset, unsigned width) {
  uint64_t limit = SpaceLimit(s, space);
  if (limit == 0 || !s.device->FindSpace(space)) return VI_ERROR_INV_SPACE;
  if (!IsWidth(width)) return VI_ERROR_INV_WIDTH;
  if (!WidthSupported(space, width)) return VI_ERROR_NSUP_WIDTH;
  if (offset >= limit) return VI_ERROR_INV_OFFSET;
  if (offset % width != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
  return VI_SUCCESS;
}

ViStatus FromAccess(Access a) {
  switch (a) {
    case Access::Ok: return VI_SUCCESS;
    case Access::BusError: return VI_ERROR_BERR;
    case Access::ReadOnly: return VI_ERROR_BERR;
    case Access::InvalidSpace: return VI_ERROR_INV_SPACE;
    case Access::InvalidOffset: return VI_ERROR_NSUP_ALIGN_OFFSET;
    case Access::InvalidWidth: return VI_ERROR_INV_WIDTH;
  }
  return VI_ERROR_SYSTEM_ERROR;
}

ViStatus Fail(ViSession vi, ViStatus status, const char* operName) {
  if (status < VI_SUCCESS) NotifyFailure(vi, status, operName);
  return status;
}

// Finds a session that has registers and may use them now.
ViStatus RegisterSession(ViSession vi, std::shared_ptr<Session>* out) {
  std::shared_ptr<Session> s;
  ViStatus st = AcquireSession(vi, true, &s);
  if (st < VI_SUCCESS) return st;
  if (!HasRegisters(*s)) return VI_ERROR_NSUP_OPER;
  *out = std::move(s);
  return VI_SUCCESS;
}

ViStatus In(ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, uint64_t* value,
            const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st >= VI_SUCCESS) st = CheckDeviceSide(*s, space, offset, width);
    if (st >= VI_SUCCESS && !value) st = VI_ERROR_INV_PARAMETER;
    if (st >= VI_SUCCESS) st = FromAccess(s->device->In(space, offset, width, value));
    return Fail(vi, st, operName);
  });
}

ViStatus Out(ViSession vi, ViUInt16 space, ViBusAddress64 offset, unsigned width, uint64_t value,
             const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st >= VI_SUCCESS) st = CheckDeviceSide(*s, space, offset, width);
    if (st >= VI_SUCCESS) st = FromAccess(s->device->Out(space, offset, width, value));
    return Fail(vi, st, operName);
  });
}

// One side of a block move.
struct Side {
  ViUInt16 space;
  uint64_t offset;    // device offset, or the local address
  bool local;
  bool increment;     // device side: VI_ATTR_SRC/DEST_INCREMENT
};

uint64_t LoadLocal(const uint8_t* p, unsigned width) {
  switch (width) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

void StoreLocal(uint8_t* p, unsigned width, uint64_t value) {
  switch (width) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: { auto v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    case 4: { auto v = static_cast<uint32_t>(value); std::memcpy(p, &v, 4); break; }
    default: std::memcpy(p, &value, 8); break;
  }
}

uint8_t* LocalAddress(uint64_t offset) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(offset)); }

// Elements between two looks at the abort flag.
constexpr ViBusSize kAbortStride = 4096;

// One element of a space, read as the device's other accesses write it:
// atomically (other sessions and threads may write the space meanwhile).
uint64_t LoadSpace(const uint8_t* p, unsigned width) {
  switch (width) {
    case 1: return __atomic_load_n(p, __ATOMIC_RELAXED);
    case 2: return __atomic_load_n(reinterpret_cast<const uint16_t*>(p), __ATOMIC_RELAXED);
    case 4: return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
    default: return __atomic_load_n(reinterpret_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
  }
}

// Copies `n` bytes of `width`-aligned elements out of a space: whole aligned
// 8-byte words where it can (each holds whole elements, so no element is
// torn), single elements at the ends.
void CopyFromSpace(uint8_t* to, const uint8_t* from, size_t n, unsigned width) {
  size_t i = 0;
  while (i < n && (reinterpret_cast<uintptr_t>(from + i) & 7) != 0) {
    StoreLocal(to + i, width, LoadSpace(from + i, width));
    i += width;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w = __atomic_load_n(reinterpret_cast<const uint64_t*>(from + i), __ATOMIC_RELAXED);
    std::memcpy(to + i, &w, 8);
  }
  for (; i < n; i += width) StoreLocal(to + i, width, LoadSpace(from + i, width));
}

// The block move of viMoveInXX/viMoveOutXX/viMove. The source is read
// completely (up to a bus error) before the destination is written, so that
// overlapping ranges copy as a whole.
ViStatus MoveBlock(Session& s, const Side& src, const Side& dst, unsigned width, ViBusSize length,
                   const std::atomic<bool>* abort, ViBusSize* moved) {
  *moved = 0;
  // A device on a slow bus: the transfer starts only after its delay, which
  // an abort cuts short.
  if (uint32_t delay = s.device->def().moveDelayMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    while (std::chrono::steady_clock::now() < until) {
      if (abort && abort->load()) return VI_ERROR_ABORT;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // From an incrementing device range into local memory: reads of a space
  // have no effects, so its bytes are copied a run at a time, as far as they
  // reach (a bus error beyond), the abort flag looked at between runs.
  devfile::Space* space = !src.local && dst.local && src.increment ? s.device->FindSpace(src.space) : nullptr;
  uint64_t inside = space && src.offset < space->size ? (space->size - src.offset) / width : 0;
  ViBusSize count = length < inside ? length : inside;
  const uint8_t* from = space && src.offset < space->size ? space->bytes.get() + src.offset : nullptr;
  uint8_t* to = LocalAddress(dst.offset);
  // Local memory that is a mapped window of the same space may overlap the
  // source: that copy goes the general way below (source read first).
  bool overlaps = from && count > 0 &&
                  reinterpret_cast<uintptr_t>(to) < reinterpret_cast<uintptr_t>(from) + count * width &&
                  reinterpret_cast<uintptr_t>(from) < reinterpret_cast<uintptr_t>(to) + count * width;
  if (space && src.offset % width == 0 && !overlaps) {
    for (ViBusSize done = 0; done < count;) {
      if (abort && abort->load()) return VI_ERROR_ABORT;
      ViBusSize run = count - done < kAbortStride ? count - done : kAbortStride;
      CopyFromSpace(to + done * width, from + done * width, static_cast<size_t>(run) * width, width);
      done += run;
      *moved = done;
    }
    return count < length ? FromAccess(Access::BusError) : VI_SUCCESS;
  }
  // Out of local memory into a device space: an incrementing range that runs
  // past the end of the space moves what fits, and the first element beyond
  // gets the device's answer (a bus error) at once; nothing of the rest is
  // read. Local memory outside the space's own bytes cannot change as the
  // space is written: its elements go straight across, none copied aside.
  if (src.local && !dst.local) {
    devfile::Space* target = s.device->FindSpace(dst.space);
    if (target && dst.increment) {
      uint64_t fit = dst.offset < target->size ? (target->size - dst.offset) / width : 0;
      if (length > fit) length = fit + 1;
    }
    const uint8_t* first = LocalAddress(src.offset);
    bool inTarget = target && length > 0 &&
                    reinterpret_cast<uintptr_t>(first) < reinterpret_cast<uintptr_t>(target->bytes.get()) + target->size &&
                    reinterpret_cast<uintptr_t>(target->bytes.get()) < reinterpret_cast<uintptr_t>(first) + length * width;
    if (!inTarget) {
      for (ViBusSize i = 0; i < length; ++i) {
        if (abort && i % kAbortStride == 0 && abort->load()) return VI_ERROR_ABORT;
        uint64_t off = dst.increment ? dst.offset + i * width : dst.offset;
        Access a = s.device->Out(dst.space, off, width, LoadLocal(first + i * width, width));
        if (a != Access::Ok) return FromAccess(a);
        *moved = i + 1;
      }
      return VI_SUCCESS;
    }
  }
  // The source's elements, `width` bytes each. The block grows as they are
  // read, a stride at a time: a bus error may end the reads long before
  // `length`, and a huge length must not claim its memory up front.
  std::vector<uint8_t> data;
  if (length > SIZE_MAX / width) return VI_ERROR_ALLOC;
  ViBusSize read = 0;
  ViStatus readStatus = VI_SUCCESS;
  for (; read < length; ++read) {
    if (read % kAbortStride == 0) {
      if (abort && abort->load()) return VI_ERROR_ABORT;
      ViBusSize next = length - read < kAbortStride ? length : read + kAbortStride;
      try {
        data.resize(static_cast<size_t>(next) * width);
      } catch (const std::exception&) {  // bad_alloc, length_error
        return VI_ERROR_ALLOC;
      }
    }
    uint64_t v = 0;
    if (src.local) {
      v = LoadLocal(LocalAddress(src.offset) + read * width, width);
    } else {
      uint64_t off = src.increment ? src.offset + read * width : src.offset;
      Access a = s.device->In(src.space, off, width, &v);
      if (a != Access::Ok) {
        readStatus = FromAccess(a);
        break;
      }
    }
    StoreLocal(data.data() + read * width, width, v);
  }
  for (ViBusSize i = 0; i < read; ++i) {
    if (abort && i % kAbortStride == 0 && abort->load()) return VI_ERROR_ABORT;
    uint64_t v = LoadLocal(data.data() + i * width, width);
    if (dst.local) {
      StoreLocal(LocalAddress(dst.offset) + i * width, width, v);
    } else {
      uint64_t off = dst.increment ? dst.offset + i * width : dst.offset;
      Access a = s.device->Out(dst.space, off, width, v);
      if (a != Access::Ok) return FromAccess(a);
    }
    *moved = i + 1;
  }
  return readStatus;
}

// Checks of one side of a block move.
ViStatus CheckSide(Session& s, ViUInt16 space, ViBusAddress64 offset, unsigned width, ViBusSize length,
                   bool increment) {
  if (space == VI_LOCAL_SPACE) {
    if (offset == 0) return VI_ERROR_INV_OFFSET;
    if (length > (UINTPTR_MAX - offset) / width) return VI_ERROR_INV_LENGTH;
    return VI_SUCCESS;
  }
  ViStatus st = CheckDeviceSide(s, space, offset, width);
  if (st < VI_SUCCESS) return st;
  if (increment && length > (UINT64_MAX - offset) / width) return VI_ERROR_INV_LENGTH;
  return VI_SUCCESS;
}

ViStatus MoveIn(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, void* buf, unsigned width,
                const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    bool inc = AttrNum(*s, VI_ATTR_SRC_INCREMENT, 1) != 0;
    st = CheckSide(*s, space, offset, width, length, inc);
    if (st >= VI_SUCCESS && length == 0) st = VI_ERROR_INV_LENGTH;
    if (st >= VI_SUCCESS && !buf) st = VI_ERROR_INV_PARAMETER;
    if (st >= VI_SUCCESS) st = CheckSide(*s, VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), width, length, true);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    ViBusSize moved = 0;
    st = MoveBlock(*s, Side{space, offset, false, inc}, Side{VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), true, true},
                   width, length, nullptr, &moved);
    return Fail(vi, st, operName);
  });
}

ViStatus MoveOut(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, const void* buf,
                 unsigned width, const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    bool inc = AttrNum(*s, VI_ATTR_DEST_INCREMENT, 1) != 0;
    st = CheckSide(*s, space, offset, width, length, inc);
    if (st >= VI_SUCCESS && length == 0) st = VI_ERROR_INV_LENGTH;
    if (st >= VI_SUCCESS && !buf) st = VI_ERROR_INV_PARAMETER;
    if (st >= VI_SUCCESS) st = CheckSide(*s, VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), width, length, true);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    ViBusSize moved = 0;
    st = MoveBlock(*s, Side{VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(buf), true, true}, Side{space, offset, false, inc},
                   width, length, nullptr, &moved);
    return Fail(vi, st, operName);
  });
}

// The window of `vi` when [address, address + width) lies in it: the
// session and the offset in the window's space.
bool WindowAccess(ViSession vi, const void* address, unsigned width, std::shared_ptr<Session>* session,
                  uint16_t* space, uint64_t* offset) {
  std::shared_ptr<Session> s = FindSession(vi);
  if (!s || !HasRegisters(*s) || !address) return false;
  std::shared_ptr<RegioState> r = RegioOf(*s);
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->mapped) return false;
  auto a = reinterpret_cast<uintptr_t>(address);
  auto lo = reinterpret_cast<uintptr_t>(r->address);
  if (a < lo || a - lo >= r->size || width > r->size - (a - lo)) return false;
  *space = r->space;
  *offset = r->base + (a - lo);
  *session = std::move(s);
  return true;
}

template <class T>
void Peek(ViSession vi, ViAddr address, T* value) {
  try {
    std::shared_ptr<Session> s;
    uint16_t space = 0;
    uint64_t offset = 0;
    if (!value || !WindowAccess(vi, address, sizeof(T), &s, &space, &offset)) return;
    uint64_t v = 0;
    if (s->device->In(space, offset, sizeof(T), &v) == Access::Ok) *value = static_cast<T>(v);
  } catch (...) {
    // a peek reports nothing
  }
}

template <class T>
void Poke(ViSession vi, ViAddr address, T value) {
  try {
    std::shared_ptr<Session> s;
    uint16_t space = 0;
    uint64_t offset = 0;
    if (!WindowAccess(vi, address, sizeof(T), &s, &space, &offset)) return;
    s->device->Out(space, offset, sizeof(T), value);
  } catch (...) {
    // a poke reports nothing
  }
}

void SetWindowAttributes(Session& s, uint64_t base, uint64_t size, uint16_t access) {
  SetAttrNum(s, VI_ATTR_WIN_BASE_ADDR_64, base);
  SetAttrNum(s, VI_ATTR_WIN_SIZE_64, size);
  SetAttrNum(s, VI_ATTR_WIN_ACCESS, access);
}

}  // namespace

// ------------------------------------------------------------ module interface

ViStatus RegioCheckMove(Session& s, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                        ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize length) {
  if (!HasRegisters(s)) return VI_ERROR_NSUP_OPER;
  if (!IsWidth(srcWidth) || !IsWidth(destWidth)) return VI_ERROR_INV_WIDTH;
  if (srcWidth != destWidth) return VI_ERROR_NSUP_VAR_WIDTH;
  ViStatus st = CheckSide(s, srcSpace, srcOffset, srcWidth, length, AttrNum(s, VI_ATTR_SRC_INCREMENT, 1) != 0);
  if (st < VI_SUCCESS) return st;
  st = CheckSide(s, destSpace, destOffset, destWidth, length, AttrNum(s, VI_ATTR_DEST_INCREMENT, 1) != 0);
  if (st < VI_SUCCESS) return st;
  if (length == 0) return VI_ERROR_INV_LENGTH;
  return VI_SUCCESS;
}

ViStatus RegioMove(Session& s, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                   ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize length, const std::atomic<bool>* abort,
                   ViBusSize* moved) {
  *moved = 0;
  ViStatus st = RegioCheckMove(s, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, length);
  if (st < VI_SUCCESS) return st;
  Side src{srcSpace, srcOffset, srcSpace == VI_LOCAL_SPACE,
           srcSpace == VI_LOCAL_SPACE || AttrNum(s, VI_ATTR_SRC_INCREMENT, 1) != 0};
  Side dst{destSpace, destOffset, destSpace == VI_LOCAL_SPACE,
           destSpace == VI_LOCAL_SPACE || AttrNum(s, VI_ATTR_DEST_INCREMENT, 1) != 0};
  return MoveBlock(s, src, dst, srcWidth, length, abort, moved);
}

void RegioOnClose(Session& s) {
  std::shared_ptr<RegioState> r;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    r = s.regio;
  }
  if (!r) return;
  std::lock_guard<std::mutex> lock(r->mutex);
  r->mapped = false;
  r->address = nullptr;
}

}  // namespace simvisa

using namespace simvisa;

// ------------------------------------------------------------ single accesses

// Every name has the form with ViBusAddress offsets and the Ex form with
// ViBusAddress64 offsets; both run the same code under their own name.
#define SIMVISA_IN(NAME, OFFSET, TYPE, WIDTH)                                                       \
  SIMVISA_EXPORT ViStatus NAME(ViSession vi, ViUInt16 space, OFFSET offset, TYPE* val) {           \
    uint64_t v = 0;                                                                                 \
    ViStatus st = In(vi, space, offset, WIDTH, val ? &v : nullptr, #NAME);                          \
    if (st >= VI_SUCCESS) *val = static_cast<TYPE>(v);                                              \
    return st;                                                                                      \
  }
#define SIMVISA_OUT(NAME, OFFSET, TYPE, WIDTH)                                                      \
  SIMVISA_EXPORT ViStatus NAME(ViSession vi, ViUInt16 space, OFFSET offset, TYPE val) {            \
    return Out(vi, space, offset, WIDTH, val, #NAME);                                               \
  }
#define SIMVISA_MOVE_IN(NAME, OFFSET, TYPE, WIDTH)                                                  \
  SIMVISA_EXPORT ViStatus NAME(ViSession vi, ViUInt16 space, OFFSET offset, ViBusSize length, TYPE* buf) { \
    return MoveIn(vi, space, offset, length, buf, WIDTH, #NAME);                                    \
  }
#define SIMVISA_MOVE_OUT(NAME, OFFSET, TYPE, WIDTH)                                                 \
  SIMVISA_EXPORT ViStatus NAME(ViSession vi, ViUInt16 space, OFFSET offset, ViBusSize length, TYPE* buf) { \
    return MoveOut(vi, space, offset, length, buf, WIDTH, #NAME);                                   \
  }
#define SIMVISA_REGISTER_WIDTH(BITS, TYPE, WIDTH)                           \
  SIMVISA_IN(viIn##BITS, ViBusAddress, TYPE, WIDTH)                         \
  SIMVISA_IN(viIn##BITS##Ex, ViBusAddress64, TYPE, WIDTH)                   \
  SIMVISA_OUT(viOut##BITS, ViBusAddress, TYPE, WIDTH)                       \
  SIMVISA_OUT(viOut##BITS##Ex, ViBusAddress64, TYPE, WIDTH)                 \
  SIMVISA_MOVE_IN(viMoveIn##BITS, ViBusAddress, TYPE, WIDTH)                \
  SIMVISA_MOVE_IN(viMoveIn##BITS##Ex, ViBusAddress64, TYPE, WIDTH)          \
  SIMVISA_MOVE_OUT(viMoveOut##BITS, ViBusAddress, TYPE, WIDTH)              \
  SIMVISA_MOVE_OUT(viMoveOut##BITS##Ex, ViBusAddress64, TYPE, WIDTH)

SIMVISA_REGISTER_WIDTH(8, ViUInt8, 1)
SIMVISA_REGISTER_WIDTH(16, ViUInt16, 2)
SIMVISA_REGISTER_WIDTH(32, ViUInt32, 4)
SIMVISA_REGISTER_WIDTH(64, ViUInt64, 8)

#undef SIMVISA_REGISTER_WIDTH
#undef SIMVISA_MOVE_OUT
#undef SIMVISA_MOVE_IN
#undef SIMVISA_OUT
#undef SIMVISA_IN

// ------------------------------------------------------------ block moves

namespace {

ViStatus Move(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
              ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize srcLength, const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, true, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    ViBusSize moved = 0;
    st = RegioMove(*s, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, nullptr, &moved);
    return Fail(vi, st, operName);
  });
}

}  // namespace

SIMVISA_EXPORT ViStatus viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                               ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength) {
  return Move(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, "viMove");
}
SIMVISA_EXPORT ViStatus viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                                 ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth,
                                 ViBusSize srcLength) {
  return Move(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, "viMoveEx");
}

// ------------------------------------------------------------ mapped window

namespace {

ViStatus MapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset, ViBusSize mapSize, ViBoolean access,
                    ViAddr suggested, ViPAddr address, const char* operName) {
  (void)suggested;  // a hint only; the window lies where the device's memory is
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    if (access != VI_FALSE) return Fail(vi, VI_ERROR_INV_ACC_MODE, operName);
    if (!address) return Fail(vi, VI_ERROR_INV_PARAMETER, operName);
    uint64_t limit = SpaceLimit(*s, mapSpace);
    devfile::Space* space = limit ? s->device->FindSpace(mapSpace) : nullptr;
    if (!space) return Fail(vi, VI_ERROR_INV_SPACE, operName);
    if (mapOffset >= limit || mapOffset >= space->size) return Fail(vi, VI_ERROR_INV_OFFSET, operName);
    if (mapSize == 0 || mapSize > space->size - mapOffset) return Fail(vi, VI_ERROR_INV_SIZE, operName);
    uint8_t* p = s->device->Pointer(mapSpace, mapOffset, mapSize);
    if (!p) return Fail(vi, VI_ERROR_INV_SIZE, operName);
    std::shared_ptr<RegioState> r = RegioOf(*s);
    bool wasMapped = false;
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      wasMapped = r->mapped;
      if (!wasMapped) {
        r->mapped = true;
        r->space = mapSpace;
        r->base = mapOffset;
        r->size = mapSize;
        r->address = p;
      }
    }
    if (wasMapped) return Fail(vi, VI_ERROR_WINDOW_MAPPED, operName);
    SetWindowAttributes(*s, mapOffset, mapSize, VI_DEREF_ADDR);
    *address = p;
    return VI_SUCCESS;
  });
}

}  // namespace

SIMVISA_EXPORT ViStatus viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize,
                                     ViBoolean access, ViAddr suggested, ViPAddr address) {
  return MapAddress(vi, mapSpace, mapOffset, mapSize, access, suggested, address, "viMapAddress");
}
SIMVISA_EXPORT ViStatus viMapAddressEx(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset, ViBusSize mapSize,
                                       ViBoolean access, ViAddr suggested, ViPAddr address) {
  return MapAddress(vi, mapSpace, mapOffset, mapSize, access, suggested, address, "viMapAddressEx");
}

SIMVISA_EXPORT ViStatus viUnmapAddress(ViSession vi) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viUnmapAddress");
    std::shared_ptr<RegioState> r = RegioOf(*s);
    bool wasMapped = false;
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      wasMapped = r->mapped;
      r->mapped = false;
      r->address = nullptr;
    }
    if (!wasMapped) return Fail(vi, VI_ERROR_WINDOW_NMAPPED, "viUnmapAddress");
    SetWindowAttributes(*s, 0, 0, VI_NMAPPED);
    return VI_SUCCESS;
  });
}

SIMVISA_EXPORT void viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8) { Peek(vi, address, val8); }
SIMVISA_EXPORT void viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16) { Peek(vi, address, val16); }
SIMVISA_EXPORT void viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32) { Peek(vi, address, val32); }
SIMVISA_EXPORT void viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64) { Peek(vi, address, val64); }
SIMVISA_EXPORT void viPoke8(ViSession vi, ViAddr address, ViUInt8 val8) { Poke(vi, address, val8); }
SIMVISA_EXPORT void viPoke16(ViSession vi, ViAddr address, ViUInt16 val16) { Poke(vi, address, val16); }
SIMVISA_EXPORT void viPoke32(ViSession vi, ViAddr address, ViUInt32 val32) { Poke(vi, address, val32); }
SIMVISA_EXPORT void viPoke64(ViSession vi, ViAddr address, ViUInt64 val64) { Poke(vi, address, val64); }

// ------------------------------------------------------------ device memory

namespace {

// Over both offset widths (ViBusAddress and ViBusAddress64).
template <class T>
ViStatus MemAlloc(ViSession vi, ViBusSize size, T* offset, const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st >= VI_SUCCESS && !s->device->HasMemPool()) st = VI_ERROR_NSUP_OPER;
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    if (size == 0) return Fail(vi, VI_ERROR_INV_SIZE, operName);
    if (!offset) return Fail(vi, VI_ERROR_INV_PARAMETER, operName);
    if (s->device->def().memPool->size == 0) return Fail(vi, VI_ERROR_MEM_NSHARED, operName);
    uint64_t got = 0;
    if (!s->device->MemAlloc(size, &got)) return Fail(vi, VI_ERROR_ALLOC, operName);
    *offset = static_cast<T>(got);
    return VI_SUCCESS;
  });
}

ViStatus MemFree(ViSession vi, ViBusAddress64 offset, const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = RegisterSession(vi, &s);
    if (st >= VI_SUCCESS && !s->device->HasMemPool()) st = VI_ERROR_NSUP_OPER;
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    // Memory that the session's window shows stays allocated until the
    // window is unmapped.
    bool inWindow = false;
    {
      std::shared_ptr<RegioState> r = RegioOf(*s);
      std::lock_guard<std::mutex> lock(r->mutex);
      inWindow = r->mapped && r->space == s->device->def().memPool->space && offset >= r->base &&
                 offset - r->base < r->size;
    }
    if (inWindow) return Fail(vi, VI_ERROR_WINDOW_MAPPED, operName);
    if (!s->device->MemFree(offset)) return Fail(vi, VI_ERROR_INV_OFFSET, operName);
    return VI_SUCCESS;
  });
}

}  // namespace

SIMVISA_EXPORT ViStatus viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset) {
  return MemAlloc(vi, size, offset, "viMemAlloc");
}
SIMVISA_EXPORT ViStatus viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset) {
  return MemAlloc(vi, size, offset, "viMemAllocEx");
}
SIMVISA_EXPORT ViStatus viMemFree(ViSession vi, ViBusAddress offset) { return MemFree(vi, offset, "viMemFree"); }
SIMVISA_EXPORT ViStatus viMemFreeEx(ViSession vi, ViBusAddress64 offset) { return MemFree(vi, offset, "viMemFreeEx"); }
