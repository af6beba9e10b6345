// SPDX-License-Identifier: MIT
// The receive paths of the LAN instruments, fed by a peer made in-process
// that sends the input and then closes. Byte 0 of the input chooses:
//   even  VXI-11: rpc::RecvRecord (simvisa/transports/vxi11/oncrpc.cpp) reads
//         the rest as ONC RPC record fragments over a loopback connection;
//   odd   HiSLIP: a HislipInstr (transports/hislip/hislip.cpp) opened on a
//         server of this target's own that does the handshake, takes one
//         query and answers with the rest on the synchronous channel; the
//         client reads it in up to eight reads of byte 1's count (1 to 64).
// Checks: every call ends (the peer closes; the time-outs are short) with a
// documented status; a record read whole is exactly the fragments' data in
// order and no larger than the bound; a read stays within its count, and
// VI_SUCCESS_TERM_CHAR ends at the termination character.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "transports/hislip/hislip.h"
#include "transports/lan/lan.h"
#include "transports/vxi11/oncrpc.h"

using namespace simvisa;

namespace {

int listener = -1;
uint16_t port = 0;

void SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return;  // the client gave up: what it read is checked
    p += r;
    n -= static_cast<size_t>(r);
  }
}

bool RecvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, 2000) <= 0) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int Accept() {
  pollfd pf{listener, POLLIN, 0};
  if (::poll(&pf, 1, 2000) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// One HiSLIP message from the client: its header (payload read away).
bool RecvMessage(int fd, hislip::Header* h) {
  uint8_t head[hislip::kHeaderSize];
  if (!RecvAll(fd, head, sizeof head) || !hislip::DecodeHeader(head, h)) return false;
  std::vector<uint8_t> payload(h->length);
  return payload.empty() || RecvAll(fd, payload.data(), payload.size());
}

void SendMessage(int fd, uint8_t type, uint8_t control, uint32_t param, const std::vector<uint8_t>& payload = {}) {
  hislip::Header h;
  h.type = type;
  h.control = control;
  h.param = param;
  h.length = payload.size();
  uint8_t head[hislip::kHeaderSize];
  hislip::EncodeHeader(h, head);
  SendAll(fd, head, sizeof head);
  if (!payload.empty()) SendAll(fd, payload.data(), payload.size());
}

// The server: handshake, one query, the input as the answer, then closes.
void ServeHislip(const uint8_t* answer, size_t n) {
  int sync = Accept();
  if (sync < 0) return;
  hislip::Header h;
  if (RecvMessage(sync, &h) && h.type == hislip::kInitialize) {
    SendMessage(sync, hislip::kInitializeResponse, 0, (0x0100u << 16) | 7u);
    int async = Accept();
    if (async >= 0) {
      if (RecvMessage(async, &h) && h.type == hislip::kAsyncInitialize) {
        SendMessage(async, hislip::kAsyncInitializeResponse, 0, 0x4D56);
        if (RecvMessage(async, &h) && h.type == hislip::kAsyncMaximumMessageSize) {
          std::vector<uint8_t> size(8, 0);
          size[5] = 0x10;  // 1 MiB
          SendMessage(async, hislip::kAsyncMaximumMessageSizeResponse, 0, 0, size);
          if (RecvMessage(sync, &h)) SendAll(sync, answer, n);
        }
      }
      ::shutdown(async, SHUT_RDWR);
      ::close(async);
    }
  }
  ::shutdown(sync, SHUT_RDWR);
  ::close(sync);
}

void FuzzHislip(const uint8_t* data, size_t n) {
  uint32_t count = n > 0 ? data[0] % 64 + 1 : 16;
  const uint8_t* answer = n > 0 ? data + 1 : data;
  size_t len = n > 0 ? n - 1 : 0;
  std::thread server([&] { ServeHislip(answer, len); });
  std::unique_ptr<LanInstr> instr;
  std::string device = "hislip0," + std::to_string(port);
  if (OpenHislip("127.0.0.1", device, 1000, nullptr, &instr) >= VI_SUCCESS) {
    LanIo io;
    io.timeoutMs = 100;
    io.termCharEn = true;
    uint32_t sent = 0;
    if (instr->Write(reinterpret_cast<const uint8_t*>("Q?\n"), 3, io, &sent) >= VI_SUCCESS) {
      for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> buf(count);
        uint32_t got = 0;
        ViStatus st = instr->Read(buf.data(), count, io, &got);
        FUZZ_CHECK(got <= count);
        FUZZ_CHECK(st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR || st == VI_SUCCESS_MAX_CNT || st == VI_ERROR_TMO ||
                   st == VI_ERROR_IO || st == VI_ERROR_CONN_LOST);
        if (st == VI_SUCCESS_TERM_CHAR) FUZZ_CHECK(got > 0 && buf[got - 1] == io.termChar);
        if (st == VI_SUCCESS_MAX_CNT) FUZZ_CHECK(got == count);
        if (st < VI_SUCCESS) break;
      }
    }
    instr->Close();
  }
  server.join();
}

// Our own reading of a fragment stream: the record's data, or false when
// the stream ends first or the record passes `max`.
bool ModelRecord(const uint8_t* p, size_t n, size_t max, std::vector<uint8_t>* body) {
  body->clear();
  size_t at = 0;
  for (;;) {
    if (n - at < 4) return false;
    uint32_t mark = (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
    at += 4;
    size_t len = mark & 0x7FFFFFFFu;
    if (body->size() + len > max || n - at < len) return false;
    body->insert(body->end(), p + at, p + at + len);
    at += len;
    if (mark & 0x80000000u) return true;
  }
}

void FuzzVxi11(const uint8_t* data, size_t n) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  std::thread peer([&] {
    SendAll(pair[1], data, n);
    ::shutdown(pair[1], SHUT_WR);
  });
  TcpChannel ch;
  FUZZ_CHECK(ch.Adopt(pair[0]) == VI_SUCCESS);
  const size_t max = 256;
  std::vector<uint8_t> body;
  ViStatus st = rpc::RecvRecord(ch, &body, max, Clock::now() + std::chrono::milliseconds(200), nullptr);
  peer.join();
  ::close(pair[1]);
  std::vector<uint8_t> expected;
  bool whole = ModelRecord(data, n, max, &expected);
  if (st == VI_SUCCESS) {
    FUZZ_CHECK(whole);
    FUZZ_CHECK(body == expected);
  } else {
    FUZZ_CHECK(!whole);
    FUZZ_CHECK(st == VI_ERROR_IO || st == VI_ERROR_CONN_LOST || st == VI_ERROR_TMO);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("loopback listener");
    std::abort();
  }
  port = ntohs(addr.sin_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    FuzzVxi11(data + 1, size - 1);
  } else {
    FuzzHislip(data + 1, size - 1);
  }
  return 0;
}
