// SPDX-License-Identifier: MIT
// Real serial ports of ASRL[board]::INSTR and ASRL/dev/tty...::INSTR
// sessions: the port's device file opened and set through termios, reads
// and writes bounded by the session time-out through poll, a wake-up
// descriptor so that viClose can end a blocked transfer, and the mapping of
// ASRL board numbers to device paths.
//
// Board numbers (fixed, so that a name stays valid whatever else is plugged in):
//   ASRL1  ... ASRL99   /dev/ttyS0   ... /dev/ttyS98
//   ASRL100 ... ASRL199 /dev/ttyUSB0 ... /dev/ttyUSB99
//   ASRL200 ... ASRL299 /dev/ttyACM0 ... /dev/ttyACM99
//
// Exclusive access: the port is locked with flock (and TIOCEXCL) while a
// session of this process has it open; another process that tries gets
// VI_ERROR_RSRC_BUSY. Sessions of one process to the same port share the
// open device file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <morven/visa.h>

namespace simvisa {

// Line settings, with the VISA attribute values.
struct SerialLine {
  uint32_t baud = 9600;
  uint16_t dataBits = 8;
  uint16_t parity = VI_ASRL_PAR_NONE;
  uint16_t stopBits = VI_ASRL_STOP_ONE;
  uint16_t flow = VI_ASRL_FLOW_NONE;
  uint8_t xonChar = 0x11, xoffChar = 0x13;
};

// How a read ends besides the count, the deadline and the abort flag.
struct SerialReadEnd {
  int termChar = -1;          // >= 0: ends at this byte
  bool termCharIsEnd = false; // the termination character ends with VI_SUCCESS (END_IN termchar)
  int lastBitMask = 0;        // != 0: a byte with this bit set ends with VI_SUCCESS (END_IN last bit)
  bool discardNull = false;   // NUL bytes are dropped
  uint8_t replaceChar = 0;    // stands for a byte received with a parity or framing error (or a break)
};

// The port reports errors in-band (termios PARMRK with INPCK, IGNPAR off):
// a byte received with a parity or framing error, and a break, come as
// 0xFF 0x00 X; a 0xFF received as such comes as 0xFF 0xFF. UnmarkSerialByte
// takes the next byte from the port with the state of those before
// (`*state` 0 at the start) and answers the byte it stands for: `replace`
// for one with an error, -1 while a mark is not complete.
int UnmarkSerialByte(int* state, uint8_t in, uint8_t replace);

// What received input holds for the serial events (bits of ScanSerialInput).
enum : unsigned {
  kSerialInChar = 1,      // a byte (also one received with a parity or framing error)
  kSerialInTermChar = 2,  // the termination character
  kSerialInBreak = 4,     // a break: the mark 0xFF 0x00 0x00 (a NUL with a framing error looks the same)
};
// Scans input as the port delivers it (marked, as for UnmarkSerialByte);
// `*state` carries a mark cut between two chunks (0 at the start);
// `termChar` < 0: none looked for.
unsigned ScanSerialInput(int* state, const uint8_t* in, size_t n, int termChar);

// The modem-line inputs of a port at one moment: the TIOCM_ bits (TIOCMGET)
// and the kernel's counts of their changes (TIOCGICOUNT, which also counts
// a change too short to be seen in the bits, and a ring).
struct SerialLineSample {
  bool haveBits = false;
  int bits = 0;
  bool haveCounts = false;
  int cts = 0, dsr = 0, rng = 0, dcd = 0;
};
// The lines that changed between two samples, as TIOCM_CTS, TIOCM_DSR and
// TIOCM_CAR bits, and TIOCM_RNG when the ring indicator rang (was asserted).
int SerialLineChanges(const SerialLineSample& before, const SerialLineSample& after);

// The path of an ASRL board number; "" when the number maps to none.
std::string SerialPathOfBoard(uint32_t board);
// The board number of a path (0 when it has none).
uint32_t SerialBoardOfPath(const std::string& path);
// Whether a path named in a resource may be opened as a serial port: a
// /dev/tty... or /dev/pts/N name (not /dev/tty itself nor a virtual
// console). `why` tells what is wrong.
bool SerialPathAllowed(const std::string& path, std::string* why);
// The serial ports of the machine as ASRLn::INSTR names, in board order:
// /dev/ttyS* that the kernel knows as hardware (a UART type other than 0 in
// ROOT/sys/class/tty/ttySN/type), /dev/ttyUSB* and /dev/ttyACM*. `root`
// prefixes both /dev and /sys ("" for the machine itself).
std::vector<std::string> ListSerialPorts(const std::string& root = "");

// The bytes a serial write puts on the line (also for simulated ports): each
// byte masked to the data bits; END as END_OUT says when `sendEnd`: the
// termination character appended, or the top data bit set on the last byte
// (and clear on all others).
std::vector<uint8_t> FrameSerialWrite(const uint8_t* buf, size_t cnt, unsigned dataBits, uint16_t endOut,
                                      bool sendEnd, uint8_t termChar);

struct SerialFile;  // the open device file, shared by the sessions of a process

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the port and sets it to raw transfers with `line`; parity (when
  // the line has it) and framing errors are checked and marked.
  // VI_ERROR_RSRC_NFOUND when it does not exist, VI_ERROR_RSRC_BUSY when
  // another process has it or the user may not open it,
  // VI_ERROR_INV_RSRC_NAME when the path is not a serial port; `why` says so
  // in words.
  ViStatus Open(const std::string& path, const SerialLine& line, std::string* why);

  ViStatus SetLine(const SerialLine& line);
  // What the port's termios settings are now (for the tests and the far side).
  ViStatus GetLine(SerialLine* line) const;

  ViStatus Read(uint8_t* buf, uint32_t cnt, const SerialReadEnd& end, std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>* abort, uint32_t* ret);
  // Writes bytes as they are. With DTR/DSR flow control the write waits
  // while the port's DSR line is unasserted (ports without modem lines do not wait).
  ViStatus Write(const uint8_t* buf, uint32_t cnt, bool dsrFlow, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>* abort, uint32_t* ret);
  // Waits until everything written has gone out, then holds a break for `ms`.
  ViStatus SendBreak(uint32_t ms, const std::atomic<bool>* abort);
  ViStatus SetBreak(bool on);
  // TIOCM_ bits of the modem lines; false when the port has none (a pseudo-terminal).
  bool ModemLines(int* bits) const;
  // The modem lines and their counts now (a port without them: neither there).
  SerialLineSample SampleLines() const;
  // Called with each chunk the port takes from the line, as it came
  // (marked), on the thread that took it (a read, or Pull) with that
  // caller's lock held. Set before the port is used.
  void SetInputObserver(std::function<void(const uint8_t*, size_t)> observer) { observer_ = std::move(observer); }
  // Takes what the line holds now into the port's buffer, without waiting
  // (for a watcher of the input; under the same lock as Read). `*took`:
  // bytes came; VI_ERROR_CONN_LOST once the port is gone. A full buffer
  // takes nothing.
  ViStatus Pull(bool* took);
  // The device file, for polling (-1 when not open).
  int PollFd() const { return Fd(); }
  ViStatus SetModemLine(int bit, bool on);
  ViStatus AllowTransmit(bool on);
  // Bytes a read could take now (a byte the port marked, see Read, counts
  // as the two or three it came as).
  uint32_t Available() const;
  // Whether the port is still there: false once a transfer found it gone or
  // the device file reports a hang-up or an error (an adapter unplugged, the
  // far side of a pseudo-terminal closed).
  bool Connected() const;
  void DiscardInput();
  void DiscardOutput();
  ViStatus Drain();
  // Makes a blocked Read or Write look at its abort flag.
  void Wake();

  const std::string& path() const { return path_; }

 private:
  ViStatus WaitFor(short events, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort);
  int Fd() const;

  std::shared_ptr<SerialFile> file_;
  std::string path_;  // as opened (after resolving links)
  int wake_ = -1;     // eventfd
  std::atomic<bool> lost_{false};  // a transfer found the port gone (Connected() may ask from any thread)
  std::vector<uint8_t> buf_;  // received, not yet read: buf_[pos_, len_)
  int mark_ = 0;              // UnmarkSerialByte's state (a mark may be cut between two reads)
  size_t pos_ = 0, len_ = 0;
  std::atomic<uint32_t> pending_{0};  // len_ - pos_ for Available(), which any thread may ask
  std::function<void(const uint8_t*, size_t)> observer_;
};

}  // namespace simvisa
