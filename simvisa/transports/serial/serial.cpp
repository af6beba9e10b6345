// SPDX-License-Identifier: MIT
// Real serial ports through termios (serial.h).
#include "transports/serial/serial.h"
#include "transports/socket/socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace simvisa {

bool SetOtherBaud(int fd, uint32_t baud);  // serial_baud.cpp
uint32_t GetOutputBaud(int fd);
uint32_t GetInputBaud(int fd);

namespace {

constexpr size_t kBufferSize = 64 * 1024;

struct BaudRow {
  uint32_t baud;
  speed_t code;
};
// Rates with a termios constant; others go through BOTHER. Ended by an all-zero row.
const BaudRow kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    {0, 0},
};

struct PortFamily {
  const char* prefix;  // under /dev
  uint32_t firstBoard;
  uint32_t count;
};
// Ended by an all-zero row.
const PortFamily kFamilies[] = {
    {"ttyS", 1, 99},
    {"ttyUSB", 100, 100},
    {"ttyACM", 200, 100},
    {nullptr, 0, 0},
};

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool NameChars(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' ||
           c == '.';
  });
}

// A /dev/tty... or /dev/pts/N device name (what a port's own name may be).
bool TtyName(const std::string& path, std::string* why) {
  if (path.rfind("/dev/pts/", 0) == 0) {
    if (AllDigits(path.substr(9))) return true;
    *why = path + " is not a pseudo-terminal name (/dev/pts/N)";
    return false;
  }
  if (path.rfind("/dev/tty", 0) != 0) {
    *why = path + " is not a serial port: only /dev/tty... and /dev/pts/N devices can be opened as ASRL resources";
    return false;
  }
  std::string rest = path.substr(8);
  if (rest.empty() || AllDigits(rest)) {
    *why = path + " is a terminal of this machine, not a serial port";
    return false;
  }
  if (!NameChars(rest) || rest.find("..") != std::string::npos) {
    *why = path + " is not a serial port name";
    return false;
  }
  return true;
}

// The open device file of a port, shared by every session of the process to it.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<SerialFile>> files;
};
Registry& Files() {
  static auto* registry = new Registry;  // outlives every session, also at exit
  return *registry;
}

std::string GroupName(gid_t gid) {
  std::vector<char> buf(4096);
  group g{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

}  // namespace

struct SerialFile {
  int fd = -1;
  ~SerialFile() {
    if (fd < 0) return;
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
};

// ------------------------------------------------------------ names

std::string SerialPathOfBoard(uint32_t board) {
  for (const PortFamily* f = kFamilies; f->prefix; ++f)
    if (board >= f->firstBoard && board < f->firstBoard + f->count)
      return std::string("/dev/") + f->prefix + std::to_string(board - f->firstBoard);
  return "";
}

uint32_t SerialBoardOfPath(const std::string& path) {
  for (const PortFamily* f = kFamilies; f->prefix; ++f) {
    std::string head = std::string("/dev/") + f->prefix;
    if (path.rfind(head, 0) != 0) continue;
    std::string num = path.substr(head.size());
    if (!AllDigits(num) || num.size() > 3) continue;
    uint32_t n = static_cast<uint32_t>(std::stoul(num));
    if (n < f->count) return f->firstBoard + n;
  }
  return 0;
}

bool SerialPathAllowed(const std::string& path, std::string* why) {
  std::string dummy;
  if (!why) why = &dummy;
  // Stable links to a port (/dev/serial/by-id/...) are allowed too; what they
  // lead to is checked when the port is opened.
  if (path.rfind("/dev/serial/by-id/", 0) == 0 || path.rfind("/dev/serial/by-path/", 0) == 0) {
    std::string name = path.substr(path.find('/', 12) + 1);
    if (NameChars(name) && name.find("..") == std::string::npos &&
        std::all_of(name.begin(), name.end(), [](char c) { return c != '/'; }))
      return true;
    // by-path names hold ':' (pci-0000:00:14.0-usb-0:2:1.0-port0)
    bool ok = !name.empty() && name.find("..") == std::string::npos && name.find("::") == std::string::npos &&
              std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                       c == '-' || c == '.' || c == ':';
              });
    if (!ok) *why = path + " is not a serial port name";
    return ok;
  }
  return TtyName(path, why);
}

std::vector<std::string> ListSerialPorts(const std::string& root) {
  std::vector<uint32_t> boards;
  DIR* dir = ::opendir((root + "/dev").c_str());
  if (!dir) return {};
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    for (const PortFamily* f = kFamilies; f->prefix; ++f) {
      std::string prefix = f->prefix;
      if (name.rfind(prefix, 0) != 0 || !AllDigits(name.substr(prefix.size()))) continue;
      uint32_t board = SerialBoardOfPath("/dev/" + name);
      if (!board) continue;
      if (prefix == "ttyS") {
        // The kernel makes ttyS0..N whether or not a UART is there; only
        // those with a known UART type are ports.
        std::ifstream type(root + "/sys/class/tty/" + name + "/type");
        int t = 0;
        if (!(type >> t) || t == 0) continue;
      }
      boards.push_back(board);
    }
  }
  ::closedir(dir);
  std::sort(boards.begin(), boards.end());
  std::vector<std::string> names;
  for (uint32_t b : boards) names.push_back("ASRL" + std::to_string(b) + "::INSTR");
  return names;
}

std::vector<uint8_t> FrameSerialWrite(const uint8_t* buf, size_t cnt, unsigned dataBits, uint16_t endOut,
                                      bool sendEnd, uint8_t termChar) {
  unsigned bits = dataBits >= 5 && dataBits <= 8 ? dataBits : 8;
  auto mask = static_cast<uint8_t>((1u << bits) - 1);
  auto top = static_cast<uint8_t>(1u << (bits - 1));
  std::vector<uint8_t> line(buf, buf + cnt);
  for (uint8_t& b : line) {
    b &= mask;
    if (endOut == VI_ASRL_END_LAST_BIT) b &= static_cast<uint8_t>(~top);
  }
  if (endOut == VI_ASRL_END_LAST_BIT && sendEnd && !line.empty()) line.back() |= top;
  if (endOut == VI_ASRL_END_TERMCHAR && sendEnd) line.push_back(static_cast<uint8_t>(termChar & mask));
  return line;
}

int UnmarkSerialByte(int* state, uint8_t in, uint8_t replace) {
  switch (*state) {
    case 1:
      *state = in == 0x00 ? 2 : 0;
      return in == 0x00 ? -1 : in;  // 0xFF 0xFF: the byte 0xFF
    case 2:
      *state = 0;
      return replace;
    default:
      if (in != 0xFF) return in;
      *state = 1;
      return -1;
  }
}

unsigned ScanSerialInput(int* state, const uint8_t* in, size_t n, int termChar) {
  unsigned seen = 0;
  auto data = [&](uint8_t b) {
    seen |= kSerialInChar;
    if (termChar >= 0 && b == static_cast<uint8_t>(termChar)) seen |= kSerialInTermChar;
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (*state) {
      case 1:  // after 0xFF: 0x00 begins a mark, anything else is the byte (0xFF 0xFF: 0xFF)
        *state = b == 0x00 ? 2 : 0;
        if (b != 0x00) data(b);
        break;
      case 2:  // the byte of a mark: 0 a break, else one received with an error
        *state = 0;
        seen |= b == 0x00 ? kSerialInBreak : kSerialInChar;
        break;
      default:
        if (b == 0xFF)
          *state = 1;
        else
          data(b);
        break;
    }
  }
  return seen;
}

int SerialLineChanges(const SerialLineSample& before, const SerialLineSample& after) {
  bool bits = before.haveBits && after.haveBits;
  bool counts = before.haveCounts && after.haveCounts;
  int changed = 0;
  struct Line {
    int bit;
    int SerialLineSample::*count;
  };
  // Ended by an all-zero row.
  static const Line kLines[] = {
      {TIOCM_CTS, &SerialLineSample::cts},
      {TIOCM_DSR, &SerialLineSample::dsr},
      {TIOCM_CAR, &SerialLineSample::dcd},
      {0, nullptr},
  };
  for (const Line* l = kLines; l->bit; ++l)
    if ((bits && ((before.bits ^ after.bits) & l->bit)) || (counts && before.*l->count != after.*l->count))
      changed |= l->bit;
  // The kernel counts a ring as it ends; the bit shows one in progress.
  if ((counts && before.rng != after.rng) || (bits && !(before.bits & TIOCM_RNG) && (after.bits & TIOCM_RNG)))
    changed |= TIOCM_RNG;
  return changed;
}

// ------------------------------------------------------------ the port

SerialPort::~SerialPort() {
  if (wake_ >= 0) ::close(wake_);
}

int SerialPort::Fd() const { return file_ ? file_->fd : -1; }

ViStatus SerialPort::Open(const std::string& path, const SerialLine& line, std::string* why) {
  std::string dummy;
  if (!why) why = &dummy;
  if (!SerialPathAllowed(path, why)) return VI_ERROR_INV_RSRC_NAME;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) {
    *why = path + (errno == ENOENT || errno == ENOTDIR ? " does not exist" : std::string(": ") + std::strerror(errno));
    return VI_ERROR_RSRC_NFOUND;
  }
  path_ = resolved;
  if (!TtyName(path_, why)) return VI_ERROR_INV_RSRC_NAME;
  wake_ = OpenWakeFd();
  if (wake_ < 0) return VI_ERROR_SYSTEM_ERROR;
  try {
    buf_.resize(kBufferSize);
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  }
  Registry& reg = Files();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (auto shared = reg.files[path_].lock()) {
    file_ = std::move(shared);
    return VI_SUCCESS;
  }
  auto file = std::make_shared<SerialFile>();
  file->fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (file->fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM) {
      struct stat st {};
      std::string group = ::stat(path_.c_str(), &st) == 0 ? GroupName(st.st_gid) : "dialout";
      *why = path_ + ": permission denied; the port belongs to group " + group +
             ": add the user to it (sudo usermod -aG " + group + " $USER) and log in again";
      return VI_ERROR_RSRC_BUSY;
    }
    if (err == EBUSY) {
      *why = path_ + " is in use by another program (opened for exclusive use)";
      return VI_ERROR_RSRC_BUSY;
    }
    *why = path_ + ": " + std::strerror(err);
    return VI_ERROR_RSRC_NFOUND;
  }
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(file->fd)) {
    *why = path_ + " is not a serial port (not a terminal device)";
    return VI_ERROR_INV_RSRC_NAME;
  }
  if (::flock(file->fd, LOCK_EX | LOCK_NB) != 0) {
    *why = path_ + " is in use by another program (it holds the port's lock)";
    return VI_ERROR_RSRC_BUSY;
  }
  ::ioctl(file->fd, TIOCEXCL);
  file_ = file;
  ViStatus status = SetLine(line);
  if (status < VI_SUCCESS) {
    file_.reset();
    *why = path_ + ": the line settings cannot be applied";
    return VI_ERROR_RSRC_NFOUND;
  }
  int bits = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(file->fd, TIOCMBIS, &bits);  // fails on ports without modem lines
  reg.files[path_] = file;
  return VI_SUCCESS;
}

ViStatus SerialPort::SetLine(const SerialLine& line) {
  int fd = Fd();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return VI_ERROR_IO;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                      IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  // Bytes with a parity or framing error, and breaks, are marked in the
  // input (UnmarkSerialByte) so that a read can put the replacement
  // character in their place.
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  switch (line.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return VI_ERROR_NSUP_ATTR_STATE;
  }
  switch (line.parity) {
    case VI_ASRL_PAR_NONE: break;
    case VI_ASRL_PAR_ODD: t.c_cflag |= PARENB | PARODD; break;
    case VI_ASRL_PAR_EVEN: t.c_cflag |= PARENB; break;
    case VI_ASRL_PAR_MARK: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case VI_ASRL_PAR_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
    default: return VI_ERROR_NSUP_ATTR_STATE;
  }
  switch (line.stopBits) {
    case VI_ASRL_STOP_ONE: break;
    case VI_ASRL_STOP_TWO: t.c_cflag |= CSTOPB; break;
    case VI_ASRL_STOP_ONE5:
      // A UART gives 1.5 stop bits for "two" only with 5 data bits.
      if (line.dataBits != 5) return VI_ERROR_NSUP_ATTR_STATE;
      t.c_cflag |= CSTOPB;
      break;
    default: return VI_ERROR_NSUP_ATTR_STATE;
  }
  if (line.flow & ~(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS | VI_ASRL_FLOW_DTR_DSR)) return VI_ERROR_NSUP_ATTR_STATE;
  if ((line.flow & VI_ASRL_FLOW_RTS_CTS) && (line.flow & VI_ASRL_FLOW_DTR_DSR)) return VI_ERROR_NSUP_ATTR_STATE;
  if (line.flow & VI_ASRL_FLOW_XON_XOFF) t.c_iflag |= IXON | IXOFF;
  if (line.flow & VI_ASRL_FLOW_RTS_CTS) t.c_cflag |= CRTSCTS;
  t.c_cc[VSTART] = static_cast<cc_t>(line.xonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(line.xoffChar);
  t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when nothing came, 0 only when hung up
  t.c_cc[VTIME] = 0;
  const BaudRow* rate = kBauds;
  while (rate->baud && rate->baud != line.baud) ++rate;
  if (rate->baud) {
    ::cfsetispeed(&t, rate->code);
    ::cfsetospeed(&t, rate->code);
    // The C library leaves the input-speed bits as they were read: an
    // input speed set before (BOTHER for a rate without a constant) would
    // stay. None there means "the output speed" to the kernel.
    t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
  }
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return VI_ERROR_NSUP_ATTR_STATE;
  if (!rate->baud && !SetOtherBaud(fd, line.baud)) return VI_ERROR_NSUP_ATTR_STATE;
  if (GetInputBaud(fd) != line.baud) return VI_ERROR_NSUP_ATTR_STATE;
  // tcsetattr succeeds when any part was taken; some ports (pseudo-terminals)
  // keep 8 data bits without parity whatever they are told.
  termios back{};
  constexpr tcflag_t cflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  if (::tcgetattr(fd, &back) != 0 || (back.c_cflag & cflags) != (t.c_cflag & cflags) ||
      (back.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF)))
    return VI_ERROR_NSUP_ATTR_STATE;
  return VI_SUCCESS;
}

ViStatus SerialPort::GetLine(SerialLine* line) const {
  termios t{};
  if (::tcgetattr(Fd(), &t) != 0) return VI_ERROR_IO;
  SerialLine l;
  speed_t code = ::cfgetospeed(&t);
  const BaudRow* rate = kBauds;
  while (rate->baud && rate->code != code) ++rate;
  l.baud = rate->baud ? rate->baud : GetOutputBaud(Fd());
  switch (t.c_cflag & CSIZE) {
    case CS5: l.dataBits = 5; break;
    case CS6: l.dataBits = 6; break;
    case CS7: l.dataBits = 7; break;
    default: l.dataBits = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    l.parity = VI_ASRL_PAR_NONE;
  else if (t.c_cflag & CMSPAR)
    l.parity = (t.c_cflag & PARODD) ? VI_ASRL_PAR_MARK : VI_ASRL_PAR_SPACE;
  else
    l.parity = (t.c_cflag & PARODD) ? VI_ASRL_PAR_ODD : VI_ASRL_PAR_EVEN;
  l.stopBits = (t.c_cflag & CSTOPB) ? (l.dataBits == 5 ? VI_ASRL_STOP_ONE5 : VI_ASRL_STOP_TWO) : VI_ASRL_STOP_ONE;
  l.flow = VI_ASRL_FLOW_NONE;
  if (t.c_iflag & IXON) l.flow |= VI_ASRL_FLOW_XON_XOFF;
  if (t.c_cflag & CRTSCTS) l.flow |= VI_ASRL_FLOW_RTS_CTS;
  l.xonChar = t.c_cc[VSTART];
  l.xoffChar = t.c_cc[VSTOP];
  *line = l;
  return VI_SUCCESS;
}

ViStatus SerialPort::WaitFor(short events, std::chrono::steady_clock::time_point deadline,
                             const std::atomic<bool>* abort) {
  switch (WaitFdOrWake(Fd(), events, wake_, deadline, abort)) {
    case IoWait::kReady: return VI_SUCCESS;
    case IoWait::kTimeout: return VI_ERROR_TMO;
    case IoWait::kAborted: return VI_ERROR_ABORT;
    case IoWait::kFailed: break;
  }
  return VI_ERROR_IO;
}

ViStatus SerialPort::Read(uint8_t* buf, uint32_t cnt, const SerialReadEnd& end,
                          std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort,
                          uint32_t* ret) {
  uint32_t total = 0;
  auto done = [&](ViStatus st) {
    *ret = total;
    pending_.store(static_cast<uint32_t>(len_ - pos_));
    return st;
  };
  if (cnt == 0) return done(VI_SUCCESS_MAX_CNT);
  for (;;) {
    while (pos_ < len_) {
      int c = UnmarkSerialByte(&mark_, buf_[pos_++], end.replaceChar);
      if (c < 0) continue;
      auto b = static_cast<uint8_t>(c);
      if (end.discardNull && b == 0) continue;
      buf[total++] = b;
      if (end.termChar >= 0 && b == static_cast<uint8_t>(end.termChar))
        return done(end.termCharIsEnd ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR);
      if (end.lastBitMask && (b & end.lastBitMask)) return done(VI_SUCCESS);
      if (total == cnt) return done(VI_SUCCESS_MAX_CNT);
    }
    pos_ = len_ = 0;
    if (lost_) return done(total ? VI_SUCCESS : VI_ERROR_CONN_LOST);
    if (abort && abort->load()) return done(VI_ERROR_ABORT);
    ssize_t r = ::read(Fd(), buf_.data(), buf_.size());
    if (r > 0) {
      len_ = static_cast<size_t>(r);
      if (observer_) observer_(buf_.data(), len_);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ViStatus st = WaitFor(POLLIN, deadline, abort);
      if (st < VI_SUCCESS) return done(st);
      continue;
    }
    // 0 (hung up: the far side of a pseudo-terminal closed, an adapter
    // unplugged) or an I/O error.
    lost_ = true;
  }
}

ViStatus SerialPort::Write(const uint8_t* buf, uint32_t cnt, bool dsrFlow,
                           std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort,
                           uint32_t* ret) {
  uint32_t total = 0;
  auto done = [&](ViStatus st) {
    *ret = total;
    return st;
  };
  while (total < cnt) {
    if (lost_) return done(VI_ERROR_CONN_LOST);
    if (abort && abort->load()) return done(VI_ERROR_ABORT);
    int bits = 0;
    if (dsrFlow && ModemLines(&bits) && !(bits & TIOCM_DSR)) {
      // The device holds DSR off: it cannot take data now.
      auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
      WaitWake(wake_, next);
      if (std::chrono::steady_clock::now() >= deadline) return done(VI_ERROR_TMO);
      continue;
    }
    ssize_t r = ::write(Fd(), buf + total, cnt - total);
    if (r > 0) {
      total += static_cast<uint32_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      // Nothing taken: the line is full or held off (XOFF).
      ViStatus st = WaitFor(POLLOUT, deadline, abort);
      if (st < VI_SUCCESS) return done(st);
      if (r == 0 && std::chrono::steady_clock::now() >= deadline) return done(VI_ERROR_TMO);
      continue;
    }
    lost_ = true;
  }
  return done(VI_SUCCESS);
}

ViStatus SerialPort::Drain() {
  // tcdrain could wait for ever on a port held off by flow control.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int queued = 0;
    if (::ioctl(Fd(), TIOCOUTQ, &queued) != 0 || queued <= 0) return VI_SUCCESS;
    if (std::chrono::steady_clock::now() >= deadline) return VI_ERROR_TMO;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ViStatus SerialPort::SendBreak(uint32_t ms, const std::atomic<bool>* abort) {
  ViStatus st = Drain();
  if (st < VI_SUCCESS) return st;
  if (::ioctl(Fd(), TIOCSBRK) != 0) return VI_ERROR_IO;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until && !(abort && abort->load())) {
    WaitWake(wake_, until);
  }
  ::ioctl(Fd(), TIOCCBRK);
  return abort && abort->load() ? VI_ERROR_ABORT : VI_SUCCESS;
}

ViStatus SerialPort::SetBreak(bool on) {
  return ::ioctl(Fd(), on ? TIOCSBRK : TIOCCBRK) == 0 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

bool SerialPort::ModemLines(int* bits) const { return ::ioctl(Fd(), TIOCMGET, bits) == 0; }

SerialLineSample SerialPort::SampleLines() const {
  SerialLineSample s;
  s.haveBits = ModemLines(&s.bits);
  serial_icounter_struct c{};
  if (::ioctl(Fd(), TIOCGICOUNT, &c) == 0) {
    s.haveCounts = true;
    s.cts = c.cts;
    s.dsr = c.dsr;
    s.rng = c.rng;
    s.dcd = c.dcd;
  }
  return s;
}

ViStatus SerialPort::Pull(bool* took) {
  *took = false;
  if (lost_) return VI_ERROR_CONN_LOST;
  if (pos_ == len_) {
    pos_ = len_ = 0;
  } else if (len_ == buf_.size() && pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ == buf_.size()) return VI_SUCCESS;
  ssize_t r = ::read(Fd(), buf_.data() + len_, buf_.size() - len_);
  if (r > 0) {
    const uint8_t* came = buf_.data() + len_;
    len_ += static_cast<size_t>(r);
    pending_.store(static_cast<uint32_t>(len_ - pos_));  // counted before anyone hears of it
    if (observer_) observer_(came, static_cast<size_t>(r));
    *took = true;
    return VI_SUCCESS;
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return VI_SUCCESS;
  lost_ = true;
  return VI_ERROR_CONN_LOST;
}

ViStatus SerialPort::SetModemLine(int bit, bool on) {
  return ::ioctl(Fd(), on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? VI_SUCCESS : VI_WARN_NSUP_ATTR_STATE;
}

ViStatus SerialPort::AllowTransmit(bool on) {
  return ::tcflow(Fd(), on ? TCOON : TCOOFF) == 0 ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

uint32_t SerialPort::Available() const {
  int queued = 0;
  if (::ioctl(Fd(), FIONREAD, &queued) != 0 || queued < 0) queued = 0;
  return static_cast<uint32_t>(queued) + pending_.load();
}

bool SerialPort::Connected() const {
  if (lost_.load()) return false;
  pollfd p{Fd(), 0, 0};  // POLLHUP and POLLERR are reported whatever is asked for
  while (::poll(&p, 1, 0) < 0)
    if (errno != EINTR) return false;
  return !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void SerialPort::DiscardInput() {
  pos_ = len_ = 0;
  mark_ = 0;
  pending_.store(0);
  ::tcflush(Fd(), TCIFLUSH);
}

void SerialPort::DiscardOutput() { ::tcflush(Fd(), TCOFLUSH); }

void SerialPort::Wake() { SignalWakeFd(wake_); }

}  // namespace simvisa
