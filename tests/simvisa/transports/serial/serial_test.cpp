// SPDX-License-Identifier: MIT
// ASRL sessions of libmorvenvisa.so on real serial ports, played by
// pseudo-terminals: the test holds the far (master) side and acts as the
// instrument; line settings are checked in the far side's termios, END modes
// byte for byte on the wire.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <mutex>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transports/serial/serial.h"

namespace simvisa {
uint32_t GetOutputBaud(int fd);  // serial_baud.cpp
uint32_t GetInputBaud(int fd);
}

// The modem lines of the port under test, played by the test: a
// pseudo-terminal has none, so the library's TIOCMGET and TIOCGICOUNT on
// the port's descriptor (FakeLines::fd) are answered from here; every other
// ioctl goes to the kernel. The executable's ioctl is the one the library
// calls.
namespace fake_lines {
std::mutex mutex;
int fd = -1;
int bits = 0;
serial_icounter_struct counts{};
}  // namespace fake_lines

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(fake_lines::mutex);
    if (fd >= 0 && fd == fake_lines::fd) {
      if (request == TIOCMGET) {
        std::memcpy(arg, &fake_lines::bits, sizeof fake_lines::bits);
        return 0;
      }
      if (request == TIOCGICOUNT) {
        std::memcpy(arg, &fake_lines::counts, sizeof fake_lines::counts);
        return 0;
      }
    }
  }
  return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

namespace {

// Plays modem lines on the library's descriptor of `path` while it lives.
struct FakeLines {
  explicit FakeLines(const std::string& path, int bits) {
    for (int fd = 0; fd < 1024; ++fd) {
      char link[PATH_MAX] = "";
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      ssize_t n = ::readlink(self.c_str(), link, sizeof link - 1);
      if (n <= 0 || std::string(link, static_cast<size_t>(n)) != path) continue;
      std::lock_guard<std::mutex> lock(fake_lines::mutex);
      fake_lines::fd = fd;
      fake_lines::bits = bits;
      fake_lines::counts = serial_icounter_struct{};
      found = true;
      break;
    }
  }
  ~FakeLines() {
    std::lock_guard<std::mutex> lock(fake_lines::mutex);
    fake_lines::fd = -1;
  }
  template <class F>
  void Change(F&& f) {
    std::lock_guard<std::mutex> lock(fake_lines::mutex);
    f(fake_lines::bits, fake_lines::counts);
  }
  bool found = false;
};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Desc(ViStatus st) {
  char buf[256] = "";
  viStatusDesc(VI_NULL, st, buf);
  return buf;
}

class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MORVEN_SIM_DEVICES", SERIAL_DEVICES, 1);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    int slave = -1;
    char name[64];
    ASSERT_EQ(::openpty(&far, &slave, name, nullptr, nullptr), 0);
    ::close(slave);  // the session opens it by name
    ::fcntl(far, F_SETFL, ::fcntl(far, F_GETFL) | O_NONBLOCK);
    path = name;
    rsrc = "ASRL" + path + "::INSTR";
    ViStatus st = viOpen(rm, rsrc.c_str(), VI_NULL, 0, &vi);
    ASSERT_EQ(st, VI_SUCCESS) << Desc(st);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000);
  }
  void TearDown() override {
    if (rm) viClose(rm);
    if (far >= 0) ::close(far);
  }
  // Whether the port itself can take a setting (a pseudo-terminal may keep 8
  // data bits without parity): tried from the far side and read back.
  bool PortTakes(tcflag_t termios::*field, tcflag_t mask, tcflag_t value) const {
    termios t = FarSide();
    t.*field = (t.*field & ~mask) | value;
    if (::tcsetattr(far, TCSANOW, &t) != 0) return false;
    return (FarSide().*field & mask) == value;
  }
  termios FarSide() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(far, &t), 0);
    return t;
  }
  // What the far side receives within `ms` after the last byte.
  std::string Received(int ms = 100) const {
    std::string got;
    for (;;) {
      pollfd p{far, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return got;
      char buf[4096];
      ssize_t n = ::read(far, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ViStatus Write(const std::string& bytes, ViUInt32* n = nullptr) {
    ViUInt32 dummy = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.data()), static_cast<ViUInt32>(bytes.size()),
                   n ? n : &dummy);
  }
  std::string Read(ViUInt32 cnt, ViStatus* st) {
    std::vector<char> buf(cnt + 1);
    ViUInt32 n = 0;
    *st = viRead(vi, reinterpret_cast<ViPBuf>(buf.data()), cnt, &n);
    return std::string(buf.data(), n);
  }
  int16_t I16(ViAttr a) {
    ViInt16 v = 0;
    EXPECT_GE(viGetAttribute(vi, a, &v), VI_SUCCESS);
    return v;
  }

  ViSession rm = VI_NULL, vi = VI_NULL;
  int far = -1;
  std::string path, rsrc;
};

TEST_F(Serial, OpensRawAtNineSixHundredEightNoneOne) {
  termios t = FarSide();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  char name[256];
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  EXPECT_EQ(std::string(name), rsrc);
  ViUInt16 intf = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
  EXPECT_EQ(intf, VI_INTF_ASRL);
}

TEST_F(Serial, EveryLineSettingReachesTheFarSidesTermios) {
  struct Case {
    const char* what;
    ViAttr attr;
    ViAttrState value;
    tcflag_t termios::*field;
    tcflag_t mask, expected;
  };
  const Case cases[] = {
      {"7 data bits", VI_ATTR_ASRL_DATA_BITS, 7, &termios::c_cflag, CSIZE, CS7},
      {"6 data bits", VI_ATTR_ASRL_DATA_BITS, 6, &termios::c_cflag, CSIZE, CS6},
      {"5 data bits", VI_ATTR_ASRL_DATA_BITS, 5, &termios::c_cflag, CSIZE, CS5},
      {"8 data bits", VI_ATTR_ASRL_DATA_BITS, 8, &termios::c_cflag, CSIZE, CS8},
      {"two stop bits", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, &termios::c_cflag, CSTOPB, CSTOPB},
      {"one stop bit", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE, &termios::c_cflag, CSTOPB, 0},
      {"odd parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD, &termios::c_cflag, PARENB | PARODD | CMSPAR, PARENB | PARODD},
      {"even parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN, &termios::c_cflag, PARENB | PARODD | CMSPAR, PARENB},
      {"mark parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_MARK, &termios::c_cflag, PARENB | PARODD | CMSPAR,
       PARENB | PARODD | CMSPAR},
      {"space parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_SPACE, &termios::c_cflag, PARENB | PARODD | CMSPAR,
       PARENB | CMSPAR},
      {"no parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE, &termios::c_cflag, PARENB | PARODD | CMSPAR, 0},
      {"XON/XOFF", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF, &termios::c_iflag, IXON | IXOFF, IXON | IXOFF},
      {"RTS/CTS", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS, &termios::c_cflag, CRTSCTS, CRTSCTS},
      {"XON/XOFF and RTS/CTS", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS,
       &termios::c_cflag, CRTSCTS, CRTSCTS},
      {"DTR/DSR (no termios flag: done by the library)", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR,
       &termios::c_cflag, CRTSCTS, 0},
      {"no flow control", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE, &termios::c_iflag, IXON | IXOFF, 0},
  };
  for (const Case& c : cases) {
    ViUInt16 before = 0;
    ASSERT_EQ(viGetAttribute(vi, c.attr, &before), VI_SUCCESS);
    termios old = FarSide();
    bool takes = PortTakes(c.field, c.mask, c.expected);
    ASSERT_EQ(::tcsetattr(far, TCSANOW, &old), 0);
    ViStatus st = viSetAttribute(vi, c.attr, c.value);
    ViUInt16 back = 0;
    ASSERT_EQ(viGetAttribute(vi, c.attr, &back), VI_SUCCESS);
    termios t = FarSide();
    if (takes) {
      ASSERT_EQ(st, VI_SUCCESS) << c.what;
      EXPECT_EQ(t.*c.field & c.mask, c.expected) << c.what;
      EXPECT_EQ(back, c.value) << c.what;
    } else {
      // The port refuses: the session says so and keeps the old value.
      EXPECT_EQ(st, VI_ERROR_NSUP_ATTR_STATE) << c.what;
      EXPECT_EQ(back, before) << c.what;
      EXPECT_EQ(t.c_cflag & CSIZE, old.c_cflag & CSIZE) << c.what;
      EXPECT_EQ(t.c_cflag & PARENB, old.c_cflag & PARENB) << c.what;
    }
  }
  for (auto [baud, code] : {std::pair{19200u, B19200}, {115200u, B115200}, {300u, B300}, {921600u, B921600}}) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, baud), VI_SUCCESS) << baud;
    termios t = FarSide();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(code)) << baud;
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(code)) << baud;
  }
  // A rate without a termios constant goes through BOTHER.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 12345), VI_SUCCESS);
  EXPECT_EQ(simvisa::GetOutputBaud(far), 12345u);
  EXPECT_EQ(simvisa::GetInputBaud(far), 12345u);
  ViUInt32 baud = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  EXPECT_EQ(baud, 12345u);
  // A standard rate after it sets the input speed as well: none of the
  // other rate's input speed stays behind.
  for (auto [rate, code] : {std::pair{9600u, B9600}, {115200u, B115200}}) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, rate), VI_SUCCESS) << rate;
    termios after = FarSide();
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(code)) << rate;
    EXPECT_EQ(simvisa::GetInputBaud(far), rate);  // the kernel's, not the C library's view
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 250000), VI_SUCCESS);
  }
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_XON_CHAR, 0x01), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_XOFF_CHAR, 0x02), VI_SUCCESS);
  termios t = FarSide();
  EXPECT_EQ(t.c_cc[VSTART], 0x01);
  EXPECT_EQ(t.c_cc[VSTOP], 0x02);
}

TEST_F(Serial, RefusedLineSettingsLeaveThePortAsItWas) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
  // 1.5 stop bits exist only with 5 data bits; DTR/DSR and RTS/CTS exclude each other.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS | VI_ASRL_FLOW_DTR_DSR),
            VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 9), VI_ERROR_NSUP_ATTR_STATE);
  termios t = FarSide();
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8 | CSTOPB));
  ViUInt16 stop = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, &stop), VI_SUCCESS);
  EXPECT_EQ(stop, VI_ASRL_STOP_TWO);
}

TEST_F(Serial, EndOutModesOnTheWire) {
  struct Case {
    const char* what;
    ViUInt16 endOut;
    ViBoolean sendEnd;
    ViUInt16 dataBits;
    std::string data, wire;
  };
  const Case cases[] = {
      {"none", VI_ASRL_END_NONE, VI_TRUE, 8, "AB\r\n", "AB\r\n"},
      {"termination character", VI_ASRL_END_TERMCHAR, VI_TRUE, 8, "AB", "AB\n"},
      {"termination character, END off", VI_ASRL_END_TERMCHAR, VI_FALSE, 8, "AB", "AB"},
      {"last bit, 8 bits", VI_ASRL_END_LAST_BIT, VI_TRUE, 8, "\xc1" "B", "A\xc2"},
      {"last bit, END off", VI_ASRL_END_LAST_BIT, VI_FALSE, 8, "A\xc2", "AB"},
      {"last bit, 7 bits", VI_ASRL_END_LAST_BIT, VI_TRUE, 7, "AB", "\x01\x42"},
      {"7 data bits mask", VI_ASRL_END_NONE, VI_TRUE, 7, "\xc1\xff", "A\x7f"},
      {"break", VI_ASRL_END_BREAK, VI_TRUE, 8, "AB", "AB"},
  };
  for (const Case& c : cases) {
    if (viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, c.dataBits) != VI_SUCCESS) {
      ASSERT_NE(c.dataBits, 8) << c.what;
      std::printf("port keeps 8 data bits: %s not run (the framing is tested on its own)\n", c.what);
      continue;
    }
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, c.endOut), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, c.sendEnd), VI_SUCCESS);
    ViUInt32 n = 0;
    ASSERT_EQ(Write(c.data, &n), VI_SUCCESS) << c.what;
    EXPECT_EQ(n, c.data.size()) << c.what << ": the count is of the caller's bytes";
    EXPECT_EQ(Received(), c.wire) << c.what;
  }
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BREAK_LEN, 120), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_BREAK), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 8), VI_SUCCESS);
  auto t0 = Clock::now();
  ASSERT_EQ(Write("X"), VI_SUCCESS);
  EXPECT_GE(Clock::now() - t0, milliseconds(115)) << "the break is held for VI_ATTR_ASRL_BREAK_LEN";
  EXPECT_EQ(Received(), "X");
}

TEST_F(Serial, EndInModesEndReadsAtTheRightByte) {
  struct Case {
    const char* what;
    ViUInt16 endIn;
    ViBoolean termCharEn;
    ViUInt16 dataBits;
    std::string sent;
    ViUInt32 cnt;
    ViStatus status;
    std::string got;
  };
  const Case cases[] = {
      {"termination character ends as END", VI_ASRL_END_TERMCHAR, VI_FALSE, 8, "12\n34\n", 64, VI_SUCCESS, "12\n"},
      {"termination character with TERMCHAR_EN", VI_ASRL_END_TERMCHAR, VI_TRUE, 8, "12\n34", 64,
       VI_SUCCESS_TERM_CHAR, "12\n"},
      {"none: only the count ends", VI_ASRL_END_NONE, VI_FALSE, 8, "12\n34\n", 5, VI_SUCCESS_MAX_CNT, "12\n34"},
      {"none: time-out returns what came", VI_ASRL_END_NONE, VI_FALSE, 8, "12\n", 64, VI_ERROR_TMO, "12\n"},
      {"none with TERMCHAR_EN", VI_ASRL_END_NONE, VI_TRUE, 8, "ab\ncd", 64, VI_SUCCESS_TERM_CHAR, "ab\n"},
      {"last bit, 8 bits", VI_ASRL_END_LAST_BIT, VI_FALSE, 8, "ab\xe3xy", 64, VI_SUCCESS, "ab\xe3"},
      {"last bit, 7 bits", VI_ASRL_END_LAST_BIT, VI_FALSE, 7, "\x01\x02\x43\x04", 64, VI_SUCCESS, "\x01\x02\x43"},
      {"last bit, the count first", VI_ASRL_END_LAST_BIT, VI_FALSE, 8, "abc\xe4", 2, VI_SUCCESS_MAX_CNT, "ab"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, c.endIn), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, c.termCharEn), VI_SUCCESS);
    if (viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, c.dataBits) != VI_SUCCESS) {
      ASSERT_NE(c.dataBits, 8) << c.what;
      std::printf("port keeps 8 data bits: %s not run\n", c.what);
      continue;
    }
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    Send(c.sent);
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(Read(c.cnt, &st), c.got) << c.what;
    EXPECT_EQ(st, c.status) << c.what << ": " << Desc(st);
    ASSERT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  }
}

TEST_F(Serial, AvailableCountsWhatArrivedAndIsNotReadYet) {
  ViUInt32 avail = 99;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  EXPECT_EQ(avail, 0u);
  Send("hello\nworld");
  auto until = Clock::now() + milliseconds(1000);
  while (Clock::now() < until && viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail) == VI_SUCCESS && avail < 11)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(avail, 11u);
  ViStatus st;
  EXPECT_EQ(Read(64, &st), "hello\n");
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  EXPECT_EQ(avail, 5u) << "bytes taken from the port but not handed out yet count too";
  ASSERT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  EXPECT_EQ(avail, 0u);
}

TEST_F(Serial, AQueryAndItsAnswer) {
  std::thread instrument([&] {
    std::string got;
    auto until = Clock::now() + milliseconds(2000);
    while (got.find('\n') == std::string::npos && Clock::now() < until) got += Received(50);
    if (got == "*IDN?\n") Send("MORVEN,PTY,1,0\n");
  });
  ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Read(256, &st), "MORVEN,PTY,1,0\n");
  EXPECT_EQ(st, VI_SUCCESS);
  instrument.join();
}

TEST_F(Serial, PseudoTerminalsHaveNoModemLines) {
  for (ViAttr a : {VI_ATTR_ASRL_CTS_STATE, VI_ATTR_ASRL_DSR_STATE, VI_ATTR_ASRL_DCD_STATE, VI_ATTR_ASRL_RI_STATE})
    EXPECT_EQ(I16(a), VI_STATE_UNKNOWN) << std::hex << a;
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DTR_STATE, VI_STATE_UNASSERTED), VI_WARN_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_CTS_STATE, VI_STATE_ASSERTED), VI_ERROR_ATTR_READONLY);
  // With DTR/DSR flow control a port without a DSR line does not hold writes back.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR), VI_SUCCESS);
  ASSERT_EQ(Write("x"), VI_SUCCESS);
  EXPECT_EQ(Received(), "x");
}

// Received bytes and the termination character are events while nothing
// reads: the port takes the input into the session, where the next read
// finds it in order, and VI_ATTR_ASRL_AVAIL_NUM counts it. The termination
// character is VI_ATTR_TERMCHAR as it is when the byte comes. Bytes that
// look like a break mark on the far side are data to the port.
TEST_F(Serial, InputEventsComeWithoutARead) {
  for (ViEventType t : {VI_EVENT_ASRL_CHAR, VI_EVENT_ASRL_TERMCHAR, VI_EVENT_ASRL_BREAK})
    ASSERT_EQ(viEnableEvent(vi, t, VI_QUEUE, VI_NULL), VI_SUCCESS);
  Send("ab");
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_TERMCHAR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_TMO);
  ViUInt32 avail = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &avail), VI_SUCCESS);
  EXPECT_EQ(avail, 2u);
  Send("c\n");
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_TERMCHAR, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  // CHAR is raised before TERMCHAR for the same byte.
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Read(64, &st), "abc\n");
  EXPECT_EQ(st, VI_SUCCESS);

  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 'X'), VI_SUCCESS);
  Send("aXb");
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_TERMCHAR, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(Read(64, &st), "aX");
  EXPECT_EQ(Read(1, &st), "b");
  ASSERT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_QUEUE), VI_SUCCESS);

  Send(std::string("\xff\0\0", 3));
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_BREAK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_TMO);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  EXPECT_EQ(Read(3, &st), std::string("\xff\0\0", 3));

  // Disabled, the input stays where a read takes it.
  ASSERT_EQ(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
  Send("z");
  EXPECT_EQ(Read(1, &st), "z");
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_NENABLED);
}

// The input a read takes raises the events too, to a handler, while the
// read still waits for the rest (the read holds the session's transfer
// lock throughout, so only it can have taken the first line).
TEST_F(Serial, InputEventsFromABlockedRead) {
  static std::atomic<int> handled{0};
  handled = 0;
  auto handler = [](ViSession, ViEventType, ViEvent, ViAddr) -> ViStatus {
    ++handled;
    return VI_SUCCESS;
  };
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_ASRL_TERMCHAR, handler, nullptr), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_TERMCHAR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
  std::thread farSide([this] {
    std::this_thread::sleep_for(milliseconds(20));  // the read is (most likely) waiting by now
    Send("one\n");
    for (int i = 0; i < 5000 && handled.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    Send("two\n");
  });
  ViStatus st;
  std::string got = Read(8, &st);
  farSide.join();
  EXPECT_EQ(got, "one\ntwo\n");
  EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
  for (int i = 0; i < 5000 && handled.load() < 2; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(handled.load(), 2);
}

// Modem lines (played through FakeLines: a pseudo-terminal has none) raise
// their events as they change, also by a pulse between two looks that only
// the kernel's counts show, and the line's state attribute reads the new
// state when the event is there. Output lines raise nothing.
TEST_F(Serial, ModemLineEventsFollowTheLines) {
  FakeLines lines(path, TIOCM_CTS | TIOCM_DSR);
  ASSERT_TRUE(lines.found) << "the library's descriptor of " << path;
  for (ViEventType t : {VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_DSR, VI_EVENT_ASRL_DCD, VI_EVENT_ASRL_RI})
    ASSERT_EQ(viEnableEvent(vi, t, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(I16(VI_ATTR_ASRL_CTS_STATE), VI_STATE_ASSERTED);
  EXPECT_EQ(I16(VI_ATTR_ASRL_DCD_STATE), VI_STATE_UNASSERTED);
  struct Case {
    const char* what;
    void (*change)(int& bits, serial_icounter_struct& counts);
    ViEventType event;
    ViAttr state;
    ViInt16 now;
  };
  const Case cases[] = {
      {"CTS falls", [](int& b, serial_icounter_struct& c) { b &= ~TIOCM_CTS; ++c.cts; }, VI_EVENT_ASRL_CTS,
       VI_ATTR_ASRL_CTS_STATE, VI_STATE_UNASSERTED},
      {"DCD rises", [](int& b, serial_icounter_struct& c) { b |= TIOCM_CAR; ++c.dcd; }, VI_EVENT_ASRL_DCD,
       VI_ATTR_ASRL_DCD_STATE, VI_STATE_ASSERTED},
      {"a DSR pulse seen in the counts only", [](int&, serial_icounter_struct& c) { c.dsr += 2; },
       VI_EVENT_ASRL_DSR, VI_ATTR_ASRL_DSR_STATE, VI_STATE_ASSERTED},
      {"the output lines change first, then a ring",
       [](int& b, serial_icounter_struct& c) { b |= TIOCM_DTR | TIOCM_RTS; ++c.rng; }, VI_EVENT_ASRL_RI,
       VI_ATTR_ASRL_RI_STATE, VI_STATE_UNASSERTED},
      {"CTS rises again", [](int& b, serial_icounter_struct&) { b |= TIOCM_CTS; }, VI_EVENT_ASRL_CTS,
       VI_ATTR_ASRL_CTS_STATE, VI_STATE_ASSERTED},
  };
  for (const Case& c : cases) {
    lines.Change(c.change);
    ViEventType type = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 5000, &type, VI_NULL), VI_SUCCESS) << c.what;
    EXPECT_EQ(type, c.event) << c.what;
    EXPECT_EQ(I16(c.state), c.now) << c.what;
  }
  ViEventType type = 0;
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, VI_TMO_IMMEDIATE, &type, VI_NULL), VI_ERROR_TMO)
      << "one event for each change, got also " << std::hex << type;
}

TEST_F(Serial, XoffFromTheFarSideHoldsOutputUntilXon) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
  Send("\x13");
  std::this_thread::sleep_for(milliseconds(50));
  std::atomic<ViStatus> st{1};
  std::thread writer([&] { st = Write("held"); });
  EXPECT_EQ(Received(150), "");
  Send("\x11");
  EXPECT_EQ(Received(), "held");
  writer.join();
  EXPECT_EQ(st, VI_SUCCESS);
}

TEST_F(Serial, FlushAndClearDropWhatWasNotRead) {
  Send("stale\n");
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_EQ(viClear(vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Read(64, &st), "");
  EXPECT_EQ(st, VI_ERROR_TMO);
  // Without 488.2 strings a serial line has no status byte or trigger.
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  std::thread instrument([&] {
    std::string got;
    auto until = Clock::now() + milliseconds(2000);
    while (got.find('\n') == std::string::npos && Clock::now() < until) got += Received(50);
    if (got == "*STB?\n") Send("66\n");
  });
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 66);
  instrument.join();
  ASSERT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(Received(), "*TRG\n");
}

TEST_F(Serial, CloseWakesABlockedReadAndTerminateEndsAJob) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  std::atomic<ViStatus> readStatus{1};
  std::thread reader([&] {
    char buf[16];
    ViUInt32 n = 0;
    readStatus = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
  });
  std::this_thread::sleep_for(milliseconds(100));
  auto t0 = Clock::now();
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  reader.join();
  EXPECT_LT(Clock::now() - t0, milliseconds(1000));
  EXPECT_TRUE(readStatus == VI_ERROR_ABORT || readStatus == VI_ERROR_INV_OBJECT) << Desc(readStatus);

  // The port is free again for a new session, whose job viTerminate ends.
  ViStatus st = viOpen(rm, rsrc.c_str(), VI_NULL, 0, &vi);
  ASSERT_EQ(st, VI_SUCCESS) << Desc(st);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  static char buf[16];
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &job), VI_SUCCESS);
  std::this_thread::sleep_for(milliseconds(50));
  Send("ab");
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEvent ev = VI_NULL;
  ViEventType type = 0;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 2000, &type, &ev), VI_SUCCESS);
  ViStatus jobStatus = VI_SUCCESS;
  ViUInt32 count = 0;
  ASSERT_EQ(viGetAttribute(ev, VI_ATTR_STATUS, &jobStatus), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(ev, VI_ATTR_RET_COUNT_32, &count), VI_SUCCESS);
  EXPECT_EQ(jobStatus, VI_ERROR_ABORT);
  EXPECT_EQ(std::string(buf, count), "ab");
  viClose(ev);
}

TEST_F(Serial, FaultsGiveAStatusWithinTheTimeout) {
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  // The far side stops reading: the write fills the line's buffers and times out.
  std::string big(4 << 20, 'x');
  ViUInt32 n = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(Write(big, &n), VI_ERROR_TMO);
  EXPECT_LT(Clock::now() - t0, milliseconds(1500));
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  ASSERT_EQ(viFlush(vi, VI_IO_OUT_BUF_DISCARD), VI_SUCCESS);
  while (!Received(20).empty()) {
  }
  // Garbage that never holds the termination character: the read times out with what came.
  std::string garbage;
  for (int i = 0; i < 300; ++i) garbage += static_cast<char>((i * 37 + 11) % 256 == '\n' ? 0 : (i * 37 + 11) % 256);
  Send(garbage);
  ViStatus st;
  t0 = Clock::now();
  EXPECT_EQ(Read(4096, &st), garbage);
  EXPECT_EQ(st, VI_ERROR_TMO);
  EXPECT_LT(Clock::now() - t0, milliseconds(1500));
  // The port goes away (an adapter unplugged: the far side closes): data
  // that came first, then VI_ERROR_CONN_LOST, for reads and writes alike.
  // (The kernel drops what the port had not handed over; what the session
  // had taken already is still read.)
  Send("last\nmore");
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(Read(64, &st), "last\n");
  ::close(far);
  far = -1;
  EXPECT_EQ(Read(64, &st), "more");
  EXPECT_EQ(st, VI_SUCCESS);
  t0 = Clock::now();
  EXPECT_EQ(Read(64, &st), "");
  EXPECT_EQ(st, VI_ERROR_CONN_LOST) << Desc(st);
  EXPECT_EQ(Write("x"), VI_ERROR_CONN_LOST);
  EXPECT_LT(Clock::now() - t0, milliseconds(300));
}

// Parity (when the line has it) and framing errors are checked and marked
// in the input; a pseudo-terminal cannot make such errors, but the marking
// shows in its termios and in a 0xFF byte, which the port doubles.
TEST_F(Serial, ErrorMarkingIsOnAndAReceived0xFFStaysOneByte) {
  termios t = FarSide();
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNPAR | ISTRIP), static_cast<tcflag_t>(INPCK | PARMRK));
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_REPLACE_CHAR, '?'), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
  t = FarSide();
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNPAR), static_cast<tcflag_t>(INPCK | PARMRK)) << "kept by a line change";
  Send("a\xff\xfe\xff\n");
  ViStatus st;
  EXPECT_EQ(Read(64, &st), "a\xff\xfe\xff\n");
  EXPECT_EQ(st, VI_SUCCESS);
  // The count ends a read at a 0xFF: its double is not left for the next read.
  Send("\xff\x01\n");
  EXPECT_EQ(Read(1, &st), "\xff");
  EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(Read(64, &st), "\x01\n");
}

// VI_ATTR_ASRL_CONNECTED follows the port: a lost port (an adapter
// unplugged, played by the far side closing) reads false at once, before
// any transfer has found out, in every session of the process to it. The
// line settings read what they were, not the defaults.
TEST_F(Serial, ConnectedTurnsFalseWhenThePortIsLost) {
  ViSession second = VI_NULL;
  ViStatus st = viOpen(rm, rsrc.c_str(), VI_NULL, 0, &second);
  ASSERT_EQ(st, VI_SUCCESS) << Desc(st);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 57600), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
  ViBoolean connected = VI_FALSE;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_CONNECTED, &connected), VI_SUCCESS);
  EXPECT_EQ(connected, VI_TRUE);
  ::close(far);
  far = -1;
  for (ViSession s : {vi, second}) {
    connected = VI_TRUE;
    ASSERT_EQ(viGetAttribute(s, VI_ATTR_ASRL_CONNECTED, &connected), VI_SUCCESS);
    EXPECT_EQ(connected, VI_FALSE);
  }
  EXPECT_EQ(Read(64, &st), "");
  EXPECT_EQ(st, VI_ERROR_CONN_LOST);
  connected = VI_TRUE;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_CONNECTED, &connected), VI_SUCCESS);
  EXPECT_EQ(connected, VI_FALSE);
  ViUInt32 baud = 0;
  ViUInt16 stop = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, &stop), VI_SUCCESS);
  EXPECT_EQ(baud, 57600u);
  EXPECT_EQ(stop, VI_ASRL_STOP_TWO);
  viClose(second);
}

TEST_F(Serial, SecondSessionOfTheProcessSharesThePort) {
  ViSession second = VI_NULL;
  ViStatus st = viOpen(rm, rsrc.c_str(), VI_NULL, 0, &second);
  ASSERT_EQ(st, VI_SUCCESS) << Desc(st);
  ASSERT_EQ(viSetAttribute(second, VI_ATTR_ASRL_BAUD, 38400), VI_SUCCESS);
  termios t = FarSide();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B38400));
  // The line settings are the port's: the first session sees the new rate,
  // and its own change keeps it.
  ViUInt32 baud = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  EXPECT_EQ(baud, 38400u);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
  t = FarSide();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  ViUInt16 stop = 0;
  ASSERT_EQ(viGetAttribute(second, VI_ATTR_ASRL_STOP_BITS, &stop), VI_SUCCESS);
  EXPECT_EQ(stop, VI_ASRL_STOP_TWO);
  // VISA locks of the resource hold across its sessions.
  ASSERT_EQ(viLock(second, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_RSRC_LOCKED);
  viClose(second);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600), VI_SUCCESS);
}

class SerialNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MORVEN_SIM_DEVICES", SERIAL_DEVICES, 1);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override { viClose(rm); }
  ViSession rm = VI_NULL;
};

TEST_F(SerialNames, PathsThatAreNoSerialPortsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    ViStatus status;
    const char* reason;
  };
  const Case cases[] = {
      {"ASRL/etc/passwd::INSTR", VI_ERROR_INV_RSRC_NAME, "/etc/passwd is not a serial port"},
      {"ASRL/dev/null::INSTR", VI_ERROR_INV_RSRC_NAME, "/dev/null is not a serial port"},
      {"ASRL/dev/tty::INSTR", VI_ERROR_INV_RSRC_NAME, "terminal of this machine"},
      {"ASRL/dev/tty1::INSTR", VI_ERROR_INV_RSRC_NAME, "terminal of this machine"},
      {"ASRL/dev/pts/../../etc/shadow::INSTR", VI_ERROR_INV_RSRC_NAME, "not a pseudo-terminal name"},
      {"ASRL/dev/ttyUSB97::INSTR", VI_ERROR_RSRC_NFOUND, "/dev/ttyUSB97 does not exist"},
      {"ASRL197::INSTR", VI_ERROR_RSRC_NFOUND, "/dev/ttyUSB97 does not exist"},
      {"ASRL300::INSTR", VI_ERROR_RSRC_NFOUND, "names no serial port"},
  };
  for (const Case& c : cases) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, c.name, VI_NULL, 0, &vi);
    EXPECT_EQ(st, c.status) << c.name;
    char desc[256] = "";
    viStatusDesc(rm, st, desc);
    EXPECT_NE(std::string(desc).find(c.reason), std::string::npos) << c.name << ": " << desc;
    if (st >= VI_SUCCESS) viClose(vi);
  }
  // A later failure of another kind does not carry the old reason.
  ViSession vi = VI_NULL;
  EXPECT_EQ(viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  char desc[256] = "";
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_EQ(std::string(desc).find("ttyUSB"), std::string::npos) << desc;
}

TEST_F(SerialNames, FindListsTheMachinesPortsBesideTheFilesResources) {
  std::set<std::string> expected;
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char desc[256];
  // What the file lists (the machine's ports are not listed where the file has the name).
  if (viFindRsrc(rm, "ASRL?*", &list, &count, desc) == VI_SUCCESS) {
    std::vector<std::string> found{desc};
    for (ViUInt32 i = 1; i < count; ++i) {
      ASSERT_EQ(viFindNext(list, desc), VI_SUCCESS);
      found.emplace_back(desc);
    }
    viClose(list);
    std::set<std::string> unique(found.begin(), found.end());
    EXPECT_EQ(unique.size(), found.size()) << "no name twice";
    for (const std::string& port : simvisa::ListSerialPorts())
      EXPECT_TRUE(unique.count(port)) << port << " is listed";
  } else {
    EXPECT_TRUE(simvisa::ListSerialPorts().empty());
  }
  ViUInt16 intf = 0, board = 0;
  char cls[256], expanded[256], alias[256];
  ASSERT_EQ(viParseRsrcEx(rm, "asrl/dev/ttyUSB0::instr", &intf, &board, cls, expanded, alias), VI_SUCCESS);
  EXPECT_EQ(intf, VI_INTF_ASRL);
  EXPECT_EQ(std::string(expanded), "ASRL/dev/ttyUSB0::INSTR");
  EXPECT_EQ(std::string(cls), "INSTR");
  EXPECT_EQ(viParseRsrcEx(rm, "ASRL/dev/ttyUSB0::SOCKET", &intf, &board, cls, expanded, alias), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viParseRsrcEx(rm, "ASRL/dev/ttyUSB0::1::INSTR", &intf, &board, cls, expanded, alias),
            VI_ERROR_INV_RSRC_NAME);
}

// USB INSTR names that the file does not list go to the machine's USBTMC
// devices; where none is attached (or USB cannot be looked at) the open
// says so.
TEST_F(SerialNames, UsbNamesTheFileDoesNotListAreLookedForOnTheBus) {
  ViSession vi = VI_NULL;
  ViStatus st = viOpen(rm, "USB0::0x1234::0x9999::NOSUCH::INSTR", VI_NULL, 0, &vi);
  EXPECT_EQ(st, VI_ERROR_RSRC_NFOUND);
  char desc[256] = "";
  viStatusDesc(rm, st, desc);
  std::string text = desc;
  EXPECT_TRUE(text.find("is not attached") != std::string::npos ||
              text.find("cannot be looked at") != std::string::npos)
      << text;
  EXPECT_EQ(viOpen(rm, "USB0::0x1234::0x9999::NOSUCH::RAW", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  // The file's own USB resource stays simulated.
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  if (viFindRsrc(rm, "USB?*INSTR", &list, &count, desc) != VI_SUCCESS) return;
  std::vector<std::string> names{desc};
  for (ViUInt32 i = 1; i < count; ++i) {
    ASSERT_EQ(viFindNext(list, desc), VI_SUCCESS);
    names.emplace_back(desc);
  }
  viClose(list);
  for (const std::string& name : names) {
    st = viOpen(rm, name.c_str(), VI_NULL, 2000, &vi);
    if (st == VI_ERROR_RSRC_BUSY) {
      viStatusDesc(rm, st, desc);
      EXPECT_NE(std::string(desc).find("udev"), std::string::npos) << desc;
      continue;
    }
    ASSERT_EQ(st, VI_SUCCESS) << name << ": " << Desc(st);
    char inst[256] = "";
    viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, inst);
    if (std::string(inst).find("simulated") == std::string::npos) {
      // An attached instrument: the typical request.
      ViUInt32 n = 0;
      ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS) << name;
      char answer[256];
      EXPECT_GE(viRead(vi, reinterpret_cast<ViPBuf>(answer), sizeof answer, &n), VI_SUCCESS) << name;
      EXPECT_GT(n, 0u) << name;
      ViUInt16 stb = 0;
      EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS) << name;
      EXPECT_EQ(viClear(vi), VI_SUCCESS) << name;
    }
    viClose(vi);
  }
}

}  // namespace
