// SPDX-License-Identifier: MIT
// The receive path of TCPIP SOCKET sessions (simvisa::SocketConn::Read):
// the input is what the peer sends over a loopback connection made in this
// process, the peer closes once it has sent. The first three bytes choose how it is
// read: bit 0 of byte 0 ends reads at the termination character (byte 1),
// bit 1 at the end of the data that has arrived, bit 2 sends the data in
// two halves; byte 2 is the count of each read (1 to 64). The reads must
// hand over exactly the bytes sent, in order, each within its count, a
// VI_SUCCESS_TERM_CHAR read ending at the termination character and a
// VI_SUCCESS_MAX_CNT read filling its count; then the connection is lost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "transports/socket/socket.h"

namespace {

int listener = -1;
std::string port;

void SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    FUZZ_CHECK(r > 0);
    p += r;
    n -= static_cast<size_t>(r);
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
  port = std::to_string(ntohs(addr.sin_port));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (listener < 0) LLVMFuzzerInitialize(nullptr, nullptr);
  if (size < 3 || size > 16384) return 0;
  const int termChar = data[0] & 1 ? data[1] : -1;
  const bool endAtPacket = (data[0] & 2) != 0;
  const bool halves = (data[0] & 4) != 0;
  const uint32_t cnt = data[2] % 64 + 1;
  const uint8_t* sent = data + 3;
  const size_t sentSize = size - 3;

  simvisa::SocketConn conn;
  FUZZ_CHECK(conn.Connect("127.0.0.1", port, 2000) == VI_SUCCESS);
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  FUZZ_CHECK(peer >= 0);
  SendAll(peer, sent, halves ? sentSize / 2 : sentSize);
  if (halves) SendAll(peer, sent + sentSize / 2, sentSize - sentSize / 2);
  ::close(peer);

  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(cnt);
  ViStatus st = VI_SUCCESS;
  for (size_t reads = 0; reads <= sentSize + 4; ++reads) {
    uint32_t ret = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    st = conn.Read(buf.data(), cnt, termChar, endAtPacket, deadline, nullptr, &ret);
    FUZZ_CHECK(ret <= cnt);
    if (st < VI_SUCCESS) {
      FUZZ_CHECK(ret == 0);  // the peer has closed: no time-out, nothing held back
      break;
    }
    FUZZ_CHECK(ret > 0);
    if (st == VI_SUCCESS_TERM_CHAR) FUZZ_CHECK(termChar >= 0 && buf[ret - 1] == termChar);
    if (st == VI_SUCCESS_MAX_CNT) FUZZ_CHECK(ret == cnt);
    got.insert(got.end(), buf.begin(), buf.begin() + ret);
  }
  FUZZ_CHECK(st == VI_ERROR_CONN_LOST);
  FUZZ_CHECK(got == std::vector<uint8_t>(sent, sent + sentSize));
  return 0;
}
