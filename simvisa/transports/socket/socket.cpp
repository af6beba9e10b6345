// SPDX-License-Identifier: MIT
// Real TCP connections: non-blocking connect within the open time-out,
// reads and writes bounded by the session time-out through poll (or, for
// the wait for a reply, through the socket's receive time-out), and a
// wake-up descriptor and shutdown so that viClose can end a blocked transfer.
#include "transports/socket/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace simvisa {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

ViStatus ConnectTcp(const std::string& host, const std::string& service,
                    std::chrono::steady_clock::time_point deadline, int* fd, std::string* peer) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return VI_ERROR_RSRC_NFOUND;
  ViStatus status = VI_ERROR_RSRC_NFOUND;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int sock = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (sock < 0) continue;
    int rc = ::connect(sock, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd p{sock, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, PollTimeout(deadline));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        ::close(sock);
        status = VI_ERROR_TMO;
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      rc = (n > 0 && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
    }
    if (rc != 0) {
      ::close(sock);
      continue;
    }
    char name[NI_MAXHOST] = "";
    if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, name, sizeof name, nullptr, 0, NI_NUMERICHOST) == 0)
      *peer = name;
    *fd = sock;
    status = VI_SUCCESS;
    break;
  }
  ::freeaddrinfo(list);
  return status;
}

SocketConn::~SocketConn() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

ViStatus SocketConn::Connect(const std::string& host, const std::string& port, uint32_t timeoutMs) {
  wake_ = OpenWakeFd();
  if (wake_ < 0) return VI_ERROR_SYSTEM_ERROR;
  try {
    buf_.resize(kBufferSize);
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ViStatus status = ConnectTcp(host, port, deadline, &fd_, &peerAddress);
  if (status != VI_SUCCESS) return status;
  SetNoDelay(true);
  // Every send and receive says itself whether it may block (MSG_DONTWAIT
  // but for the waits of Read with `blockMs`), so the socket itself blocks.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return status;
}

ViStatus SocketConn::WaitFor(short events, std::chrono::steady_clock::time_point deadline,
                             const std::atomic<bool>* abort) {
  switch (WaitFdOrWake(fd_, events, wake_, deadline, abort)) {
    case IoWait::kReady: return VI_SUCCESS;
    case IoWait::kTimeout: return VI_ERROR_TMO;
    case IoWait::kAborted: return VI_ERROR_ABORT;
    case IoWait::kFailed: break;
  }
  return VI_ERROR_IO;
}

ViStatus SocketConn::Read(uint8_t* buf, uint32_t cnt, int termChar, bool endAtPacket,
                          std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort,
                          uint32_t* ret, std::optional<uint32_t> blockMs) {
  uint32_t total = 0;
  auto done = [&](ViStatus st) {
    *ret = total;
    return st;
  };
  if (cnt == 0) return done(VI_SUCCESS_MAX_CNT);
  bool received = false;  // something came in this call: the deadline holds even while more keeps coming
  for (;;) {
    if (pos_ < len_) {
      size_t n = std::min<size_t>(len_ - pos_, cnt - total);
      if (termChar >= 0) {
        const void* hit = std::memchr(buf_.data() + pos_, termChar, n);
        if (hit) {
          n = static_cast<size_t>(static_cast<const uint8_t*>(hit) - (buf_.data() + pos_)) + 1;
          std::memcpy(buf + total, buf_.data() + pos_, n);
          pos_ += n;
          total += static_cast<uint32_t>(n);
          return done(VI_SUCCESS_TERM_CHAR);
        }
      }
      std::memcpy(buf + total, buf_.data() + pos_, n);
      pos_ += n;
      total += static_cast<uint32_t>(n);
      if (total == cnt) return done(VI_SUCCESS_MAX_CNT);
      if (endAtPacket) return done(VI_SUCCESS);
    }
    pos_ = len_ = 0;
    if (lost_) return done(total ? VI_SUCCESS : abort && abort->load() ? VI_ERROR_ABORT : VI_ERROR_CONN_LOST);
    if (abort && abort->load()) return done(VI_ERROR_ABORT);
    if (received && std::chrono::steady_clock::now() >= deadline) return done(VI_ERROR_TMO);
    int flags = MSG_DONTWAIT;
    if (awaitingReply_) {
      // Right after a command the answer has not arrived yet: wait first
      // instead of trying a read that would fail. Where only Shut() has to
      // end the wait, the receive waits itself, for the time-out; what is
      // left of it after a receive that ended early is waited for below.
      awaitingReply_ = false;
      if (blockMs && *blockMs != 0 && SetReceiveTimeout(*blockMs == VI_TMO_INFINITE ? 0 : *blockMs)) {
        flags = 0;
      } else {
        ViStatus st = WaitFor(POLLIN, deadline, abort);
        if (st < VI_SUCCESS) return done(st);
      }
    }
    bool direct = termChar < 0;
    ssize_t r = direct ? ::recv(fd_, buf + total, cnt - total, flags) : ::recv(fd_, buf_.data(), buf_.size(), flags);
    if (r > 0) {
      received = true;
      if (direct) {
        total += static_cast<uint32_t>(r);
        if (total == cnt) return done(VI_SUCCESS_MAX_CNT);
        if (endAtPacket) return done(VI_SUCCESS);
      } else {
        len_ = static_cast<size_t>(r);
      }
      continue;
    }
    if (r == 0) {
      lost_ = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ViStatus st = WaitFor(POLLIN, deadline, abort);
      if (st < VI_SUCCESS) return done(st);
      continue;
    }
    lost_ = true;
  }
}

ViStatus SocketConn::Write(const uint8_t* buf, uint32_t cnt, std::chrono::steady_clock::time_point deadline,
                           const std::atomic<bool>* abort, uint32_t* ret) {
  uint32_t total = 0;
  while (total < cnt) {
    if (lost_) {
      *ret = total;
      return VI_ERROR_CONN_LOST;
    }
    ssize_t r = ::send(fd_, buf + total, cnt - total, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) {
      total += static_cast<uint32_t>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ViStatus st = WaitFor(POLLOUT, deadline, abort);
      if (st < VI_SUCCESS) {
        *ret = total;
        return st;
      }
      continue;
    }
    lost_ = true;
  }
  *ret = total;
  awaitingReply_ = pos_ == len_;
  return VI_SUCCESS;
}

void SocketConn::DiscardInput() {
  pos_ = len_ = 0;
  uint8_t scratch[4096];
  while (fd_ >= 0 && ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

ViStatus SocketConn::DrainInput(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort,
                               std::chrono::milliseconds quiet) {
  pos_ = len_ = 0;
  uint8_t scratch[4096];
  // A time-out shorter than twice `quiet` asks for half of it: a short
  // time-out still lets a late reply be dropped and the clear succeed.
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration need = quiet;
  if (deadline != std::chrono::steady_clock::time_point::max() && (deadline - start) / 2 < need)
    need = std::max<std::chrono::steady_clock::duration>((deadline - start) / 2, {});
  while (fd_ >= 0 && !lost_) {
    // Quiet for a whole wait of at least `need`: done. Still arriving when
    // too little of the time-out is left for that: VI_ERROR_TMO.
    auto now = std::chrono::steady_clock::now();
    auto until = std::min(deadline, now + quiet);
    ViStatus st = WaitFor(POLLIN, until, abort);
    if (st == VI_ERROR_TMO) return until - now >= need ? VI_SUCCESS : VI_ERROR_TMO;
    if (st < VI_SUCCESS) return st;
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lost_ = true;
    if (now >= deadline) return VI_ERROR_TMO;
  }
  return VI_SUCCESS;
}

void SocketConn::Wake() { SignalWakeFd(wake_); }

void SocketConn::Shut() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool SocketConn::SetReceiveTimeout(uint32_t timeoutMs) {
  if (timeoutMs == receiveTimeoutMs_) return true;
  timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

ViStatus SocketConn::SetNoDelay(bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

ViStatus SocketConn::SetKeepAlive(bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) == 0 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

}  // namespace simvisa
