// SPDX-License-Identifier: MIT
// linux-gpib boards (linuxgpib.h): loading libgpib.so.0, the T-values, and
// the linux-gpib entries of the transport table for GPIB INSTR and INTFC
// sessions on a board of visa.yaml with linux-gpib:.
//
// A device session is one ibdev descriptor (primary, secondary 0x60 + n,
// the session time-out as a T-value, EOI from VI_ATTR_SEND_END_EN); an
// INTFC session uses the board index itself. Before each transfer the
// descriptor is brought to the session's settings (ibtmo, ibeot, ibeos with
// REOS for VI_ATTR_TERMCHAR_EN) where they changed. Service requests: while
// VI_EVENT_SERVICE_REQ is enabled a thread of the session looks at ibwait(ud,
// 0) every 50 ms; RQS makes it serial-poll (ibrsp) and raise the event, and
// that status byte is what the next viReadSTB returns. A transfer in
// progress ends at its time-out (linux-gpib has no way to wake it).
#include "transports/linuxgpib/linuxgpib.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/regio_events.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

using namespace std::chrono_literals;

std::mutex loadMutex;
GpibApi api;
bool loaded = false;
std::string loadError;

template <class F>
bool Bind(void* lib, const char* name, F** fn) {
  *fn = reinterpret_cast<F*>(::dlsym(lib, name));
  return *fn != nullptr;
}

// The µs of each T-value from T10us (1) up to T1000s (17).
constexpr uint64_t kTimeoutUs[] = {10,        30,        100,        300,        1000,        3000,
                                   10000,     30000,     100000,     300000,     1000000,     3000000,
                                   10000000,  30000000,  100000000,  300000000,  1000000000};

}  // namespace

const GpibApi* LoadGpib(std::string* why) {
  std::lock_guard<std::mutex> lock(loadMutex);
  if (loaded) return &api;
  if (!loadError.empty()) {
    *why = loadError;
    return nullptr;
  }
  void* lib = ::dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    loadError = std::string("libgpib.so.0 cannot be loaded (is linux-gpib installed?): ") + (e ? e : "");
    *why = loadError;
    return nullptr;
  }
  bool ok = Bind(lib, "ibdev", &api.ibdev) && Bind(lib, "ibonl", &api.ibonl) && Bind(lib, "ibwrt", &api.ibwrt) &&
            Bind(lib, "ibrd", &api.ibrd) && Bind(lib, "ibrsp", &api.ibrsp) && Bind(lib, "ibclr", &api.ibclr) &&
            Bind(lib, "ibtrg", &api.ibtrg) && Bind(lib, "ibloc", &api.ibloc) && Bind(lib, "ibsre", &api.ibsre) &&
            Bind(lib, "ibsic", &api.ibsic) && Bind(lib, "ibwait", &api.ibwait) && Bind(lib, "ibtmo", &api.ibtmo) &&
            Bind(lib, "ibeot", &api.ibeot) && Bind(lib, "ibeos", &api.ibeos) && Bind(lib, "ibln", &api.ibln) &&
            Bind(lib, "ThreadIbsta", &api.ThreadIbsta) && Bind(lib, "ThreadIberr", &api.ThreadIberr) &&
            Bind(lib, "ThreadIbcntl", &api.ThreadIbcntl);
  if (!ok) {
    loadError = "libgpib.so.0 lacks a function of linux-gpib's API";
    ::dlclose(lib);
    *why = loadError;
    return nullptr;
  }
  loaded = true;  // kept for the process's life
  return &api;
}

int GpibTimeoutValue(uint32_t ms) {
  if (ms == VI_TMO_INFINITE) return 0;
  uint64_t us = uint64_t{ms} * 1000;
  for (size_t i = 0; i < std::size(kTimeoutUs); ++i)
    if (kTimeoutUs[i] >= us) return static_cast<int>(i + 1);
  return static_cast<int>(std::size(kTimeoutUs));
}

std::vector<std::string> ScanLinuxGpibBoard(const libconfig::GpibBoard& cfg) {
  std::vector<std::string> found;
  std::string why;
  const GpibApi* g = LoadGpib(&why);
  if (!g) return found;
  for (int pad = 1; pad <= 30; ++pad) {
    short listener = 0;
    if (g->ibln(cfg.minor, pad, 0, &listener) & GPIB_ERR) break;
    if (listener) found.push_back("GPIB" + std::to_string(cfg.board) + "::" + std::to_string(pad) + "::INSTR");
  }
  return found;
}

namespace {

struct GpibLink : TransportState {
  const GpibApi* g = nullptr;
  int ud = -1;
  bool intfc = false;
  bool device = false;  // ud is an ibdev descriptor (taken offline at the close)
  std::weak_ptr<Session> self;

  std::mutex udMutex;  // one call on the descriptor at a time
  int timo = -1, eot = -1, eos = -1;

  std::mutex srqMutex;
  bool haveSrqStb = false;
  uint8_t srqStb = 0;

  std::mutex pollMutex;
  std::condition_variable pollWake;
  bool stopPoll = false;
  std::thread poller;
};

GpibLink* Link(const Session& s) { return LinkOf<GpibLink>(s); }

// The status of a call: VI_SUCCESS, or the VISA error its iberr stands for.
ViStatus StatusOf(const GpibLink& l, int sta) {
  if (!(sta & GPIB_ERR)) return VI_SUCCESS;
  if (sta & GPIB_TIMO) return VI_ERROR_TMO;
  switch (l.g->ThreadIberr()) {
    case GPIB_ENOL: return VI_ERROR_NLISTENERS;
    case GPIB_EABO: return VI_ERROR_TMO;
    case GPIB_ECIC: return VI_ERROR_NCIC;
    case GPIB_EARG: return VI_ERROR_INV_PARAMETER;
    default: return VI_ERROR_IO;
  }
}

bool ParseAddressPart(const std::string& text, int* out) {
  if (text.empty() || text.size() > 2) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 30) return false;
  *out = v;
  return true;
}

ViStatus GpibOpen(const std::shared_ptr<Session>& s, uint32_t, std::string* why) {
  std::shared_ptr<const libconfig::Config> config = libconfig::Current();
  const libconfig::GpibBoard* cfg = config->Board(s->rsrc.board);
  if (!cfg || cfg->kind != libconfig::BoardKind::LinuxGpib) return VI_ERROR_RSRC_NFOUND;
  const GpibApi* g = LoadGpib(why);
  if (!g) return VI_ERROR_RSRC_NFOUND;
  auto link = std::make_unique<GpibLink>();
  link->g = g;
  link->self = s;
  link->intfc = s->rsrc.rsrcClass == "INTFC";
  if (link->intfc) {
    link->ud = cfg->minor;
  } else {
    int pad = 0, sad = -1;
    if (s->rsrc.parts.empty() || !ParseAddressPart(s->rsrc.parts[0], &pad)) return VI_ERROR_RSRC_NFOUND;
    if (s->rsrc.parts.size() > 1 && !ParseAddressPart(s->rsrc.parts[1], &sad)) return VI_ERROR_RSRC_NFOUND;
    link->timo = GpibTimeoutValue(kDefaultTimeoutMs);
    link->eot = 1;
    link->eos = 0;
    int ud = g->ibdev(cfg->minor, pad, sad < 0 ? 0 : 0x60 + sad, link->timo, 1, 0);
    if (ud < 0) {
      *why = "linux-gpib: ibdev on board " + std::to_string(cfg->minor) + " failed (iberr " +
             std::to_string(g->ThreadIberr()) + ")";
      return VI_ERROR_RSRC_NFOUND;
    }
    link->ud = ud;
    link->device = true;
  }
  s->link = std::move(link);
  return VI_SUCCESS;
}

void GpibClose(Session& s) {
  GpibLink* l = Link(s);
  if (l && l->device) l->g->ibonl(l->ud, 0);
}

// Brings the descriptor to the transfer's settings; under udMutex.
ViStatus Configure(GpibLink& l, const IoSettings& io, bool sendEnd) {
  int timo = GpibTimeoutValue(io.timeout);
  if (timo != l.timo) {
    if (ViStatus st = StatusOf(l, l.g->ibtmo(l.ud, timo)); st < VI_SUCCESS) return st;
    l.timo = timo;
  }
  int eot = sendEnd ? 1 : 0;
  if (eot != l.eot) {
    if (ViStatus st = StatusOf(l, l.g->ibeot(l.ud, eot)); st < VI_SUCCESS) return st;
    l.eot = eot;
  }
  int eos = io.termCharEn ? (kGpibReos | io.termChar) : 0;
  if (eos != l.eos) {
    if (ViStatus st = StatusOf(l, l.g->ibeos(l.ud, eos)); st < VI_SUCCESS) return st;
    l.eos = eos;
  }
  return VI_SUCCESS;
}

ViStatus GpibWrite(Session& s, const IoSettings& io, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                   const std::atomic<bool>*, bool allowEnd) {
  GpibLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> lock(l.udMutex);
  ViStatus st = Configure(l, io, allowEnd && io.sendEnd);
  if (st < VI_SUCCESS) return st;
  int sta = l.g->ibwrt(l.ud, buf, static_cast<long>(cnt));
  *retCnt = static_cast<ViUInt32>(std::max<long>(0, l.g->ThreadIbcntl()));
  return StatusOf(l, sta);
}

ViStatus GpibRead(Session& s, const IoSettings& io, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                  const std::atomic<bool>*) {
  GpibLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> lock(l.udMutex);
  ViStatus st = Configure(l, io, io.sendEnd);
  if (st < VI_SUCCESS) return st;
  ViUInt32 total = 0;
  for (;;) {
    int sta = l.g->ibrd(l.ud, buf + total, static_cast<long>(cnt - total));
    long got = std::max<long>(0, l.g->ThreadIbcntl());
    total += static_cast<ViUInt32>(std::min<long>(got, cnt - total));
    *retCnt = total;
    st = StatusOf(l, sta);
    if (st < VI_SUCCESS) return st;
    if (got <= 0 && !(sta & GPIB_END)) return VI_ERROR_IO;  // neither data nor END: the board misbehaves
    if (sta & GPIB_END) {
      // END is set at EOI and at the termination character.
      if (io.termCharEn && total && buf[total - 1] == io.termChar) return VI_SUCCESS_TERM_CHAR;
      if (!io.suppressEnd) return VI_SUCCESS;
    }
    if (total >= cnt) return VI_SUCCESS_MAX_CNT;
  }
}

ViStatus GpibReadStb(Session& s, ViPUInt16 status) {
  GpibLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  {
    std::lock_guard<std::mutex> srq(l.srqMutex);
    if (l.haveSrqStb) {
      l.haveSrqStb = false;
      *status = l.srqStb;
      return VI_SUCCESS;
    }
  }
  std::lock_guard<std::mutex> io(s.ioMutex);
  std::lock_guard<std::mutex> lock(l.udMutex);
  char stb = 0;
  ViStatus st = StatusOf(l, l.g->ibrsp(l.ud, &stb));
  if (st < VI_SUCCESS) return st;
  *status = static_cast<uint8_t>(stb);
  return VI_SUCCESS;
}

template <class F>
ViStatus Call(Session& s, F&& call) {
  GpibLink& l = *Link(s);
  std::lock_guard<std::mutex> io(s.ioMutex);
  std::lock_guard<std::mutex> lock(l.udMutex);
  return StatusOf(l, call(l));
}

ViStatus GpibClear(Session& s) {
  if (Link(s)->intfc) return VI_ERROR_NSUP_OPER;
  ViStatus st = Call(s, [](GpibLink& l) { return l.g->ibclr(l.ud); });
  std::lock_guard<std::mutex> srq(Link(s)->srqMutex);
  Link(s)->haveSrqStb = false;
  return st;
}

ViStatus GpibTrigger(Session& s, ViUInt16 protocol) {
  if (Link(s)->intfc) return VI_ERROR_NSUP_OPER;
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  return Call(s, [](GpibLink& l) { return l.g->ibtrg(l.ud); });
}

// REN through the board (ibsre), go to local of the device (ibloc); a device
// is addressed with REN by its next transfer. linux-gpib has no call for LLO
// alone: those modes assert REN.
ViStatus GpibRemoteLocal(Session& s, ViUInt16 mode) {
  if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
  GpibLink& l = *Link(s);
  std::shared_ptr<const libconfig::Config> config = libconfig::Current();
  const libconfig::GpibBoard* cfg = config->Board(s.rsrc.board);
  int board = cfg ? cfg->minor : 0;
  ViStatus st = VI_SUCCESS;
  switch (mode) {
    case VI_GPIB_REN_DEASSERT:
      st = Call(s, [&](GpibLink& g) { return g.g->ibsre(board, 0); });
      break;
    case VI_GPIB_REN_DEASSERT_GTL:
      if (!l.intfc) st = Call(s, [](GpibLink& g) { return g.g->ibloc(g.ud); });
      if (st >= VI_SUCCESS) st = Call(s, [&](GpibLink& g) { return g.g->ibsre(board, 0); });
      break;
    case VI_GPIB_REN_ADDRESS_GTL:
      if (!l.intfc) st = Call(s, [](GpibLink& g) { return g.g->ibloc(g.ud); });
      break;
    default:
      st = Call(s, [&](GpibLink& g) { return g.g->ibsre(board, 1); });
      break;
  }
  if (st < VI_SUCCESS) return st;
  if (mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL)
    SetAttrNum(s, VI_ATTR_GPIB_REN_STATE, VI_STATE_UNASSERTED);
  else if (mode != VI_GPIB_REN_ADDRESS_GTL)
    SetAttrNum(s, VI_ATTR_GPIB_REN_STATE, VI_STATE_ASSERTED);
  return VI_SUCCESS;
}

ViStatus GpibSendIfc(Session& s) {
  return Call(s, [](GpibLink& l) { return l.g->ibsic(l.ud); });
}

bool PollSrq(GpibLink& l) {
  std::lock_guard<std::mutex> lock(l.udMutex);
  int sta = l.g->ibwait(l.ud, 0);
  if ((sta & GPIB_ERR) || !(sta & GPIB_RQS)) return false;
  char stb = 0;
  if (l.g->ibrsp(l.ud, &stb) & GPIB_ERR) return false;
  if (!(static_cast<uint8_t>(stb) & 0x40)) return false;
  std::lock_guard<std::mutex> srq(l.srqMutex);
  l.haveSrqStb = true;
  l.srqStb = static_cast<uint8_t>(stb);
  return true;
}

void GpibOnOpen(Session& s) {
  GpibLink& l = *Link(s);
  if (l.intfc) return;
  l.poller = std::thread([&l] {
    std::unique_lock<std::mutex> lock(l.pollMutex);
    while (!l.pollWake.wait_for(lock, 50ms, [&] { return l.stopPoll; })) {
      std::shared_ptr<Session> self = l.self.lock();
      if (!self || !EventEnabled(*self, VI_EVENT_SERVICE_REQ)) continue;
      lock.unlock();
      if (PollSrq(l)) {
        EventData d;
        d.type = VI_EVENT_SERVICE_REQ;
        try {
          RaiseEvent(self, d);
        } catch (...) {
          // out of memory: the occurrence is lost
        }
      }
      self.reset();
      lock.lock();
    }
  });
}

void GpibOnClose(Session& s) {
  GpibLink* l = Link(s);
  if (!l || !l->poller.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(l->pollMutex);
    l->stopPoll = true;
  }
  l->pollWake.notify_all();
  l->poller.join();
}

}  // namespace

bool ServesLinuxGpib(const devfile::RsrcName& rsrc) {
  std::shared_ptr<const libconfig::Config> config = libconfig::Current();
  const libconfig::GpibBoard* b = config->Board(rsrc.board);
  return b && b->kind == libconfig::BoardKind::LinuxGpib;
}

const Transport kLinuxGpibTransport = {
    .name = "linux-gpib",
    .open = GpibOpen,
    .onOpen = GpibOnOpen,
    .onClose = GpibOnClose,
    .close = GpibClose,
    .write = GpibWrite,
    .read = GpibRead,
    .readStb = GpibReadStb,
    .clear = GpibClear,
    .trigger = GpibTrigger,
    .remoteLocal = GpibRemoteLocal,
    .flushIo = nullptr,
    .lock = nullptr,
    .unlock = nullptr,
    .controlIn = nullptr,
    .controlOut = nullptr,
    .initAttributes = nullptr,
    .applyAttribute = nullptr,
    .liveAttribute = nullptr,
    .wake = nullptr,
    .abortTransfer = nullptr,
    .list = nullptr,
    .sendIfc = GpibSendIfc,
};

}  // namespace simvisa
