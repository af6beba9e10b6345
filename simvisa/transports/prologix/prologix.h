// SPDX-License-Identifier: MIT
// Prologix-style GPIB adapters: a serial port (ASRL...::INSTR) or a TCP
// port (TCPIP...::SOCKET, usually 1234) that takes "++" commands and
// passes other lines to the addressed instrument. One PrologixBoard per
// board of visa.yaml, shared by every session of the board (and by the
// service-request poller): its mutex lets one command sequence run at a
// time, and it sends ++addr only when the address changes.
//
// On the port (the adapter's documented command set):
//   open      ++ver answered with a printable line within 1 s, then
//             ++mode 1 (controller), ++auto 0, ++eos 3 (the adapter adds
//             nothing to data), ++eot_enable 1, ++eot_char 4
//   data      one line, every CR, LF, ESC and '+' preceded by ESC, then LF;
//             ++eoi 1 or 0 before it when VI_ATTR_SEND_END_EN changed
//   reads     ++read_tmo_ms (1..3000, from VI_ATTR_TMO_VALUE) when it
//             changed, then ++read eoi, or ++read <termchar> with
//             VI_ATTR_TERMCHAR_EN; the answer ends with the eot character
//             when the instrument sent EOI
//   others    ++spoll, ++clr, ++trg, ++loc, ++llo, ++ifc, ++srq
//
// END: the eot character marks EOI only when nothing follows it at once;
// an eot byte inside data that happens to be the last the port holds ends
// the read, and a read right after (without a write between) continues the
// same answer, the byte put back first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <morven/visa.h>

#include "config/libconfig.h"

namespace simvisa {

class SerialPort;
struct SocketConn;

// The byte escaping of data lines: CR, LF, ESC and '+' get an ESC before them.
void EscapePrologixData(const uint8_t* data, size_t n, std::string* out);

// The eot character the adapter appends at EOI.
inline constexpr uint8_t kPrologixEot = 4;

// Prologix's own limits of ++read_tmo_ms.
inline constexpr uint32_t kPrologixMaxReadTmoMs = 3000;

using PrologixClock = std::chrono::steady_clock;

// A GPIB address on the bus: primary 0..30, secondary 0..30 or -1 (none).
struct GpibAddress {
  int primary = 0;
  int secondary = -1;
  bool operator==(const GpibAddress&) const = default;
};

class PrologixBoard {
 public:
  // The board of `cfg`, opened by the first session that needs it and kept
  // while any session (or find) holds it. VI_ERROR_RSRC_NFOUND when the
  // port is not there or the adapter does not answer ++ver within 1 s,
  // VI_ERROR_IO when it answers garbage; `why` says so.
  static ViStatus Get(const libconfig::GpibBoard& cfg, std::shared_ptr<PrologixBoard>* out, std::string* why);

  ~PrologixBoard();
  PrologixBoard(const PrologixBoard&) = delete;
  PrologixBoard& operator=(const PrologixBoard&) = delete;

  // One command sequence at a time; every call below expects it held.
  std::mutex mutex;

  ViStatus Address(const GpibAddress& a, PrologixClock::time_point deadline);
  // Sends "++<text>".
  ViStatus Command(const std::string& text, PrologixClock::time_point deadline);
  // Sends "++<text>" and reads its one-line answer (without CR LF) by the deadline.
  ViStatus Query(const std::string& text, PrologixClock::time_point deadline, std::string* line);
  ViStatus WriteData(const uint8_t* data, uint32_t n, bool eoi, PrologixClock::time_point deadline,
                     const std::atomic<bool>* abort, uint32_t* ret);
  // Reads an answer of the addressed instrument: VI_SUCCESS at EOI (unless
  // suppressEnd), VI_SUCCESS_TERM_CHAR at termChar (>= 0),
  // VI_SUCCESS_MAX_CNT at the count, VI_ERROR_TMO at the deadline,
  // VI_ERROR_CONN_LOST when the adapter goes away.
  ViStatus ReadData(uint8_t* buf, uint32_t cnt, int termChar, bool suppressEnd, uint32_t timeoutMs,
                    PrologixClock::time_point deadline, const std::atomic<bool>* abort, uint32_t* ret);
  // Forgets an answer in progress (device clear, an address change).
  void DropAnswer();
  // Serial poll; VI_ERROR_TMO when the address does not answer by the deadline.
  ViStatus SerialPoll(const GpibAddress& a, PrologixClock::time_point deadline, uint8_t* stb);
  // Makes a blocked transfer look at its abort flag.
  void Wake();
  bool Lost() const { return lost_.load(); }
  // Whether an answer is still coming (a read ended at its count).
  bool AnswerInProgress() const { return inAnswer_; }
  // The adapter's read time-out is set anew by the next read.
  void ForgetReadTimeout() { readTmo_ = -1; }

  const libconfig::GpibBoard& config() const { return cfg_; }
  std::string version;  // the adapter's answer to ++ver

 private:
  explicit PrologixBoard(const libconfig::GpibBoard& cfg);
  ViStatus OpenPort(std::string* why);
  ViStatus Send(const std::string& bytes, PrologixClock::time_point deadline, const std::atomic<bool>* abort);
  // The next byte from the port by the deadline.
  ViStatus NextByte(PrologixClock::time_point deadline, const std::atomic<bool>* abort, uint8_t* b);
  // Whether a byte is there now (waiting up to `waitMs`).
  bool ByteReady(int waitMs);
  ViStatus ReadLine(PrologixClock::time_point deadline, std::string* line);
  void Discard();
  ViStatus SetReadTimeout(uint32_t ms, PrologixClock::time_point deadline);

  libconfig::GpibBoard cfg_;
  std::unique_ptr<SerialPort> serial_;
  std::unique_ptr<SocketConn> tcp_;
  std::vector<uint8_t> rx_;  // received, not taken yet: rx_[pos_, end)
  size_t pos_ = 0;
  std::atomic<bool> lost_{false};
  std::atomic<bool> never_{false};

  // What the adapter is set to now (-1: not known).
  bool haveAddr_ = false;
  GpibAddress addr_;
  int eoi_ = -1;
  int64_t readTmo_ = -1;
  // The answer in progress.
  bool inAnswer_ = false;   // a ++read was sent and its answer has not ended
  bool pendingEot_ = false; // the last read ended at an eot byte that may have been data
};

// The instruments on a board that answer a serial poll within 50 ms
// (GPIB<board>::<primary>::INSTR, primaries 1..30).
std::vector<std::string> ScanPrologixBoard(const libconfig::GpibBoard& cfg);

}  // namespace simvisa
