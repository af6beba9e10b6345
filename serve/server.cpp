// SPDX-License-Identifier: MIT
// The HiSLIP server of morven-serve (server.h).
//
// A connection serves the synchronized mode only: every response carries
// the message id of the DataEnd it answers, and a device clear agrees to
// the synchronized mode whatever the client asks for. A response is read
// from the local session after each DataEnd: the device has response_ms to
// begin it, then the session's own time-out for the rest.
//
// Bad input ends the connection it came on, never the server: a header that
// is not HiSLIP's or a payload longer than the limits is answered with
// FatalError, an unknown message type with Error.
#include "server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "auth.h"
#include "channel.h"
#include "mdns.h"
#include "wire.h"

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kServerVersion = kVersion20;
constexpr uint32_t kVendorId = ('M' << 8) | 'V';
constexpr int kInitTimeoutMs = 5000;       // for the first message of a connection
constexpr size_t kMaxInitPayload = 256;    // a sub-address
constexpr size_t kMaxControlPayload = 4096;  // any message of the asynchronous channel
constexpr uint32_t kLocalTimeoutMs = 2000;   // the local session's time-out for the rest of a response
constexpr size_t kReadChunk = 64 * 1024;
constexpr uint64_t kMaxLockWaitFloorMs = 60000;
constexpr uint32_t kIdentifyTimeoutMs = 1000;  // for the *IDN? of a share's advertisement

std::mutex logMutex;

std::string PeerName(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (a.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
  inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
  port = ntohs(v6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string StatusText(ViStatus st) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(st));
  return text;
}

class Server;

// One client: both channels and the local session.
class Connection {
 public:
  Connection(Server& server, const Share& share, uint16_t id, uint16_t version, ViSession vi,
             std::unique_ptr<Channel> sync);
  ~Connection();

  // Answers the Initialize (initResponse) and reads the synchronous channel.
  void RunSync(const std::vector<uint8_t>& initResponse);
  void RunAsync(std::unique_ptr<Channel> async);
  // Ends both channels (once); the reader threads then return.
  void End(const std::string& why);
  bool HasAsync() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asyncTaken_;
  }
  bool TakeAsync() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (asyncTaken_) return false;
    asyncTaken_ = true;
    return true;
  }
  // Exclusive (1) / shared (2) lock held now, 0 none.
  int LockHeld() const { return lockHeld_.load(); }
  const Share& share() const { return share_; }
  uint16_t id() const { return id_; }
  const std::string& peer() const { return peer_; }

  static ViStatus _VI_FUNCH OnServiceRequest(ViSession, ViEventType, ViEvent, ViAddr self);

 private:
  // Reads the next message of a channel; false when the channel ended (the
  // reason is logged, FatalError sent where the input was bad). `woken`
  // set: the wake-up descriptor fired instead.
  bool Receive(Channel& ch, MessageParser& parser, Message* m, bool* woken);
  bool Send(Channel& ch, uint8_t type, uint8_t control, uint32_t param, const void* payload = nullptr,
            size_t n = 0);
  bool Fatal(Channel& ch, uint8_t code, const std::string& text);
  bool Error(Channel& ch, uint8_t code, const std::string& text) {
    return Send(ch, kError, code, 0, text.data(), text.size());
  }
  bool Touch() {
    lastActivity_.store(Clock::now().time_since_epoch().count());
    return true;
  }
  int IdleLeftMs() const;
  // A local operation in progress (a lock that waits, a response being
  // read) keeps the connection from counting as idle.
  struct Busy {
    explicit Busy(Connection& c) : c(c) { ++c.busy_; }
    ~Busy() {
      c.Touch();
      --c.busy_;
    }
    Connection& c;
  };
  std::atomic<int> busy_{0};
  // The gate of messages that need encryption or a login first; false when
  // the message is refused (answered already).
  bool Admitted(Channel& ch, uint8_t type, bool* ended);

  void OnDataEnd(Channel& ch, uint32_t messageId);
  void SendResponse(Channel& ch, uint32_t messageId);
  void OnAsyncLock(Channel& ch, const Message& m);
  void OnAsyncStartTls(Channel& ch, const Message& m);
  void OnStartTls(Channel& ch);

  Server& server_;
  const Share& share_;
  const uint16_t id_;
  const uint16_t version_;
  const ViSession vi_;
  std::string peer_;
  std::unique_ptr<Channel> sync_;
  std::unique_ptr<Channel> async_;
  std::mutex mutex_;  // asyncTaken_, ended_
  bool asyncTaken_ = false;
  bool ended_ = false;
  int wake_ = -1;     // eventfd: a service request to forward
  std::atomic<bool> srqPending_{false};
  std::atomic<bool> clearing_{false};  // AsyncDeviceClear seen, DeviceClearComplete not yet
  std::atomic<int> lockHeld_{0};
  std::vector<int> lockStack_;  // asynchronous thread only
  std::atomic<int64_t> lastActivity_{0};
  uint64_t clientMax_ = 1u << 20;  // the largest message the client takes
  std::atomic<uint64_t> clientMaxShared_{1u << 20};
  std::vector<uint8_t> input_;  // the message the client is sending
  // Encryption: AsyncStartTLS done, StartTLS to come; both done.
  std::atomic<bool> tlsAsyncDone_{false};
  std::atomic<bool> secure_{false};
  Login login_;  // synchronous thread only
  std::atomic<bool> loggedIn_{false};
};

class Server {
 public:
  Server(const ServeConfig& config, const LocalVisa& visa) : config(config), visa(visa) {}
  int Run(const std::atomic<bool>& stop);

  const ServeConfig& config;
  const LocalVisa& visa;
  ViSession rm = VI_NULL;
  SSL_CTX* tls = nullptr;
  Users users;

  // Open connections by session id.
  std::mutex mutex;
  std::map<uint16_t, std::shared_ptr<Connection>> connections;
  uint16_t nextId = 1;

  void Forget(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    connections.erase(id);
  }
  // Clients holding a lock on the share's resource, and whether one is exclusive.
  void LockInfo(const std::string& resource, uint32_t* holders, bool* exclusive) {
    std::lock_guard<std::mutex> lock(mutex);
    *holders = 0;
    *exclusive = false;
    for (auto& [id, c] : connections) {
      if (c->share().resource != resource || !c->LockHeld()) continue;
      ++*holders;
      if (c->LockHeld() == 1) *exclusive = true;
    }
  }

 private:
  void Handle(int fd, std::string peer);
  bool ListenAll(std::vector<int>* fds);
  std::string Identify(const std::string& shareName);
  std::atomic<int> sockets_{0};  // accepted sockets not yet closed
};

// ------------------------------------------------------------ connection

Connection::Connection(Server& server, const Share& share, uint16_t id, uint16_t version, ViSession vi,
                       std::unique_ptr<Channel> sync)
    : server_(server), share_(share), id_(id), version_(version), vi_(vi), sync_(std::move(sync)) {
  peer_ = sync_->peer;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Touch();
}

Connection::~Connection() {
  // viClose gives back the session's locks and stops its handler.
  server_.visa.viUninstallHandler(vi_, VI_EVENT_SERVICE_REQ, &Connection::OnServiceRequest, this);
  server_.visa.viClose(vi_);
  if (wake_ >= 0) ::close(wake_);
}

ViStatus _VI_FUNCH Connection::OnServiceRequest(ViSession, ViEventType, ViEvent, ViAddr self) {
  auto* c = static_cast<Connection*>(self);
  c->srqPending_ = true;
  uint64_t one = 1;
  if (c->wake_ >= 0) (void)!::write(c->wake_, &one, sizeof one);
  return VI_SUCCESS;
}

void Connection::End(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
  }
  LogLine(peer_ + " " + share_.name + " session " + std::to_string(id_) + " closed: " + why);
  sync_->Shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  if (async_) async_->Shutdown();
  uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

int Connection::IdleLeftMs() const {
  if (busy_.load() > 0) return 1000;
  auto last = Clock::time_point(Clock::duration(lastActivity_.load()));
  auto left = last + std::chrono::seconds(server_.config.idleSeconds) - Clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
}

bool Connection::Send(Channel& ch, uint8_t type, uint8_t control, uint32_t param, const void* payload, size_t n) {
  std::vector<uint8_t> m = EncodeMessage(type, control, param, payload, n);
  return ch.WriteAll(m.data(), m.size());
}

bool Connection::Fatal(Channel& ch, uint8_t code, const std::string& text) {
  Send(ch, kFatalError, code, 0, text.data(), text.size());
  End(text);
  return false;
}

bool Connection::Receive(Channel& ch, MessageParser& parser, Message* m, bool* woken) {
  *woken = false;
  uint8_t buf[kReadChunk];
  for (;;) {
    switch (parser.Next(m)) {
      case MessageParser::Result::kMessage: return Touch();
      case MessageParser::Result::kBadHeader: return Fatal(ch, kFatalBadHeader, "malformed message header");
      case MessageParser::Result::kTooLarge:
        return Fatal(ch, kFatalBadHeader, "message of " + std::to_string(parser.header().length) +
                                              " bytes is beyond the limit");
      case MessageParser::Result::kNeedMore: break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return false;
    }
    Channel::Ready r = ch.Wait(&ch != sync_.get() ? wake_ : -1, IdleLeftMs());  // the asynchronous one wakes for SRQ
    if (r == Channel::Ready::kWoken) {
      uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
      *woken = true;
      return true;
    }
    if (r == Channel::Ready::kTimeout) {
      if (IdleLeftMs() == 0) {
        End("idle for " + std::to_string(server_.config.idleSeconds) + " s");
        return false;
      }
      continue;
    }
    if (r == Channel::Ready::kError) {
      End("connection failed");
      return false;
    }
    long got = ch.Read(buf, std::min(sizeof buf, parser.Wanted()));
    if (got <= 0) {
      End(got == 0 ? "client closed the connection" : "connection failed");
      return false;
    }
    size_t at = 0;
    while (at < static_cast<size_t>(got)) {
      size_t taken = parser.Feed(buf + at, static_cast<size_t>(got) - at);
      at += taken;
      if (taken == 0) break;
    }
  }
}

bool Connection::Admitted(Channel& ch, uint8_t type, bool* ended) {
  *ended = false;
  switch (type) {
    case kAsyncMaximumMessageSize:
    case kGetDescriptors:
    case kFatalError:
    case kError:
    case kStartTLS:
    case kAsyncStartTLS:
      return true;
    default: break;
  }
  if (server_.config.requireEncryption && !secure_) {
    Fatal(ch, kFatalSecureFailed, "encryption is required");
    *ended = true;
    return false;
  }
  // With a users file, every client logs in (on the synchronous channel)
  // before anything else.
  if (!server_.users.Loaded() || loggedIn_) return true;
  if (&ch == sync_.get() &&
      (type == kGetSaslMechanismList || type == kAuthenticationStart || type == kAuthenticationExchange))
    return true;
  Error(ch, kErrorAuthenticationFailed, "authentication required");
  return false;
}

void Connection::RunSync(const std::vector<uint8_t>& initResponse) {
  Channel& ch = *sync_;
  if (!ch.WriteAll(initResponse.data(), initResponse.size())) return End("connection failed");
  MessageParser parser(std::max<uint64_t>(server_.config.maxMessageBytes, kMaxControlPayload));
  Message m;
  bool woken;
  while (Receive(ch, parser, &m, &woken)) {
    if (woken) continue;
    bool ended;
    if (!Admitted(ch, m.h.type, &ended)) {
      if (ended) break;
      continue;
    }
    if (clearing_ && m.h.type != kDeviceClearComplete) continue;  // dropped until the clear completes
    switch (m.h.type) {
      case kData:
      case kDataEnd:
        if (input_.size() + m.payload.size() > server_.config.maxMessageBytes) {
          input_.clear();
          Error(ch, kErrorMessageTooLarge, "message beyond limits.message_bytes");
          break;
        }
        input_.insert(input_.end(), m.payload.begin(), m.payload.end());
        if (m.h.type == kDataEnd) OnDataEnd(ch, m.h.param);
        break;
      case kTrigger: {
        ViStatus st = server_.visa.viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT);
        if (st < VI_SUCCESS) LogLine(peer_ + " " + share_.name + ": trigger failed " + StatusText(st));
        break;
      }
      case kDeviceClearComplete:
        clearing_ = false;
        input_.clear();
        Send(ch, kDeviceClearAcknowledge, 0, 0);  // synchronized mode
        break;
      case kGetDescriptors:
        if (version_ < kVersion20) Error(ch, kErrorUnknownType, "GetDescriptors needs HiSLIP 2.0");
        else Send(ch, kGetDescriptorsResponse, 0, 0);
        break;
      case kStartTLS: OnStartTls(ch); break;
      case kGetSaslMechanismList:
      case kAuthenticationStart:
      case kAuthenticationExchange: {
        if (!server_.users.Loaded()) {
          // No users file: nobody logs in (an empty list says so).
          if (m.h.type == kGetSaslMechanismList) Send(ch, kGetSaslMechanismListResponse, 0, 0);
          else Error(ch, kErrorUnidentified, "this server has no logins");
          break;
        }
        if (loggedIn_) {
          Error(ch, kErrorUnidentified, "already authenticated");
          break;
        }
        LoginStep step = login_.Step(server_.users, m.h.type, m.payload, secure_);
        if (step.reply) Send(ch, step.type, step.control, step.param, step.data.data(), step.data.size());
        if (!step.log.empty()) LogLine(peer_ + " " + share_.name + ": " + step.log);
        if (login_.Done()) {
          if (!share_.users.empty() &&
              std::find(share_.users.begin(), share_.users.end(), login_.User()) == share_.users.end()) {
            Fatal(ch, kFatalUnidentified, "user " + login_.User() + " may not use " + share_.name);
            break;
          }
          loggedIn_ = true;
        }
        break;
      }
      case kFatalError: End("client sent FatalError"); break;
      case kError: break;
      default: Error(ch, kErrorUnknownType, "unexpected message type " + std::to_string(m.h.type)); break;
    }
  }
  End("ended");
}

void Connection::OnDataEnd(Channel& ch, uint32_t messageId) {
  Busy busy(*this);
  std::vector<uint8_t> data;
  data.swap(input_);
  ViUInt32 written = 0;
  ViStatus st = data.empty() ? VI_SUCCESS
                             : server_.visa.viWrite(vi_, data.data(), static_cast<ViUInt32>(data.size()), &written);
  if (st < VI_SUCCESS) {
    const char* what = st == VI_ERROR_RSRC_LOCKED ? "VI_ERROR_RSRC_LOCKED: locked by another client"
                                                  : "the local write failed";
    Error(ch, kErrorUnidentified, std::string(what) + " (" + StatusText(st) + ")");
    if (st != VI_ERROR_RSRC_LOCKED) LogLine(peer_ + " " + share_.name + ": write failed " + StatusText(st));
    return;
  }
  SendResponse(ch, messageId);
}

void Connection::SendResponse(Channel& ch, uint32_t messageId) {
  uint64_t max = clientMaxShared_.load();
  size_t chunk = static_cast<size_t>(std::clamp<uint64_t>(max, 1, kReadChunk));
  std::vector<uint8_t> buf(chunk);
  server_.visa.viSetAttribute(vi_, VI_ATTR_TMO_VALUE, server_.config.responseMs);
  bool started = false;
  for (;;) {
    ViUInt32 got = 0;
    ViStatus st = server_.visa.viRead(vi_, buf.data(), static_cast<ViUInt32>(chunk), &got);
    // No response to this message (or a device clear ended the wait for it).
    if (!started && st < VI_SUCCESS && got == 0) {
      if (st != VI_ERROR_TMO && st != VI_ERROR_ABORT)
        LogLine(peer_ + " " + share_.name + ": read failed " + StatusText(st));
      break;
    }
    if (!started) server_.visa.viSetAttribute(vi_, VI_ATTR_TMO_VALUE, kLocalTimeoutMs);
    started = true;
    bool end = st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR || st < VI_SUCCESS;
    if (st < VI_SUCCESS && st != VI_ERROR_ABORT)
      LogLine(peer_ + " " + share_.name + ": read failed " + StatusText(st));
    if (!Send(ch, end ? kDataEnd : kData, 0, messageId, buf.data(), got)) {
      // The client took nothing for the send time-out (or went): the stream
      // is broken in the middle of a message, so the connection ends, and
      // the device drops the rest of this response, which would else be the
      // answer of the next client's query.
      if (!end) server_.visa.viClear(vi_);
      End("connection failed while sending a response");
      return;
    }
    if (end) break;
  }
  if (!started) server_.visa.viSetAttribute(vi_, VI_ATTR_TMO_VALUE, kLocalTimeoutMs);
}

void Connection::RunAsync(std::unique_ptr<Channel> async) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    async_ = std::move(async);
    if (ended_) async_->Shutdown();
  }
  Channel& ch = *async_;
  uint8_t control = server_.tls && version_ >= kVersion20 ? kAsyncInitSecureSupported : 0;
  Send(ch, kAsyncInitializeResponse, control, kVendorId);
  // Service requests of the local session are forwarded from now on.
  if (server_.visa.viInstallHandler(vi_, VI_EVENT_SERVICE_REQ, &Connection::OnServiceRequest, this) >= VI_SUCCESS)
    server_.visa.viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
  MessageParser parser(kMaxControlPayload);
  Message m;
  bool woken;
  while (Receive(ch, parser, &m, &woken)) {
    if (woken) {
      if (srqPending_.exchange(false) && !Send(ch, kAsyncServiceRequest, 0x40, 0)) break;
      continue;
    }
    bool ended;
    if (!Admitted(ch, m.h.type, &ended)) {
      if (ended) break;
      continue;
    }
    switch (m.h.type) {
      case kAsyncMaximumMessageSize: {
        if (m.payload.size() != 8) {
          Error(ch, kErrorUnidentified, "AsyncMaximumMessageSize needs 8 bytes");
          break;
        }
        clientMax_ = std::max<uint64_t>(Be64(m.payload.data()), 1);
        clientMaxShared_ = clientMax_;
        uint8_t ours[8];
        PutBe64(server_.config.maxMessageBytes, ours);
        Send(ch, kAsyncMaximumMessageSizeResponse, 0, 0, ours, sizeof ours);
        break;
      }
      case kAsyncStatusQuery: {
        ViUInt16 stb = 0;
        ViStatus st = server_.visa.viReadSTB(vi_, &stb);
        if (st < VI_SUCCESS) LogLine(peer_ + " " + share_.name + ": status byte failed " + StatusText(st));
        Send(ch, kAsyncStatusResponse, static_cast<uint8_t>(stb), 0);
        break;
      }
      case kAsyncLock: OnAsyncLock(ch, m); break;
      case kAsyncLockInfo: {
        uint32_t holders = 0;
        bool exclusive = false;
        server_.LockInfo(share_.resource, &holders, &exclusive);
        Send(ch, kAsyncLockInfoResponse, exclusive ? 1 : 0, holders);
        break;
      }
      case kAsyncRemoteLocalControl: {
        if (m.h.control > VI_GPIB_REN_ADDRESS_GTL) {
          Error(ch, kErrorUnknownControl, "unknown remote/local code");
          break;
        }
        if (server_.visa.viGpibControlREN) {
          ViStatus st = server_.visa.viGpibControlREN(vi_, m.h.control);
          if (st < VI_SUCCESS && st != VI_ERROR_NSUP_OPER)
            LogLine(peer_ + " " + share_.name + ": remote/local failed " + StatusText(st));
        }
        Send(ch, kAsyncRemoteLocalResponse, 0, 0);
        break;
      }
      case kAsyncDeviceClear: {
        clearing_ = true;
        ViStatus st = server_.visa.viClear(vi_);
        if (st < VI_SUCCESS) LogLine(peer_ + " " + share_.name + ": device clear failed " + StatusText(st));
        Send(ch, kAsyncDeviceClearAcknowledge, 0, 0);
        break;
      }
      case kGetDescriptors:
        if (version_ < kVersion20) Error(ch, kErrorUnknownType, "GetDescriptors needs HiSLIP 2.0");
        else Send(ch, kGetDescriptorsResponse, 0, 0);
        break;
      case kAsyncStartTLS: OnAsyncStartTls(ch, m); break;
      case kFatalError: End("client sent FatalError"); break;
      case kError: break;
      default: Error(ch, kErrorUnknownType, "unexpected message type " + std::to_string(m.h.type)); break;
    }
  }
  End("ended");
}

void Connection::OnAsyncLock(Channel& ch, const Message& m) {
  if (m.h.control == 1) {
    // A request: the parameter is the time-out, an empty payload asks for
    // the exclusive lock, else the payload is the shared lock's key. A wait
    // (during which the connection is not idle) is bounded by the idle limit
    // or a minute, whichever is longer.
    uint64_t bound = std::max<uint64_t>(uint64_t{server_.config.idleSeconds} * 1000, kMaxLockWaitFloorMs);
    uint32_t timeout = static_cast<uint32_t>(std::min<uint64_t>(m.h.param, bound));
    bool exclusive = m.payload.empty();
    std::string key = m.Text();
    ViChar granted[256] = "";
    Busy busy(*this);
    ViStatus st = server_.visa.viLock(vi_, exclusive ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK, timeout,
                                      exclusive ? VI_NULL : key.c_str(), exclusive ? VI_NULL : granted);
    uint8_t code = 3;
    if (st >= VI_SUCCESS) {
      code = 1;
      lockStack_.push_back(exclusive ? 1 : 2);
    } else if (st == VI_ERROR_TMO || st == VI_ERROR_RSRC_LOCKED) {
      code = 0;
    }
    lockHeld_ = lockStack_.empty() ? 0 : (std::find(lockStack_.begin(), lockStack_.end(), 1) != lockStack_.end() ? 1 : 2);
    Send(ch, kAsyncLockResponse, code, 0);
    return;
  }
  if (m.h.control != 0) {
    Error(ch, kErrorUnknownControl, "unknown AsyncLock code");
    return;
  }
  ViStatus st = server_.visa.viUnlock(vi_);
  uint8_t code = 3;
  if (st >= VI_SUCCESS && !lockStack_.empty()) {
    code = static_cast<uint8_t>(lockStack_.back());
    lockStack_.pop_back();
  }
  lockHeld_ = lockStack_.empty() ? 0 : (std::find(lockStack_.begin(), lockStack_.end(), 1) != lockStack_.end() ? 1 : 2);
  Send(ch, kAsyncLockResponse, code, 0);
}

void Connection::OnAsyncStartTls(Channel& ch, const Message& m) {
  if (!server_.tls || version_ < kVersion20 || secure_ || tlsAsyncDone_) {
    Send(ch, kAsyncStartTLSResponse, kTlsError, 0);
    return;
  }
  (void)m;
  // Set before the answer: the client's StartTLS may arrive on the other
  // channel before this side's handshake has ended.
  tlsAsyncDone_ = true;
  Send(ch, kAsyncStartTLSResponse, kTlsSuccess, 0);
  std::string error;
  if (!ch.StartTls(server_.tls, &error)) {
    End("asynchronous channel: " + error);
    return;
  }
}

void Connection::OnStartTls(Channel& ch) {
  if (!tlsAsyncDone_ || secure_) {
    Error(ch, kErrorUnidentified, "StartTLS must follow AsyncStartTLS");
    return;
  }
  std::string error;
  if (!ch.StartTls(server_.tls, &error)) {
    End("synchronous channel: " + error);
    return;
  }
  secure_ = true;
  LogLine(peer_ + " " + share_.name + " session " + std::to_string(id_) + ": encrypted (" + ch.CipherName() + ")");
}

// ------------------------------------------------------------ server

bool Server::ListenAll(std::vector<int>* fds) {
  for (const ListenAddress& a : config.listen) {
    sockaddr_storage ss{};
    socklen_t len;
    bool v6 = a.host.find(':') != std::string::npos;
    if (v6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
      s6->sin6_family = AF_INET6;
      s6->sin6_port = htons(a.port);
      inet_pton(AF_INET6, a.host.c_str(), &s6->sin6_addr);
      len = sizeof *s6;
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
      s4->sin_family = AF_INET;
      s4->sin_port = htons(a.port);
      inet_pton(AF_INET, a.host.c_str(), &s4->sin_addr);
      len = sizeof *s4;
    }
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd >= 0 && v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
      LogLine("cannot listen on " + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port) + ": " +
              std::strerror(errno));
      if (fd >= 0) ::close(fd);
      return false;
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    LogLine("listening on " + PeerName(bound));
    fds->push_back(fd);
  }
  return true;
}

int Server::Run(const std::atomic<bool>& stop) {
  ViStatus st = visa.viOpenDefaultRM(&rm);
  if (st < VI_SUCCESS) {
    LogLine("cannot open the VISA resource manager: " + StatusText(st));
    return 1;
  }
  if (!config.tlsCert.empty()) {
    std::string error;
    tls = MakeServerTlsContext(config.tlsCert, config.tlsKey, &error);
    if (!tls) {
      LogLine(error);
      return 1;
    }
  }
  if (!config.usersFile.empty()) {
    std::string error;
    if (!users.Load(config.usersFile, &error)) {
      LogLine(error);
      return 1;
    }
  }
  std::vector<int> fds;
  if (!ListenAll(&fds)) {
    for (int fd : fds) ::close(fd);
    return 1;
  }
  // Asked before any client is taken, so that no client's exchange and the
  // *IDN? of an advertisement meet on an instrument.
  Advertisement* advertisement = nullptr;
  if (config.mdns) {
    std::vector<sockaddr_storage> bound;
    for (int fd : fds) {
      sockaddr_storage b{};
      socklen_t blen = sizeof b;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&b), &blen) == 0) bound.push_back(b);
    }
    std::vector<std::string> names;
    for (const Share& s : config.shares) names.push_back(s.name);
    advertisement = StartAdvertising(names, bound, [this](const std::string& name) { return Identify(name); });
  }
  std::list<std::thread> threads;
  while (!stop.load()) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    if (::poll(p.data(), p.size(), 200) <= 0) continue;
    for (const pollfd& one : p) {
      if (!(one.revents & POLLIN)) continue;
      sockaddr_storage peer{};
      socklen_t plen = sizeof peer;
      int fd = ::accept4(one.fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string name = PeerName(peer);
      // Two channels per client and a few in the middle of starting.
      if (sockets_.load() >= static_cast<int>(config.maxClients) * 2 + 8) {
        LogLine(name + " refused: too many connections");
        ::close(fd);
        continue;
      }
      ++sockets_;
      threads.emplace_back([this, fd, name] {
        Handle(fd, name);
        --sockets_;
      });
    }
    // Threads that ended are joined on the way (their sockets are gone).
    if (threads.size() > static_cast<size_t>(config.maxClients) * 4) {
      for (auto& t : threads) t.join();
      threads.clear();
    }
  }
  StopAdvertising(advertisement);
  for (int fd : fds) ::close(fd);
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [id, c] : connections) c->End("server stopping");
  }
  for (auto& t : threads) t.join();
  visa.viClose(rm);
  if (tls) SSL_CTX_free(tls);
  return 0;
}

// The first line of the share's answer to *IDN?; empty when it gives none
// within kIdentifyTimeoutMs. An answer not taken whole (longer than the
// buffer, or none in time) is cleared from the device: it must not be the
// answer of the first client's query.
std::string Server::Identify(const std::string& shareName) {
  const Share* share = FindShare(config, shareName);
  ViSession vi = VI_NULL;
  if (!share || visa.viOpen(rm, share->resource.c_str(), VI_NULL, kIdentifyTimeoutMs, &vi) < VI_SUCCESS) return "";
  visa.viSetAttribute(vi, VI_ATTR_TMO_VALUE, kIdentifyTimeoutMs);
  static const char kQuery[] = "*IDN?\n";
  char buf[256];
  ViUInt32 n = 0;
  std::string idn;
  ViStatus st = visa.viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &n);
  if (st >= VI_SUCCESS) {
    st = visa.viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
    if (st >= VI_SUCCESS) idn.assign(buf, std::min<size_t>(n, sizeof buf));
    if (st != VI_SUCCESS && st != VI_SUCCESS_TERM_CHAR) visa.viClear(vi);
  }
  visa.viClose(vi);
  size_t end = idn.find_first_of("\r\n");
  if (end != std::string::npos) idn.resize(end);
  return idn;
}

void Server::Handle(int fd, std::string peer) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  // A peer that stops reading, or a keep-alive that fails, ends the connection
  // within the idle limit.
  int idle = static_cast<int>(std::max<uint32_t>(config.idleSeconds / 3, 1));
  int count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  unsigned userTimeout = config.idleSeconds * 1000u;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  timeval tv{static_cast<time_t>(config.idleSeconds), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto ch = std::make_unique<Channel>(fd);
  ch->peer = peer;

  // The first message, within kInitTimeoutMs.
  MessageParser parser(kMaxInitPayload);
  Message m;
  auto deadline = Clock::now() + std::chrono::milliseconds(kInitTimeoutMs);
  auto refuse = [&](uint8_t code, const std::string& why) {
    std::vector<uint8_t> msg = EncodeMessage(kFatalError, code, 0, why.data(), why.size());
    ch->WriteAll(msg.data(), msg.size());
    LogLine(peer + " refused: " + why);
  };
  for (;;) {
    MessageParser::Result r = parser.Next(&m);
    if (r == MessageParser::Result::kMessage) break;
    if (r != MessageParser::Result::kNeedMore) return refuse(kFatalBadHeader, "malformed first message");
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return LogLine(peer + " refused: no Initialize within " + std::to_string(kInitTimeoutMs) + " ms");
    if (ch->Wait(-1, left) != Channel::Ready::kReadable) continue;
    uint8_t buf[kHeaderSize + kMaxInitPayload];
    long got = ch->Read(buf, std::min(sizeof buf, parser.Wanted()));
    if (got <= 0) return;
    parser.Feed(buf, static_cast<size_t>(got));
  }

  if (m.h.type == kAsyncInitialize) {
    std::shared_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = connections.find(static_cast<uint16_t>(m.h.param & 0xFFFF));
      if (it != connections.end() && it->second->TakeAsync()) c = it->second;
    }
    if (!c) return refuse(kFatalBadInit, "AsyncInitialize of an unknown session");
    c->RunAsync(std::move(ch));
    return;
  }
  if (m.h.type != kInitialize) return refuse(kFatalBadInit, "the first message must be Initialize");

  uint16_t clientVersion = static_cast<uint16_t>(m.h.param >> 16);
  uint16_t version = std::min(clientVersion, kServerVersion);
  std::string sub = m.Text();
  const Share* share = sub.empty() ? &config.shares.front() : FindShare(config, sub);
  if (!share) return refuse(kFatalUnidentified, "no share named '" + sub.substr(0, 64) + "'");
  if (config.requireEncryption && version < kVersion20)
    return refuse(kFatalSecureFailed, "encryption is required: HiSLIP 2.0 with TLS");
  std::shared_ptr<Connection> c;
  uint16_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (connections.size() >= config.maxClients) return refuse(kFatalMaxClients, "too many clients");
    do {
      id = nextId++;
    } while (id == 0 || connections.count(id));
  }
  ViSession vi = VI_NULL;
  ViStatus st = visa.viOpen(rm, share->resource.c_str(), VI_NULL, 2000, &vi);
  if (st < VI_SUCCESS) return refuse(kFatalUnidentified, "cannot open " + share->resource + " (" + StatusText(st) + ")");
  visa.viSetAttribute(vi, VI_ATTR_TMO_VALUE, kLocalTimeoutMs);
  c = std::make_shared<Connection>(*this, *share, id, version, vi, std::move(ch));
  {
    std::lock_guard<std::mutex> lock(mutex);
    connections[id] = c;
  }
  uint8_t control = 0;
  if (tls && version >= kVersion20) control |= config.requireEncryption ? kInitEncryptionMandatory : 0;
  std::vector<uint8_t> reply = EncodeMessage(kInitializeResponse, control, (uint32_t{version} << 16) | id);
  LogLine(peer + " opened " + share->name + " (" + share->resource + ") HiSLIP " + std::to_string(version >> 8) + "." +
          std::to_string(version & 0xFF) + " session " + std::to_string(id));
  c->RunSync(reply);
  Forget(id);
}

}  // namespace

void LogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::fprintf(stderr, "morven-serve: %s\n", line.c_str());
  std::fflush(stderr);
}

int Serve(const ServeConfig& config, const LocalVisa& visa, const std::atomic<bool>& stop) {
  Server server(config, visa);
  return server.Run(stop);
}

}  // namespace serve
