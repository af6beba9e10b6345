// SPDX-License-Identifier: MIT
// TCPIP::host::port::SOCKET sessions: the socket transport over SocketConn
// (socket.h). A socket has no END and no device clear, status byte or
// trigger of its own: with VI_ATTR_IO_PROT VI_PROT_4882_STRS those go as
// the 488.2 strings "*STB?", "*CLS" and "*TRG".
#include <cstdlib>
#include <cstring>

#include "transports/socket/socket.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

struct SocketLink : TransportState {
  SocketConn conn;
};

SocketConn* Conn(const Session& s) {
  SocketLink* link = LinkOf<SocketLink>(s);
  return link ? &link->conn : nullptr;
}

ViStatus SocketQuery488(Session& s, const char* command, uint8_t* reply, uint32_t max, uint32_t* got) {
  IoSettings io = Settings(s);
  auto deadline = DeadlineFromTimeout(io.timeout);
  uint32_t n = 0;
  ViStatus st = Conn(s)->Write(reinterpret_cast<const uint8_t*>(command), static_cast<uint32_t>(std::strlen(command)),
                               deadline, &s.abortIo, &n);
  if (st < VI_SUCCESS || !reply) return st;
  return Conn(s)->Read(reply, max, '\n', false, deadline, &s.abortIo, got);
}

ViStatus SocketOpen(const std::shared_ptr<Session>& s, uint32_t timeoutMs, std::string*) {
  if (s->rsrc.parts.size() != 2) return VI_ERROR_RSRC_NFOUND;
  auto link = std::make_unique<SocketLink>();
  SocketLink* conn = link.get();
  s->link = std::move(link);
  return conn->conn.Connect(devfile::HostAddress(s->rsrc.parts[0]), s->rsrc.parts[1], timeoutMs);
}

ViStatus SocketWrite(Session& s, const IoSettings& io, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                     const std::atomic<bool>* abort, bool) {
  return Conn(s)->Write(buf, cnt, DeadlineFromTimeout(io.timeout), abort, retCnt);
}

ViStatus SocketRead(Session& s, const IoSettings& io, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                    const std::atomic<bool>* abort) {
  // Without a termination character a read ends with the data that has
  // arrived, unless VI_ATTR_SUPPRESS_END_EN asks for the whole count.
  bool endAtPacket = !io.termCharEn && !io.suppressEnd;
  // A synchronous read ends early only when the session closes (SocketWake
  // shuts the connection then): it may wait in the receive itself. A job's
  // read (viTerminate) waits where a wake-up reaches it.
  std::optional<uint32_t> blockMs;
  if (abort == &s.abortIo) blockMs = io.timeout;
  return Conn(s)->Read(buf, cnt, io.termCharEn ? io.termChar : -1, endAtPacket, DeadlineFromTimeout(io.timeout),
                       abort, retCnt, blockMs);
}

ViStatus SocketReadStb(Session& s, ViPUInt16 status) {
  if (Settings(s).ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  uint8_t reply[64];
  uint32_t got = 0;
  ViStatus st = SocketQuery488(s, "*STB?\n", reply, sizeof reply - 1, &got);
  if (st < VI_SUCCESS) return st;
  reply[got] = 0;
  *status = static_cast<ViUInt16>(std::strtoul(reinterpret_cast<char*>(reply), nullptr, 10));
  return VI_SUCCESS;
}

// What the device sent and goes on sending (a reply on its way) is dropped
// until the line has been quiet for 100 ms, within the time-out; with 488.2
// strings the device is then sent *CLS.
ViStatus SocketClear(Session& s) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  ViStatus drained =
      Conn(s)->DrainInput(DeadlineFromTimeout(Settings(s).timeout), &s.abortIo, std::chrono::milliseconds(100));
  if (drained < VI_SUCCESS) return drained;
  if (Settings(s).ioProt != VI_PROT_4882_STRS) return VI_SUCCESS;
  return SocketQuery488(s, "*CLS\n", nullptr, 0, nullptr);
}

ViStatus SocketTrigger(Session& s, ViUInt16 protocol) {
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  if (Settings(s).ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return SocketQuery488(s, "*TRG\n", nullptr, 0, nullptr);
}

ViStatus SocketFlushIo(Session& s, ViUInt16 mask) {
  if (!(mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD))) return VI_SUCCESS;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  Conn(s)->DiscardInput();
  return VI_SUCCESS;
}

void SocketInitAttributes(Session& s) {
  if (SocketConn* c = Conn(s)) s.attrs[VI_ATTR_TCPIP_ADDR].text = c->peerAddress;
}

ViStatus SocketApplyAttribute(Session& s, ViAttr storeId, uint64_t value) {
  SocketConn* c = Conn(s);
  if (!c) return VI_SUCCESS;
  if (storeId == VI_ATTR_TCPIP_NODELAY) return c->SetNoDelay(value != 0);
  if (storeId == VI_ATTR_TCPIP_KEEPALIVE) return c->SetKeepAlive(value != 0);
  return VI_SUCCESS;
}

// A wake-up with the session's own abort flag set comes from viClose: the
// connection ends, and with it a read blocked in its receive.
void SocketWake(Session& s) {
  SocketConn* c = Conn(s);
  if (!c) return;
  c->Wake();
  if (s.abortIo.load()) c->Shut();
}

}  // namespace

const Transport kSocketTransport = {
    .name = "socket",
    .open = SocketOpen,
    .onOpen = nullptr,
    .onClose = nullptr,
    .close = nullptr,
    .write = SocketWrite,
    .read = SocketRead,
    .readStb = SocketReadStb,
    .clear = SocketClear,
    .trigger = SocketTrigger,
    .remoteLocal = nullptr,
    .flushIo = SocketFlushIo,
    .lock = nullptr,
    .unlock = nullptr,
    .controlIn = nullptr,
    .controlOut = nullptr,
    .initAttributes = SocketInitAttributes,
    .applyAttribute = SocketApplyAttribute,
    .liveAttribute = nullptr,
    .wake = SocketWake,
    .abortTransfer = nullptr,
    .list = nullptr,
};

}  // namespace simvisa
