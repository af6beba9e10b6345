// SPDX-License-Identifier: MIT
// ONC RPC (RFC 5531) calls over TCP with record marking, and XDR (RFC 4506)
// encoding of the few types VXI-11 uses: 32-bit integers, booleans,
// variable-length opaque data and strings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transports/lan/lan.h"

namespace simvisa::rpc {

class XdrWriter {
 public:
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bool(bool v) { U32(v ? 1 : 0); }
  void Opaque(const uint8_t* data, size_t n);  // length, bytes, padding to 4
  void String(std::string_view s) { Opaque(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  const std::vector<uint8_t>& bytes() const { return b_; }
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Reads XDR; any read past the end (or an opaque longer than its bound)
// makes ok() false and answers zeros from then on.
class XdrReader {
 public:
  XdrReader() = default;
  XdrReader(const uint8_t* data, size_t n) : p_(data), n_(n) {}
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  bool Bool() { return U32() != 0; }
  // Variable-length opaque of at most `max` bytes: points into the buffer.
  bool Opaque(const uint8_t** data, size_t* n, size_t max = SIZE_MAX);
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? n_ - pos_ : 0; }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0, pos_ = 0;
  bool ok_ = true;
};

// Message layout constants (RFC 5531).
enum : uint32_t {
  kCall = 0,
  kReply = 1,
  kMsgAccepted = 0,
  kMsgDenied = 1,
  kSuccess = 0,
  kProgUnavail = 1,
  kProgMismatch = 2,
  kProcUnavail = 3,
  kGarbageArgs = 4,
  kSystemErr = 5,
  kLastFragment = 0x80000000u,
};

// The header of a call: xid, CALL, RPC version 2, program, version,
// procedure, AUTH_NONE credentials and verifier.
void WriteCallHeader(XdrWriter& w, uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc);

// Parses a reply up to its results. VI_SUCCESS with *xid and the reader
// positioned at the results; VI_ERROR_IO for a reply that is not accepted
// with SUCCESS or is malformed (*xid still set when it could be read).
ViStatus ParseReply(const uint8_t* data, size_t n, uint32_t* xid, XdrReader* results);
// Parses a call up to its arguments (for the interrupt channel's server side).
bool ParseCall(const uint8_t* data, size_t n, uint32_t* xid, uint32_t* prog, uint32_t* vers, uint32_t* proc,
               XdrReader* args);

// Record marking on a TCP channel: sends one record (one last fragment) and
// receives one record (its fragments joined, at most `maxBytes`).
// *sent is the count of bytes that went out (header included).
ViStatus SendRecord(TcpChannel& ch, const std::vector<uint8_t>& body, Clock::time_point deadline,
                    const std::atomic<bool>* abort, size_t* sent = nullptr);
ViStatus RecvRecord(TcpChannel& ch, std::vector<uint8_t>* body, size_t maxBytes, Clock::time_point deadline,
                    const std::atomic<bool>* abort);

// A client of one program on one TCP connection, one call at a time.
// Replies of calls given up on (time-out, abort) are skipped when they
// arrive later; a reply with any other transaction id breaks the channel
// (VI_ERROR_IO, then VI_ERROR_CONN_LOST for every later call).
class Client {
 public:
  Client(uint32_t prog, uint32_t vers) : prog_(prog), vers_(vers) {}
  ViStatus Connect(const std::string& host, uint16_t port, Clock::time_point deadline) {
    return ch_.Connect(host, port, deadline);
  }
  // Sends the call and waits for its reply. `args` holds the encoded
  // arguments; *results points into *replyBuf.
  // When `abort` becomes true during the wait, `onAbort` (if given) runs
  // once and the wait goes on for at most `abortGraceMs` more (the device is
  // expected to answer an aborted call), then the call ends with VI_ERROR_ABORT.
  ViStatus Call(uint32_t proc, const XdrWriter& args, Clock::time_point deadline, const std::atomic<bool>* abort,
                std::vector<uint8_t>* replyBuf, XdrReader* results, const std::function<void()>& onAbort = {},
                uint32_t abortGraceMs = 0);
  TcpChannel& channel() { return ch_; }
  bool broken() const { return broken_; }

 private:
  TcpChannel ch_;
  uint32_t prog_, vers_;
  uint32_t nextXid_ = 0;
  std::vector<uint32_t> abandoned_;  // xids whose replies are still to come
  bool broken_ = false;
};

}  // namespace simvisa::rpc
