// SPDX-License-Identifier: MIT
// TCP channels of the LAN transports (lan.h): connect within a deadline,
// sends and receives bounded by poll, an eventfd to wake a blocked call.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transports/lan/lan.h"
#include "transports/socket/socket.h"

namespace simvisa {

Clock::time_point LanDeadline(uint32_t timeoutMs) {
  if (timeoutMs == VI_TMO_INFINITE) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

uint32_t LanMsLeft(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return VI_TMO_INFINITE;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<uint32_t>(left);
}

TcpChannel::~TcpChannel() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

ViStatus TcpChannel::Init() {
  if (wake_ < 0) wake_ = OpenWakeFd();
  return wake_ < 0 ? VI_ERROR_SYSTEM_ERROR : VI_SUCCESS;
}

ViStatus TcpChannel::Connect(const std::string& host, uint16_t port, Clock::time_point deadline) {
  if (Init() < VI_SUCCESS) return VI_ERROR_SYSTEM_ERROR;
  ViStatus status = ConnectTcp(host, std::to_string(port), deadline, &fd_, &peerAddress);
  if (status == VI_SUCCESS) {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return status;
}

ViStatus TcpChannel::Adopt(int fd) {
  if (Init() < VI_SUCCESS) {
    ::close(fd);
    return VI_ERROR_SYSTEM_ERROR;
  }
  int flags = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
  fd_ = fd;
  return VI_SUCCESS;
}

ViStatus TcpChannel::Wait(short events, Clock::time_point deadline, const std::atomic<bool>* abort,
                          const std::atomic<bool>* abort2) {
  if (fd_ < 0) return (abort && abort->load()) || (abort2 && abort2->load()) ? VI_ERROR_ABORT : VI_ERROR_CONN_LOST;
  switch (WaitFdOrWake(fd_, events, wake_, deadline, abort, abort2)) {
    case IoWait::kReady: return VI_SUCCESS;
    case IoWait::kTimeout: return VI_ERROR_TMO;
    case IoWait::kAborted: return VI_ERROR_ABORT;
    case IoWait::kFailed: break;
  }
  return VI_ERROR_IO;
}

ViStatus TcpChannel::WaitReadable(Clock::time_point deadline, const std::atomic<bool>* abort,
                                  const std::atomic<bool>* abort2) {
  if (secure && SecureHasPending(*secure)) return VI_SUCCESS;  // already decrypted, or in TLS's buffer
  return Wait(POLLIN, deadline, abort, abort2);
}

ViStatus TcpChannel::WaitWritable(Clock::time_point deadline, const std::atomic<bool>* abort) {
  return Wait(POLLOUT, deadline, abort);
}

ViStatus TcpChannel::SendAll(const uint8_t* data, size_t n, Clock::time_point deadline,
                             const std::atomic<bool>* abort, size_t* sent) {
  if (secure) return SecureSendAll(*this, data, n, deadline, abort, sent);
  size_t done = 0;
  auto finish = [&](ViStatus st) {
    if (sent) *sent = done;
    return st;
  };
  while (done < n) {
    if (fd_ < 0) return finish(VI_ERROR_CONN_LOST);
    ssize_t r = ::send(fd_, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ViStatus st = Wait(POLLOUT, deadline, abort);
      if (st < VI_SUCCESS) return finish(st);
      continue;
    }
    return finish(VI_ERROR_CONN_LOST);
  }
  return finish(VI_SUCCESS);
}

ViStatus TcpChannel::RecvExact(uint8_t* data, size_t n, Clock::time_point deadline, const std::atomic<bool>* abort,
                               size_t* got) {
  if (secure) return SecureRecvExact(*this, data, n, deadline, abort, got);
  size_t done = 0;
  auto finish = [&](ViStatus st) {
    if (got) *got = done;
    return st;
  };
  while (done < n) {
    if (fd_ < 0) return finish(VI_ERROR_CONN_LOST);
    ssize_t r = ::recv(fd_, data + done, n - done, MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return finish(VI_ERROR_CONN_LOST);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ViStatus st = Wait(POLLIN, deadline, abort);
      if (st < VI_SUCCESS) return finish(st);
      continue;
    }
    return finish(VI_ERROR_CONN_LOST);
  }
  return finish(VI_SUCCESS);
}

void TcpChannel::Wake() { SignalWakeFd(wake_); }

void TcpChannel::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::string TcpChannel::LocalAddress() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  char name[NI_MAXHOST] = "";
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), len, name, sizeof name, nullptr, 0, NI_NUMERICHOST) != 0)
    return "";
  return name;
}

uint32_t TcpChannel::LocalIpv4() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr);
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

bool TcpListener::Listen(const std::string& address) {
  wake_ = OpenWakeFd();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (wake_ < 0 || fd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) return false;
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  port_ = ntohs(a.sin_port);
  return true;
}

int TcpListener::Accept(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno != EINTR) return -1;
    if (n <= 0) continue;
    if (p[1].revents & POLLIN) DrainWakeFd(wake_);
    if (p[0].revents & POLLIN) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) return fd;
    }
  }
  return -1;
}

void TcpListener::Wake() { SignalWakeFd(wake_); }

}  // namespace simvisa
