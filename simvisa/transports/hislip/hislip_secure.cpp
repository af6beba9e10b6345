// SPDX-License-Identifier: MIT
// TLS under both channels of a HiSLIP 2.0 connection (hislip_secure.h):
// the layer the channels send and receive through, the handshake with the
// server certificate's checks, and the start of the secure connection.
//
// A channel's layer may be used by two threads at once (the asynchronous
// channel's reader and a request being sent); its mutex is held around each
// OpenSSL call, which never blocks: the socket is non-blocking and a call
// that wants the socket waits for it with the mutex released.
//
// OpenSSL reaches the socket through a BIO of this file that sends with
// MSG_NOSIGNAL: the library must never raise SIGPIPE in the application when
// the peer has gone or the channel has been shut down (OpenSSL's own socket
// BIO uses write(), and an alert sent while a closed channel is read would
// end a program that keeps SIGPIPE's default action).
#include "transports/hislip/hislip_secure.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace simvisa {

struct SecureLayer {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::mutex mutex;
  std::string failure;  // why the last call that failed did (OpenSSL's words)
  ~SecureLayer() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

bool SecureHasPending(SecureLayer& layer) {
  std::lock_guard<std::mutex> lock(layer.mutex);
  return SSL_pending(layer.ssl) > 0;
}

namespace {

// ------------------------------------------------------------ socket BIO

int SocketFd(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

int SocketWrite(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::send(SocketFd(b), data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0 && WouldBlock(errno)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

int SocketRead(BIO* b, char* data, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::recv(SocketFd(b), data, static_cast<size_t>(n), MSG_DONTWAIT);
  if (r == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  if (r < 0 && WouldBlock(errno)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

long SocketCtrl(BIO* b, int cmd, long, void* ptr) {
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;  // nothing is buffered here
    case BIO_CTRL_EOF: return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
    case BIO_C_GET_FD:
      if (ptr) *static_cast<int*>(ptr) = SocketFd(b);
      return SocketFd(b);
    default: return 0;
  }
}

// The BIO's methods, made once for the process.
const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    int index = BIO_get_new_index();
    if (index < 0) return static_cast<BIO_METHOD*>(nullptr);
    BIO_METHOD* m = BIO_meth_new(index | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "morven HiSLIP socket");
    if (m && (BIO_meth_set_write(m, SocketWrite) != 1 || BIO_meth_set_read(m, SocketRead) != 1 ||
              BIO_meth_set_ctrl(m, SocketCtrl) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// A BIO on the (non-blocking) socket fd; the descriptor stays the channel's.
BIO* NewSocketBio(int fd) {
  const BIO_METHOD* method = SocketMethod();
  BIO* b = method ? BIO_new(method) : nullptr;
  if (!b) return nullptr;
  BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(b, 1);
  return b;
}

// ------------------------------------------------------------ TLS calls

// One OpenSSL call under the layer's mutex: >0 bytes moved, or the wait it
// asks for (POLLIN / POLLOUT as 1 / 2), or -1 when the connection is gone.
template <class Call>
int Step(SecureLayer& layer, Call call, int* moved) {
  std::lock_guard<std::mutex> lock(layer.mutex);
  // SSL_get_error reads this thread's error queue: nothing older may be in it.
  ERR_clear_error();
  errno = 0;
  int r = call(layer.ssl);
  if (r > 0) {
    *moved = r;
    return 0;
  }
  int e = SSL_get_error(layer.ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return e == SSL_ERROR_WANT_READ ? 1 : 2;
  }
  unsigned long code = ERR_peek_last_error();
  char text[256] = "";
  if (code) ERR_error_string_n(code, text, sizeof text);
  layer.failure = code ? text : e == SSL_ERROR_SYSCALL && errno ? std::strerror(errno) : "the peer closed the connection";
  ERR_clear_error();
  return -1;
}

ViStatus WaitFor(TcpChannel& ch, int want, Clock::time_point deadline, const std::atomic<bool>* abort) {
  return want == 1 ? ch.WaitReadable(deadline, abort) : ch.WaitWritable(deadline, abort);
}

}  // namespace

namespace {

// Moves n bytes through the channel's TLS session, one SSL call (io: ssl,
// offset, chunk) at a time, waiting on the socket as the session asks;
// *moved: how many went through, whatever the result.
template <typename Io>
ViStatus SecureTransfer(TcpChannel& ch, size_t n, Clock::time_point deadline, const std::atomic<bool>* abort,
                        size_t* moved, Io io) {
  size_t done = 0;
  ViStatus result = VI_SUCCESS;
  while (done < n) {
    int chunk = static_cast<int>(std::min<size_t>(n - done, 1u << 20));
    int step = 0;
    int want = Step(*ch.secure, [&](SSL* ssl) { return io(ssl, done, chunk); }, &step);
    if (want < 0) {
      result = VI_ERROR_CONN_LOST;
      break;
    }
    if (want == 0) {
      done += static_cast<size_t>(step);
      continue;
    }
    result = WaitFor(ch, want, deadline, abort);
    if (result < VI_SUCCESS) break;
    result = VI_SUCCESS;
  }
  if (moved) *moved = done;
  return result;
}

}  // namespace

ViStatus SecureSendAll(TcpChannel& ch, const uint8_t* data, size_t n, Clock::time_point deadline,
                       const std::atomic<bool>* abort, size_t* sent) {
  return SecureTransfer(ch, n, deadline, abort, sent,
                        [data](SSL* ssl, size_t at, int chunk) { return SSL_write(ssl, data + at, chunk); });
}

ViStatus SecureRecvExact(TcpChannel& ch, uint8_t* data, size_t n, Clock::time_point deadline,
                         const std::atomic<bool>* abort, size_t* got) {
  return SecureTransfer(ch, n, deadline, abort, got,
                        [data](SSL* ssl, size_t at, int chunk) { return SSL_read(ssl, data + at, chunk); });
}

namespace hislip {

SecureSession::SecureSession() = default;
SecureSession::~SecureSession() = default;

ViStatus SendControl(TcpChannel& ch, uint8_t type, uint8_t control, uint32_t param, const std::string& payload,
                     Clock::time_point deadline) {
  std::vector<uint8_t> m(kHeaderSize + payload.size());
  Header h;
  h.type = type;
  h.control = control;
  h.param = param;
  h.length = payload.size();
  EncodeHeader(h, m.data());
  std::copy(payload.begin(), payload.end(), m.begin() + kHeaderSize);
  return ch.SendAll(m.data(), m.size(), deadline, nullptr);
}

ViStatus RecvControl(TcpChannel& ch, Header* h, std::string* payload, Clock::time_point deadline) {
  uint8_t head[kHeaderSize];
  ViStatus st = ch.RecvExact(head, sizeof head, deadline, nullptr);
  if (st < VI_SUCCESS) return st;
  if (!DecodeHeader(head, h) || h->length > 64 * 1024) return VI_ERROR_IO;
  payload->assign(static_cast<size_t>(h->length), '\0');
  if (h->length) st = ch.RecvExact(reinterpret_cast<uint8_t*>(payload->data()), payload->size(), deadline, nullptr);
  return st;
}

namespace {

bool IsNumericAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

std::string NameText(X509_NAME* name) {
  if (!name) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return "";
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return text;
}

// The status and words of a certificate the handshake refused.
ViStatus CertificateRefused(long verify, const std::string& host, std::string* why) {
  const char* reason = X509_verify_cert_error_string(verify);
  if (why) *why = "the server certificate of " + host + " is refused: " + (reason ? reason : "not trusted");
  switch (verify) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return VI_ERROR_SERVER_CERT_INV_SUBJECT;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return VI_ERROR_SERVER_CERT_EXPIRED;
    case X509_V_ERR_CERT_REVOKED:
      return VI_ERROR_SERVER_CERT_REVOKED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
      return VI_ERROR_SERVER_CERT_UNTRUSTED;
    default:
      return VI_ERROR_SERVER_CERT;
  }
}

// The client side of the TLS handshake on one channel.
ViStatus Handshake(const std::string& host, TcpChannel& ch, Clock::time_point deadline,
                   std::unique_ptr<SecureLayer>* out, std::string* why) {
  auto layer = std::make_unique<SecureLayer>();
  layer->ctx = SSL_CTX_new(TLS_client_method());
  if (!layer->ctx) return VI_ERROR_ALLOC;
  SSL_CTX_set_min_proto_version(layer->ctx, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(layer->ctx);
  const char* caFile = std::getenv("MORVEN_VISA_CA_FILE");
  if (caFile && *caFile && SSL_CTX_load_verify_locations(layer->ctx, caFile, nullptr) != 1) {
    ERR_clear_error();
    if (why) *why = std::string("cannot read the certificates of MORVEN_VISA_CA_FILE (") + caFile + ")";
    return VI_ERROR_FILE_ACCESS;
  }
  SSL_CTX_set_verify(layer->ctx, SSL_VERIFY_PEER, nullptr);
  layer->ssl = SSL_new(layer->ctx);
  if (!layer->ssl) return VI_ERROR_ALLOC;
  if (IsNumericAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(layer->ssl), host.c_str());
  } else {
    SSL_set1_host(layer->ssl, host.c_str());
    SSL_set_tlsext_host_name(layer->ssl, host.c_str());
  }
  int flags = ::fcntl(ch.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(ch.fd(), F_SETFL, flags | O_NONBLOCK);
  BIO* bio = NewSocketBio(ch.fd());
  if (!bio) return VI_ERROR_ALLOC;
  SSL_set_bio(layer->ssl, bio, bio);  // one reference, owned by the SSL from now on
  for (;;) {
    int moved = 0;
    int want = Step(*layer, [](SSL* ssl) { return SSL_connect(ssl); }, &moved);
    if (want == 0) break;
    if (want < 0) {
      long verify = SSL_get_verify_result(layer->ssl);
      if (verify != X509_V_OK) return CertificateRefused(verify, host, why);
      if (why) *why = "the TLS handshake with " + host + " failed (" + layer->failure + ")";
      return VI_ERROR_IO;
    }
    ViStatus st = WaitFor(ch, want, deadline, nullptr);
    if (st < VI_SUCCESS) {
      if (why) *why = "the TLS handshake with " + host + " did not complete";
      return st;
    }
  }
  *out = std::move(layer);
  return VI_SUCCESS;
}

// What the attributes show of the connection and its certificate.
void Describe(SecureLayer& layer, LanInstr* info) {
  info->encrypted = true;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(layer.ssl);
  const char* name = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  info->tlsCipherSuite = name ? name : "";
  X509* cert = SSL_get1_peer_certificate(layer.ssl);
  if (!cert) return;
  info->certSubject = NameText(X509_get_subject_name(cert));
  info->certIssuer = NameText(X509_get_issuer_name(cert));
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    info->certExpiration = text;
    // The "no well-defined expiration date" of RFC 5280.
    info->certPerpetual = tm.tm_year + 1900 == 9999 && tm.tm_mon == 11 && tm.tm_mday == 31;
  }
  X509_free(cert);
}

}  // namespace

ViStatus StartSecure(const std::string& host, TcpChannel& sync, TcpChannel& async, uint8_t initControl,
                     uint8_t asyncControl, Clock::time_point deadline, std::unique_ptr<SecureSession>* out,
                     LanInstr* info, std::string* why) {
  const bool offered = (asyncControl & 1) != 0;
  const bool mandatory = (initControl & 2) != 0;
  auto session = std::make_unique<SecureSession>();
  if (offered) {
    // Nothing has been sent yet: the last message id is the one before the first.
    uint32_t last = kFirstMessageId - 2;
    std::string received(4, '\0');
    for (int i = 0; i < 4; ++i) received[i] = static_cast<char>(last >> (24 - 8 * i));
    ViStatus st = SendControl(async, kAsyncStartTLS, 0, last, received, deadline);
    Header h;
    std::string payload;
    if (st >= VI_SUCCESS) st = RecvControl(async, &h, &payload, deadline);
    if (st < VI_SUCCESS) return st;
    if (h.type != kAsyncStartTLSResponse || h.control != 1) {
      if (why) *why = host + " did not start TLS";
      return VI_ERROR_IO;
    }
    st = Handshake(host, async, deadline, &session->async, why);
    if (st < VI_SUCCESS) return st;
    async.secure = session->async.get();
    st = SendControl(sync, kStartTLS, 0, last, "", deadline);
    if (st >= VI_SUCCESS) st = Handshake(host, sync, deadline, &session->sync, why);
    if (st < VI_SUCCESS) {
      async.secure = nullptr;
      return st;
    }
    sync.secure = session->sync.get();
    Describe(*session->sync, info);
  } else if (mandatory) {
    if (why) *why = host + " requires encryption but does not offer it";
    return VI_ERROR_NPERMISSION;
  }
  *out = std::move(session);
  return Login(host, sync, offered, deadline, &info->saslMechanism, why);
}

}  // namespace hislip
}  // namespace simvisa
