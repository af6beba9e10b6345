// SPDX-License-Identifier: MIT
// One TCP connection of a HiSLIP client (its synchronous or its asynchronous
// channel): blocking reads and writes bounded by the socket's time-outs,
// a wait that also watches a wake-up descriptor, and the TLS layer that
// StartTLS/AsyncStartTLS put under it (tls.cpp).
//
// Threads: one thread reads a channel and the same thread writes it (the
// connection's design, so that a TLS session is never used from two
// threads); Shutdown may be called from any thread and makes a blocked read
// or write return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace serve {

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  enum class Ready { kReadable, kWoken, kTimeout, kError };
  // Waits up to timeoutMs for input (or for wakeFd, when >= 0, to be readable).
  Ready Wait(int wakeFd, int timeoutMs);
  // >0 bytes read, 0 at the end of the stream, <0 on an error or time-out.
  long Read(void* buf, size_t n);
  bool WriteAll(const void* data, size_t n);
  void Shutdown();

  // The TLS server handshake over this connection; false with *error.
  bool StartTls(SSL_CTX* ctx, std::string* error);
  bool Secure() const { return ssl_ != nullptr; }
  std::string CipherName() const;

  int fd() const { return fd_; }
  std::string peer;  // "address:port"

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

}  // namespace serve
