// SPDX-License-Identifier: MIT
// Run-time model of simulated devices (see devfile.h): a device's making
// (its register spaces and their first contents), its message queues,
// status byte, properties, registers and memory pool, and the device
// file's lookups. Message matching lives in devfile_match.cpp, events in
// devfile_events.cpp, loading in devfile_load.cpp, resource names in
// devfile_rsrcname.cpp.
#include "devices/devfile.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "devices/devfile_impl.h"

namespace devfile {

void SpaceFree::operator()(uint8_t* p) const {
  if (mapped) {
    munmap(p, mapped);
  } else {
    delete[] p;
  }
}

namespace {

// Zeroed bytes for a space. From 64 KiB up they are an anonymous mapping that
// the system fills page by page on first write (reads of untouched pages see
// the shared zero page); smaller spaces come from the heap, so that many small
// devices do not use up the process's count of mappings.
std::unique_ptr<uint8_t, SpaceFree> AllocSpaceBytes(uint64_t size) {
  const uint64_t kMapFrom = 64 * 1024;
  if (size >= kMapFrom) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return std::unique_ptr<uint8_t, SpaceFree>(static_cast<uint8_t*>(p), SpaceFree{size});
  }
  return std::unique_ptr<uint8_t, SpaceFree>(new uint8_t[size ? size : 1](), SpaceFree{0});
}

}  // namespace

// ============================================================ device

namespace {

void PutBytes(uint8_t* p, unsigned width, uint64_t v) {
  switch (width) {
    case 1: __atomic_store_n(p, static_cast<uint8_t>(v), __ATOMIC_RELAXED); break;
    case 2: __atomic_store_n(reinterpret_cast<uint16_t*>(p), static_cast<uint16_t>(v), __ATOMIC_RELAXED); break;
    case 4: __atomic_store_n(reinterpret_cast<uint32_t*>(p), static_cast<uint32_t>(v), __ATOMIC_RELAXED); break;
    case 8: __atomic_store_n(reinterpret_cast<uint64_t*>(p), v, __ATOMIC_RELAXED); break;
    default: break;
  }
}

uint64_t GetBytes(const uint8_t* p, unsigned width) {
  switch (width) {
    case 1: return __atomic_load_n(p, __ATOMIC_RELAXED);
    case 2: return __atomic_load_n(reinterpret_cast<const uint16_t*>(p), __ATOMIC_RELAXED);
    case 4: return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
    case 8: return __atomic_load_n(reinterpret_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
    default: return 0;
  }
}

// Writes a fill value at any alignment (initial contents only, before sharing).
void PutUnaligned(uint8_t* p, unsigned width, uint64_t v) {
  uint8_t b[8];
  uint16_t v16 = static_cast<uint16_t>(v);
  uint32_t v32 = static_cast<uint32_t>(v);
  uint8_t v8 = static_cast<uint8_t>(v);
  switch (width) {
    case 1: std::memcpy(b, &v8, 1); break;
    case 2: std::memcpy(b, &v16, 2); break;
    case 4: std::memcpy(b, &v32, 4); break;
    default: std::memcpy(b, &v, 8); break;
  }
  std::memcpy(p, b, width);
}

bool IsVxi(const ResourceDef& r) {
  return r.parsed.intfType == INTF_TYPE_VXI || r.parsed.intfType == INTF_TYPE_GPIB_VXI;
}

// Registers that ignore writes, as on real devices: a VXI device's ID and
// device-type registers; a PXI device's vendor and device ids, revision and
// class code, and subsystem ids (each a whole dword of its configuration
// space, which takes accesses of up to 32 bits).
bool IgnoresWrites(const ResourceDef& r, uint16_t space, uint64_t offset) {
  if (IsVxi(r)) return space == SPACE_A16 && offset < 4;
  if (r.parsed.intfType != INTF_TYPE_PXI || space != SPACE_PXI_CFG) return false;
  const uint64_t dword = offset & ~uint64_t{3};
  return dword == 0x00 || dword == 0x08 || dword == 0x2C;
}

bool CommandMatches(const Bytes& pattern, const Bytes& message) {
  if (!pattern.empty() && pattern.back() == '*')
    return message.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == message;
}

}  // namespace

Device::Device(const DeviceDef& def, const ResourceDef& rsrc) : def_(&def), rsrc_(&rsrc), impl_(new Impl) {
  std::string key = std::string(IntfTypeName(rsrc.parsed.intfType)) + " " + rsrc.parsed.rsrcClass;
  auto e = def.eoms.find(key);
  if (e != def.eoms.end()) eom_ = e->second;

  Impl& im = *impl_;
  im.setters = def.compiledSetters ? def.compiledSetters : CompileSetters(def);
  im.props.reserve(def.properties.size());
  for (const Property& p : def.properties) {
    Value v;
    if (!Validate(p, Value(p.defaultValue), &v)) v = p.defaultValue;  // checked at load
    im.props.push_back(v);
  }
  for (const ChannelGroup& g : def.channels) {
    Impl::ChannelState st;
    for (size_t c = 0; c < g.ids.size(); ++c) {
      std::vector<Value> vals;
      for (const Property& p : g.properties) {
        Value v;
        if (!Validate(p, Value(p.defaultValue), &v)) v = p.defaultValue;
        vals.push_back(v);
      }
      st.props.push_back(std::move(vals));
    }
    im.channels.push_back(std::move(st));
  }
  im.registers.assign(def.error.statusRegisters.size(), 0);
  im.queues.resize(def.error.errorQueues.size());

  // Address spaces: the file's, plus the registers every VXI and PXI device has.
  // Room for all of them up front: `ensure` hands out pointers into spaces_.
  const IntfDetails& in = rsrc.intf;
  spaces_.reserve(def.spaces.size() + 3);
  auto ensure = [&](uint16_t space, uint64_t size) -> Space* {
    for (Space& s : spaces_)
      if (s.space == space) return &s;
    for (const SpaceDef& sd : def.spaces)
      if (sd.space == space) size = sd.size;
    Space s;
    s.space = space;
    s.size = size;
    s.bytes = AllocSpaceBytes(size);
    spaces_.push_back(std::move(s));
    return &spaces_.back();
  };
  for (const SpaceDef& sd : def.spaces) {
    Space* s = ensure(sd.space, sd.size);
    s->writable = sd.writable;
  }
  if (IsVxi(rsrc)) {
    Space* a16 = ensure(SPACE_A16, 64);
    uint16_t spaceBits = in.memSpace == SPACE_A32 ? 1 : in.memSpace == SPACE_A24 ? 0 : 3;
    uint16_t id = in.idRegister ? *in.idRegister
                                : static_cast<uint16_t>((in.deviceClass & 3u) << 14 | spaceBits << 12 |
                                                        (in.manufacturerId & 0xFFFu));
    uint16_t type = in.deviceTypeRegister ? *in.deviceTypeRegister : static_cast<uint16_t>(in.modelCode & 0xFFFu);
    if (a16->size >= 2) PutUnaligned(a16->bytes.get(), 2, id);
    if (a16->size >= 4) PutUnaligned(a16->bytes.get() + 2, 2, type);
    if (a16->size >= 6) PutUnaligned(a16->bytes.get() + 4, 2, 0x000C);  // ready, passed
    if (in.memSpace == SPACE_A24 || in.memSpace == SPACE_A32) {
      uint64_t size = in.memSize ? *in.memSize : 0x10000;
      ensure(in.memSpace, size);
      uint64_t base = in.memBase.value_or(0);
      if (a16->size >= 8)
        PutUnaligned(a16->bytes.get() + 6, 2, in.memSpace == SPACE_A24 ? (base >> 8) & 0xFFFF : (base >> 16) & 0xFFFF);
    }
  }
  if (rsrc.parsed.intfType == INTF_TYPE_PXI) {
    Space* cfg = ensure(SPACE_PXI_CFG, 256);
    uint8_t* c = cfg->bytes.get();
    if (cfg->size >= 64) {
      PutUnaligned(c + 0x00, 2, in.pxiVendorId);
      PutUnaligned(c + 0x02, 2, in.pxiDeviceId);
      PutUnaligned(c + 0x04, 2, 0x0006);        // memory space and bus master enabled
      PutUnaligned(c + 0x0B, 1, 0x11);          // class: data acquisition controller
      PutUnaligned(c + 0x2C, 2, in.pxiSubVendorId);
      PutUnaligned(c + 0x2E, 2, in.pxiSubDeviceId);
      for (const SpaceDef& sd : def.spaces) {
        if (sd.space < SPACE_PXI_BAR0 || sd.space > SPACE_PXI_BAR0 + 5) continue;
        unsigned bar = sd.space - SPACE_PXI_BAR0;
        uint32_t base = sd.io ? 0x1000u + bar * 0x100u : 0xF0000000u + bar * 0x01000000u;
        uint32_t reg = sd.io ? (base | 1u) : (base | (sd.prefetchable ? 8u : 0u));
        PutUnaligned(c + 0x10 + 4 * bar, 4, reg);
      }
    }
  }
  for (const SpaceDef& sd : def.spaces) {
    Space* s = FindSpace(sd.space);
    for (const SpaceDef::Fill& f : sd.fills) {
      if (f.width == 0) {
        if (f.offset <= s->size && f.bytes.size() <= s->size - f.offset)
          std::memcpy(s->bytes.get() + f.offset, f.bytes.data(), f.bytes.size());
      } else if (f.offset <= s->size && f.width <= s->size - f.offset) {
        PutUnaligned(s->bytes.get() + f.offset, f.width, f.value);
      }
    }
  }
}

Device::~Device() {
  SetEventSink(nullptr);
  PurgeTimedEvents(this);
}

void Device::Write(const uint8_t* data, size_t count, bool end) {
  std::vector<const EventDef*> raised;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    Impl& im = *impl_;
    // The first bytes of a new message interrupt a response the controller
    // left unread, as IEEE 488.2 devices do.
    if (def_->newMessageDiscards && im.input.empty() && count > 0) im.output.clear();
    im.input.append(reinterpret_cast<const char*>(data), count);
    std::vector<Bytes> messages;
    if (eom_.q.empty()) {
      if (end) {
        messages.push_back(std::move(im.input));
        im.input.clear();
      }
    } else {
      size_t pos;
      while ((pos = im.input.find(eom_.q)) != Bytes::npos) {
        size_t len = pos;
        if (def_->queryStripCr && len > 0 && im.input[len - 1] == '\r') --len;
        messages.push_back(im.input.substr(0, len));
        im.input.erase(0, pos + eom_.q.size());
      }
    }
    Clock::time_point readyAt = Clock::now() + std::chrono::milliseconds(def_->readDelayMs);
    bool queued = false;
    for (const Bytes& msg : messages) {
      if (msg.empty() && def_->ignoreEmpty) continue;
      std::vector<Bytes> queries;
      if (def_->delimiter.empty()) {
        queries.push_back(msg);
      } else {
        size_t pos = 0;
        while (true) {
          size_t n = msg.find(def_->delimiter, pos);
          queries.push_back(msg.substr(pos, n == Bytes::npos ? Bytes::npos : n - pos));
          if (n == Bytes::npos) break;
          pos = n + def_->delimiter.size();
        }
      }
      size_t before = im.output.size();
      for (const Bytes& q : queries) {
        ProcessQuery(*def_, im, q, readyAt, eom_);
        for (const EventDef& ev : def_->events)
          if (ev.cause == EventCause::Command && (CommandMatches(ev.command, q) || CommandMatches(ev.command, msg)))
            if (std::find(raised.begin(), raised.end(), &ev) == raised.end()) raised.push_back(&ev);
      }
      queued = queued || im.output.size() != before;
    }
    if (queued) im.cv.notify_all();
  }
  RaiseAll(this, raised);
}

ReadResult Device::Read(uint8_t* buf, size_t max, const ReadOptions& options) {
  ReadResult res;
  std::unique_lock<std::mutex> lk(impl_->mu);
  Impl& im = *impl_;
  uint64_t gen = im.clearGen;
  if (im.output.empty()) RecordError(*def_, im, "query_error");
  while (true) {
    Clock::time_point now = Clock::now();
    while (res.count < max && !im.output.empty() && im.output.front().readyAt <= now) {
      Impl::Out& o = im.output.front();
      uint8_t b = static_cast<uint8_t>(o.data[o.pos++]);
      buf[res.count++] = b;
      bool last = o.pos >= o.data.size();
      if (last) im.output.pop_front();
      if (last && options.stopAtEnd) {
        res.status = ReadStatus::End;
        return res;
      }
      if (options.termCharEnabled && b == options.termChar) {
        res.status = ReadStatus::TermChar;
        return res;
      }
    }
    if (res.count >= max) {
      res.status = ReadStatus::MaxCount;
      return res;
    }
    if ((options.abort && options.abort->load()) || gen != im.clearGen) {
      res.status = ReadStatus::Aborted;
      return res;
    }
    if (now >= options.deadline) {
      res.status = ReadStatus::Timeout;
      return res;
    }
    Clock::time_point until = options.deadline;
    if (!im.output.empty()) until = std::min(until, im.output.front().readyAt);
    if (until == Clock::time_point::max())
      im.cv.wait(lk);
    else
      im.cv.wait_until(lk, until);
  }
}

bool Device::HasOutput() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return !impl_->output.empty() && impl_->output.front().readyAt <= Clock::now();
}

size_t Device::ReadableCount() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Clock::time_point now = Clock::now();
  size_t n = 0;
  for (const Impl::Out& o : impl_->output) {
    if (o.readyAt > now) break;  // a read stops at the first response not yet ready
    n += o.data.size() - o.pos;
  }
  return n;
}

void Device::Clear() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->input.clear();
  impl_->output.clear();
  ++impl_->clearGen;
  impl_->cv.notify_all();
}

void Device::WakeReaders() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->cv.notify_all();
}

void Device::FlushInput() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->input.clear();
}

uint8_t Device::ReadStatusByte() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Impl& im = *impl_;
  const StatusByteDef& s = def_->stb;
  uint8_t v = static_cast<uint8_t>(s.value | im.stickyStb);
  if (s.mavBit && !im.output.empty()) v |= s.mavBit;
  if (s.errBit && std::any_of(im.queues.begin(), im.queues.end(), [](const auto& q) { return !q.empty(); }))
    v |= s.errBit;
  if (s.esbBit && std::any_of(im.registers.begin(), im.registers.end(), [](uint32_t r) { return r != 0; }))
    v |= s.esbBit;
  im.stickyStb = 0;
  return v;
}

void Device::AssertTrigger() {
  std::vector<const EventDef*> raised;
  for (const EventDef& ev : def_->events)
    if (ev.cause == EventCause::Trigger) raised.push_back(&ev);
  RaiseAll(this, raised);
}

std::optional<std::string> Device::PropertyValue(std::string_view name) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  for (size_t i = 0; i < def_->properties.size(); ++i)
    if (def_->properties[i].name == name) return PyStr(impl_->props[i]);
  return std::nullopt;
}

// ------------------------------------------------------------ registers

Space* Device::FindSpace(uint16_t space) {
  for (Space& s : spaces_)
    if (s.space == space) return &s;
  return nullptr;
}

Access Device::In(uint16_t space, uint64_t offset, unsigned width, uint64_t* value) {
  if (width != 1 && width != 2 && width != 4 && width != 8) return Access::InvalidWidth;
  Space* s = FindSpace(space);
  if (!s) return Access::InvalidSpace;
  if (offset % width != 0) return Access::InvalidOffset;
  if (offset >= s->size || width > s->size - offset) return Access::BusError;
  *value = GetBytes(s->bytes.get() + offset, width);
  return Access::Ok;
}

Access Device::Out(uint16_t space, uint64_t offset, unsigned width, uint64_t value) {
  if (width != 1 && width != 2 && width != 4 && width != 8) return Access::InvalidWidth;
  Space* s = FindSpace(space);
  if (!s) return Access::InvalidSpace;
  if (offset % width != 0) return Access::InvalidOffset;
  if (offset >= s->size || width > s->size - offset) return Access::BusError;
  if (!s->writable) return Access::ReadOnly;
  if (!IgnoresWrites(*rsrc_, space, offset)) PutBytes(s->bytes.get() + offset, width, value);
  std::vector<const EventDef*> raised;
  for (const EventDef& ev : def_->events)
    if (ev.cause == EventCause::Write && ev.space == space && ev.offset >= offset && ev.offset < offset + width)
      raised.push_back(&ev);
  RaiseAll(this, raised);
  return Access::Ok;
}

uint8_t* Device::Pointer(uint16_t space, uint64_t offset, uint64_t size) {
  Space* s = FindSpace(space);
  if (!s || offset > s->size || size > s->size - offset) return nullptr;
  return s->bytes.get() + offset;
}

// ------------------------------------------------------------ memory pool

bool Device::MemAlloc(uint64_t size, uint64_t* offset) {
  if (!def_->memPool || size == 0) return false;
  const MemPoolDef& pool = *def_->memPool;
  std::lock_guard<std::mutex> lk(impl_->mu);
  auto& allocs = impl_->allocs;
  uint64_t align = pool.align ? pool.align : 1;
  uint64_t end = pool.offset + pool.size;
  uint64_t cand = (pool.offset + align - 1) / align * align;
  for (auto it = allocs.begin();; ++it) {
    uint64_t limit = it == allocs.end() ? end : it->first;
    if (cand <= limit && size <= limit - cand) {
      allocs.emplace(cand, size);
      *offset = cand;
      return true;
    }
    if (it == allocs.end()) return false;
    uint64_t next = it->first + it->second;
    cand = (next + align - 1) / align * align;
  }
}

bool Device::MemFree(uint64_t offset) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->allocs.erase(offset) == 1;
}

// ============================================================ device file

struct DeviceFile::Impl {
  std::mutex instancesMu;  // guards making the entries of instances_
};

DeviceFile::DeviceFile() : impl_(new Impl) {}

DeviceFile::~DeviceFile() {
  instances_.clear();  // each Device leaves the timer first
}

const ResourceDef* DeviceFile::FindResource(std::string_view name) const {
  RsrcName parsed;
  if (!ParseRsrcName(name, &parsed)) return nullptr;
  auto it = index_.find(std::string_view(parsed.canonical));
  return it == index_.end() ? nullptr : resources_[it->second].get();
}

size_t DeviceFile::NoCaseHash::operator()(std::string_view s) const {
  size_t h = 14695981039346656037ull;  // FNV-1a over the upper-case bytes
  for (char c : s) h = (h ^ static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c)) * 1099511628211ull;
  return h;
}

bool DeviceFile::NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

Device* DeviceFile::DeviceOf(const ResourceDef& rsrc) const {
  auto it = index_.find(rsrc.parsed.canonical);
  if (it == index_.end() || resources_[it->second].get() != &rsrc) return nullptr;
  std::lock_guard<std::mutex> hold(impl_->instancesMu);
  std::unique_ptr<Device>& instance = instances_[it->second];
  if (!instance) {
    try {
      instance = std::make_unique<Device>(*rsrc.device, rsrc);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return instance.get();
}

Device* DeviceFile::FindDevice(std::string_view name) const {
  const ResourceDef* r = FindResource(name);
  return r ? DeviceOf(*r) : nullptr;
}

}  // namespace devfile
