// SPDX-License-Identifier: MIT
// Prologix-style adapters (prologix.h): the port, the boards shared by
// their sessions, the adapter's commands, data lines and answers.
#include "transports/prologix/prologix.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "transports/serial/serial.h"
#include "transports/socket/socket.h"

namespace simvisa {

namespace {

using namespace std::chrono_literals;

std::mutex boardsMutex;
std::map<std::string, std::weak_ptr<PrologixBoard>> boards;  // by port name

bool PrintableLine(const std::string& line) {
  if (line.empty()) return false;
  return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string AddressText(const GpibAddress& a) {
  std::string text = std::to_string(a.primary);
  if (a.secondary >= 0) text += " " + std::to_string(96 + a.secondary);
  return text;
}

}  // namespace

void EscapePrologixData(const uint8_t* data, size_t n, std::string* out) {
  out->reserve(out->size() + n + n / 16 + 2);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (b == '\r' || b == '\n' || b == 27 || b == '+') out->push_back(static_cast<char>(27));
    out->push_back(static_cast<char>(b));
  }
}

PrologixBoard::PrologixBoard(const libconfig::GpibBoard& cfg) : cfg_(cfg) {}

PrologixBoard::~PrologixBoard() = default;

ViStatus PrologixBoard::Get(const libconfig::GpibBoard& cfg, std::shared_ptr<PrologixBoard>* out, std::string* why) {
  std::lock_guard<std::mutex> lock(boardsMutex);
  auto it = boards.find(cfg.port);
  if (it != boards.end()) {
    if (std::shared_ptr<PrologixBoard> known = it->second.lock(); known && !known->Lost()) {
      *out = known;
      return VI_SUCCESS;
    }
  }
  std::shared_ptr<PrologixBoard> b(new PrologixBoard(cfg));
  ViStatus st = b->OpenPort(why);
  if (st < VI_SUCCESS) return st;
  boards[cfg.port] = b;
  *out = b;
  return VI_SUCCESS;
}

ViStatus PrologixBoard::OpenPort(std::string* why) {
  std::string where = "the Prologix adapter of GPIB" + std::to_string(cfg_.board) + " (" + cfg_.port + ")";
  devfile::RsrcName port;
  if (!devfile::ParseRsrcName(cfg_.port, &port)) return VI_ERROR_RSRC_NFOUND;
  ViStatus st;
  if (port.intfType == devfile::INTF_TYPE_ASRL) {
    std::string path = port.parts.empty() ? SerialPathOfBoard(port.board) : port.parts[0];
    serial_ = std::make_unique<SerialPort>();
    SerialLine line;
    line.baud = 115200;
    std::string portWhy;
    st = serial_->Open(path, line, &portWhy);
    if (st < VI_SUCCESS) {
      *why = where + ": " + (portWhy.empty() ? path + " cannot be opened" : portWhy);
      return st == VI_ERROR_INV_RSRC_NAME ? VI_ERROR_RSRC_NFOUND : st;
    }
  } else {
    tcp_ = std::make_unique<SocketConn>();
    st = tcp_->Connect(port.parts[0], port.parts[1], 1000);
    if (st < VI_SUCCESS) {
      *why = where + ": no connection";
      return VI_ERROR_RSRC_NFOUND;
    }
  }
  // The adapter must say who it is within a second.
  auto deadline = PrologixClock::now() + 1s;
  std::string line;
  st = Send("++ver\n", deadline, nullptr);
  if (st >= VI_SUCCESS) st = ReadLine(deadline, &line);
  if (st == VI_ERROR_TMO && !line.empty()) {
    *why = where + ": its answer to ++ver is no version line";
    return VI_ERROR_IO;
  }
  if (st == VI_ERROR_TMO) {
    *why = where + ": no answer to ++ver within 1 s";
    return VI_ERROR_RSRC_NFOUND;
  }
  if (st < VI_SUCCESS) {
    *why = where + ": lost while asked ++ver";
    return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
  }
  if (!PrintableLine(line)) {
    *why = where + ": its answer to ++ver is no version line";
    return VI_ERROR_IO;
  }
  version = line;
  st = Send("++mode 1\n++auto 0\n++eos 3\n++eot_enable 1\n++eot_char " + std::to_string(kPrologixEot) + "\n",
            deadline, nullptr);
  if (st < VI_SUCCESS) {
    *why = where + ": lost while set up";
    return VI_ERROR_RSRC_NFOUND;
  }
  return VI_SUCCESS;
}

ViStatus PrologixBoard::Send(const std::string& bytes, PrologixClock::time_point deadline,
                             const std::atomic<bool>* abort) {
  if (lost_) return VI_ERROR_CONN_LOST;
  uint32_t sent = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto n = static_cast<uint32_t>(bytes.size());
  ViStatus st = serial_ ? serial_->Write(data, n, false, deadline, abort, &sent)
                        : tcp_->Write(data, n, deadline, abort, &sent);
  if (st == VI_ERROR_CONN_LOST) lost_ = true;
  return st < VI_SUCCESS ? st : VI_SUCCESS;
}

ViStatus PrologixBoard::NextByte(PrologixClock::time_point deadline, const std::atomic<bool>* abort, uint8_t* b) {
  if (pos_ < rx_.size()) {
    *b = rx_[pos_++];
    return VI_SUCCESS;
  }
  rx_.clear();
  pos_ = 0;
  if (lost_) return VI_ERROR_CONN_LOST;
  uint8_t chunk[65536];
  uint32_t got = 0;
  ViStatus st;
  if (serial_) {
    st = serial_->Read(chunk, 1, SerialReadEnd{}, deadline, abort, &got);
    // What else the port holds, without waiting.
    while (st >= VI_SUCCESS && got > 0 && got < sizeof chunk && serial_->Available() > 0) {
      uint32_t one = 0;
      if (serial_->Read(chunk + got, 1, SerialReadEnd{}, PrologixClock::now(), nullptr, &one) < VI_SUCCESS) break;
      got += one;
    }
  } else {
    st = tcp_->Read(chunk, sizeof chunk, -1, true, deadline, abort, &got);
  }
  if (st == VI_ERROR_CONN_LOST) lost_ = true;
  if (got == 0) return st < VI_SUCCESS ? st : VI_ERROR_IO;
  rx_.assign(chunk, chunk + got);
  *b = rx_[pos_++];
  return VI_SUCCESS;
}

bool PrologixBoard::ByteReady(int waitMs) {
  if (pos_ < rx_.size()) return true;
  if (lost_) return false;
  if (serial_ && waitMs == 0) return serial_->Available() > 0;
  uint8_t b;
  if (NextByte(PrologixClock::now() + std::chrono::milliseconds(waitMs), &never_, &b) < VI_SUCCESS) return false;
  --pos_;  // put it back
  return true;
}

ViStatus PrologixBoard::ReadLine(PrologixClock::time_point deadline, std::string* line) {
  line->clear();
  for (size_t i = 0; i < 4096; ++i) {
    uint8_t b;
    ViStatus st = NextByte(deadline, nullptr, &b);
    if (st < VI_SUCCESS) return st;
    if (b == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return VI_SUCCESS;
    }
    line->push_back(static_cast<char>(b));
  }
  return VI_ERROR_IO;  // no line end in 4 KiB: not the adapter's answer
}

void PrologixBoard::Discard() {
  rx_.clear();
  pos_ = 0;
  if (serial_) serial_->DiscardInput();
  if (tcp_) tcp_->DiscardInput();
}

void PrologixBoard::DropAnswer() {
  inAnswer_ = false;
  pendingEot_ = false;
}

ViStatus PrologixBoard::Address(const GpibAddress& a, PrologixClock::time_point deadline) {
  if (haveAddr_ && addr_ == a) return VI_SUCCESS;
  DropAnswer();
  haveAddr_ = false;
  ViStatus st = Command("addr " + AddressText(a), deadline);
  if (st < VI_SUCCESS) return st;
  haveAddr_ = true;
  addr_ = a;
  return VI_SUCCESS;
}

ViStatus PrologixBoard::Command(const std::string& text, PrologixClock::time_point deadline) {
  return Send("++" + text + "\n", deadline, nullptr);
}

ViStatus PrologixBoard::Query(const std::string& text, PrologixClock::time_point deadline, std::string* line) {
  DropAnswer();
  Discard();
  ViStatus st = Command(text, deadline);
  if (st < VI_SUCCESS) return st;
  return ReadLine(deadline, line);
}

ViStatus PrologixBoard::WriteData(const uint8_t* data, uint32_t n, bool eoi, PrologixClock::time_point deadline,
                                  const std::atomic<bool>* abort, uint32_t* ret) {
  *ret = 0;
  // A new message: whatever is left of an earlier answer is forgotten.
  DropAnswer();
  if (n == 0) return VI_SUCCESS;
  std::string line;
  if (eoi_ != (eoi ? 1 : 0)) line = eoi ? "++eoi 1\n" : "++eoi 0\n";
  EscapePrologixData(data, n, &line);
  line.push_back('\n');
  ViStatus st = Send(line, deadline, abort);
  if (st < VI_SUCCESS) {
    eoi_ = -1;
    return st;
  }
  eoi_ = eoi ? 1 : 0;
  *ret = n;
  return VI_SUCCESS;
}

ViStatus PrologixBoard::SetReadTimeout(uint32_t ms, PrologixClock::time_point deadline) {
  int64_t value = std::clamp<int64_t>(ms, 1, kPrologixMaxReadTmoMs);
  if (readTmo_ == value) return VI_SUCCESS;
  ViStatus st = Command("read_tmo_ms " + std::to_string(value), deadline);
  readTmo_ = st < VI_SUCCESS ? -1 : value;
  return st;
}

ViStatus PrologixBoard::ReadData(uint8_t* buf, uint32_t cnt, int termChar, bool suppressEnd, uint32_t timeoutMs,
                                 PrologixClock::time_point deadline, const std::atomic<bool>* abort, uint32_t* ret) {
  uint32_t total = 0;
  auto done = [&](ViStatus st) {
    *ret = total;
    return st;
  };
  if (cnt == 0) return done(VI_SUCCESS_MAX_CNT);
  std::string read = termChar >= 0 ? "++read " + std::to_string(termChar) + "\n" : std::string("++read eoi\n");
  auto startAnswer = [&]() -> ViStatus {
    ViStatus st = SetReadTimeout(timeoutMs, deadline);
    if (st < VI_SUCCESS) return st;
    Discard();
    st = Send(read, deadline, abort);
    if (st >= VI_SUCCESS) inAnswer_ = true;
    return st;
  };
  if (!inAnswer_) {
    bool continued = false;
    if (pendingEot_) {
      // The eot byte that ended the last read was data when more of the
      // same answer comes now.
      pendingEot_ = false;
      if (ByteReady(50)) {
        buf[total++] = kPrologixEot;
        inAnswer_ = continued = true;
      }
    }
    if (!continued) {
      ViStatus st = startAnswer();
      if (st < VI_SUCCESS) return done(st);
    }
  }
  // The adapter gives up on a read after at most 3 s of silence; a longer
  // session time-out asks it again.
  bool longer = timeoutMs > kPrologixMaxReadTmoMs;
  auto adapterGaveUp = [] {
    return PrologixClock::now() + std::chrono::milliseconds(kPrologixMaxReadTmoMs) + 250ms;
  };
  auto askedUntil = longer ? adapterGaveUp() : deadline;
  while (total < cnt) {
    uint8_t b;
    ViStatus st = NextByte(std::min(deadline, askedUntil), abort, &b);
    if (st == VI_ERROR_TMO && longer && askedUntil < deadline) {
      st = startAnswer();
      if (st < VI_SUCCESS) return done(st);
      askedUntil = adapterGaveUp();
      continue;
    }
    if (st < VI_SUCCESS) {
      inAnswer_ = false;
      return done(st);
    }
    if (longer) askedUntil = adapterGaveUp();
    if (b == kPrologixEot && !ByteReady(0)) {
      inAnswer_ = false;
      if (!suppressEnd) {
        pendingEot_ = true;
        return done(VI_SUCCESS);
      }
      // END does not end this read: ask for more.
      st = startAnswer();
      if (st < VI_SUCCESS) return done(st);
      continue;
    }
    buf[total++] = b;
    if (termChar >= 0 && b == static_cast<uint8_t>(termChar)) {
      // The adapter stops at the character (an eot byte after it, when the
      // instrument sent EOI with it, is dropped by the next ++read).
      inAnswer_ = false;
      return done(VI_SUCCESS_TERM_CHAR);
    }
  }
  return done(VI_SUCCESS_MAX_CNT);
}

ViStatus PrologixBoard::SerialPoll(const GpibAddress& a, PrologixClock::time_point deadline, uint8_t* stb) {
  std::string line;
  ViStatus st = Query("spoll " + AddressText(a), deadline, &line);
  if (st < VI_SUCCESS) return st;
  char* end = nullptr;
  long v = std::strtol(line.c_str(), &end, 10);
  if (line.empty() || *end || v < 0 || v > 255) return VI_ERROR_IO;
  *stb = static_cast<uint8_t>(v);
  return VI_SUCCESS;
}

void PrologixBoard::Wake() {
  if (serial_) serial_->Wake();
  if (tcp_) tcp_->Wake();
}

std::vector<std::string> ScanPrologixBoard(const libconfig::GpibBoard& cfg) {
  std::vector<std::string> found;
  std::shared_ptr<PrologixBoard> board;
  std::string why;
  if (PrologixBoard::Get(cfg, &board, &why) < VI_SUCCESS) return found;
  std::lock_guard<std::mutex> lock(board->mutex);
  board->DropAnswer();
  if (board->Command("read_tmo_ms 50", PrologixClock::now() + 1s) < VI_SUCCESS) return found;
  for (int primary = 1; primary <= 30; ++primary) {
    uint8_t stb = 0;
    ViStatus st = board->SerialPoll({primary, -1}, PrologixClock::now() + 50ms, &stb);
    if (st >= VI_SUCCESS) {
      found.push_back("GPIB" + std::to_string(cfg.board) + "::" + std::to_string(primary) + "::INSTR");
    } else if (st == VI_ERROR_TMO) {
      // Wait until the adapter has given up on this address before the next.
      std::string line;
      if (board->Query("ver", PrologixClock::now() + 1s, &line) < VI_SUCCESS) break;
    } else {
      break;
    }
  }
  board->ForgetReadTimeout();
  return found;
}

}  // namespace simvisa
