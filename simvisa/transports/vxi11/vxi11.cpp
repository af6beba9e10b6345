// SPDX-License-Identifier: MIT
// VXI-11 instruments (TCPIP INSTR with a lan device name such as inst0):
// ONC RPC to the device's core channel found through its portmapper, the
// abort channel for ending a transfer in progress, and an interrupt channel
// (an RPC server of our own the device calls) for service requests.
//
// The portmapper is asked on port 111 of the host; MORVEN_VXI11_PORTMAPPER_PORT
// names another port (the tests' servers listen on ports of their own).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "transports/lan/lan.h"
#include "transports/vxi11/oncrpc.h"

namespace simvisa {

namespace {

enum : uint32_t {
  kPmapProg = 100000,
  kPmapVers = 2,
  kPmapGetPort = 3,
  kIpprotoTcp = 6,

  kCoreProg = 0x0607AF,
  kAsyncProg = 0x0607B0,
  kIntrProg = 0x0607B1,
  kVers = 1,

  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceTrigger = 14,
  kDeviceClear = 15,
  kDeviceRemote = 16,
  kDeviceLocal = 17,
  kDeviceLock = 18,
  kDeviceUnlock = 19,
  kDeviceEnableSrq = 20,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
  kDeviceAbort = 1,
  kDeviceIntrSrq = 30,

  kFlagWaitLock = 1,
  kFlagEnd = 8,
  kFlagTermChrSet = 128,

  kReasonReqCnt = 1,
  kReasonChr = 2,
  kReasonEnd = 4,
};

// Time beyond the device's own I/O time-out that a reply may take to come.
constexpr uint32_t kReplyGraceMs = 300;
// How long an aborted call waits for the device's answer to the abort.
constexpr uint32_t kAbortGraceMs = 1000;
// What closing the link may take.
constexpr uint32_t kCloseMs = 1000;

// Device_ErrorCode -> VISA status.
ViStatus MapError(uint32_t err) {
  switch (err) {
    case 0: return VI_SUCCESS;
    case 4: return VI_ERROR_CONN_LOST;       // invalid link identifier
    case 5: return VI_ERROR_INV_PARAMETER;   // parameter error
    case 8: return VI_ERROR_NSUP_OPER;       // operation not supported
    case 9: return VI_ERROR_ALLOC;           // out of resources
    case 11: return VI_ERROR_RSRC_LOCKED;    // device locked by another link
    case 12: return VI_ERROR_SESN_NLOCKED;   // no lock held by this link
    case 15: return VI_ERROR_TMO;            // I/O timeout
    case 23: return VI_ERROR_ABORT;          // abort
    default: return VI_ERROR_IO;             // syntax, not accessible, I/O error, ...
  }
}

uint16_t PortmapperPort() {
  const char* env = std::getenv("MORVEN_VXI11_PORTMAPPER_PORT");
  if (env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end && *end == 0 && v > 0 && v <= 65535) return static_cast<uint16_t>(v);
  }
  return 111;
}

Clock::time_point ReplyDeadline(Clock::time_point ioDeadline) {
  if (ioDeadline == Clock::time_point::max()) return ioDeadline;
  return ioDeadline + std::chrono::milliseconds(kReplyGraceMs);
}

class Vxi11Instr final : public LanInstr {
 public:
  Vxi11Instr() : core_(kCoreProg, kVers), abort_(kAsyncProg, kVers) {}
  ~Vxi11Instr() override { Close(); }

  ViStatus Open(const std::string& host, const std::string& device, uint32_t timeoutMs);

  ViStatus Write(const uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) override;
  ViStatus Read(uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) override;
  ViStatus ReadStb(const LanIo& io, uint16_t* stb) override;
  ViStatus Clear(const LanIo& io) override { return Generic(kDeviceClear, io); }
  ViStatus Trigger(const LanIo& io) override { return Generic(kDeviceTrigger, io); }
  ViStatus RemoteLocal(uint16_t mode, const LanIo& io) override;
  ViStatus Lock(ViAccessMode type, const std::string& key, uint32_t timeoutMs) override;
  ViStatus Unlock(ViAccessMode type) override;
  void Wake() override { core_.channel().Wake(); }
  void AbortTransfer() override;
  void Close() override;
  bool ServiceRequests() const override { return intrUp_; }

 private:
  ViStatus Generic(uint32_t proc, const LanIo& io, uint32_t* extra = nullptr);
  // Sends device_abort on the abort channel (any thread).
  void SendAbort();
  void SetUpInterrupts(Clock::time_point deadline);
  void InterruptLoop();

  rpc::Client core_;
  std::mutex coreMutex_;  // core_ calls: transfers, locks and the close
  uint32_t lid_ = 0;
  uint32_t maxRecvSize_ = 1024;
  std::string host_;
  uint16_t abortPort_ = 0;
  std::atomic<bool> inTransfer_{false};

  std::mutex abortMutex_;
  rpc::Client abort_;

  TcpListener intrListener_;
  std::thread intrThread_;
  std::atomic<bool> intrStop_{false};
  bool intrUp_ = false;
  std::mutex intrChanMutex_;
  TcpChannel* intrChan_ = nullptr;  // the device's connection while the thread serves it

  bool linked_ = false;  // create_link succeeded
  bool closed_ = false;
};

ViStatus Vxi11Instr::Open(const std::string& host, const std::string& device, uint32_t timeoutMs) {
  host_ = host;
  auto deadline = LanDeadline(timeoutMs);
  uint16_t corePort = 0;
  {
    rpc::Client pmap(kPmapProg, kPmapVers);
    ViStatus st = pmap.Connect(host, PortmapperPort(), deadline);
    if (st < VI_SUCCESS) return st;
    rpc::XdrWriter a;
    a.U32(kCoreProg);
    a.U32(kVers);
    a.U32(kIpprotoTcp);
    a.U32(0);
    std::vector<uint8_t> reply;
    rpc::XdrReader r;
    st = pmap.Call(kPmapGetPort, a, deadline, nullptr, &reply, &r);
    if (st < VI_SUCCESS) return st == VI_ERROR_TMO ? st : VI_ERROR_RSRC_NFOUND;
    uint32_t port = r.U32();
    if (!r.ok() || port == 0 || port > 65535) return VI_ERROR_RSRC_NFOUND;
    corePort = static_cast<uint16_t>(port);
  }
  ViStatus st = core_.Connect(host, corePort, deadline);
  if (st < VI_SUCCESS) return st;
  peerAddress = core_.channel().peerAddress;

  rpc::XdrWriter a;
  a.I32(static_cast<int32_t>(::getpid() & 0x7FFFFFFF));
  a.Bool(false);
  a.U32(0);
  a.String(device);
  std::vector<uint8_t> reply;
  rpc::XdrReader r;
  st = core_.Call(kCreateLink, a, deadline, nullptr, &reply, &r);
  if (st < VI_SUCCESS) return st == VI_ERROR_TMO ? st : VI_ERROR_RSRC_NFOUND;
  uint32_t err = r.U32();
  uint32_t lid = r.U32();
  uint32_t abortPort = r.U32();
  uint32_t maxRecv = r.U32();
  if (!r.ok()) return VI_ERROR_RSRC_NFOUND;
  if (err != 0) return err == 11 ? VI_ERROR_RSRC_LOCKED : (err == 9 ? VI_ERROR_ALLOC : VI_ERROR_RSRC_NFOUND);
  lid_ = lid;
  linked_ = true;
  maxRecvSize_ = maxRecv ? maxRecv : 1024;
  abortPort_ = static_cast<uint16_t>(abortPort);
  // The abort channel is set up now, so that an abort does not wait for a
  // connection; an instrument without one still works (aborts end locally).
  if (abortPort_ && abort_.Connect(peerAddress, abortPort_, deadline) < VI_SUCCESS) abortPort_ = 0;
  SetUpInterrupts(deadline);
  return VI_SUCCESS;
}

// The interrupt channel: the device calls back to a port of ours, whose
// address create_intr_chan carries as 32 bits (VXI-11 B.6.3: Device_RemoteFunc
// hostAddr). Over IPv6 there is no way to say it, and the link has none.
void Vxi11Instr::SetUpInterrupts(Clock::time_point deadline) {
  uint32_t ip = core_.channel().LocalIpv4();
  if (!ip || !intrListener_.Listen(core_.channel().LocalAddress())) return;
  rpc::XdrWriter a;
  a.U32(ip);
  a.U32(intrListener_.port());
  a.U32(kIntrProg);
  a.U32(kVers);
  a.U32(0);  // DEVICE_TCP
  std::vector<uint8_t> reply;
  rpc::XdrReader r;
  if (core_.Call(kCreateIntrChan, a, deadline, nullptr, &reply, &r) < VI_SUCCESS || r.U32() != 0 || !r.ok()) return;
  intrUp_ = true;
  intrThread_ = std::thread([this] { InterruptLoop(); });
  rpc::XdrWriter e;
  e.U32(lid_);
  e.Bool(true);
  uint8_t handle[4] = {static_cast<uint8_t>(lid_ >> 24), static_cast<uint8_t>(lid_ >> 16),
                       static_cast<uint8_t>(lid_ >> 8), static_cast<uint8_t>(lid_)};
  e.Opaque(handle, sizeof handle);
  core_.Call(kDeviceEnableSrq, e, deadline, nullptr, &reply, &r);
}

// Serves the device's calls on the interrupt channel: device_intr_srq
// becomes a service request. The device may reconnect after a drop.
void Vxi11Instr::InterruptLoop() {
  while (!intrStop_.load()) {
    int fd = intrListener_.Accept(intrStop_);
    if (fd < 0) return;
    TcpChannel ch;
    if (ch.Adopt(fd) < VI_SUCCESS) continue;
    {
      std::lock_guard<std::mutex> lock(intrChanMutex_);
      intrChan_ = &ch;
    }
    std::vector<uint8_t> body;
    while (!intrStop_.load()) {
      if (rpc::RecvRecord(ch, &body, 4096, Clock::time_point::max(), &intrStop_) < VI_SUCCESS) break;
      uint32_t xid, prog, vers, proc;
      rpc::XdrReader args;
      if (!rpc::ParseCall(body.data(), body.size(), &xid, &prog, &vers, &proc, &args)) break;
      // An accepted, empty reply: the call is one-way for most devices, but
      // one that waits for an answer gets it.
      rpc::XdrWriter w;
      w.U32(xid);
      w.U32(rpc::kReply);
      w.U32(rpc::kMsgAccepted);
      w.U32(0);
      w.U32(0);
      bool known = prog == kIntrProg && vers == kVers && proc == kDeviceIntrSrq;
      w.U32(known ? rpc::kSuccess : rpc::kProcUnavail);
      if (known && onServiceRequest) onServiceRequest();
      if (rpc::SendRecord(ch, w.bytes(), Clock::now() + std::chrono::seconds(1), &intrStop_) < VI_SUCCESS) break;
    }
    std::lock_guard<std::mutex> lock(intrChanMutex_);
    intrChan_ = nullptr;
  }
}

ViStatus Vxi11Instr::Write(const uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) {
  *ret = 0;
  std::lock_guard<std::mutex> lock(coreMutex_);
  auto deadline = LanDeadline(io.timeoutMs);
  uint32_t total = 0;
  std::vector<uint8_t> reply;
  do {
    uint32_t n = std::min(cnt - total, maxRecvSize_);
    bool last = total + n == cnt;
    rpc::XdrWriter a;
    a.bytes().reserve(24 + n);
    a.U32(lid_);
    a.U32(LanMsLeft(deadline));
    a.U32(0);
    a.U32(last && io.sendEnd ? uint32_t{kFlagEnd} : 0u);
    a.Opaque(buf + total, n);
    rpc::XdrReader r;
    inTransfer_ = true;
    ViStatus st = core_.Call(kDeviceWrite, a, ReplyDeadline(deadline), io.abort, &reply, &r,
                             [this] { SendAbort(); }, kAbortGraceMs);
    inTransfer_ = false;
    if (st < VI_SUCCESS) {
      *ret = total;
      return st;
    }
    uint32_t err = r.U32();
    uint32_t size = r.U32();
    if (!r.ok() || size > n) {
      *ret = total;
      return VI_ERROR_IO;
    }
    total += size;
    *ret = total;
    if (err != 0) return MapError(err);
    if (size == 0 && n != 0) return VI_ERROR_IO;
  } while (total < cnt);
  return VI_SUCCESS;
}

ViStatus Vxi11Instr::Read(uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) {
  *ret = 0;
  std::lock_guard<std::mutex> lock(coreMutex_);
  auto deadline = LanDeadline(io.timeoutMs);
  uint32_t total = 0;
  std::vector<uint8_t> reply;
  while (total < cnt) {
    rpc::XdrWriter a;
    a.U32(lid_);
    a.U32(cnt - total);
    a.U32(LanMsLeft(deadline));
    a.U32(0);
    a.U32(io.termCharEn ? uint32_t{kFlagTermChrSet} : 0u);
    a.U32(io.termChar);
    rpc::XdrReader r;
    inTransfer_ = true;
    ViStatus st = core_.Call(kDeviceRead, a, ReplyDeadline(deadline), io.abort, &reply, &r,
                             [this] { SendAbort(); }, kAbortGraceMs);
    inTransfer_ = false;
    if (st < VI_SUCCESS) {
      *ret = total;
      return st;
    }
    uint32_t err = r.U32();
    uint32_t reason = r.U32();
    const uint8_t* data;
    size_t n;
    if (!r.Opaque(&data, &n, cnt - total)) {
      *ret = total;
      return VI_ERROR_IO;
    }
    if (n) std::memcpy(buf + total, data, n);
    total += static_cast<uint32_t>(n);
    *ret = total;
    if (err != 0) return MapError(err);
    if ((reason & kReasonEnd) && !io.suppressEnd) return VI_SUCCESS;
    if ((reason & kReasonChr) && io.termCharEn) return VI_SUCCESS_TERM_CHAR;
    if (io.abort && io.abort->load()) return VI_ERROR_ABORT;
    if (n == 0 && !(reason & (kReasonReqCnt | kReasonChr | kReasonEnd))) {
      // Nothing came and nothing ended the read: the device is not
      // following the protocol; asking again would spin.
      return VI_ERROR_IO;
    }
  }
  return VI_SUCCESS_MAX_CNT;
}

ViStatus Vxi11Instr::Generic(uint32_t proc, const LanIo& io, uint32_t* extra) {
  std::lock_guard<std::mutex> lock(coreMutex_);
  auto deadline = LanDeadline(io.timeoutMs);
  rpc::XdrWriter a;
  a.U32(lid_);
  a.U32(0);
  a.U32(0);
  a.U32(LanMsLeft(deadline));
  std::vector<uint8_t> reply;
  rpc::XdrReader r;
  ViStatus st = core_.Call(proc, a, ReplyDeadline(deadline), io.abort, &reply, &r);
  if (st < VI_SUCCESS) return st;
  uint32_t err = r.U32();
  uint32_t value = extra ? r.U32() : 0;
  if (!r.ok()) return VI_ERROR_IO;
  if (err != 0) return MapError(err);
  if (extra) *extra = value;
  return VI_SUCCESS;
}

ViStatus Vxi11Instr::ReadStb(const LanIo& io, uint16_t* stb) {
  uint32_t v = 0;
  ViStatus st = Generic(kDeviceReadStb, io, &v);
  if (st >= VI_SUCCESS) *stb = static_cast<uint16_t>(v & 0xFF);
  return st;
}

ViStatus Vxi11Instr::RemoteLocal(uint16_t mode, const LanIo& io) {
  switch (mode) {
    case VI_GPIB_REN_DEASSERT_GTL:
    case VI_GPIB_REN_ADDRESS_GTL:
      return Generic(kDeviceLocal, io);
    case VI_GPIB_REN_ASSERT_ADDRESS:
    case VI_GPIB_REN_ASSERT_ADDRESS_LLO:
    case VI_GPIB_REN_ASSERT_LLO:
      return Generic(kDeviceRemote, io);
    default:
      // Asserting or releasing REN alone addresses nobody on the network.
      return VI_SUCCESS;
  }
}

ViStatus Vxi11Instr::Lock(ViAccessMode type, const std::string&, uint32_t timeoutMs) {
  // VXI-11 knows one lock per device, held by a link: a shared VISA lock
  // stays within this process (its sessions have links of their own).
  if (type != VI_EXCLUSIVE_LOCK) return VI_SUCCESS;
  std::lock_guard<std::mutex> lock(coreMutex_);
  auto deadline = LanDeadline(timeoutMs);
  rpc::XdrWriter a;
  a.U32(lid_);
  a.U32(timeoutMs ? uint32_t{kFlagWaitLock} : 0u);
  a.U32(timeoutMs == VI_TMO_INFINITE ? 0xFFFFFFFFu : timeoutMs);
  std::vector<uint8_t> reply;
  rpc::XdrReader r;
  ViStatus st = core_.Call(kDeviceLock, a, ReplyDeadline(deadline), nullptr, &reply, &r);
  if (st < VI_SUCCESS) return st;
  uint32_t err = r.U32();
  if (!r.ok()) return VI_ERROR_IO;
  if (err == 11) return timeoutMs ? VI_ERROR_TMO : VI_ERROR_RSRC_LOCKED;
  return MapError(err);
}

ViStatus Vxi11Instr::Unlock(ViAccessMode type) {
  if (type != VI_EXCLUSIVE_LOCK) return VI_SUCCESS;
  std::lock_guard<std::mutex> lock(coreMutex_);
  rpc::XdrWriter a;
  a.U32(lid_);
  std::vector<uint8_t> reply;
  rpc::XdrReader r;
  ViStatus st = core_.Call(kDeviceUnlock, a, LanDeadline(kDefaultTimeoutMs), nullptr, &reply, &r);
  if (st < VI_SUCCESS) return st;
  uint32_t err = r.U32();
  return r.ok() ? MapError(err) : VI_ERROR_IO;
}

void Vxi11Instr::SendAbort() {
  std::lock_guard<std::mutex> lock(abortMutex_);
  if (!abortPort_ || abort_.broken()) return;
  rpc::XdrWriter a;
  a.U32(lid_);
  std::vector<uint8_t> reply;
  rpc::XdrReader r;
  abort_.Call(kDeviceAbort, a, LanDeadline(kAbortGraceMs), nullptr, &reply, &r);
}

void Vxi11Instr::AbortTransfer() {
  if (inTransfer_.load()) SendAbort();
}

void Vxi11Instr::Close() {
  if (closed_) return;
  closed_ = true;
  {
    std::lock_guard<std::mutex> lock(coreMutex_);
    if (linked_ && core_.channel().Open() && !core_.broken()) {
      std::vector<uint8_t> reply;
      rpc::XdrReader r;
      rpc::XdrWriter none;
      auto deadline = LanDeadline(kCloseMs);
      if (intrUp_) core_.Call(kDestroyIntrChan, none, deadline, nullptr, &reply, &r);
      rpc::XdrWriter a;
      a.U32(lid_);
      core_.Call(kDestroyLink, a, deadline, nullptr, &reply, &r);
    }
    core_.channel().Shutdown();
  }
  abort_.channel().Shutdown();
  if (intrThread_.joinable()) {
    intrStop_ = true;
    intrListener_.Wake();
    {
      std::lock_guard<std::mutex> lock(intrChanMutex_);
      if (intrChan_) intrChan_->Wake();
    }
    intrThread_.join();
  }
}

}  // namespace

ViStatus OpenVxi11(const std::string& host, const std::string& device, uint32_t timeoutMs,
                   std::function<void()> onSrq, std::unique_ptr<LanInstr>* out) {
  auto instr = std::make_unique<Vxi11Instr>();
  instr->onServiceRequest = std::move(onSrq);
  ViStatus st = instr->Open(host, device, timeoutMs);
  if (st < VI_SUCCESS) return st;
  *out = std::move(instr);
  return VI_SUCCESS;
}

}  // namespace simvisa
