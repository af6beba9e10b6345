// SPDX-License-Identifier: MIT
// Sessions on real serial ports: the serial transport. Opening the port
// named by the resource (ASRLn::INSTR, see serial.h for the numbers, or
// ASRL/dev/...::INSTR) with the default line settings (9600 baud, 8 data
// bits, no parity, one stop bit, no flow control), message-based I/O with
// the serial END modes, the attributes that act on the port, and the few
// operations a serial line has: with VI_PROT_4882_STRS, viReadSTB, viClear
// and viAssertTrigger send "*STB?", "*CLS" and "*TRG"; viClear also drops
// the input and output not yet transferred.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api/regio_events.h"
#include "transports/io_wait.h"
#include "transports/serial/serial.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

// How often the modem lines are looked at while one of their events is
// enabled. TIOCMIWAIT would wait for a change instead, but nothing but a
// signal ends that wait, and a library cannot take a signal of the
// process for it; the kernel's counts (TIOCGICOUNT) keep a change between
// two looks, a ring too.
constexpr auto kLinePeriod = std::chrono::milliseconds(10);
// How long the watcher waits before it tries again to take input that a
// transfer of the session keeps it from (the transfer takes it itself), or
// that a full buffer has no room for.
constexpr auto kInputRetry = std::chrono::milliseconds(5);

// The serial events and what raises them: the bit of received input
// (kSerialIn*) or the modem line (TIOCM_*). Ended by an all-zero row.
struct AsrlEventRow {
  ViEventType type;
  unsigned inputBit;
  int lineBit;
};
const AsrlEventRow kAsrlEvents[] = {
    {VI_EVENT_ASRL_CHAR, kSerialInChar, 0},
    {VI_EVENT_ASRL_TERMCHAR, kSerialInTermChar, 0},
    {VI_EVENT_ASRL_BREAK, kSerialInBreak, 0},
    {VI_EVENT_ASRL_CTS, 0, TIOCM_CTS},
    {VI_EVENT_ASRL_DSR, 0, TIOCM_DSR},
    {VI_EVENT_ASRL_DCD, 0, TIOCM_CAR},
    {VI_EVENT_ASRL_RI, 0, TIOCM_RNG},
    {0, 0, 0},
};

// A session's port, and the watcher that raises the serial events while
// one is enabled. Input events come from where input is taken from the
// port: a read of the session, or the watcher taking it into the port's
// buffer between reads (under the session's ioMutex either way, so the
// bytes reach the reads in order); modem lines are looked at every
// kLinePeriod.
struct SerialLink : TransportState {
  ~SerialLink() override { StopWatcher(); }
  void StopWatcher() {
    std::lock_guard<std::mutex> lock(watcherMutex);
    stop = true;
    if (!watcher.joinable()) return;
    SignalWakeFd(wake);
    watcher.join();
    if (wake >= 0) ::close(wake);
    wake = -1;
  }

  SerialPort port;
  std::atomic<unsigned> inputEvents{0};  // kSerialIn* bits of the enabled events
  std::atomic<int> lineEvents{0};        // TIOCM_ bits of the enabled events
  int scanState = 0;                     // ScanSerialInput's, under the session's ioMutex
  std::mutex linesMutex;                 // guards `lines`
  SerialLineSample lines;                // the modem lines when last looked at
  std::mutex watcherMutex;               // starting and stopping the watcher
  std::thread watcher;
  std::atomic<bool> stop{false};
  int wake = -1;                         // eventfd: what is enabled changed, or stop
};

SerialPort* Port(const Session& s) {
  SerialLink* link = LinkOf<SerialLink>(s);
  return link ? &link->port : nullptr;
}

// A transfer's settings with those only a serial port has.
struct SerialIo : IoSettings {
  uint16_t flow;
  uint32_t breakLen;
  bool discardNull;
  uint8_t replaceChar;
};

SerialIo IoOf(Session& s) {
  SerialIo io;
  static_cast<IoSettings&>(io) = Settings(s);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto num = [&](ViAttr id, uint64_t fallback) {
    auto it = s.attrs.find(id);
    return it == s.attrs.end() ? fallback : it->second.num;
  };
  io.flow = static_cast<uint16_t>(num(VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE));
  io.breakLen = static_cast<uint32_t>(num(VI_ATTR_ASRL_BREAK_LEN, 250));
  io.discardNull = num(VI_ATTR_ASRL_DISCARD_NULL, 0) != 0;
  io.replaceChar = static_cast<uint8_t>(num(VI_ATTR_ASRL_REPLACE_CHAR, 0));
  return io;
}

// The port's line settings now (sessions of the process share the port, so
// another session may have changed them). What termios cannot hold comes
// from the session's attributes: DTR/DSR flow control, and two stop bits
// against 1.5 (both CSTOPB) with 5 data bits. A port that cannot be asked
// (it is lost) keeps the settings the session last had.
SerialLine CurrentLine(Session& s) {
  SerialLine line;
  bool asked = Port(s)->GetLine(&line) == VI_SUCCESS;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto num = [&](ViAttr id, uint64_t fallback) {
    auto it = s.attrs.find(id);
    return it == s.attrs.end() ? fallback : it->second.num;
  };
  if (!asked) {
    line.baud = static_cast<uint32_t>(num(VI_ATTR_ASRL_BAUD, line.baud));
    line.dataBits = static_cast<uint16_t>(num(VI_ATTR_ASRL_DATA_BITS, line.dataBits));
    line.parity = static_cast<uint16_t>(num(VI_ATTR_ASRL_PARITY, line.parity));
    line.flow = static_cast<uint16_t>(num(VI_ATTR_ASRL_FLOW_CNTRL, line.flow) & ~VI_ASRL_FLOW_DTR_DSR);
    line.xonChar = static_cast<uint8_t>(num(VI_ATTR_ASRL_XON_CHAR, line.xonChar));
    line.xoffChar = static_cast<uint8_t>(num(VI_ATTR_ASRL_XOFF_CHAR, line.xoffChar));
    line.stopBits = static_cast<uint16_t>(num(VI_ATTR_ASRL_STOP_BITS, line.stopBits));
  }
  auto stored = static_cast<uint16_t>(num(VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE));
  if ((stored != VI_ASRL_STOP_ONE) == (line.stopBits != VI_ASRL_STOP_ONE)) line.stopBits = stored;
  line.flow |= static_cast<uint16_t>(num(VI_ATTR_ASRL_FLOW_CNTRL, 0) & VI_ASRL_FLOW_DTR_DSR);
  return line;
}

// `line` with one attribute set to `value`.
void Replace(SerialLine* line, ViAttr attr, uint64_t value) {
  switch (attr) {
    case VI_ATTR_ASRL_BAUD: line->baud = static_cast<uint32_t>(value); break;
    case VI_ATTR_ASRL_DATA_BITS: line->dataBits = static_cast<uint16_t>(value); break;
    case VI_ATTR_ASRL_PARITY: line->parity = static_cast<uint16_t>(value); break;
    case VI_ATTR_ASRL_STOP_BITS: line->stopBits = static_cast<uint16_t>(value); break;
    case VI_ATTR_ASRL_FLOW_CNTRL: line->flow = static_cast<uint16_t>(value); break;
    case VI_ATTR_ASRL_XON_CHAR: line->xonChar = static_cast<uint8_t>(value); break;
    case VI_ATTR_ASRL_XOFF_CHAR: line->xoffChar = static_cast<uint8_t>(value); break;
    default: break;
  }
}

// Sends a 488.2 command string and, when `reply` is given, reads the answer
// line. Called with ioMutex held.
ViStatus Query488(Session& s, const char* command, uint8_t* reply, uint32_t max, uint32_t* got) {
  SerialIo io = IoOf(s);
  auto deadline = DeadlineFromTimeout(io.timeout);
  std::vector<uint8_t> line = FrameSerialWrite(reinterpret_cast<const uint8_t*>(command), std::strlen(command),
                                               io.dataBits, VI_ASRL_END_NONE, false, io.termChar);
  uint32_t n = 0;
  ViStatus st = Port(s)->Write(line.data(), static_cast<uint32_t>(line.size()),
                                (io.flow & VI_ASRL_FLOW_DTR_DSR) != 0, deadline, &s.abortIo, &n);
  if (st < VI_SUCCESS || !reply) return st;
  SerialReadEnd end;
  end.termChar = '\n';
  end.termCharIsEnd = true;
  return Port(s)->Read(reply, max, end, deadline, &s.abortIo, got);
}

// The port a resource names; "" when it names none.
std::string SerialPathOf(const devfile::RsrcName& rsrc) {
  if (rsrc.intfType != VI_INTF_ASRL || rsrc.rsrcClass != "INSTR") return "";
  if (!rsrc.parts.empty()) return rsrc.parts[0];
  return SerialPathOfBoard(rsrc.board);
}

// Raises `type` for the session (when it is still open).
void RaiseSerialEvent(Session& s, ViEventType type) {
  std::shared_ptr<Session> self = FindSession(s.handle);
  if (!self) return;
  EventData d;
  d.type = type;
  RaiseEvent(self, d);
}

// Input the port took from the line (under the session's ioMutex).
void OnSerialInput(Session& s, SerialLink& link, const uint8_t* in, size_t n) {
  unsigned wanted = link.inputEvents.load();
  if (!wanted) return;
  int termChar = (wanted & kSerialInTermChar) ? static_cast<int>(AttrNum(s, VI_ATTR_TERMCHAR, '\n') & 0xFF) : -1;
  unsigned seen = ScanSerialInput(&link.scanState, in, n, termChar) & wanted;
  for (const AsrlEventRow* e = kAsrlEvents; e->type; ++e)
    if (seen & e->inputBit) RaiseSerialEvent(s, e->type);
}

// The watcher: takes input between the session's reads while an input
// event is enabled, and looks at the modem lines while one of theirs is.
void WatchSerial(Session& s, SerialLink& link) {
  using Clock = std::chrono::steady_clock;
  auto nextLines = Clock::now();
  while (!link.stop.load()) {
    unsigned input = link.inputEvents.load();
    int lineBits = link.lineEvents.load();
    // A port that is gone has no more input to take.
    if (!link.port.Connected()) input = 0;
    auto deadline = lineBits ? nextLines : Clock::time_point::max();
    if (!input) {
      WaitWake(link.wake, deadline);
    } else {
      pollfd p[2] = {{link.port.PollFd(), POLLIN, 0}, {link.wake, POLLIN, 0}};
      int n = ::poll(p, 2, PollTimeout(deadline));
      if (n < 0 && errno != EINTR) WaitWake(link.wake, Clock::now() + kInputRetry);
      if (n > 0 && (p[1].revents & POLLIN)) DrainWakeFd(link.wake);
      if (n > 0 && p[0].revents) {
        bool took = false;
        std::unique_lock<std::mutex> io(s.ioMutex, std::try_to_lock);
        if (io.owns_lock()) link.port.Pull(&took);
        if (io.owns_lock()) io.unlock();
        if (!took) WaitWake(link.wake, std::min(deadline, Clock::now() + kInputRetry));
      }
    }
    if (lineBits && Clock::now() >= nextLines) {
      SerialLineSample now = link.port.SampleLines();
      int changed = 0;
      {
        std::lock_guard<std::mutex> lock(link.linesMutex);
        changed = SerialLineChanges(link.lines, now) & lineBits;
        link.lines = now;
      }
      nextLines = Clock::now() + kLinePeriod;
      for (const AsrlEventRow* e = kAsrlEvents; e->type; ++e)
        if (changed & e->lineBit) RaiseSerialEvent(s, e->type);
    }
  }
}

// What the session has enabled now goes to the link; the watcher starts
// with the first serial event enabled and then follows what is enabled.
void SerialEventsChanged(Session& s) {
  SerialLink* link = LinkOf<SerialLink>(s);
  if (!link) return;
  unsigned input = 0;
  int lines = 0;
  for (const AsrlEventRow* e = kAsrlEvents; e->type; ++e) {
    if (!EventEnabled(s, e->type)) continue;
    input |= e->inputBit;
    lines |= e->lineBit;
  }
  link->inputEvents = input;
  if (lines && !link->lineEvents.load()) {
    // Changes count from the lines as they are when their first event is enabled.
    std::lock_guard<std::mutex> lock(link->linesMutex);
    link->lines = link->port.SampleLines();
  }
  link->lineEvents = lines;
  std::lock_guard<std::mutex> lock(link->watcherMutex);
  if (!link->watcher.joinable() && (input || lines) && !link->stop.load()) {
    link->wake = OpenWakeFd();
    if (link->wake < 0) return;
    try {
      link->watcher = std::thread(WatchSerial, std::ref(s), std::ref(*link));
    } catch (const std::exception&) {
      ::close(link->wake);  // no thread: the events are not raised
      link->wake = -1;
      return;
    }
  }
  SignalWakeFd(link->wake);
}

void SerialOnClose(Session& s) {
  if (SerialLink* link = LinkOf<SerialLink>(s)) link->StopWatcher();
}

ViStatus SerialOpen(const std::shared_ptr<Session>& session, uint32_t, std::string* why) {
  Session& s = *session;
  std::string path = SerialPathOf(s.rsrc);
  if (path.empty()) {
    *why = s.rsrc.canonical + " names no serial port (ASRL1-99: /dev/ttyS0-98, ASRL100-199: /dev/ttyUSB0-99, "
           "ASRL200-299: /dev/ttyACM0-99)";
    return VI_ERROR_RSRC_NFOUND;
  }
  auto link = std::make_unique<SerialLink>();
  SerialLink* l = link.get();
  l->port.SetInputObserver([&s, l](const uint8_t* in, size_t n) { OnSerialInput(s, *l, in, n); });
  s.link = std::move(link);
  return l->port.Open(path, SerialLine{}, why);
}

ViStatus SerialWrite(Session& s, const IoSettings&, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                     const std::atomic<bool>* abort, bool allowEnd) {
  SerialIo io = IoOf(s);
  SerialLine line = CurrentLine(s);
  io.dataBits = line.dataBits;
  io.flow = line.flow;
  bool sendEnd = allowEnd && io.sendEnd;
  std::vector<uint8_t> bytes = FrameSerialWrite(buf, cnt, io.dataBits, io.endOut, sendEnd, io.termChar);
  auto deadline = DeadlineFromTimeout(io.timeout);
  uint32_t n = 0;
  ViStatus st = Port(s)->Write(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                (io.flow & VI_ASRL_FLOW_DTR_DSR) != 0, deadline, abort, &n);
  // The count is of the caller's bytes (an appended termination character is not one of them).
  *retCnt = std::min<ViUInt32>(n, cnt);
  if (st < VI_SUCCESS) return st;
  if (io.endOut == VI_ASRL_END_BREAK && sendEnd) return Port(s)->SendBreak(io.breakLen, abort);
  return VI_SUCCESS;
}

ViStatus SerialRead(Session& s, const IoSettings&, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                    const std::atomic<bool>* abort) {
  SerialIo io = IoOf(s);
  io.dataBits = CurrentLine(s).dataBits;
  SerialReadEnd end;
  end.discardNull = io.discardNull;
  end.replaceChar = io.replaceChar;
  if (io.termCharEn) end.termChar = io.termChar;
  if (io.endIn == VI_ASRL_END_TERMCHAR) {
    end.termChar = io.termChar;
    end.termCharIsEnd = !io.termCharEn;
  } else if (io.endIn == VI_ASRL_END_LAST_BIT && !io.suppressEnd) {
    unsigned bits = io.dataBits >= 5 && io.dataBits <= 8 ? io.dataBits : 8;
    end.lastBitMask = 1 << (bits - 1);
  }
  return Port(s)->Read(buf, cnt, end, DeadlineFromTimeout(io.timeout), abort, retCnt);
}

ViStatus SerialReadStb(Session& s, ViPUInt16 status) {
  if (IoOf(s).ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  uint8_t reply[64];
  uint32_t got = 0;
  ViStatus st = Query488(s, "*STB?\n", reply, sizeof reply - 1, &got);
  if (st < VI_SUCCESS) return st;
  reply[got] = 0;
  *status = static_cast<ViUInt16>(std::strtoul(reinterpret_cast<char*>(reply), nullptr, 10));
  return VI_SUCCESS;
}

ViStatus SerialClear(Session& s) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  Port(s)->DiscardInput();
  Port(s)->DiscardOutput();
  if (IoOf(s).ioProt != VI_PROT_4882_STRS) return VI_SUCCESS;
  return Query488(s, "*CLS\n", nullptr, 0, nullptr);
}

ViStatus SerialTrigger(Session& s, ViUInt16 protocol) {
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  if (IoOf(s).ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Query488(s, "*TRG\n", nullptr, 0, nullptr);
}

ViStatus SerialFlushIo(Session& s, ViUInt16 mask) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) Port(s)->DiscardInput();
  if (mask & VI_IO_OUT_BUF_DISCARD) Port(s)->DiscardOutput();
  if (mask & VI_IO_OUT_BUF) return Port(s)->Drain();
  return VI_SUCCESS;
}

ViStatus SerialApplyAttribute(Session& s, ViAttr storeId, uint64_t value) {
  if (!Port(s)) return VI_SUCCESS;
  switch (storeId) {
    case VI_ATTR_ASRL_BAUD:
    case VI_ATTR_ASRL_DATA_BITS:
    case VI_ATTR_ASRL_PARITY:
    case VI_ATTR_ASRL_STOP_BITS:
    case VI_ATTR_ASRL_FLOW_CNTRL:
    case VI_ATTR_ASRL_XON_CHAR:
    case VI_ATTR_ASRL_XOFF_CHAR: {
      SerialLine before = CurrentLine(s);
      SerialLine line = before;
      Replace(&line, storeId, value);
      ViStatus st = Port(s)->SetLine(line);
      if (st < VI_SUCCESS) Port(s)->SetLine(before);  // a port may have taken part of it
      return st;
    }
    case VI_ATTR_ASRL_DTR_STATE:
      return Port(s)->SetModemLine(TIOCM_DTR, static_cast<int16_t>(value) == VI_STATE_ASSERTED);
    case VI_ATTR_ASRL_RTS_STATE:
      return Port(s)->SetModemLine(TIOCM_RTS, static_cast<int16_t>(value) == VI_STATE_ASSERTED);
    case VI_ATTR_ASRL_BREAK_STATE:
      return Port(s)->SetBreak(static_cast<int16_t>(value) == VI_STATE_ASSERTED);
    case VI_ATTR_ASRL_ALLOW_TRANSMIT:
      return Port(s)->AllowTransmit(value != 0);
    default:
      return VI_SUCCESS;
  }
}

bool SerialLiveAttribute(Session& s, ViAttr storeId, uint64_t* value) {
  if (!Port(s)) return false;
  int bit = 0;
  switch (storeId) {
    case VI_ATTR_ASRL_BAUD:
    case VI_ATTR_ASRL_DATA_BITS:
    case VI_ATTR_ASRL_PARITY:
    case VI_ATTR_ASRL_STOP_BITS:
    case VI_ATTR_ASRL_FLOW_CNTRL:
    case VI_ATTR_ASRL_XON_CHAR:
    case VI_ATTR_ASRL_XOFF_CHAR: {
      SerialLine line = CurrentLine(s);
      *value = storeId == VI_ATTR_ASRL_BAUD        ? line.baud
               : storeId == VI_ATTR_ASRL_DATA_BITS ? line.dataBits
               : storeId == VI_ATTR_ASRL_PARITY    ? line.parity
               : storeId == VI_ATTR_ASRL_STOP_BITS ? line.stopBits
               : storeId == VI_ATTR_ASRL_FLOW_CNTRL ? line.flow
               : storeId == VI_ATTR_ASRL_XON_CHAR  ? line.xonChar
                                                   : line.xoffChar;
      return true;
    }
    case VI_ATTR_ASRL_AVAIL_NUM:
      *value = Port(s)->Available();
      return true;
    case VI_ATTR_ASRL_CONNECTED:
      *value = Port(s)->Connected() ? VI_TRUE : VI_FALSE;
      return true;
    case VI_ATTR_ASRL_CTS_STATE: bit = TIOCM_CTS; break;
    case VI_ATTR_ASRL_DSR_STATE: bit = TIOCM_DSR; break;
    case VI_ATTR_ASRL_DCD_STATE: bit = TIOCM_CAR; break;
    case VI_ATTR_ASRL_RI_STATE: bit = TIOCM_RNG; break;
    case VI_ATTR_ASRL_DTR_STATE: bit = TIOCM_DTR; break;
    case VI_ATTR_ASRL_RTS_STATE: bit = TIOCM_RTS; break;
    default: return false;
  }
  int bits = 0;
  int16_t state = !Port(s)->ModemLines(&bits) ? VI_STATE_UNKNOWN
                                                : ((bits & bit) ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED);
  *value = static_cast<uint64_t>(static_cast<int64_t>(state));
  return true;
}

void SerialWake(Session& s) {
  if (SerialPort* port = Port(s)) port->Wake();
}

std::vector<std::string> SerialList() { return ListSerialPorts(); }

}  // namespace

const Transport kSerialTransport = {
    .name = "serial",
    .open = SerialOpen,
    .onOpen = nullptr,
    .onClose = SerialOnClose,
    .close = nullptr,
    .write = SerialWrite,
    .read = SerialRead,
    .readStb = SerialReadStb,
    .clear = SerialClear,
    .trigger = SerialTrigger,
    .remoteLocal = nullptr,
    .flushIo = SerialFlushIo,
    .lock = nullptr,
    .unlock = nullptr,
    .controlIn = nullptr,
    .controlOut = nullptr,
    .initAttributes = nullptr,
    .applyAttribute = SerialApplyAttribute,
    .liveAttribute = SerialLiveAttribute,
    .wake = SerialWake,
    .abortTransfer = nullptr,
    .list = SerialList,
    .sendIfc = nullptr,
    .acceptEvent = nullptr,
    .eventsChanged = SerialEventsChanged,
};

}  // namespace simvisa
