// SPDX-License-Identifier: MIT
// HiSLIP instruments (TCPIP INSTR with a lan device name "hislip<n>[,port]"):
// the synchronous channel carries Data/DataEnd messages and triggers, the
// asynchronous one the status byte, locks, remote/local, device clear and
// the device's service requests (read by a thread of the session).
//
// The session starts in the mode the device chose at Initialize; a device
// clear asks for the mode VI_ATTR_TCPIP_HISLIP_OVERLAP_EN names. Each Data,
// DataEnd and Trigger sent has the next message id (from 0xFFFFFF00, in
// steps of 2); in synchronized mode a response whose id is not that of the
// latest DataEnd or Trigger is an old one and is dropped. A read that is aborted
// (viTerminate, viClose) ends the response on the device by a device clear.
#include "transports/hislip/hislip.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "transports/hislip/hislip_secure.h"
#include "transports/lan/lan.h"

namespace simvisa {

namespace hislip {

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
  out[0] = 'H';
  out[1] = 'S';
  out[2] = h.type;
  out[3] = h.control;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(h.param >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(h.length >> (56 - 8 * i));
}

bool DecodeHeader(const uint8_t in[kHeaderSize], Header* h) {
  if (in[0] != 'H' || in[1] != 'S') return false;
  h->type = in[2];
  h->control = in[3];
  h->param = 0;
  for (int i = 0; i < 4; ++i) h->param = (h->param << 8) | in[4 + i];
  h->length = 0;
  for (int i = 0; i < 8; ++i) h->length = (h->length << 8) | in[8 + i];
  return true;
}

}  // namespace hislip

namespace {

using namespace hislip;

constexpr uint16_t kClientVersion = 0x0200;               // 2.0 (a 1.0 server answers 1.0)
constexpr uint16_t kVendorId = ('M' << 8) | 'V';
constexpr size_t kMaxControlPayload = 64 * 1024;          // payload of a message that is not data
constexpr uint32_t kGraceMs = 1000;  // for aborts
constexpr uint32_t kTailMs = 400;    // for the rest of a message that has begun (within time-out + 0.5 s)

struct Message {
  Header h;
  std::vector<uint8_t> payload;
};

// A header that has begun to arrive is read whole, with time beyond the
// deadline for its tail.
Clock::time_point TailDeadline(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return deadline;
  return std::max(deadline, Clock::now() + std::chrono::milliseconds(kTailMs));
}

// *sent is the count of bytes that went out (header included).
ViStatus SendMessage(TcpChannel& ch, uint8_t type, uint8_t control, uint32_t param, const uint8_t* payload,
                     size_t n, Clock::time_point deadline, const std::atomic<bool>* abort, size_t* sent = nullptr) {
  Header h;
  h.type = type;
  h.control = control;
  h.param = param;
  h.length = n;
  // Small messages go out in one piece.
  if (n <= 4096) {
    uint8_t buf[kHeaderSize + 4096];
    EncodeHeader(h, buf);
    if (n) std::memcpy(buf + kHeaderSize, payload, n);
    return ch.SendAll(buf, kHeaderSize + n, deadline, abort, sent);
  }
  uint8_t head[kHeaderSize];
  EncodeHeader(h, head);
  size_t first = 0, second = 0;
  ViStatus st = ch.SendAll(head, kHeaderSize, deadline, abort, &first);
  if (st >= VI_SUCCESS) st = ch.SendAll(payload, n, deadline, abort, &second);
  if (sent) *sent = first + second;
  return st;
}

// Reads one whole message (not data of unbounded size). `abort` ends the
// wait for the rest of it too: on a TLS channel the socket may have been
// readable for records that carry no message (session tickets), so the
// wait for the header can be the long one (the asynchronous channel's
// reader, which viClose stops).
ViStatus RecvMessage(TcpChannel& ch, Message* m, Clock::time_point deadline, const std::atomic<bool>* abort) {
  ViStatus st = ch.WaitReadable(deadline, abort);
  if (st < VI_SUCCESS) return st;
  uint8_t head[kHeaderSize];
  st = ch.RecvExact(head, kHeaderSize, TailDeadline(deadline), abort);
  if (st < VI_SUCCESS) return st == VI_ERROR_TMO ? VI_ERROR_IO : st;
  if (!DecodeHeader(head, &m->h) || m->h.length > kMaxControlPayload) return VI_ERROR_IO;
  m->payload.resize(m->h.length);
  if (m->h.length) {
    st = ch.RecvExact(m->payload.data(), m->payload.size(), TailDeadline(deadline), abort);
    if (st < VI_SUCCESS) return st == VI_ERROR_TMO ? VI_ERROR_IO : st;
  }
  return VI_SUCCESS;
}

uint64_t Be64(const std::vector<uint8_t>& p) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < p.size(); ++i) v = (v << 8) | p[i];
  return v;
}

class HislipInstr final : public LanInstr {
 public:
  ~HislipInstr() override { Close(); }

  ViStatus Open(const std::string& host, const std::string& device, uint32_t timeoutMs, std::string* why);

  ViStatus Write(const uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) override;
  ViStatus Read(uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) override;
  ViStatus ReadStb(const LanIo& io, uint16_t* stb) override;
  ViStatus Clear(const LanIo& io) override;
  ViStatus Trigger(const LanIo& io) override;
  ViStatus RemoteLocal(uint16_t mode, const LanIo& io) override;
  ViStatus Lock(ViAccessMode type, const std::string& key, uint32_t timeoutMs) override;
  ViStatus Unlock(ViAccessMode type) override;
  void Wake() override { sync_.Wake(); }
  void AbortTransfer() override {
    clearing_ = true;
    sync_.Wake();
  }
  void Close() override;
  ViStatus SetOption(ViAttr attr, uint64_t value) override;

 private:
  // AsyncMaximumMessageSize: tells the device the largest message this
  // client takes and learns the device's.
  ViStatus NegotiateSize(uint64_t ours, Clock::time_point deadline, bool started);
  // Sends a request on the asynchronous channel and waits for the response
  // of type `expect` (one request at a time).
  ViStatus AsyncRequest(uint8_t type, uint8_t control, uint32_t param, const std::string& payload, uint8_t expect,
                        Clock::time_point deadline, Message* response);
  void AsyncLoop();
  // The device clear of IVI-6.1: AsyncDeviceClear, DeviceClearComplete with
  // the features this client wants, then every message of the synchronous
  // channel is dropped up to DeviceClearAcknowledge, whose control code is
  // the features in force.
  ViStatus DeviceClear(Clock::time_point deadline);
  ViStatus SendSync(uint8_t type, const uint8_t* payload, size_t n, Clock::time_point deadline,
                    const std::atomic<bool>* abort);
  // The control code of the next Data, DataEnd, Trigger or status query.
  uint8_t TakeRmt() {
    uint8_t c = rmtDelivered_ ? 1 : 0;
    rmtDelivered_ = false;
    return c;
  }
  ViStatus Broken(ViStatus st) {
    broken_ = true;
    return st;
  }
  void ResetReadState() {
    msgLeft_ = 0;
    inMsg_ = false;
    msgEnd_ = false;
    discard_ = false;
    stash_.clear();
    stashPos_ = 0;
  }

  TcpChannel sync_, async_;
  uint16_t sessionId_ = 0;
  uint16_t serverVersion_ = 0;
  bool overlap_ = false;
  uint64_t serverMax_ = 1u << 20;
  uint64_t ourMax_ = uint64_t{kHislipDefaultMaxMessageKb} * 1024;  // the largest message we said we take
  std::atomic<uint32_t> nextId_{kFirstMessageId};
  std::atomic<uint32_t> lastSentId_{kFirstMessageId - 2};
  uint32_t lastEndId_ = kFirstMessageId - 2;  // id of the latest DataEnd or Trigger
  bool rmtDelivered_ = false;
  bool wantOverlap_ = false;  // the mode a device clear asks for
  bool broken_ = false;
  std::atomic<bool> clearing_{false};

  // The message being read.
  uint64_t msgLeft_ = 0;  // payload bytes still on the wire
  bool inMsg_ = false;
  bool msgEnd_ = false;   // it is a DataEnd
  bool discard_ = false;  // it is an old response: dropped
  std::vector<uint8_t> stash_;  // read past a termination character
  size_t stashPos_ = 0;

  std::mutex requestMutex_;  // one asynchronous request at a time
  std::mutex asyncMutex_;    // responses_, asyncLost_
  std::condition_variable asyncChanged_;
  std::deque<Message> responses_;
  bool asyncLost_ = false;
  std::thread asyncThread_;
  std::atomic<bool> asyncStop_{false};
  bool closed_ = false;
  std::unique_ptr<hislip::SecureSession> secure_;  // HiSLIP 2.0: TLS of both channels
};

ViStatus HislipInstr::Open(const std::string& host, const std::string& device, uint32_t timeoutMs,
                           std::string* why) {
  auto deadline = LanDeadline(timeoutMs);
  std::string sub = device;
  uint16_t port = kDefaultPort;
  size_t comma = device.find(',');
  if (comma != std::string::npos) {
    sub = device.substr(0, comma);
    std::string p = device.substr(comma + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return VI_ERROR_RSRC_NFOUND;
    unsigned long v = std::stoul(p);
    if (v == 0 || v > 65535) return VI_ERROR_RSRC_NFOUND;
    port = static_cast<uint16_t>(v);
  }
  ViStatus st = sync_.Connect(host, port, deadline);
  if (st < VI_SUCCESS) return st;
  peerAddress = sync_.peerAddress;
  auto fail = [](ViStatus s) { return s == VI_ERROR_TMO ? s : VI_ERROR_RSRC_NFOUND; };

  st = SendMessage(sync_, kInitialize, 0, (uint32_t{kClientVersion} << 16) | kVendorId,
                   reinterpret_cast<const uint8_t*>(sub.data()), sub.size(), deadline, nullptr);
  Message m;
  if (st >= VI_SUCCESS) st = RecvMessage(sync_, &m, deadline, nullptr);
  if (st < VI_SUCCESS) return fail(st);
  if (m.h.type == kFatalError && m.h.control == kFatalSecureFailed) {
    if (why) *why = host + " requires a secure connection this client cannot make";
    return VI_ERROR_NPERMISSION;
  }
  if (m.h.type != kInitializeResponse) return VI_ERROR_RSRC_NFOUND;  // FatalError: no such sub-address, ...
  const uint8_t initControl = m.h.control;
  overlap_ = (m.h.control & 1) != 0;
  serverVersion_ = static_cast<uint16_t>(m.h.param >> 16);
  sessionId_ = static_cast<uint16_t>(m.h.param & 0xFFFF);

  st = async_.Connect(peerAddress, port, deadline);
  if (st < VI_SUCCESS) return fail(st);
  st = SendMessage(async_, kAsyncInitialize, 0, sessionId_, nullptr, 0, deadline, nullptr);
  if (st >= VI_SUCCESS) st = RecvMessage(async_, &m, deadline, nullptr);
  if (st < VI_SUCCESS) return fail(st);
  if (m.h.type != kAsyncInitializeResponse) return VI_ERROR_RSRC_NFOUND;
  const uint8_t asyncControl = m.h.control;

  st = NegotiateSize(uint64_t{kHislipDefaultMaxMessageKb} * 1024, deadline, false);
  if (st < VI_SUCCESS) return fail(st);
  if (serverVersion_ >= 0x0200) {
    st = hislip::StartSecure(host, sync_, async_, initControl, asyncControl, deadline, &secure_, this, why);
    if (st < VI_SUCCESS) return st;
  }
  hislipVersion = (uint32_t{serverVersion_} >> 8 << 20) | ((uint32_t{serverVersion_} & 0xFF) << 12);
  hislipOverlap = overlap_;
  wantOverlap_ = overlap_;
  asyncThread_ = std::thread([this] { AsyncLoop(); });
  return VI_SUCCESS;
}

ViStatus HislipInstr::NegotiateSize(uint64_t ours, Clock::time_point deadline, bool started) {
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(ours >> (56 - 8 * i));
  Message m;
  ViStatus st;
  if (started) {
    // The asynchronous channel's thread takes the response.
    st = AsyncRequest(kAsyncMaximumMessageSize, 0, 0, std::string(reinterpret_cast<char*>(size), sizeof size),
                      kAsyncMaximumMessageSizeResponse, deadline, &m);
  } else {
    st = SendMessage(async_, kAsyncMaximumMessageSize, 0, 0, size, sizeof size, deadline, nullptr);
    if (st >= VI_SUCCESS) st = RecvMessage(async_, &m, deadline, nullptr);
    if (st >= VI_SUCCESS && m.h.type != kAsyncMaximumMessageSizeResponse) st = VI_ERROR_IO;
  }
  if (st < VI_SUCCESS) return st;
  if (m.payload.size() != 8) return VI_ERROR_IO;
  serverMax_ = std::max<uint64_t>(Be64(m.payload), 1);
  ourMax_ = ours;
  return VI_SUCCESS;
}

ViStatus HislipInstr::SetOption(ViAttr attr, uint64_t value) {
  if (broken_) return VI_ERROR_CONN_LOST;
  if (attr == VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB) return NegotiateSize(value * 1024, LanDeadline(kDefaultTimeoutMs), true);
  if (attr == VI_ATTR_TCPIP_HISLIP_OVERLAP_EN) {
    wantOverlap_ = value != 0;
    return DeviceClear(LanDeadline(kDefaultTimeoutMs));
  }
  return VI_SUCCESS;
}

void HislipInstr::AsyncLoop() {
  for (;;) {
    Message m;
    ViStatus st = RecvMessage(async_, &m, Clock::time_point::max(), &asyncStop_);
    if (st < VI_SUCCESS || asyncStop_.load()) break;
    if (m.h.type == kAsyncServiceRequest) {
      if (onServiceRequest) onServiceRequest();
      continue;
    }
    std::lock_guard<std::mutex> lock(asyncMutex_);
    responses_.push_back(std::move(m));
    asyncChanged_.notify_all();
  }
  std::lock_guard<std::mutex> lock(asyncMutex_);
  asyncLost_ = true;
  asyncChanged_.notify_all();
}

ViStatus HislipInstr::AsyncRequest(uint8_t type, uint8_t control, uint32_t param, const std::string& payload,
                                   uint8_t expect, Clock::time_point deadline, Message* response) {
  std::lock_guard<std::mutex> request(requestMutex_);
  {
    std::lock_guard<std::mutex> lock(asyncMutex_);
    if (asyncLost_) return VI_ERROR_CONN_LOST;
    responses_.clear();  // late answers of requests given up on
  }
  ViStatus st = SendMessage(async_, type, control, param, reinterpret_cast<const uint8_t*>(payload.data()),
                            payload.size(), deadline, nullptr);
  if (st < VI_SUCCESS) return st;
  std::unique_lock<std::mutex> lock(asyncMutex_);
  for (;;) {
    while (!responses_.empty()) {
      Message m = std::move(responses_.front());
      responses_.pop_front();
      if (m.h.type == expect) {
        *response = std::move(m);
        return VI_SUCCESS;
      }
      if (m.h.type == kError || m.h.type == kFatalError) return VI_ERROR_IO;
    }
    if (asyncLost_) return VI_ERROR_CONN_LOST;
    if (deadline == Clock::time_point::max())
      asyncChanged_.wait(lock);
    else if (asyncChanged_.wait_until(lock, deadline) == std::cv_status::timeout && responses_.empty())
      return VI_ERROR_TMO;
  }
}

ViStatus HislipInstr::SendSync(uint8_t type, const uint8_t* payload, size_t n, Clock::time_point deadline,
                               const std::atomic<bool>* abort) {
  uint32_t id = nextId_.load();
  size_t sent = 0;
  bool rmt = rmtDelivered_;
  ViStatus st = SendMessage(sync_, type, TakeRmt(), id, payload, n, deadline, abort, &sent);
  if (st < VI_SUCCESS) {
    // A message sent in part leaves the channel unusable; one not sent at
    // all changes nothing.
    if (sent > 0 || st == VI_ERROR_CONN_LOST) return Broken(st);
    rmtDelivered_ = rmt;
    return st;
  }
  lastSentId_ = id;
  nextId_ = id + 2;
  if (type != kData) {
    lastEndId_ = id;
    // What is left of an earlier response is not wanted any more.
    if (inMsg_) discard_ = true;
    stash_.clear();
    stashPos_ = 0;
  }
  return VI_SUCCESS;
}

ViStatus HislipInstr::Write(const uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) {
  *ret = 0;
  if (broken_) return VI_ERROR_CONN_LOST;
  auto deadline = LanDeadline(io.timeoutMs);
  uint32_t total = 0;
  do {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cnt - total, serverMax_));
    bool last = total + n == cnt;
    ViStatus st = SendSync(last && io.sendEnd ? kDataEnd : kData, buf + total, n, deadline, io.abort);
    if (st < VI_SUCCESS) return st;
    total += n;
    *ret = total;
  } while (total < cnt);
  return VI_SUCCESS;
}

ViStatus HislipInstr::Read(uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) {
  *ret = 0;
  if (broken_) return VI_ERROR_CONN_LOST;
  auto deadline = LanDeadline(io.timeoutMs);
  uint32_t total = 0;
  auto done = [&](ViStatus st) {
    *ret = total;
    return st;
  };
  for (;;) {
    // Bytes kept from the last read come first.
    if (stashPos_ < stash_.size()) {
      size_t n = std::min<size_t>(stash_.size() - stashPos_, cnt - total);
      const uint8_t* from = stash_.data() + stashPos_;
      if (io.termCharEn) {
        const void* hit = std::memchr(from, io.termChar, n);
        if (hit) n = static_cast<size_t>(static_cast<const uint8_t*>(hit) - from) + 1;
      }
      std::memcpy(buf + total, from, n);
      stashPos_ += n;
      total += static_cast<uint32_t>(n);
      if (stashPos_ == stash_.size()) {
        stash_.clear();
        stashPos_ = 0;
      }
      bool messageDone = inMsg_ && msgLeft_ == 0 && stash_.empty();
      if (messageDone) {
        inMsg_ = false;
        if (msgEnd_) rmtDelivered_ = true;
      }
      if (io.termCharEn && buf[total - 1] == io.termChar) return done(VI_SUCCESS_TERM_CHAR);
      if (messageDone && msgEnd_ && !io.suppressEnd) return done(VI_SUCCESS);
      if (total == cnt) return done(VI_SUCCESS_MAX_CNT);
      continue;
    }
    if (inMsg_ && msgLeft_ > 0) {
      if (discard_) {
        uint8_t scratch[8192];
        size_t n = static_cast<size_t>(std::min<uint64_t>(msgLeft_, sizeof scratch));
        size_t got = 0;
        ViStatus st = sync_.RecvExact(scratch, n, deadline, io.abort, &got);
        msgLeft_ -= got;
        if (st < VI_SUCCESS) return done(st == VI_ERROR_CONN_LOST ? Broken(st) : st);
        if (msgLeft_ == 0) ResetReadState();
        continue;
      }
      size_t want = static_cast<size_t>(std::min<uint64_t>(msgLeft_, cnt - total));
      size_t got = 0;
      ViStatus st = sync_.RecvExact(buf + total, want, deadline, io.abort, &got);
      msgLeft_ -= got;
      if (io.termCharEn && got) {
        const void* hit = std::memchr(buf + total, io.termChar, got);
        if (hit) {
          // Bytes after the termination character wait for the next read.
          size_t keep = static_cast<size_t>(static_cast<const uint8_t*>(hit) - (buf + total)) + 1;
          stash_.assign(buf + total + keep, buf + total + got);
          stashPos_ = 0;
          got = keep;
        }
      }
      total += static_cast<uint32_t>(got);
      if (st < VI_SUCCESS) return done(st == VI_ERROR_CONN_LOST ? Broken(st) : st);
      bool messageDone = msgLeft_ == 0 && stash_.empty();
      if (messageDone) {
        inMsg_ = false;
        if (msgEnd_) rmtDelivered_ = true;
      }
      if (io.termCharEn && got && buf[total - 1] == io.termChar) return done(VI_SUCCESS_TERM_CHAR);
      if (messageDone && msgEnd_ && !io.suppressEnd) return done(VI_SUCCESS);
      if (total == cnt) return done(VI_SUCCESS_MAX_CNT);
      continue;
    }
    if (inMsg_) {
      // A message without payload has been taken whole.
      if (discard_) {
        ResetReadState();
        continue;
      }
      inMsg_ = false;
      if (msgEnd_) {
        rmtDelivered_ = true;
        if (!io.suppressEnd) return done(VI_SUCCESS);
      }
      continue;
    }
    if (total == cnt) return done(VI_SUCCESS_MAX_CNT);
    // The next message. The deadline holds whatever the server sends: a
    // stream of messages that give the reader nothing (empty Data,
    // Interrupted, unknown types) ends with it too.
    if (Clock::now() >= deadline) return done(VI_ERROR_TMO);
    ViStatus st = sync_.WaitReadable(deadline, io.abort, &clearing_);
    if (st == VI_ERROR_ABORT) {
      if (io.abort && io.abort->load()) {
        // viTerminate or viClose: the device drops the response it owes.
        DeviceClear(LanDeadline(kGraceMs));
      }
      return done(VI_ERROR_ABORT);
    }
    if (st < VI_SUCCESS) return done(st == VI_ERROR_CONN_LOST ? Broken(st) : st);
    uint8_t head[kHeaderSize];
    st = sync_.RecvExact(head, kHeaderSize, TailDeadline(deadline), nullptr);
    if (st < VI_SUCCESS) return done(Broken(st == VI_ERROR_CONN_LOST ? st : VI_ERROR_IO));
    Header h;
    if (!DecodeHeader(head, &h)) {
      SendMessage(sync_, kFatalError, kFatalBadHeader, 0, nullptr, 0, LanDeadline(100), nullptr);
      sync_.Shutdown();
      return done(Broken(VI_ERROR_IO));
    }
    if (h.type == kData || h.type == kDataEnd) {
      if (h.length > ourMax_) {
        // Larger than the maximum message size we gave the server: a
        // protocol error (IVI-6.1, error code 4); the connection is not
        // used further, the rest of the message is not read.
        SendMessage(sync_, kError, kErrorMessageTooLarge, 0, nullptr, 0, LanDeadline(100), nullptr);
        sync_.Shutdown();
        return done(Broken(VI_ERROR_IO));
      }
      inMsg_ = true;
      msgEnd_ = h.type == kDataEnd;
      msgLeft_ = h.length;
      discard_ = !overlap_ && h.param != lastEndId_;
      continue;
    }
    // Any other message is read whole; its payload is small.
    if (h.length > kMaxControlPayload) return done(Broken(VI_ERROR_IO));
    std::vector<uint8_t> payload(h.length);
    if (h.length) {
      st = sync_.RecvExact(payload.data(), payload.size(), TailDeadline(deadline), nullptr);
      if (st < VI_SUCCESS) return done(Broken(st == VI_ERROR_CONN_LOST ? st : VI_ERROR_IO));
    }
    if (h.type == kFatalError) {
      sync_.Shutdown();
      return done(Broken(VI_ERROR_IO));
    }
    if (h.type == kError) return done(ErrorStatus(payload));
    // Interrupted and anything unknown: nothing for the reader.
  }
}

ViStatus HislipInstr::DeviceClear(Clock::time_point deadline) {
  Message m;
  ViStatus st = AsyncRequest(kAsyncDeviceClear, 0, 0, "", kAsyncDeviceClearAcknowledge, deadline, &m);
  if (st < VI_SUCCESS) return st;
  // The mode asked for is VI_ATTR_TCPIP_HISLIP_OVERLAP_EN's, whatever the
  // device prefers (m.h.control).
  st = SendMessage(sync_, kDeviceClearComplete, wantOverlap_ ? 1 : 0, 0, nullptr, 0, deadline, nullptr);
  if (st < VI_SUCCESS) return Broken(st);
  ResetReadState();
  for (;;) {
    if (Clock::now() >= deadline) return VI_ERROR_TMO;
    st = sync_.WaitReadable(deadline, nullptr);
    if (st < VI_SUCCESS) return st == VI_ERROR_TMO ? st : Broken(st);
    uint8_t head[kHeaderSize];
    st = sync_.RecvExact(head, kHeaderSize, TailDeadline(deadline), nullptr);
    Header h;
    if (st < VI_SUCCESS || !DecodeHeader(head, &h)) return Broken(VI_ERROR_IO);
    // Dropped: data of the responses cleared, and anything else.
    uint64_t left = h.length;
    uint8_t scratch[8192];
    while (left) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof scratch));
      st = sync_.RecvExact(scratch, n, TailDeadline(deadline), nullptr);
      if (st < VI_SUCCESS) return Broken(VI_ERROR_IO);
      left -= n;
    }
    if (h.type == kDeviceClearAcknowledge) {
      overlap_ = (h.control & 1) != 0;
      break;
    }
  }
  nextId_ = kFirstMessageId;
  lastSentId_ = kFirstMessageId - 2;
  lastEndId_ = kFirstMessageId - 2;
  rmtDelivered_ = false;
  return VI_SUCCESS;
}

ViStatus HislipInstr::Clear(const LanIo& io) {
  clearing_ = false;
  if (broken_) return VI_ERROR_CONN_LOST;
  return DeviceClear(LanDeadline(io.timeoutMs));
}

ViStatus HislipInstr::Trigger(const LanIo& io) {
  if (broken_) return VI_ERROR_CONN_LOST;
  return SendSync(kTrigger, nullptr, 0, LanDeadline(io.timeoutMs), io.abort);
}

ViStatus HislipInstr::ReadStb(const LanIo& io, uint16_t* stb) {
  Message m;
  ViStatus st = AsyncRequest(kAsyncStatusQuery, TakeRmt(), lastSentId_.load(), "", kAsyncStatusResponse,
                             LanDeadline(io.timeoutMs), &m);
  if (st >= VI_SUCCESS) *stb = m.h.control;
  return st;
}

ViStatus HislipInstr::RemoteLocal(uint16_t mode, const LanIo& io) {
  // The request codes of AsyncRemoteLocalControl are the VI_GPIB_REN_ modes.
  Message m;
  return AsyncRequest(kAsyncRemoteLocalControl, static_cast<uint8_t>(mode), lastSentId_.load(), "",
                      kAsyncRemoteLocalResponse, LanDeadline(io.timeoutMs), &m);
}

ViStatus HislipInstr::Lock(ViAccessMode type, const std::string& key, uint32_t timeoutMs) {
  Message m;
  // An exclusive lock has an empty lock string; a shared one the access key.
  std::string payload = type == VI_SHARED_LOCK ? key : "";
  auto deadline = timeoutMs == VI_TMO_INFINITE ? Clock::time_point::max()
                                               : LanDeadline(timeoutMs) + std::chrono::milliseconds(kGraceMs);
  ViStatus st = AsyncRequest(kAsyncLock, 1, timeoutMs, payload, kAsyncLockResponse, deadline, &m);
  if (st < VI_SUCCESS) return st;
  switch (m.h.control) {
    case 1: return VI_SUCCESS;
    case 0: return timeoutMs ? VI_ERROR_TMO : VI_ERROR_RSRC_LOCKED;
    default: return VI_ERROR_RSRC_LOCKED;
  }
}

ViStatus HislipInstr::Unlock(ViAccessMode) {
  Message m;
  ViStatus st = AsyncRequest(kAsyncLock, 0, lastSentId_.load(), "", kAsyncLockResponse, LanDeadline(kDefaultTimeoutMs), &m);
  if (st < VI_SUCCESS) return st;
  return m.h.control == 1 || m.h.control == 2 ? VI_SUCCESS : VI_ERROR_SESN_NLOCKED;
}

void HislipInstr::Close() {
  if (closed_) return;
  closed_ = true;
  asyncStop_ = true;
  sync_.Shutdown();
  async_.Shutdown();
  async_.Wake();
  if (asyncThread_.joinable()) asyncThread_.join();
}

}  // namespace

ViStatus OpenHislip(const std::string& host, const std::string& device, uint32_t timeoutMs,
                    std::function<void()> onSrq, std::unique_ptr<LanInstr>* out, std::string* why) {
  auto instr = std::make_unique<HislipInstr>();
  instr->onServiceRequest = std::move(onSrq);
  ViStatus st = instr->Open(host, device, timeoutMs, why);
  if (st < VI_SUCCESS) return st;
  *out = std::move(instr);
  return VI_SUCCESS;
}

}  // namespace simvisa
