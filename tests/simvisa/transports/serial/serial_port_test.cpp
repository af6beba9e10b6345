// SPDX-License-Identifier: MIT
// The serial port layer on its own: which paths may be opened, the fixed
// ASRL board numbers, and the list of the machine's ports.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "transports/serial/serial.h"

namespace {

using simvisa::ListSerialPorts;
using simvisa::SerialBoardOfPath;
using simvisa::SerialPathAllowed;
using simvisa::SerialPathOfBoard;

TEST(SerialNames, PathsFromOutsideAreCheckedBeforeAnyOpen) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", true},
      {"/dev/ttyS3", true},
      {"/dev/ttyACM12", true},
      {"/dev/ttyAMA0", true},
      {"/dev/pts/7", true},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", true},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", true},
      {"/dev/tty", false},       // the controlling terminal
      {"/dev/tty2", false},      // a virtual console
      {"/dev/null", false},
      {"/dev/sda", false},
      {"/etc/passwd", false},
      {"/dev/ttyUSB0/../../etc/passwd", false},
      {"/dev/tty..", false},
      {"/dev/pts/../ptmx", false},
      {"/dev/pts/", false},
      {"/dev/serial/by-id/../../sda", false},
      {"dev/ttyUSB0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(SerialPathAllowed(c.path, &why), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_NE(why.find(c.path), std::string::npos) << "the reason names the path: " << why;
    }
  }
}

TEST(SerialNames, BoardNumbersMapBothWays) {
  struct Case {
    uint32_t board;
    const char* path;
  };
  const Case cases[] = {
      {1, "/dev/ttyS0"},     {99, "/dev/ttyS98"},     {100, "/dev/ttyUSB0"},
      {199, "/dev/ttyUSB99"}, {200, "/dev/ttyACM0"},   {299, "/dev/ttyACM99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialPathOfBoard(c.board), c.path);
    EXPECT_EQ(SerialBoardOfPath(c.path), c.board);
  }
  for (uint32_t none : {0u, 300u, 65535u}) EXPECT_EQ(SerialPathOfBoard(none), "") << none;
  for (const char* none : {"/dev/ttyS99", "/dev/ttyUSB100", "/dev/pts/1", "/dev/ttyS01x", "/dev/ttyAMA0"})
    EXPECT_EQ(SerialBoardOfPath(none), 0u) << none;
}

TEST(SerialNames, ListsHardwareUartsAndUsbPortsInBoardOrder) {
  char tmpl[] = "/tmp/serial_root_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  auto touch = [](const std::string& p, const std::string& text = "") { std::ofstream(p) << text; };
  ::mkdir((root + "/dev").c_str(), 0755);
  ::mkdir((root + "/sys").c_str(), 0755);
  ::mkdir((root + "/sys/class").c_str(), 0755);
  ::mkdir((root + "/sys/class/tty").c_str(), 0755);
  for (const char* n : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB3", "ttyUSB0", "ttyACM0", "ttyAMA0", "tty5", "ttyUSBx",
                        "ttyACM100"})
    touch(root + "/dev/" + n);
  for (auto [n, type] : {std::pair{"ttyS0", "4"}, {"ttyS1", "0"}}) {  // ttyS2 has no type at all
    ::mkdir((root + "/sys/class/tty/" + n).c_str(), 0755);
    touch(root + "/sys/class/tty/" + n + "/type", type);
  }
  std::vector<std::string> expected = {"ASRL1::INSTR", "ASRL100::INSTR", "ASRL103::INSTR", "ASRL200::INSTR"};
  EXPECT_EQ(ListSerialPorts(root), expected);
  EXPECT_TRUE(ListSerialPorts(root + "/missing").empty());
  std::string cmd = "rm -rf " + root;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(SerialNames, FramingOfWrites) {
  // Bytes written out one by one (the same code frames simulated ports' writes).
  auto frame = [](std::string in, unsigned bits, uint16_t endOut, bool end) {
    auto v = simvisa::FrameSerialWrite(reinterpret_cast<const uint8_t*>(in.data()), in.size(), bits, endOut, end, '\n');
    return std::string(v.begin(), v.end());
  };
  EXPECT_EQ(frame("ab\xff", 8, VI_ASRL_END_NONE, true), "ab\xff");
  EXPECT_EQ(frame("ab\xff", 7, VI_ASRL_END_NONE, true), "ab\x7f");
  EXPECT_EQ(frame("ab", 8, VI_ASRL_END_TERMCHAR, true), "ab\n");
  EXPECT_EQ(frame("ab", 8, VI_ASRL_END_TERMCHAR, false), "ab");
  EXPECT_EQ(frame("\xe1\x62", 8, VI_ASRL_END_LAST_BIT, true), std::string("\x61\xe2"));
  EXPECT_EQ(frame("\x61\xe2", 8, VI_ASRL_END_LAST_BIT, false), std::string("\x61\x62"));
  // 7 data bits: the top data bit is 0x40, cleared on all but the last byte.
  EXPECT_EQ(frame("\x41\x7f", 7, VI_ASRL_END_LAST_BIT, true), std::string("\x01\x7f"));
  EXPECT_EQ(frame("\x41\x3f", 7, VI_ASRL_END_LAST_BIT, false), std::string("\x01\x3f"));
  EXPECT_EQ(frame("\x1f\xff", 5, VI_ASRL_END_NONE, true), std::string("\x1f\x1f"));
  EXPECT_EQ(frame("ab", 8, VI_ASRL_END_BREAK, true), "ab");
}

// The port marks bytes with a parity or framing error (and breaks) as
// 0xFF 0x00 X and doubles a 0xFF it received; a read gets the replacement
// character, or the 0xFF, in their place, also where a mark is cut between
// two reads from the port.
TEST(SerialInput, MarkedBytesBecomeTheReplacementCharacter) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;  // as the port hands them over
    std::string read;
  };
  const Case cases[] = {
      {"plain bytes", {"ab\n"}, "ab\n"},
      {"a received 0xFF", {"a\xff\xff" "b"}, "a\xff" "b"},
      {"an error", {std::string("a\xff\0x", 4) + "b"}, "a?b"},
      {"an error on a NUL byte (or a break)", {std::string("\xff\0\0", 3)}, "?"},
      {"an error on a 0xFF", {std::string("\xff\0\xff", 3)}, "?"},
      {"errors in a row", {std::string("\xff\0" "a\xff\0" "b", 6)}, "??"},
      {"0xFF cut between reads", {"a\xff", "\xff" "b"}, "a\xff" "b"},
      {"an error cut after 0xFF", {"a\xff", std::string("\0x", 2)}, "a?"},
      {"an error cut after 0xFF 0x00", {std::string("\xff\0", 2), "x", "c"}, "?c"},
      {"NUL bytes not marked stay", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    int state = 0;
    std::string got;
    for (const std::string& chunk : c.chunks)
      for (char ch : chunk) {
        int b = simvisa::UnmarkSerialByte(&state, static_cast<uint8_t>(ch), '?');
        if (b >= 0) got += static_cast<char>(b);
      }
    EXPECT_EQ(got, c.read) << c.what;
    EXPECT_EQ(state, 0) << c.what << ": every mark is complete";
  }
}

// What the serial events see of the same input: a byte, the termination
// character, a break (the mark with a 0x00), also where a mark is cut
// between two chunks. A pseudo-terminal cannot receive a break (a break sent
// on its far side does not reach it), so the marked forms are fed in here.
TEST(SerialInput, ScanFindsBytesTheTerminationCharacterAndBreaks) {
  using simvisa::kSerialInBreak;
  using simvisa::kSerialInChar;
  using simvisa::kSerialInTermChar;
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    int termChar;
    std::vector<unsigned> seen;  // of each chunk
  };
  const Case cases[] = {
      {"plain bytes", {"ab"}, '\n', {kSerialInChar}},
      {"the termination character", {"ab\n"}, '\n', {kSerialInChar | kSerialInTermChar}},
      {"none looked for", {"ab\n"}, -1, {kSerialInChar}},
      {"a break alone", {std::string("\xff\0\0", 3)}, '\n', {kSerialInBreak}},
      {"a break amid bytes", {std::string("a\xff\0\0" "b", 5)}, '\n', {kSerialInChar | kSerialInBreak}},
      {"a byte with an error is a byte", {std::string("\xff\0x", 3)}, 'x', {kSerialInChar}},
      {"a received 0xFF", {"\xff\xff"}, 0xFF, {kSerialInChar | kSerialInTermChar}},
      {"a break cut between chunks", {"\xff", std::string("\0", 1), std::string("\0", 1)}, '\n',
       {0, 0, kSerialInBreak}},
      {"0xFF 0xFF cut", {"\xff", "\xff"}, '\n', {0, kSerialInChar}},
      {"a NUL byte as such", {std::string("\0", 1)}, '\n', {kSerialInChar}},
      {"nothing", {""}, '\n', {0}},
  };
  for (const Case& c : cases) {
    int state = 0;
    ASSERT_EQ(c.chunks.size(), c.seen.size()) << c.what;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const std::string& chunk = c.chunks[i];
      unsigned got = simvisa::ScanSerialInput(&state, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                                              c.termChar);
      EXPECT_EQ(got, c.seen[i]) << c.what << ", chunk " << i;
    }
    EXPECT_EQ(state, 0) << c.what;
  }
}

// Which modem-line events two looks at the lines give: a bit that differs,
// or a count the kernel advanced (a change, or a pulse, between the looks);
// RI when it rose or the kernel counted a ring. Ports without the counts or
// without modem lines at all.
TEST(SerialInput, ModemLineChangesFromBitsAndCounts) {
  using simvisa::SerialLineSample;
  auto bits = [](int b) {
    SerialLineSample s;
    s.haveBits = true;
    s.bits = b;
    return s;
  };
  auto counted = [](int b, int cts, int dsr, int rng, int dcd) {
    SerialLineSample s;
    s.haveBits = s.haveCounts = true;
    s.bits = b;
    s.cts = cts;
    s.dsr = dsr;
    s.rng = rng;
    s.dcd = dcd;
    return s;
  };
  struct Case {
    const char* what;
    SerialLineSample before, after;
    int changed;
  };
  const Case cases[] = {
      {"nothing", bits(TIOCM_CTS), bits(TIOCM_CTS), 0},
      {"CTS fell", bits(TIOCM_CTS | TIOCM_DSR), bits(TIOCM_DSR), TIOCM_CTS},
      {"DSR and DCD rose", bits(0), bits(TIOCM_DSR | TIOCM_CAR), TIOCM_DSR | TIOCM_CAR},
      {"output lines are no events", bits(0), bits(TIOCM_DTR | TIOCM_RTS), 0},
      {"RI rose", bits(0), bits(TIOCM_RNG), TIOCM_RNG},
      {"RI fell", bits(TIOCM_RNG), bits(0), 0},
      {"a CTS pulse between looks", counted(TIOCM_CTS, 4, 0, 0, 0), counted(TIOCM_CTS, 6, 0, 0, 0), TIOCM_CTS},
      {"a DCD change counted", counted(0, 0, 0, 0, 1), counted(TIOCM_CAR, 0, 0, 0, 2), TIOCM_CAR},
      {"a ring counted after it ended", counted(0, 0, 0, 3, 0), counted(0, 0, 0, 4, 0), TIOCM_RNG},
      {"counts and bits unchanged", counted(TIOCM_DSR, 1, 2, 3, 4), counted(TIOCM_DSR, 1, 2, 3, 4), 0},
      {"no modem lines (a pseudo-terminal)", SerialLineSample{}, SerialLineSample{}, 0},
      {"lines gone", bits(TIOCM_CTS), SerialLineSample{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(simvisa::SerialLineChanges(c.before, c.after), c.changed) << c.what;
}

}  // namespace
