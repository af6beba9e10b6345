// SPDX-License-Identifier: MIT
// Real TCP connections of TCPIP::host::port::SOCKET sessions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <morven/visa.h>

#include "transports/io_wait.h"

namespace simvisa {

struct SocketConn {
  SocketConn() = default;
  ~SocketConn();
  SocketConn(const SocketConn&) = delete;
  SocketConn& operator=(const SocketConn&) = delete;

  // Connects within the time-out. VI_ERROR_RSRC_NFOUND when the host is
  // unknown or refuses, VI_ERROR_TMO when the time-out ends first.
  ViStatus Connect(const std::string& host, const std::string& port, uint32_t timeoutMs);

  // Reads into buf until `cnt` bytes (VI_SUCCESS_MAX_CNT), the termination
  // character when `termChar` >= 0 (VI_SUCCESS_TERM_CHAR), the end of the
  // data that has arrived when `endAtPacket` (VI_SUCCESS), the deadline
  // (VI_ERROR_TMO), the abort flag (VI_ERROR_ABORT), or the peer closing or
  // resetting the connection (VI_ERROR_CONN_LOST; bytes read before it are
  // returned first with VI_SUCCESS).
  //
  // `blockMs`, when given, is the time-out (ms, VI_TMO_INFINITE without end)
  // the deadline was made from, and says that nothing but Shut() has to end
  // the wait early: the wait for a reply is then the blocking receive itself
  // (one system call instead of a poll and a receive), bounded by the
  // socket's receive time-out.
  ViStatus Read(uint8_t* buf, uint32_t cnt, int termChar, bool endAtPacket,
                std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort, uint32_t* ret,
                std::optional<uint32_t> blockMs = std::nullopt);
  ViStatus Write(const uint8_t* buf, uint32_t cnt, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>* abort, uint32_t* ret);
  // Drops whatever was received and not read yet.
  void DiscardInput();
  // Drops what was received and what goes on arriving, until the line has
  // been quiet for `quiet` (for half the time to the deadline when that is
  // shorter) (VI_SUCCESS); VI_ERROR_TMO when too little time is left for it,
  // VI_ERROR_ABORT when the abort flag is set. A peer that closes ends it at
  // once (the next read says so).
  ViStatus DrainInput(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort,
                      std::chrono::milliseconds quiet);
  // Makes a blocked Read or Write look at its abort flag.
  void Wake();
  // Ends the connection for good (the session closes): a Read blocked in
  // its receive returns.
  void Shut();

  ViStatus SetNoDelay(bool on);
  ViStatus SetKeepAlive(bool on);

  std::string peerAddress;  // numeric address of the peer

 private:
  ViStatus WaitFor(short events, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort);
  // Sets the receive time-out of a blocking receive (0: none) unless it is
  // set already; false when the system refuses.
  bool SetReceiveTimeout(uint32_t timeoutMs);

  int fd_ = -1;
  int wake_ = -1;  // eventfd
  bool lost_ = false;
  bool awaitingReply_ = false;  // a write went out since the last read: data is unlikely to be there yet
  uint32_t receiveTimeoutMs_ = 0;  // SO_RCVTIMEO as set (0: wait without end, the system's default)
  std::vector<uint8_t> buf_;  // received, not yet read: buf_[pos_, len_)
  size_t pos_ = 0, len_ = 0;
};

// Connects a TCP stream socket to host:service (a port number) by the
// deadline, trying each address the name gives in turn. On success *fd is
// the connected, non-blocking, close-on-exec socket and *peer its numeric
// address. VI_ERROR_RSRC_NFOUND when the name is unknown or every address
// refuses, VI_ERROR_TMO when the last one tried did not answer in time.
ViStatus ConnectTcp(const std::string& host, const std::string& service,
                    std::chrono::steady_clock::time_point deadline, int* fd, std::string* peer);

}  // namespace simvisa
