// SPDX-License-Identifier: MIT
// ONC RPC over TCP and XDR (oncrpc.h).
#include "transports/vxi11/oncrpc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

namespace simvisa::rpc {

namespace {

// Every reply of this library's clients is far below this; a record header
// asking for more is a fault of the peer.
constexpr size_t kMaxRecord = 64u * 1024 * 1024;

uint32_t FirstXid() {
  static std::atomic<uint32_t> serial{0};
  std::random_device rd;
  return (rd() & 0xFFFF0000u) + (++serial << 8);
}

}  // namespace

void XdrWriter::U32(uint32_t v) {
  b_.push_back(static_cast<uint8_t>(v >> 24));
  b_.push_back(static_cast<uint8_t>(v >> 16));
  b_.push_back(static_cast<uint8_t>(v >> 8));
  b_.push_back(static_cast<uint8_t>(v));
}

void XdrWriter::Opaque(const uint8_t* data, size_t n) {
  U32(static_cast<uint32_t>(n));
  if (n) b_.insert(b_.end(), data, data + n);
  while (b_.size() % 4) b_.push_back(0);
}

uint32_t XdrReader::U32() {
  if (!ok_ || n_ - pos_ < 4) {
    ok_ = false;
    return 0;
  }
  const uint8_t* q = p_ + pos_;
  pos_ += 4;
  return (uint32_t{q[0]} << 24) | (uint32_t{q[1]} << 16) | (uint32_t{q[2]} << 8) | q[3];
}

bool XdrReader::Opaque(const uint8_t** data, size_t* n, size_t max) {
  *data = nullptr;
  *n = 0;
  uint32_t len = U32();
  size_t padded = (size_t{len} + 3) & ~size_t{3};
  if (!ok_ || len > max || n_ - pos_ < padded) {
    ok_ = false;
    return false;
  }
  *data = p_ + pos_;
  *n = len;
  pos_ += padded;
  return true;
}

void WriteCallHeader(XdrWriter& w, uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc) {
  w.U32(xid);
  w.U32(kCall);
  w.U32(2);
  w.U32(prog);
  w.U32(vers);
  w.U32(proc);
  w.U32(0);  // credentials: AUTH_NONE, empty
  w.U32(0);
  w.U32(0);  // verifier: AUTH_NONE, empty
  w.U32(0);
}

ViStatus ParseReply(const uint8_t* data, size_t n, uint32_t* xid, XdrReader* results) {
  XdrReader r(data, n);
  *xid = r.U32();
  if (r.U32() != kReply || !r.ok()) return VI_ERROR_IO;
  if (r.U32() != kMsgAccepted) return VI_ERROR_IO;  // denied: version mismatch or authentication
  r.U32();  // verifier flavour
  const uint8_t* body;
  size_t len;
  if (!r.Opaque(&body, &len, 400)) return VI_ERROR_IO;
  if (r.U32() != kSuccess || !r.ok()) return VI_ERROR_IO;
  *results = r;
  return VI_SUCCESS;
}

bool ParseCall(const uint8_t* data, size_t n, uint32_t* xid, uint32_t* prog, uint32_t* vers, uint32_t* proc,
               XdrReader* args) {
  XdrReader r(data, n);
  *xid = r.U32();
  if (r.U32() != kCall || r.U32() != 2) return false;
  *prog = r.U32();
  *vers = r.U32();
  *proc = r.U32();
  const uint8_t* body;
  size_t len;
  r.U32();
  if (!r.Opaque(&body, &len, 400)) return false;
  r.U32();
  if (!r.Opaque(&body, &len, 400)) return false;
  *args = r;
  return r.ok();
}

ViStatus SendRecord(TcpChannel& ch, const std::vector<uint8_t>& body, Clock::time_point deadline,
                    const std::atomic<bool>* abort, size_t* sent) {
  // One write for header and body: no small segment waits for its ack.
  std::vector<uint8_t> record(4 + body.size());
  uint32_t mark = kLastFragment | static_cast<uint32_t>(body.size());
  record[0] = static_cast<uint8_t>(mark >> 24);
  record[1] = static_cast<uint8_t>(mark >> 16);
  record[2] = static_cast<uint8_t>(mark >> 8);
  record[3] = static_cast<uint8_t>(mark);
  if (!body.empty()) std::memcpy(record.data() + 4, body.data(), body.size());
  return ch.SendAll(record.data(), record.size(), deadline, abort, sent);
}

ViStatus RecvRecord(TcpChannel& ch, std::vector<uint8_t>* body, size_t maxBytes, Clock::time_point deadline,
                    const std::atomic<bool>* abort) {
  body->clear();
  for (;;) {
    // Each fragment looks at the deadline: a peer sending fragment after
    // fragment (empty ones cost it nothing) must not keep the call going.
    if (Clock::now() >= deadline) return VI_ERROR_TMO;
    uint8_t h[4];
    ViStatus st = ch.RecvExact(h, 4, deadline, abort);
    if (st < VI_SUCCESS) return st;
    uint32_t mark = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
    size_t len = mark & ~kLastFragment;
    if (len > maxBytes - std::min(maxBytes, body->size())) return VI_ERROR_IO;
    size_t at = body->size();
    body->resize(at + len);
    if (len) {
      st = ch.RecvExact(body->data() + at, len, deadline, abort);
      if (st < VI_SUCCESS) return st;
    }
    if (mark & kLastFragment) return VI_SUCCESS;
  }
}

ViStatus Client::Call(uint32_t proc, const XdrWriter& args, Clock::time_point deadline,
                      const std::atomic<bool>* abort, std::vector<uint8_t>* replyBuf, XdrReader* results,
                      const std::function<void()>& onAbort, uint32_t abortGraceMs) {
  if (broken_ || !ch_.Open()) return VI_ERROR_CONN_LOST;
  if (nextXid_ == 0) nextXid_ = FirstXid();
  uint32_t xid = nextXid_++;
  XdrWriter w;
  w.bytes().reserve(40 + args.bytes().size());
  WriteCallHeader(w, xid, prog_, vers_, proc);
  w.bytes().insert(w.bytes().end(), args.bytes().begin(), args.bytes().end());
  size_t sent = 0;
  ViStatus st = SendRecord(ch_, w.bytes(), deadline, abort, &sent);
  if (st < VI_SUCCESS) {
    // A call that went out only in part leaves the stream unusable; one
    // that did not go out at all changes nothing.
    if (sent > 0 || st == VI_ERROR_CONN_LOST) broken_ = true;
    return st == VI_ERROR_CONN_LOST || st == VI_ERROR_ABORT || st == VI_ERROR_TMO ? st : VI_ERROR_IO;
  }
  const std::atomic<bool>* watch = abort;
  bool aborted = false;
  for (;;) {
    // Wait for the start of a record first, so that an abort or time-out
    // never leaves half a record read.
    st = ch_.WaitReadable(deadline, watch);
    if (st == VI_ERROR_ABORT && !aborted) {
      aborted = true;
      watch = nullptr;
      if (onAbort) onAbort();
      deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(abortGraceMs));
      continue;
    }
    if (st < VI_SUCCESS) {
      if (st == VI_ERROR_TMO && aborted) st = VI_ERROR_ABORT;
      if (st == VI_ERROR_TMO || st == VI_ERROR_ABORT) abandoned_.push_back(xid);
      if (st == VI_ERROR_CONN_LOST || st == VI_ERROR_IO) broken_ = true;
      return st;
    }
    // A record has begun: read it whole, with some time beyond the deadline
    // for its tail (a slow peer still ends within it, and the call within
    // its time-out and half a second).
    auto tail = std::max(deadline, Clock::now() + std::chrono::milliseconds(400));
    if (deadline == Clock::time_point::max()) tail = deadline;
    st = RecvRecord(ch_, replyBuf, kMaxRecord, tail, nullptr);
    if (st < VI_SUCCESS) {
      broken_ = true;
      return st == VI_ERROR_TMO ? VI_ERROR_TMO : (st == VI_ERROR_CONN_LOST ? st : VI_ERROR_IO);
    }
    uint32_t got = 0;
    XdrReader r;
    ViStatus pst = ParseReply(replyBuf->data(), replyBuf->size(), &got, &r);
    if (got != xid) {
      auto it = std::find(abandoned_.begin(), abandoned_.end(), got);
      if (it != abandoned_.end()) {
        abandoned_.erase(it);
        continue;  // the late reply of an earlier call
      }
      broken_ = true;
      return VI_ERROR_IO;
    }
    if (pst < VI_SUCCESS) return pst;
    *results = r;
    return VI_SUCCESS;
  }
}

}  // namespace simvisa::rpc
