// SPDX-License-Identifier: MIT
// GPIB<board>::primary[::secondary]::INSTR and GPIB<board>::INTFC sessions
// on a Prologix-style adapter (a board of visa.yaml with prologix:): the
// prologix entries of the transport table over PrologixBoard
// (prologix.h), and the service-request poller of a session.
//
// Service requests: while the session has VI_EVENT_SERVICE_REQ enabled, a
// thread of the session asks the adapter ++srq every kSrqPollMs; when the
// line is asserted it serial-polls the session's instrument, and a status
// byte with the request bit (0x40) raises the event. That status byte is
// what the next viReadSTB returns (the poll has already cleared the bit in
// the instrument).
#include <condition_variable>
#include <thread>

#include "api/regio_events.h"
#include "transports/prologix/prologix.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

using namespace std::chrono_literals;

constexpr auto kSrqPollMs = 50ms;

struct PrologixLink : TransportState {
  std::shared_ptr<PrologixBoard> board;
  GpibAddress addr;
  bool intfc = false;
  std::weak_ptr<Session> self;

  std::mutex srqMutex;  // after the board's mutex
  bool haveSrqStb = false;
  uint8_t srqStb = 0;

  std::mutex pollMutex;
  std::condition_variable pollWake;
  bool stopPoll = false;
  std::thread poller;
};

PrologixLink* Link(const Session& s) { return LinkOf<PrologixLink>(s); }

const libconfig::GpibBoard* BoardOf(const devfile::RsrcName& rsrc, libconfig::BoardKind kind) {
  std::shared_ptr<const libconfig::Config> config = libconfig::Current();
  const libconfig::GpibBoard* b = config->Board(rsrc.board);
  return b && b->kind == kind ? b : nullptr;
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

ViStatus PrologixOpen(const std::shared_ptr<Session>& s, uint32_t, std::string* why) {
  // The configuration this session's board is read from stays the one the
  // board was opened with.
  std::shared_ptr<const libconfig::Config> config = libconfig::Current();
  const libconfig::GpibBoard* cfg = config->Board(s->rsrc.board);
  if (!cfg || cfg->kind != libconfig::BoardKind::Prologix) return VI_ERROR_RSRC_NFOUND;
  auto link = std::make_unique<PrologixLink>();
  link->self = s;
  link->intfc = s->rsrc.rsrcClass == "INTFC";
  if (!link->intfc) {
    if (s->rsrc.parts.empty() || !ParseAddressPart(s->rsrc.parts[0], &link->addr.primary)) return VI_ERROR_RSRC_NFOUND;
    if (s->rsrc.parts.size() > 1 && !ParseAddressPart(s->rsrc.parts[1], &link->addr.secondary))
      return VI_ERROR_RSRC_NFOUND;
  }
  ViStatus st = PrologixBoard::Get(*cfg, &link->board, why);
  if (st < VI_SUCCESS) return st;
  s->link = std::move(link);
  return VI_SUCCESS;
}

// Ends a blocked transfer's wait at once when the adapter is gone.
ViStatus Lost(PrologixLink& l) { return l.board->Lost() ? VI_ERROR_CONN_LOST : VI_SUCCESS; }

ViStatus PrologixWrite(Session& s, const IoSettings& io, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                       const std::atomic<bool>* abort, bool allowEnd) {
  PrologixLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  auto deadline = DeadlineFromTimeout(io.timeout);
  std::lock_guard<std::mutex> lock(l.board->mutex);
  ViStatus st = l.board->Address(l.addr, deadline);
  if (st < VI_SUCCESS) return st;
  return l.board->WriteData(buf, cnt, allowEnd && io.sendEnd, deadline, abort, retCnt);
}

ViStatus PrologixRead(Session& s, const IoSettings& io, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                      const std::atomic<bool>* abort) {
  PrologixLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  auto deadline = DeadlineFromTimeout(io.timeout);
  std::lock_guard<std::mutex> lock(l.board->mutex);
  ViStatus st = l.board->Address(l.addr, deadline);
  if (st < VI_SUCCESS) return st;
  return l.board->ReadData(buf, cnt, io.termCharEn ? io.termChar : -1, io.suppressEnd, io.timeout, deadline, abort,
                           retCnt);
}

ViStatus PrologixReadStb(Session& s, ViPUInt16 status) {
  PrologixLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> io(s.ioMutex);
  std::lock_guard<std::mutex> lock(l.board->mutex);
  {
    std::lock_guard<std::mutex> srq(l.srqMutex);
    if (l.haveSrqStb) {
      l.haveSrqStb = false;
      *status = l.srqStb;
      return VI_SUCCESS;
    }
  }
  uint8_t stb = 0;
  ViStatus st = l.board->SerialPoll(l.addr, DeadlineFromTimeout(Settings(s).timeout), &stb);
  if (st < VI_SUCCESS) return st;
  *status = stb;
  return VI_SUCCESS;
}

// Sends one command to the session's instrument (or, on INTFC, the board).
ViStatus AddressedCommand(Session& s, const char* command) {
  PrologixLink& l = *Link(s);
  auto deadline = DeadlineFromTimeout(Settings(s).timeout);
  std::lock_guard<std::mutex> io(s.ioMutex);
  std::lock_guard<std::mutex> lock(l.board->mutex);
  if (!l.intfc) {
    ViStatus st = l.board->Address(l.addr, deadline);
    if (st < VI_SUCCESS) return st;
  }
  ViStatus st = l.board->Command(command, deadline);
  return st < VI_SUCCESS ? st : Lost(l);
}

ViStatus PrologixClear(Session& s) {
  PrologixLink& l = *Link(s);
  if (l.intfc) return VI_ERROR_NSUP_OPER;
  ViStatus st = AddressedCommand(s, "clr");
  std::lock_guard<std::mutex> lock(l.board->mutex);
  l.board->DropAnswer();
  std::lock_guard<std::mutex> srq(l.srqMutex);
  l.haveSrqStb = false;
  return st;
}

ViStatus PrologixTrigger(Session& s, ViUInt16 protocol) {
  if (Link(s)->intfc) return VI_ERROR_NSUP_OPER;
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  return AddressedCommand(s, "trg");
}

// REN itself stays asserted by the adapter as controller: going to local is
// ++loc (go to local of the addressed instrument), lockout ++llo.
ViStatus PrologixRemoteLocal(Session& s, ViUInt16 mode) {
  if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
  ViStatus st = VI_SUCCESS;
  switch (mode) {
    case VI_GPIB_REN_DEASSERT:
    case VI_GPIB_REN_DEASSERT_GTL:
    case VI_GPIB_REN_ADDRESS_GTL:
      st = AddressedCommand(s, "loc");
      break;
    case VI_GPIB_REN_ASSERT_LLO:
    case VI_GPIB_REN_ASSERT_ADDRESS_LLO:
      st = AddressedCommand(s, "llo");
      break;
    default:
      break;
  }
  if (st < VI_SUCCESS) return st;
  if (mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL)
    SetAttrNum(s, VI_ATTR_GPIB_REN_STATE, VI_STATE_UNASSERTED);
  else if (mode != VI_GPIB_REN_ADDRESS_GTL)
    SetAttrNum(s, VI_ATTR_GPIB_REN_STATE, VI_STATE_ASSERTED);
  return VI_SUCCESS;
}

ViStatus PrologixSendIfc(Session& s) { return AddressedCommand(s, "ifc"); }

// One round of the service-request poller; true when the session's
// instrument asked for service.
bool PollSrq(PrologixLink& l) {
  std::lock_guard<std::mutex> lock(l.board->mutex);
  if (l.board->AnswerInProgress() || l.board->Lost()) return false;
  std::string line;
  if (l.board->Query("srq", PrologixClock::now() + 1s, &line) < VI_SUCCESS || line != "1") return false;
  uint8_t stb = 0;
  if (l.board->SerialPoll(l.addr, PrologixClock::now() + 1s, &stb) < VI_SUCCESS || !(stb & 0x40)) return false;
  std::lock_guard<std::mutex> srq(l.srqMutex);
  l.haveSrqStb = true;
  l.srqStb = stb;
  return true;
}

void PrologixOnOpen(Session& s) {
  PrologixLink& l = *Link(s);
  if (l.intfc) return;
  l.poller = std::thread([&l] {
    std::unique_lock<std::mutex> lock(l.pollMutex);
    while (!l.pollWake.wait_for(lock, kSrqPollMs, [&] { return l.stopPoll; })) {
      std::shared_ptr<Session> self = l.self.lock();
      if (!self || !EventEnabled(*self, VI_EVENT_SERVICE_REQ)) continue;
      lock.unlock();
      bool asked = PollSrq(l);
      if (asked) {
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

void PrologixOnClose(Session& s) {
  PrologixLink* l = Link(s);
  if (!l || !l->poller.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(l->pollMutex);
    l->stopPoll = true;
  }
  l->pollWake.notify_all();
  l->poller.join();
}

void PrologixWake(Session& s) {
  if (PrologixLink* l = Link(s)) l->board->Wake();
}

}  // namespace

bool ServesPrologix(const devfile::RsrcName& rsrc) { return BoardOf(rsrc, libconfig::BoardKind::Prologix) != nullptr; }

const Transport kPrologixTransport = {
    .name = "prologix",
    .open = PrologixOpen,
    .onOpen = PrologixOnOpen,
    .onClose = PrologixOnClose,
    .close = nullptr,
    .write = PrologixWrite,
    .read = PrologixRead,
    .readStb = PrologixReadStb,
    .clear = PrologixClear,
    .trigger = PrologixTrigger,
    .remoteLocal = PrologixRemoteLocal,
    .flushIo = nullptr,
    .lock = nullptr,
    .unlock = nullptr,
    .controlIn = nullptr,
    .controlOut = nullptr,
    .initAttributes = nullptr,
    .applyAttribute = nullptr,
    .liveAttribute = nullptr,
    .wake = PrologixWake,
    .abortTransfer = nullptr,
    .list = nullptr,
    .sendIfc = PrologixSendIfc,
};

}  // namespace simvisa
