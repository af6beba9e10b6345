// SPDX-License-Identifier: MIT
// USBTMC / USB488 message protocol (usbtmc.h).
#include "transports/usbtmc/usbtmc.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace simvisa::usbtmc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSliceMs = 100;           // a blocked transfer looks at the abort flag this often
constexpr uint32_t kMaxMessage = 1u << 20;   // data of one bulk message
constexpr uint32_t kAbortMs = 1000;          // time for the abort requests after a time-out

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::array<uint8_t, kHeaderSize> Header(uint8_t msgId, uint8_t tag) {
  std::array<uint8_t, kHeaderSize> h{};
  h[0] = msgId;
  h[1] = tag;
  h[2] = static_cast<uint8_t>(~tag);
  return h;
}

uint32_t LeftMs(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return kSliceMs;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<uint32_t>(std::min<long long>(left, kSliceMs));
}

}  // namespace

std::array<uint8_t, kHeaderSize> DevDepMsgOutHeader(uint8_t tag, uint32_t size, bool eom) {
  auto h = Header(MSG_DEV_DEP_OUT, tag);
  Put32(&h[4], size);
  h[8] = eom ? 0x01 : 0x00;
  return h;
}

std::array<uint8_t, kHeaderSize> RequestDevDepMsgInHeader(uint8_t tag, uint32_t maxSize, int termChar) {
  auto h = Header(MSG_REQUEST_DEV_DEP_IN, tag);
  Put32(&h[4], maxSize);
  if (termChar >= 0) {
    h[8] = 0x02;
    h[9] = static_cast<uint8_t>(termChar);
  }
  return h;
}

std::array<uint8_t, kHeaderSize> TriggerHeader(uint8_t tag) { return Header(MSG_TRIGGER, tag); }

bool ParseDevDepMsgInHeader(const uint8_t* p, size_t n, uint8_t tag, uint32_t asked, InHeader* out) {
  if (n < kHeaderSize || p[0] != MSG_DEV_DEP_IN || p[1] != tag || p[2] != static_cast<uint8_t>(~tag) || p[3] != 0)
    return false;
  InHeader h;
  h.size = Get32(p + 4);
  h.eom = (p[8] & 0x01) != 0;
  h.endedAtTermChar = (p[8] & 0x02) != 0;
  if (h.size > asked) return false;
  *out = h;
  return true;
}

uint8_t Link::NextTag() {
  tag_ = static_cast<uint8_t>(tag_ == 255 ? 1 : tag_ + 1);
  return tag_;
}

ViStatus Link::Fail(Xfer x, uint8_t endpoint) {
  switch (x) {
    case Xfer::Ok: return VI_SUCCESS;
    case Xfer::Timeout: return VI_ERROR_TMO;
    case Xfer::Stall:
      // The device halted the endpoint: clear it so that the next transfer
      // can go. On the control pipe (endpoint 0) a stall answers that one
      // request and the pipe takes the next without a clear.
      if (endpoint != 0) t_.ClearHalt(endpoint);
      return VI_ERROR_IO;
    case Xfer::Gone:
      gone_ = true;
      return VI_ERROR_CONN_LOST;
    case Xfer::Error: return VI_ERROR_IO;
  }
  return VI_ERROR_IO;
}

ViStatus Link::SendMessage(const uint8_t* msg, size_t len, Clock::time_point deadline,
                           const std::atomic<bool>* abort, size_t* done) {
  *done = 0;
  while (*done < len) {
    if (gone_) return VI_ERROR_CONN_LOST;
    if (abort && abort->load()) return VI_ERROR_ABORT;
    uint32_t ms = LeftMs(deadline);
    if (ms == 0) return VI_ERROR_TMO;
    size_t n = 0;
    Xfer x = t_.BulkOut(msg + *done, len - *done, ms, &n);
    *done += n;
    if (x == Xfer::Timeout) continue;
    if (x != Xfer::Ok) return Fail(x, t_.BulkOutEndpoint());
  }
  return VI_SUCCESS;
}

ViStatus Link::Write(const uint8_t* buf, uint32_t cnt, bool eom, Clock::time_point deadline,
                     const std::atomic<bool>* abort, uint32_t* ret) {
  *ret = 0;
  uint32_t sent = 0;
  std::vector<uint8_t> msg;
  do {
    uint32_t n = std::min(cnt - sent, kMaxMessage);
    bool last = sent + n == cnt;
    auto h = DevDepMsgOutHeader(NextTag(), n, eom && last);
    msg.assign(h.begin(), h.end());
    msg.insert(msg.end(), buf + sent, buf + sent + n);
    msg.resize((msg.size() + 3) & ~size_t{3}, 0);  // alignment bytes
    size_t done = 0;
    ViStatus st = SendMessage(msg.data(), msg.size(), deadline, abort, &done);
    if (st < VI_SUCCESS) {
      if (done > kHeaderSize) *ret = sent + static_cast<uint32_t>(std::min<size_t>(done - kHeaderSize, n));
      if (st == VI_ERROR_TMO || st == VI_ERROR_ABORT) AbortBulkOut(kAbortMs);
      return st;
    }
    sent += n;
    *ret = sent;
  } while (sent < cnt);
  return VI_SUCCESS;
}

bool ParseCapabilities(const uint8_t* p, size_t n, Capabilities* out) {
  // status, reserved, bcdUSBTMC (2), interface capabilities, device
  // capabilities, 6 reserved, bcdUSB488 (2), USB488 interface and device
  // capabilities, 8 reserved: 0x18 bytes.
  if (n < 6 || p[0] != STATUS_SUCCESS) return false;
  Capabilities c;
  c.answered = true;
  c.termChar = (p[5] & 0x01) != 0;
  uint16_t usb488 = n >= 16 ? static_cast<uint16_t>(p[12] | p[13] << 8) : 0;
  c.usb488 = usb488 != 0;
  c.trigger = c.usb488 && (p[14] & 0x01) != 0;
  c.renControl = c.usb488 && (p[14] & 0x02) != 0;
  c.statusByte = c.usb488 && (p[15] & 0x04) != 0;
  *out = c;
  return true;
}

ViStatus Link::ReadCapabilities(uint32_t timeoutMs) {
  uint8_t r[0x18] = {};
  size_t got = 0;
  Xfer x = t_.ControlIn(kToInterface, REQ_GET_CAPABILITIES, 0, t_.InterfaceNumber(), r, sizeof r, timeoutMs, &got);
  if (x == Xfer::Gone) return Fail(x, 0);
  if (x != Xfer::Ok || !ParseCapabilities(r, std::min(got, sizeof r), &caps_)) return VI_SUCCESS;  // the defaults stay
  return VI_SUCCESS;
}

bool Link::FromStash(uint8_t* buf, uint32_t cnt, int termChar, uint32_t* total, ViStatus* st) {
  if (stashPos_ >= stash_.size()) return false;
  size_t n = std::min<size_t>(stash_.size() - stashPos_, cnt);
  bool atTerm = false;
  if (termChar >= 0) {
    const void* hit = std::memchr(stash_.data() + stashPos_, termChar, n);
    if (hit) {
      n = static_cast<size_t>(static_cast<const uint8_t*>(hit) - (stash_.data() + stashPos_)) + 1;
      atTerm = true;
    }
  }
  std::memcpy(buf, stash_.data() + stashPos_, n);
  stashPos_ += n;
  *total = static_cast<uint32_t>(n);
  bool emptied = stashPos_ >= stash_.size();
  bool eom = emptied && stashEom_;
  if (emptied) {
    stash_.clear();
    stashPos_ = 0;
    stashEom_ = false;
  }
  if (atTerm) *st = VI_SUCCESS_TERM_CHAR;
  else if (eom) *st = VI_SUCCESS;
  else if (*total == cnt) *st = VI_SUCCESS_MAX_CNT;
  else return emptied ? false : true;  // more of the response comes from the device
  return true;
}

ViStatus Link::Read(uint8_t* buf, uint32_t cnt, int termChar, Clock::time_point deadline,
                    const std::atomic<bool>* abort, uint32_t* ret) {
  *ret = 0;
  if (cnt == 0) return VI_SUCCESS_MAX_CNT;
  uint32_t total = 0;
  {
    ViStatus st = VI_SUCCESS;
    if (FromStash(buf, cnt, termChar, &total, &st)) {
      *ret = total;
      return st;
    }
    *ret = total;
  }
  // A device that cannot end at TermChar must not be asked to (USBTMC 1.0
  // Table 4): the character is looked for here.
  bool localTerm = termChar >= 0 && !caps_.termChar;
  size_t packet = std::max<size_t>(t_.MaxPacketIn(), 64);
  std::vector<uint8_t> in;
  while (total < cnt) {
    uint32_t want = std::min(cnt - total, kMaxMessage);
    uint8_t tag = NextTag();
    auto req = RequestDevDepMsgInHeader(tag, want, localTerm ? -1 : termChar);
    size_t done = 0;
    ViStatus st = SendMessage(req.data(), req.size(), deadline, abort, &done);
    if (st < VI_SUCCESS) {
      if (st == VI_ERROR_TMO || st == VI_ERROR_ABORT) AbortBulkOut(kAbortMs);
      *ret = total;
      return st;
    }
    // The response: header, data, alignment, ended by a short packet.
    size_t expected = kHeaderSize + want;
    size_t room = (expected + 3 + packet - 1) / packet * packet;
    in.assign(room, 0);
    size_t got = 0;
    InHeader h;
    bool haveHeader = false;
    for (;;) {
      if (gone_) {
        *ret = total;
        return VI_ERROR_CONN_LOST;
      }
      if (abort && abort->load()) {
        AbortBulkIn(kAbortMs);
        *ret = total;
        return VI_ERROR_ABORT;
      }
      uint32_t ms = LeftMs(deadline);
      if (ms == 0) {
        AbortBulkIn(kAbortMs);
        *ret = total;
        return VI_ERROR_TMO;
      }
      size_t n = 0;
      Xfer x = t_.BulkIn(in.data() + got, room - got, ms, &n);
      got += n;
      if (x == Xfer::Timeout && n == 0) continue;
      if (x != Xfer::Ok && x != Xfer::Timeout) {
        *ret = total;
        return Fail(x, t_.BulkInEndpoint());
      }
      if (!haveHeader && got >= kHeaderSize) {
        if (!ParseDevDepMsgInHeader(in.data(), got, tag, want, &h)) {
          // Not the answer to this request: give up the transfer.
          AbortBulkIn(kAbortMs);
          *ret = total;
          return VI_ERROR_IO;
        }
        haveHeader = true;
      }
      bool shortPacket = x == Xfer::Ok && n % packet != 0;
      if (haveHeader && (got >= kHeaderSize + h.size || shortPacket || got == room)) break;
      if (!haveHeader && shortPacket) {
        AbortBulkIn(kAbortMs);
        *ret = total;
        return VI_ERROR_IO;
      }
    }
    uint32_t data = static_cast<uint32_t>(std::min<size_t>(h.size, got - kHeaderSize));
    data = std::min(data, cnt - total);
    if (localTerm) {
      const void* hit = std::memchr(in.data() + kHeaderSize, termChar, data);
      if (hit) {
        uint32_t keep = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - (in.data() + kHeaderSize)) + 1;
        stash_.assign(in.data() + kHeaderSize + keep, in.data() + kHeaderSize + data);
        stashPos_ = 0;
        stashEom_ = h.eom && !stash_.empty();
        std::memcpy(buf + total, in.data() + kHeaderSize, keep);
        total += keep;
        *ret = total;
        return VI_SUCCESS_TERM_CHAR;
      }
    }
    std::memcpy(buf + total, in.data() + kHeaderSize, data);
    total += data;
    *ret = total;
    if (h.endedAtTermChar && termChar >= 0 && data && buf[total - 1] == static_cast<uint8_t>(termChar))
      return VI_SUCCESS_TERM_CHAR;
    if (h.eom) return VI_SUCCESS;
    if (total == cnt) return VI_SUCCESS_MAX_CNT;
  }
  return VI_SUCCESS_MAX_CNT;
}

void Link::DrainBulkIn(uint32_t timeoutMs) {
  size_t packet = std::max<size_t>(t_.MaxPacketIn(), 64);
  std::vector<uint8_t> scratch(packet);
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < until) {
    size_t n = 0;
    Xfer x = t_.BulkIn(scratch.data(), scratch.size(), static_cast<uint32_t>(kSliceMs), &n);
    if (x != Xfer::Ok || n < packet) return;
  }
}

ViStatus Link::AbortBulkIn(uint32_t timeoutMs) {
  uint8_t r[8] = {};
  size_t got = 0;
  Xfer x = t_.ControlIn(kToEndpoint, REQ_INITIATE_ABORT_BULK_IN, tag_, t_.BulkInEndpoint(), r, 2, timeoutMs, &got);
  if (x != Xfer::Ok || got < 1) return Fail(x == Xfer::Ok ? Xfer::Error : x, t_.BulkInEndpoint());
  if (r[0] != STATUS_SUCCESS) return VI_SUCCESS;  // nothing in progress (FAILED) or a split in progress
  DrainBulkIn(timeoutMs);
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    x = t_.ControlIn(kToEndpoint, REQ_CHECK_ABORT_BULK_IN_STATUS, 0, t_.BulkInEndpoint(), r, 8, timeoutMs, &got);
    if (x != Xfer::Ok || got < 2) return Fail(x == Xfer::Ok ? Xfer::Error : x, t_.BulkInEndpoint());
    if (r[0] != STATUS_PENDING) return r[0] == STATUS_SUCCESS ? VI_SUCCESS : VI_ERROR_IO;
    if (r[1] & 0x01) DrainBulkIn(timeoutMs);
    if (Clock::now() >= until) return VI_ERROR_TMO;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ViStatus Link::AbortBulkOut(uint32_t timeoutMs) {
  uint8_t r[8] = {};
  size_t got = 0;
  Xfer x = t_.ControlIn(kToEndpoint, REQ_INITIATE_ABORT_BULK_OUT, tag_, t_.BulkOutEndpoint(), r, 2, timeoutMs, &got);
  if (x != Xfer::Ok || got < 1) return Fail(x == Xfer::Ok ? Xfer::Error : x, t_.BulkOutEndpoint());
  if (r[0] != STATUS_SUCCESS) return VI_SUCCESS;
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    x = t_.ControlIn(kToEndpoint, REQ_CHECK_ABORT_BULK_OUT_STATUS, 0, t_.BulkOutEndpoint(), r, 8, timeoutMs, &got);
    if (x != Xfer::Ok || got < 1) return Fail(x == Xfer::Ok ? Xfer::Error : x, t_.BulkOutEndpoint());
    if (r[0] != STATUS_PENDING) break;
    if (Clock::now() >= until) return VI_ERROR_TMO;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t_.ClearHalt(t_.BulkOutEndpoint());
  return r[0] == STATUS_SUCCESS ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus Link::Clear(uint32_t timeoutMs) {
  stash_.clear();
  stashPos_ = 0;
  stashEom_ = false;
  uint8_t r[2] = {};
  size_t got = 0;
  Xfer x = t_.ControlIn(kToInterface, REQ_INITIATE_CLEAR, 0, t_.InterfaceNumber(), r, 1, timeoutMs, &got);
  if (x != Xfer::Ok || got < 1) return Fail(x == Xfer::Ok ? Xfer::Error : x, 0);
  if (r[0] != STATUS_SUCCESS) return VI_ERROR_IO;
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    x = t_.ControlIn(kToInterface, REQ_CHECK_CLEAR_STATUS, 0, t_.InterfaceNumber(), r, 2, timeoutMs, &got);
    if (x != Xfer::Ok || got < 1) return Fail(x == Xfer::Ok ? Xfer::Error : x, 0);
    if (r[0] != STATUS_PENDING) break;
    if (got >= 2 && (r[1] & 0x01)) DrainBulkIn(timeoutMs);
    if (Clock::now() >= until) return VI_ERROR_TMO;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t_.ClearHalt(t_.BulkOutEndpoint());
  return r[0] == STATUS_SUCCESS ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus Link::ReadStatusByte(uint32_t timeoutMs, uint8_t* stb) {
  if (!caps_.statusByte) return VI_ERROR_NSUP_OPER;
  stbTag_ = static_cast<uint8_t>(stbTag_ >= 127 ? 2 : stbTag_ + 1);
  uint8_t r[3] = {};
  size_t got = 0;
  Xfer x = t_.ControlIn(kToInterface, REQ_READ_STATUS_BYTE, stbTag_, t_.InterfaceNumber(), r, 3, timeoutMs, &got);
  if (x != Xfer::Ok || got < 3) return Fail(x == Xfer::Ok ? Xfer::Error : x, 0);
  if (r[0] != STATUS_SUCCESS || r[1] != stbTag_) return VI_ERROR_IO;
  if (!t_.HasInterruptIn()) {
    *stb = r[2];
    return VI_SUCCESS;
  }
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < until) {
    uint8_t n[2] = {};
    x = t_.InterruptIn(n, 2, timeoutMs, &got);
    if (x != Xfer::Ok) return Fail(x, 0);
    if (got < 2) continue;
    if (n[0] == (0x80 | stbTag_)) {
      *stb = n[1];
      return VI_SUCCESS;
    }
    if (n[0] == 0x81) pendingSrq_.push_back(n[1]);  // a service request on the way
  }
  return VI_ERROR_TMO;
}

bool Link::WaitServiceRequest(uint32_t timeoutMs, uint8_t* stb) {
  if (!pendingSrq_.empty()) {
    *stb = pendingSrq_.front();
    pendingSrq_.erase(pendingSrq_.begin());
    return true;
  }
  if (!t_.HasInterruptIn()) return false;
  uint8_t n[2] = {};
  size_t got = 0;
  if (t_.InterruptIn(n, 2, timeoutMs, &got) != Xfer::Ok || got < 2 || n[0] != 0x81) return false;
  *stb = n[1];
  return true;
}

ViStatus Link::Trigger(uint32_t timeoutMs) {
  if (!caps_.trigger) return VI_ERROR_NSUP_OPER;
  auto h = TriggerHeader(NextTag());
  size_t done = 0;
  return SendMessage(h.data(), h.size(), Clock::now() + std::chrono::milliseconds(timeoutMs), nullptr, &done);
}

ViStatus Link::Usb488Request(uint8_t request, uint16_t value, uint32_t timeoutMs) {
  uint8_t r[1] = {};
  size_t got = 0;
  Xfer x = t_.ControlIn(kToInterface, request, value, t_.InterfaceNumber(), r, 1, timeoutMs, &got);
  if (x != Xfer::Ok || got < 1) return Fail(x == Xfer::Ok ? Xfer::Error : x, 0);
  return r[0] == STATUS_SUCCESS ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus Link::RenControl(uint16_t mode, uint32_t timeoutMs) {
  if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
  if (!caps_.renControl) return VI_ERROR_NSUP_OPER;
  if (gone_) return VI_ERROR_CONN_LOST;
  // As on GPIB: going to local first, then REN; REN, then the lockout.
  ViStatus st = VI_SUCCESS;
  switch (mode) {
    case VI_GPIB_REN_DEASSERT: return Usb488Request(REQ_REN_CONTROL, 0, timeoutMs);
    case VI_GPIB_REN_ASSERT:
    case VI_GPIB_REN_ASSERT_ADDRESS: return Usb488Request(REQ_REN_CONTROL, 1, timeoutMs);
    case VI_GPIB_REN_DEASSERT_GTL:
      st = Usb488Request(REQ_GO_TO_LOCAL, 0, timeoutMs);
      return st < VI_SUCCESS ? st : Usb488Request(REQ_REN_CONTROL, 0, timeoutMs);
    case VI_GPIB_REN_ASSERT_LLO:
    case VI_GPIB_REN_ASSERT_ADDRESS_LLO:
      st = Usb488Request(REQ_REN_CONTROL, 1, timeoutMs);
      return st < VI_SUCCESS ? st : Usb488Request(REQ_LOCAL_LOCKOUT, 0, timeoutMs);
    case VI_GPIB_REN_ADDRESS_GTL: return Usb488Request(REQ_GO_TO_LOCAL, 0, timeoutMs);
    default: return VI_ERROR_INV_MODE;
  }
}

namespace {

// The status of a request on the control pipe. A stall there is the
// device's answer to a request it does not take; the pipe takes the next
// request without a clear.
ViStatus ControlStatus(Xfer x, bool* gone) {
  switch (x) {
    case Xfer::Ok: return VI_SUCCESS;
    case Xfer::Timeout: return VI_ERROR_TMO;
    case Xfer::Gone: *gone = true; return VI_ERROR_CONN_LOST;
    case Xfer::Stall:
    case Xfer::Error: return VI_ERROR_IO;
  }
  return VI_ERROR_IO;
}

}  // namespace

ViStatus Link::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                         uint16_t len, uint32_t timeoutMs, uint16_t* ret) {
  *ret = 0;
  if (!(requestType & 0x80)) return VI_ERROR_INV_PARAMETER;
  if (gone_) return VI_ERROR_CONN_LOST;
  size_t got = 0;
  Xfer x = t_.ControlIn(requestType, request, value, index, data, len, timeoutMs, &got);
  *ret = static_cast<uint16_t>(std::min<size_t>(got, len));
  return ControlStatus(x, &gone_);
}

ViStatus Link::ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                          uint16_t len, uint32_t timeoutMs) {
  if (requestType & 0x80) return VI_ERROR_INV_PARAMETER;
  if (gone_) return VI_ERROR_CONN_LOST;
  size_t done = 0;
  Xfer x = t_.ControlOut(requestType, request, value, index, data, len, timeoutMs, &done);
  ViStatus st = ControlStatus(x, &gone_);
  return st == VI_SUCCESS && done < len ? VI_ERROR_IO : st;
}

}  // namespace simvisa::usbtmc
