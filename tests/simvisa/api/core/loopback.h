// SPDX-License-Identifier: MIT
// A TCP server on 127.0.0.1 for the socket tests: one connection at a time,
// each served by a handler; it stops by itself after a bounded time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;

  // ipv6: listens on ::1 only (IPV6_V6ONLY), not on 127.0.0.1.
  explicit LoopbackServer(Handler handler, int lifetimeMs = 20000, bool ipv6 = false)
      : handler_(std::move(handler)), ipv6_(ipv6) {
    listen_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
      ::setsockopt(listen_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::listen(listen_, 8);
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(listen_, 8);
      socklen_t len = sizeof a;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
    thread_ = std::thread([this, until] {
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handler_(fd, stop_);
        ::close(fd);
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Resource() const {
    return std::string(ipv6_ ? "TCPIP0::[::1]::" : "TCPIP0::127.0.0.1::") + std::to_string(port_) + "::SOCKET";
  }

  // Reads one line (without its line feed); false when the peer closes, the
  // server stops or 5 s pass.
  static bool ReadLine(int fd, const std::atomic<bool>& stop, std::string* line) {
    line->clear();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char c;
      if (::recv(fd, &c, 1, 0) != 1) return false;
      if (c == '\n') return true;
      line->push_back(c);
    }
    return false;
  }
  static void Send(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  Handler handler_;
  bool ipv6_ = false;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
