// SPDX-License-Identifier: MIT
// A client's TCP channel, plain or with TLS (channel.h).
#include "channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace serve {

namespace {

// A TLS call on the blocking socket: ended by a signal (EINTR) it is made
// again, as the plain reads and writes are; one that the socket's time-out
// ended is not. The thread's error queue is emptied first, so that
// SSL_get_error sees this call's errors only.
template <class Call>
int TlsCall(SSL* ssl, Call call) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int r = call();
    if (r > 0) return r;
    int e = SSL_get_error(ssl, r);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

Channel::~Channel() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

Channel::Ready Channel::Wait(int wakeFd, int timeoutMs) {
  if (ssl_ && SSL_pending(ssl_) > 0) return Ready::kReadable;
  pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (n < 0) return errno == EINTR ? Ready::kTimeout : Ready::kError;
  if (n == 0) return Ready::kTimeout;
  if (wakeFd >= 0 && (p[1].revents & POLLIN)) return Ready::kWoken;
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) return Ready::kReadable;
  return Ready::kError;
}

long Channel::Read(void* buf, size_t n) {
  if (ssl_) {
    int r = TlsCall(ssl_, [&] { return SSL_read(ssl_, buf, static_cast<int>(n > (1u << 30) ? (1u << 30) : n)); });
    if (r > 0) return r;
    return SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool Channel::WriteAll(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    size_t chunk = n > (1u << 20) ? (1u << 20) : n;
    if (ssl_) {
      int w = TlsCall(ssl_, [&] { return SSL_write(ssl_, p, static_cast<int>(chunk)); });
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    ssize_t w = ::send(fd_, p, chunk, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void Channel::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Channel::StartTls(SSL_CTX* ctx, std::string* error) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl || SSL_set_fd(ssl, fd_) != 1) {
    if (ssl) SSL_free(ssl);
    *error = "cannot start TLS";
    return false;
  }
  int r = TlsCall(ssl, [&] { return SSL_accept(ssl); });
  if (r != 1) {
    unsigned long e = ERR_get_error();
    char text[256] = "the peer ended the handshake";
    if (e) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    *error = std::string("TLS handshake failed: ") + text;
    SSL_free(ssl);
    return false;
  }
  ssl_ = ssl;
  return true;
}

std::string Channel::CipherName() const {
  if (!ssl_) return "";
  const char* name = SSL_get_cipher_name(ssl_);
  return name ? name : "";
}

}  // namespace serve
