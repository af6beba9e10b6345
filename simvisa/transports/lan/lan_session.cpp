// SPDX-License-Identifier: MIT
// TCPIP INSTR sessions to real LAN instruments (lan.h): the vxi11 and hislip
// transports. Both open their protocol's LanInstr and then share every entry
// point: the instrument's service requests become VI_EVENT_SERVICE_REQ, and
// the device's own lock follows the session's VISA lock.
#include "api/regio_events.h"
#include "transports/lan/lan.h"
#include "transports/transport.h"

namespace simvisa {

bool ServesHislip(const devfile::RsrcName& rsrc) {
  return rsrc.parts.size() > 1 && devfile::IsHislipDeviceName(rsrc.parts[1]);
}

namespace {

struct LanLink : TransportState {
  std::unique_ptr<LanInstr> instr;
};

LanInstr* Instr(const Session& s) {
  LanLink* link = LinkOf<LanLink>(s);
  return link ? link->instr.get() : nullptr;
}

LanIo LanSettings(const IoSettings& io, const std::atomic<bool>* abort, bool allowEnd = true) {
  LanIo l;
  l.timeoutMs = io.timeout;
  l.termCharEn = io.termCharEn;
  l.termChar = io.termChar;
  l.suppressEnd = io.suppressEnd;
  l.sendEnd = allowEnd && io.sendEnd;
  l.abort = abort;
  return l;
}

using OpenFn = ViStatus (*)(const std::string& host, const std::string& device, uint32_t timeoutMs,
                            std::function<void()> onSrq, std::unique_ptr<LanInstr>* out);

// Opens `s->rsrc` (parts {host, lan device name}) with `open`.
template <class Open>
ViStatus OpenWith(Open open, const std::shared_ptr<Session>& s, uint32_t timeoutMs) {
  if (s->rsrc.parts.size() != 2) return VI_ERROR_RSRC_NFOUND;
  const std::string host = devfile::HostAddress(s->rsrc.parts[0]);
  const std::string& device = s->rsrc.parts[1];
  std::weak_ptr<Session> weak = s;
  auto onSrq = [weak] {
    std::shared_ptr<Session> self = weak.lock();
    if (!self) return;
    EventData d;
    d.type = VI_EVENT_SERVICE_REQ;
    try {
      RaiseEvent(self, d);
    } catch (...) {
      // out of memory: the occurrence is lost
    }
  };
  auto link = std::make_unique<LanLink>();
  LanLink* l = link.get();
  s->link = std::move(link);
  return open(host, device, timeoutMs, onSrq, &l->instr);
}

ViStatus Vxi11Open(const std::shared_ptr<Session>& s, uint32_t timeoutMs, std::string*) {
  return OpenWith(OpenVxi11, s, timeoutMs);
}

ViStatus HislipOpen(const std::shared_ptr<Session>& s, uint32_t timeoutMs, std::string* why) {
  auto open = [why](const std::string& host, const std::string& device, uint32_t ms, std::function<void()> onSrq,
                    std::unique_ptr<LanInstr>* out) { return OpenHislip(host, device, ms, std::move(onSrq), out, why); };
  return OpenWith(open, s, timeoutMs);
}

void LanClose(Session& s) {
  if (LanInstr* lan = Instr(s)) lan->Close();
}

ViStatus LanWrite(Session& s, const IoSettings& io, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                  const std::atomic<bool>* abort, bool allowEnd) {
  return Instr(s)->Write(buf, cnt, LanSettings(io, abort, allowEnd), retCnt);
}

ViStatus LanRead(Session& s, const IoSettings& io, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                 const std::atomic<bool>* abort) {
  return Instr(s)->Read(buf, cnt, LanSettings(io, abort), retCnt);
}

ViStatus LanReadStb(Session& s, ViPUInt16 status) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Instr(s)->ReadStb(LanSettings(Settings(s), &s.abortIo), status);
}

// Runs after abortTransfer has ended a read or write still waiting on the
// device.
ViStatus LanClear(Session& s) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Instr(s)->Clear(LanSettings(Settings(s), &s.abortIo));
}

ViStatus LanTrigger(Session& s, ViUInt16 protocol) {
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Instr(s)->Trigger(LanSettings(Settings(s), &s.abortIo));
}

ViStatus LanRemoteLocal(Session& s, ViUInt16 mode) {
  if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Instr(s)->RemoteLocal(mode, LanSettings(Settings(s), &s.abortIo));
}

ViStatus LanLock(Session& s, ViAccessMode type, const std::string& key, uint32_t timeoutMs) {
  return Instr(s)->Lock(type, key, timeoutMs);
}

ViStatus LanUnlock(Session& s, ViAccessMode type) { return Instr(s)->Unlock(type); }

void LanInitAttributes(Session& s) {
  LanInstr* lan = Instr(s);
  if (!lan) return;
  s.attrs[VI_ATTR_TCPIP_ADDR].text = lan->peerAddress;
  s.attrs[VI_ATTR_TCPIP_HISLIP_VERSION].num = lan->hislipVersion;
  s.attrs[VI_ATTR_TCPIP_HISLIP_OVERLAP_EN].num = lan->hislipOverlap;
  s.attrs[VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN].num = lan->encrypted;
  s.attrs[VI_ATTR_TCPIP_TLS_CIPHER_SUITE].text = lan->tlsCipherSuite;
  s.attrs[VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME].text = lan->certSubject;
  s.attrs[VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME].text = lan->certIssuer;
  s.attrs[VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE].text = lan->certExpiration;
  s.attrs[VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL].num = lan->certPerpetual;
  s.attrs[VI_ATTR_TCPIP_SASL_MECHANISM].text = lan->saslMechanism;
}

ViStatus LanApplyAttribute(Session& s, ViAttr storeId, uint64_t value) {
  LanInstr* lan = Instr(s);
  if (!lan || (storeId != VI_ATTR_TCPIP_HISLIP_OVERLAP_EN && storeId != VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB))
    return VI_SUCCESS;
  std::lock_guard<std::mutex> io(s.ioMutex);
  return lan->SetOption(storeId, value);
}

void LanWake(Session& s) {
  if (LanInstr* lan = Instr(s)) lan->Wake();
}

void LanAbortTransfer(Session& s) {
  if (LanInstr* lan = Instr(s)) lan->AbortTransfer();
}

// A connection that cannot carry service requests refuses their event,
// rather than never delivering one.
ViStatus LanAcceptEvent(Session& s, ViEventType type) {
  LanInstr* lan = Instr(s);
  return type == VI_EVENT_SERVICE_REQ && lan && !lan->ServiceRequests() ? VI_ERROR_INV_EVENT : VI_SUCCESS;
}

constexpr Transport LanTransport(const char* name, ViStatus (*open)(const std::shared_ptr<Session>&, uint32_t,
                                                                    std::string*)) {
  return {
      .name = name,
      .open = open,
      .onOpen = nullptr,
      .onClose = nullptr,
      .close = LanClose,
      .write = LanWrite,
      .read = LanRead,
      .readStb = LanReadStb,
      .clear = LanClear,
      .trigger = LanTrigger,
      .remoteLocal = LanRemoteLocal,
      .flushIo = nullptr,
      .lock = LanLock,
      .unlock = LanUnlock,
      .controlIn = nullptr,
      .controlOut = nullptr,
      .initAttributes = LanInitAttributes,
      .applyAttribute = LanApplyAttribute,
      .liveAttribute = nullptr,
      .wake = LanWake,
      .abortTransfer = LanAbortTransfer,
      .list = nullptr,
      .sendIfc = nullptr,
      .acceptEvent = LanAcceptEvent,
      .eventsChanged = nullptr,
  };
}

}  // namespace

const Transport kVxi11Transport = LanTransport("vxi11", Vxi11Open);
const Transport kHislipTransport = LanTransport("hislip", HislipOpen);

}  // namespace simvisa
