// SPDX-License-Identifier: MIT
// Real LAN instruments of TCPIP INSTR resources: the transports (VXI-11 in
// vxi11.cpp, HiSLIP in hislip.cpp) behind one interface, and the TCP
// channel both build on (lan_net.cpp).
//
// Threads. A LanInstr is owned by its Session (Session::lan). Read, Write and
// the other device operations run under Session::ioMutex, one at a time.
// Wake and AbortTransfer may be called from any thread at any time (viClose,
// viTerminate, viClear): they make a transfer that is blocked look at its
// abort flag, and the transport then ends it on the device too (VXI-11
// device_abort on the abort channel, HiSLIP AsyncDeviceClear is not used for
// that: the read simply stops). Lock and Unlock run under no session mutex
// (they may block up to their time-out). Close runs once, from viClose, after
// every transfer has ended; it stops the transport's own threads, so that no
// service request callback runs once it returned.
#pragma once

#include <morven/visa.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/defaults.h"

namespace simvisa {

// Settings of one transfer, read from the session's attributes.
struct LanIo {
  uint32_t timeoutMs = kDefaultTimeoutMs;  // VI_ATTR_TMO_VALUE (VI_TMO_INFINITE: no limit)
  bool termCharEn = false;
  uint8_t termChar = '\n';
  bool suppressEnd = false;
  bool sendEnd = true;
  const std::atomic<bool>* abort = nullptr;  // ends the transfer with VI_ERROR_ABORT once true
};

class LanInstr {
 public:
  virtual ~LanInstr() = default;
  LanInstr() = default;
  LanInstr(const LanInstr&) = delete;
  LanInstr& operator=(const LanInstr&) = delete;

  virtual ViStatus Write(const uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) = 0;
  virtual ViStatus Read(uint8_t* buf, uint32_t cnt, const LanIo& io, uint32_t* ret) = 0;
  virtual ViStatus ReadStb(const LanIo& io, uint16_t* stb) = 0;
  virtual ViStatus Clear(const LanIo& io) = 0;
  virtual ViStatus Trigger(const LanIo& io) = 0;
  // viGpibControlREN modes: remote for the asserting modes, local (go to
  // local) for VI_GPIB_REN_DEASSERT_GTL and VI_GPIB_REN_ADDRESS_GTL.
  virtual ViStatus RemoteLocal(uint16_t mode, const LanIo& io) = 0;
  // The device's own lock, taken when the session's VISA lock is first
  // taken and given back when it is released. VI_ERROR_RSRC_LOCKED when
  // another client holds it beyond the time-out.
  virtual ViStatus Lock(ViAccessMode type, const std::string& key, uint32_t timeoutMs) = 0;
  virtual ViStatus Unlock(ViAccessMode type) = 0;
  // Makes a blocked transfer look at its abort flag now.
  virtual void Wake() = 0;
  // Ends a transfer in progress (viClear): on the device, and here with
  // VI_ERROR_ABORT.
  virtual void AbortTransfer() = 0;
  virtual void Close() = 0;

  // VI_ATTR_TCPIP_HISLIP_OVERLAP_EN (a device clear that asks for the mode)
  // and VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB (a new size negotiation); run
  // under Session::ioMutex. Other transports take them without effect.
  virtual ViStatus SetOption(ViAttr, uint64_t) { return VI_SUCCESS; }
  // Whether the connection carries the device's service requests (a VXI-11
  // link without an interrupt channel does not).
  virtual bool ServiceRequests() const { return true; }

  std::string peerAddress;  // numeric address of the device
  uint32_t hislipVersion = 0;  // ViVersion of the HiSLIP protocol in use (0: not HiSLIP)
  bool hislipOverlap = false;  // HiSLIP: overlapped mode at open
  // HiSLIP 2.0 secure connection, as the VI_ATTR_TCPIP_ attributes of the
  // same names show it (empty and false without TLS or a login).
  bool encrypted = false;
  std::string tlsCipherSuite, certSubject, certIssuer, certExpiration, saslMechanism;
  bool certPerpetual = false;
  // Called (on a thread of the transport) when the device requests service.
  std::function<void()> onServiceRequest;
};

// Opens the device of a TCPIP INSTR resource (parts {host, lan device name})
// within the open time-out; `onSrq` becomes the instrument's
// onServiceRequest. VI_ERROR_RSRC_NFOUND when the host is unknown, refuses,
// has no such device or does not speak the protocol.
ViStatus OpenVxi11(const std::string& host, const std::string& device, uint32_t timeoutMs,
                   std::function<void()> onSrq, std::unique_ptr<LanInstr>* out);
ViStatus OpenHislip(const std::string& host, const std::string& device, uint32_t timeoutMs,
                    std::function<void()> onSrq, std::unique_ptr<LanInstr>* out, std::string* why = nullptr);

// ------------------------------------------------------------ TCP channel

using Clock = std::chrono::steady_clock;

// The TLS layer HiSLIP 2.0 puts under a channel (hislip/hislip_secure.cpp),
// and the channel's sends and receives through it.
struct SecureLayer;
class TcpChannel;
bool SecureHasPending(SecureLayer& layer);
ViStatus SecureSendAll(TcpChannel& ch, const uint8_t* data, size_t n, Clock::time_point deadline,
                       const std::atomic<bool>* abort, size_t* sent);
ViStatus SecureRecvExact(TcpChannel& ch, uint8_t* data, size_t n, Clock::time_point deadline,
                         const std::atomic<bool>* abort, size_t* got);

// A TCP connection with poll-bounded sends and receives and a wake-up
// descriptor. Not thread-safe, except Wake.
class TcpChannel {
 public:
  TcpChannel() = default;
  ~TcpChannel();
  TcpChannel(const TcpChannel&) = delete;
  TcpChannel& operator=(const TcpChannel&) = delete;

  // VI_ERROR_RSRC_NFOUND (unknown host, refused), VI_ERROR_TMO.
  ViStatus Connect(const std::string& host, uint16_t port, Clock::time_point deadline);
  // Takes over a connected descriptor (an accepted connection).
  ViStatus Adopt(int fd);
  // Sends everything: VI_ERROR_TMO, VI_ERROR_ABORT, VI_ERROR_CONN_LOST.
  // *sent is the count that went out, also on errors.
  ViStatus SendAll(const uint8_t* data, size_t n, Clock::time_point deadline, const std::atomic<bool>* abort,
                   size_t* sent = nullptr);
  // Receives exactly n bytes (same errors). *got is the count received.
  ViStatus RecvExact(uint8_t* data, size_t n, Clock::time_point deadline, const std::atomic<bool>* abort,
                     size_t* got = nullptr);
  // Waits until data can be read (VI_SUCCESS), or the errors above.
  ViStatus WaitReadable(Clock::time_point deadline, const std::atomic<bool>* abort,
                        const std::atomic<bool>* abort2 = nullptr);
  void Wake();
  void Shutdown();  // ends the connection; blocked calls return VI_ERROR_CONN_LOST
  bool Open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Waits until data can be sent (VI_SUCCESS), or the errors above.
  ViStatus WaitWritable(Clock::time_point deadline, const std::atomic<bool>* abort);
  // Once set, sends and receives go through TLS (owned by the transport,
  // which keeps it until the channel is closed).
  SecureLayer* secure = nullptr;
  std::string LocalAddress() const;  // numeric, "" unknown
  uint32_t LocalIpv4() const;        // host order, 0 when not IPv4
  std::string peerAddress;

 private:
  ViStatus Wait(short events, Clock::time_point deadline, const std::atomic<bool>* abort,
               const std::atomic<bool>* abort2 = nullptr);
  ViStatus Init();
  int fd_ = -1;
  int wake_ = -1;
};

// A listening TCP socket (the VXI-11 interrupt channel).
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  // Listens on `address` (numeric IPv4), port chosen by the system.
  bool Listen(const std::string& address);
  uint16_t port() const { return port_; }
  // Waits for a connection until `stop` (woken by Wake); -1 when stopped.
  int Accept(const std::atomic<bool>& stop);
  void Wake();

 private:
  int fd_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
};

// Deadline of a time-out in milliseconds (VI_TMO_INFINITE: none).
Clock::time_point LanDeadline(uint32_t timeoutMs);
// Milliseconds left until a deadline, at least 0 (0xFFFFFFFF for none).
uint32_t LanMsLeft(Clock::time_point deadline);

}  // namespace simvisa
