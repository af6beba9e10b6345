// SPDX-License-Identifier: MIT
// The device-file model: a file in the simulator's format (dialogues,
// properties, error queues, eom), faults reported with their line, register
// spaces, memory pool, events, and the bundled default file. Resource names
// have their own suite (tests/simvisa/devices/rsrcname).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "devices/devfile.h"

using namespace devfile;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<DeviceFile> LoadOk(const std::string& text, const std::string& name = "test.yaml") {
  LoadResult r = LoadDeviceText(text, name);
  EXPECT_TRUE(r.file) << r.error;
  return std::move(r.file);
}

void Send(Device* d, const std::string& s) { d->Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Reads one response (up to END) without waiting.
std::string ReadNow(Device* d, size_t max = 4096, ReadStatus* st = nullptr) {
  std::string buf(max, '\0');
  ReadOptions o;
  o.deadline = std::chrono::steady_clock::now();
  ReadResult r = d->Read(reinterpret_cast<uint8_t*>(buf.data()), max, o);
  if (st) *st = r.status;
  buf.resize(r.count);
  return buf;
}

std::string Query(Device* d, const std::string& q) {
  Send(d, q);
  return ReadNow(d);
}

// A file as the simulator's users write them.
const char kFixture[] = R"(spec: "1.1"
devices:
  dmm:
    eom:
      GPIB INSTR:
        q: "\r\n"
        r: "\n"
      TCPIP SOCKET:
        q: "\n"
        r: ""
    error:
      response:
        command_error: "ERROR"
      status_register:
        - q: "*ESR?"
          command_error: 32
          query_error: 4
      error_queue:
        - q: "SYST:ERR?"
          default: '0, "No error"'
          command_error: '-100, "Command error"'
    dialogues:
      - q: "?IDN"
        r: "LSG Serial #1234"
      - q: "!CAL"
      - q: "!NULL"
        r: null_response
      - q: "RAW?"
        r: "abBYTES(\x00\xff)cd"
    properties:
      frequency:
        default: 100.0
        getter:
          q: "?FREQ"
          r: "{:.2f}"
        setter:
          q: "!FREQ {:.2f}"
          r: OK
        specs:
          min: 1
          max: 100000
          type: float
      amplitude:
        default: 1
        getter:
          q: "?AMP"
          r: "{:d}"
        setter:
          q: "!AMP {:d}"
          r: OK
          e: "AMP OUT OF RANGE"
        specs:
          valid: [1, 3, 5]
          type: int
      mode:
        default: "sine"
        getter:
          q: "?MODE"
          r: "{}"
        setter:
          q: "!MODE {}"
        specs:
          type: str
          valid: [sine, square]
      label:
        getter:
          q: "?LBL"
          r: "[{}]"
        setter:
          q: "!LBL {}"
resources:
  GPIB0::8::INSTR:
    device: dmm
  TCPIP0::localhost::10001::SOCKET:
    device: dmm
)";

}  // namespace

// ------------------------------------------------------------ simulator format

TEST(DevfileFixture, DialoguesEomAndPartialReads) {
  auto f = LoadOk(kFixture);
  Device* d = f->FindDevice("GPIB::8");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->eom().q, "\r\n");
  EXPECT_EQ(Query(d, "?IDN\r\n"), "LSG Serial #1234\n");
  // A message split over writes is answered once its eom arrives; two in one write give two responses.
  Send(d, "?ID");
  EXPECT_FALSE(d->HasOutput());
  EXPECT_EQ(d->ReadableCount(), 0u);
  Send(d, "N\r\n?IDN\r\n");
  EXPECT_EQ(d->ReadableCount(), 2 * 17u);  // both responses, across their ENDs
  ReadStatus st;
  EXPECT_EQ(ReadNow(d, 4, &st), "LSG ");
  EXPECT_EQ(st, ReadStatus::MaxCount);
  EXPECT_EQ(d->ReadableCount(), 2 * 17u - 4);
  EXPECT_EQ(ReadNow(d, 4096, &st), "Serial #1234\n");
  EXPECT_EQ(d->ReadableCount(), 17u);
  EXPECT_EQ(st, ReadStatus::End);
  EXPECT_EQ(ReadNow(d, 4096, &st), "LSG Serial #1234\n");
  // Commands without a response, null_response, raw bytes, and ';' compounds.
  Send(d, "!CAL\r\n!NULL\r\n");
  EXPECT_FALSE(d->HasOutput());
  EXPECT_EQ(Query(d, "RAW?\r\n"), std::string("ab\x00\xff" "cd\n", 7));
  EXPECT_EQ(Query(d, "?IDN;?AMP\r\n"), "LSG Serial #1234\n");
  EXPECT_EQ(ReadNow(d), "1\n");
  // Termination character ends a read early, END still comes with the last byte.
  Send(d, "?IDN\r\n");
  std::string buf(64, '\0');
  ReadOptions o;
  o.termCharEnabled = true;
  o.termChar = '#';
  o.deadline = std::chrono::steady_clock::now();
  ReadResult r = d->Read(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), o);
  EXPECT_EQ(r.status, ReadStatus::TermChar);
  EXPECT_EQ(buf.substr(0, r.count), "LSG Serial #");
  // An empty read times out with nothing; Clear drops what is queued.
  EXPECT_EQ(ReadNow(d), "1234\n");
  EXPECT_EQ(ReadNow(d, 64, &st), "");
  EXPECT_EQ(st, ReadStatus::Timeout);
  Send(d, "?IDN\r\n");
  d->Clear();
  EXPECT_FALSE(d->HasOutput());
  EXPECT_EQ(d->ReadableCount(), 0u);
  // The same device on another resource class takes its eom from there.
  Device* s = f->FindDevice("TCPIP0::localhost::10001::SOCKET");
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s, d);
  EXPECT_EQ(Query(s, "?IDN\n"), "LSG Serial #1234");
}

TEST(DevfileFixture, PropertiesGettersSettersAndSpecs) {
  auto f = LoadOk(kFixture);
  Device* d = f->FindDevice("GPIB0::8::INSTR");
  ASSERT_NE(d, nullptr);
  struct Step {
    const char* send;
    const char* expect;  // "" : no response
  } steps[] = {
      {"?FREQ", "100.00\n"},
      {"!FREQ 12.5", "OK\n"},
      {"?FREQ", "12.50\n"},
      {"!FREQ 0.5", "ERROR\n"},        // below min, no e: command error
      {"!FREQ 1e6", "ERROR\n"},        // above max
      {"?FREQ", "12.50\n"},
      {"!AMP 3", "OK\n"},
      {"?AMP", "3\n"},
      {"!AMP 4", "AMP OUT OF RANGE\n"},  // not a valid value: the setter's e
      {"!AMP 2.5", "ERROR\n"},           // does not match {:d}
      {"?AMP", "3\n"},
      {"!MODE square", ""},
      {"?MODE", "square\n"},
      {"!MODE triangle", "ERROR\n"},
      {"?LBL", "[]\n"},                  // no specs, no default: empty text
      {"!LBL hello world", ""},
      {"?LBL", "[hello world]\n"},
      {"NOPE?", "ERROR\n"},
  };
  for (const Step& s : steps) {
    Send(d, std::string(s.send) + "\r\n");
    EXPECT_EQ(ReadNow(d), s.expect) << s.send;
  }
  EXPECT_EQ(d->PropertyValue("frequency").value_or("?"), "12.5");
  EXPECT_EQ(d->PropertyValue("mode").value_or("?"), "square");
}

TEST(DevfileFixture, ErrorQueueAndStatusRegister) {
  auto f = LoadOk(kFixture);
  Device* d = f->FindDevice("GPIB0::8::INSTR");
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "0, \"No error\"\n");
  EXPECT_EQ(Query(d, "BAD1\r\n"), "ERROR\n");
  EXPECT_EQ(Query(d, "BAD2\r\n"), "ERROR\n");
  EXPECT_EQ(ReadNow(d), "");  // empty read: a query error
  EXPECT_EQ(Query(d, "*ESR?\r\n"), "36\n");
  EXPECT_EQ(Query(d, "*ESR?\r\n"), "0\n");  // reading clears the register
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "-100, \"Command error\"\n");
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "-100, \"Command error\"\n");
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "0, \"No error\"\n");
}

// The queue keeps 32 entries; one more error replaces the last by the overflow
// entry, and later errors are dropped until entries are read.
TEST(DevfileFixture, ErrorQueueIsBoundedWithOverflowEntry) {
  auto f = LoadOk(kFixture);
  Device* d = f->FindDevice("GPIB0::8::INSTR");
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(Query(d, "BAD\r\n"), "ERROR\n");
  for (int i = 0; i < 31; ++i) ASSERT_EQ(Query(d, "SYST:ERR?\r\n"), "-100, \"Command error\"\n") << i;
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "-350, \"Queue overflow\"\n");
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "0, \"No error\"\n");
  // Exactly full is not an overflow.
  for (int i = 0; i < 32; ++i) Query(d, "BAD\r\n");
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Query(d, "SYST:ERR?\r\n"), "-100, \"Command error\"\n") << i;
  EXPECT_EQ(Query(d, "SYST:ERR?\r\n"), "0, \"No error\"\n");
}

TEST(DevfileFixture, ChannelsAndRandom) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  psu:
    eom:
      ASRL INSTR: {q: "\n", r: "\n"}
    dialogues:
      - q: "READ?"
        r: "{RANDOM(1, 2, 3):.3f}"
    channels:
      output:
        ids: [1, 2]
        can_select: True
        dialogues:
          - q: "NAME{ch_id}?"
            r: "out"
        properties:
          volt:
            default: 1.0
            getter: {q: "VOLT{ch_id}?", r: "{:.1f}"}
            setter: {q: "VOLT{ch_id} {:f}", r: "OK"}
            specs: {type: float, min: 0, max: 10}
resources:
  ASRL2::INSTR: {device: psu}
)");
  Device* d = f->FindDevice("ASRL2::INSTR");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Query(d, "NAME2?\n"), "out\n");
  EXPECT_EQ(Query(d, "VOLT2 7.5\n"), "OK\n");
  EXPECT_EQ(Query(d, "VOLT1?\n"), "1.0\n");
  EXPECT_EQ(Query(d, "VOLT2?\n"), "7.5\n");
  std::string r = Query(d, "READ?\n");
  ASSERT_EQ(r.size(), 3 * 5 + 2 * 2 + 1) << r;  // "1.234, 1.567, 1.890\n"
  for (int i = 0; i < 3; ++i) {
    double v = std::stod(r.substr(static_cast<size_t>(i) * 7, 5));
    EXPECT_GE(v, 1.0);
    EXPECT_LE(v, 2.0);
  }
}

// A bad RANDOM directive spoils its own query only: the file loads with one
// warning per bad response (file, line, fault); the query of a spoiled
// dialogue or getter leaves nothing to read and an entry in the error queue,
// and every other query of the device answers.
TEST(DevfileFixture, BadDirectiveSpoilsItsQueryOnly) {
  LoadResult r = LoadDeviceText(R"(spec: "1.1"
devices:
  meter:
    eom:
      GPIB INSTR: {q: "\n", r: "\n"}
    error:
      error_queue:
        - q: "ERR?"
          default: "0, none"
          command_error: "1, command"
    dialogues:
      - q: "ONE?"
        r: "{RANDOM(0, 10.5, 1):.2f}"
      - q: "FIVE?"
        r: "{RANDOM(0, 10.5, 5):.2f}"
      - q: "OUTSIDE?"
        r: "RANDOM(0, 10.5, 5){:.2f}"
      - q: "TWO:ARGS?"
        r: "{RANDOM(0, 10.5):.2f}"
      - q: "WORD?"
        r: "{RANDOM(one, 2, 3):.2f}"
    properties:
      level:
        default: 1.0
        getter: {q: "LEV?", r: "{RANDOM(-5, 5):.2f}"}
        setter: {q: "LEV {:.2f}"}
        specs: {type: float, min: 0, max: 9}
resources:
  GPIB0::5::INSTR: {device: meter}
)", "meter.yaml");
  ASSERT_TRUE(r.file) << r.error;
  ASSERT_EQ(r.warnings.size(), 4u);
  const struct {
    const char* where;
    const char* what;
  } warned[] = {{"meter.yaml:17:", "outside a {} field"},
                {"meter.yaml:19:", "malformed RANDOM"},
                {"meter.yaml:21:", "malformed RANDOM"},
                {"meter.yaml:25:", "malformed RANDOM"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.warnings[i].rfind(warned[i].where, 0), 0u) << r.warnings[i];
    EXPECT_NE(r.warnings[i].find(warned[i].what), std::string::npos) << r.warnings[i];
  }
  Device* d = r.file->FindDevice("GPIB0::5::INSTR");
  ASSERT_NE(d, nullptr);
  std::string five = Query(d, "FIVE?\n");
  EXPECT_EQ(std::count(five.begin(), five.end(), ','), 4) << five;
  for (const char* spoiled : {"OUTSIDE?\n", "TWO:ARGS?\n", "WORD?\n", "LEV?\n"}) {
    ReadStatus st{};
    EXPECT_EQ(Query(d, spoiled), "") << spoiled;
    EXPECT_EQ(ReadNow(d, 4096, &st), "");
    EXPECT_EQ(Query(d, "ERR?\n"), "1, command\n") << spoiled;
    EXPECT_EQ(Query(d, "ERR?\n"), "0, none\n");
  }
  double one = std::stod(Query(d, "ONE?\n"));
  EXPECT_GE(one, 0.0);
  EXPECT_LE(one, 10.5);
}

// BYTES(...) holds text (YAML's \x escapes give any byte) up to the first ')'.
TEST(DevfileFixture, BytesDirectiveTakesTextToTheFirstParenthesis) {
  auto f = LoadOk(R"~~(spec: "1.1"
devices:
  raw:
    eom:
      GPIB INSTR: {q: "\n", r: "|"}
    dialogues:
      - {q: "TEXT?", r: "BYTES(AB)"}
      - {q: "EMPTY?", r: "xBYTES()y"}
      - {q: "PAREN?", r: "BYTES())"}
      - {q: "ESC?", r: "BYTES(\x00\xf0)BYTES(\x7f)"}
      - {q: "HEX?", r: "BYTES(00 ff)"}
      - {q: "OPEN?", r: "aBYTES(b"}
      - {q: "BYTES(\x01)?", r: "one"}
resources:
  GPIB0::3::INSTR: {device: raw}
)~~");
  Device* d = f->FindDevice("GPIB0::3::INSTR");
  ASSERT_NE(d, nullptr);
  struct Case {
    std::string q, r;
  } cases[] = {
      {"TEXT?\n", "AB|"},
      {"EMPTY?\n", "xy|"},
      {"PAREN?\n", ")|"},
      {"ESC?\n", std::string("\x00\xf0\x7f|", 4)},
      {"HEX?\n", "00 ff|"},
      {"OPEN?\n", "aBYTES(b|"},
      {"\x01?\n", "one|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(d, c.q), c.r) << c.q;
}

TEST(DevfileFixture, ReadDelayMakesAReadWait) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  slow:
    dialogues: [{q: "Q?", r: "A"}]
    morven: {read_delay_ms: 150}
resources:
  GPIB0::3::INSTR: {device: slow}
)");
  Device* d = f->FindDevice("GPIB0::3::INSTR");
  Send(d, "Q?\n");
  EXPECT_EQ(d->ReadableCount(), 0u);  // queued, but not readable yet
  ReadStatus st;
  EXPECT_EQ(ReadNow(d, 64, &st), "");
  EXPECT_EQ(st, ReadStatus::Timeout);
  std::string buf(8, '\0');
  ReadOptions o;
  o.deadline = std::chrono::steady_clock::now() + 5s;
  ReadResult r = d->Read(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), o);
  EXPECT_EQ(r.status, ReadStatus::End);
  EXPECT_EQ(buf.substr(0, r.count), "A\n");
}

// query_strip_cr drops one CR just before the query eom, so LF and CR LF end a
// query alike; without it a CR stays part of the query.
TEST(DevfileFixture, QueryStripCrTakesLfOrCrLf) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  plain:
    dialogues: [{q: "Q?", r: "A"}]
    error: {response: {command_error: "BAD"}}
  lenient:
    dialogues: [{q: "Q?", r: "A"}]
    error: {response: {command_error: "BAD"}}
    morven: {query_strip_cr: true}
  serial:
    eom:
      ASRL INSTR: {q: "\r\n", r: "\n"}
    dialogues: [{q: "Q?", r: "A"}]
    error: {response: {command_error: "BAD"}}
    morven: {query_strip_cr: true}
resources:
  GPIB0::1::INSTR: {device: plain}
  GPIB0::2::INSTR: {device: lenient}
  ASRL2::INSTR: {device: serial}
)");
  struct Case {
    const char* rsrc;
    const char* sent;
    const char* answer;
  } cases[] = {
      {"GPIB0::1::INSTR", "Q?\n", "A\n"},
      {"GPIB0::1::INSTR", "Q?\r\n", "BAD\n"},  // unchanged without the key
      {"GPIB0::2::INSTR", "Q?\n", "A\n"},
      {"GPIB0::2::INSTR", "Q?\r\n", "A\n"},
      {"GPIB0::2::INSTR", "Q?\r\r\n", "BAD\n"},  // only one CR goes
      {"GPIB0::2::INSTR", "Q?;Q?\r\n", "A\nA\n"},  // the last part of a compound
      {"GPIB0::2::INSTR", "\r\n", "BAD\n"},        // an empty query stays one
      {"ASRL2::INSTR", "Q?\r\n", "A\n"},
      {"ASRL2::INSTR", "Q?\r\r\n", "A\n"},
  };
  for (const Case& c : cases) {
    Device* d = f->FindDevice(c.rsrc);
    ASSERT_NE(d, nullptr) << c.rsrc;
    Send(d, c.sent);
    std::string got;
    for (std::string part; !(part = ReadNow(d)).empty();) got += part;
    EXPECT_EQ(got, c.answer) << c.rsrc << " " << testing::PrintToString(std::string(c.sent));
  }
  // A CR LF split over two writes ends the query too.
  Device* d = f->FindDevice("GPIB0::2::INSTR");
  Send(d, "Q?\r");
  EXPECT_FALSE(d->HasOutput());
  Send(d, "\n");
  EXPECT_EQ(ReadNow(d), "A\n");
}

// ignore_empty_messages: a bare query eom (the LF after a message that held
// its own CR LF, say) is no query; without it, it is a command error.
TEST(DevfileFixture, IgnoreEmptyMessagesSkipsBareEoms) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  echo:
    delimiter: ""
    dialogues: [{q: "RECEIVE"}]
    error: {response: {command_error: "BAD"}}
    properties:
      kept:
        default: ""
        getter: {q: "SEND", r: "{}"}
        setter: {q: "{}"}
    morven: {ignore_empty_messages: true}
  strict:
    dialogues: [{q: "Q?", r: "A"}]
    error: {response: {command_error: "BAD"}}
resources:
  TCPIP0::h::INSTR: {device: echo}
  GPIB0::4::INSTR: {device: strict}
)");
  Device* d = f->FindDevice("TCPIP0::h::INSTR");
  Send(d, "RECEIVE\n");
  Send(d, "test\r\n\n");  // "test\r", then a bare LF
  Send(d, "SEND\n");
  EXPECT_EQ(ReadNow(d), "test\r\n");
  Send(d, "\n\n");
  EXPECT_FALSE(d->HasOutput());
  Device* s = f->FindDevice("GPIB0::4::INSTR");
  Send(s, "\n");
  EXPECT_EQ(ReadNow(s), "BAD\n");
}

// new_message_discards_output: a response left partly unread is dropped when
// the next message starts; without it, it waits in front of the next one.
TEST(DevfileFixture, NewMessageDiscardsUnreadOutput) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  interrupting:
    dialogues: [{q: "A?", r: "alpha"}, {q: "B?", r: "beta"}]
    morven: {new_message_discards_output: true}
  keeping:
    dialogues: [{q: "A?", r: "alpha"}, {q: "B?", r: "beta"}]
resources:
  GPIB0::5::INSTR: {device: interrupting}
  GPIB0::6::INSTR: {device: keeping}
)");
  struct Case {
    const char* rsrc;
    const char* second;  // what a read finds after "A?", a 2-byte read, then "B?"
  } cases[] = {{"GPIB0::5::INSTR", "beta\n"}, {"GPIB0::6::INSTR", "pha\nbeta\n"}};
  for (const Case& c : cases) {
    Device* d = f->FindDevice(c.rsrc);
    Send(d, "A?\n");
    EXPECT_EQ(ReadNow(d, 2), "al");
    Send(d, "B?\n");
    std::string got;
    for (std::string part; !(part = ReadNow(d)).empty();) got += part;
    EXPECT_EQ(got, c.second) << c.rsrc;
  }
  // A write split into pieces is one message: its later pieces keep the answer.
  Device* d = f->FindDevice("GPIB0::5::INSTR");
  Send(d, "A?\n");
  d->Write(reinterpret_cast<const uint8_t*>("B"), 1, false);
  Send(d, "?\n");
  EXPECT_EQ(ReadNow(d), "beta\n");
}

// An empty response where the response eom is empty too: nothing to read.
TEST(DevfileFixture, EmptyResponseWithoutEomQueuesNothing) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  e:
    eom:
      TCPIP SOCKET: {q: "\n", r: ""}
    dialogues: [{q: "E?", r: ""}, {q: "F?", r: "f"}]
resources:
  TCPIP0::h::5::SOCKET: {device: e}
)");
  Device* d = f->FindDevice("TCPIP0::h::5::SOCKET");
  ASSERT_NE(d, nullptr);
  Send(d, "E?\nF?\n");
  EXPECT_EQ(d->ReadableCount(), 1u);
  ReadStatus st;
  EXPECT_EQ(ReadNow(d, 64, &st), "f");
  EXPECT_EQ(st, ReadStatus::End);
  Send(d, "E?\n");
  EXPECT_FALSE(d->HasOutput());
  EXPECT_EQ(ReadNow(d, 64, &st), "");
  EXPECT_EQ(st, ReadStatus::Timeout);
}

// ------------------------------------------------------------ faults

TEST(DevfileFaults, FileLineAndWhat) {
  struct Case {
    const char* text;
    int line;
    const char* what;
  } cases[] = {
      {"spec: \"1.1\"\ndevices: {\n", 3, ""},  // YAML syntax
      {"devices: {}\n", 1, "spec version"},
      {"spec: \"2.0\"\n", 1, "not supported"},
      {"spec: \"1.1\"\nresources:\n  NOT-A-NAME::INSTR:\n    device: x\n", 3, "not a valid resource name"},
      {"spec: \"1.1\"\ndevices:\n  a: {}\nresources:\n  GPIB0::1::INSTR:\n    device: b\n", 6, "no device 'b'"},
      {"spec: \"1.1\"\ndevices:\n  a: {}\nresources:\n  GPIB0::1::INSTR: {device: a}\n  GPIB::1: {device: a}\n",
       6, "listed twice"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    dialogues:\n      - r: \"x\"\n", 5, "without q"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    eom:\n      FOO INSTR: {q: \"\\n\", r: \"\\n\"}\n", 5, "eom key"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    properties:\n      p:\n        default: abc\n        specs: {type: int}\n",
       6, "not of its type"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    properties:\n      p:\n        default: 5\n        specs: {type: int, max: 3}\n",
       6, "out of range"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    properties:\n      p:\n        default: 1\n        specs: {min: 0}\n", 7,
       "no type"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    properties:\n      p:\n        default: 1\n        specs: {type: long}\n", 7,
       "int, float or str"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    properties:\n      p:\n        default: x\n        getter: {q: \"P?\", r: \"{:.2f}\"}\n        specs: {type: str}\n",
       7, "cannot show"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    properties:\n      p:\n        setter:\n          q: \"P {} {}\"\n", 7,
       "more than one value"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    error:\n      error_queue:\n        - q: \"E?\"\n", 6, "without default"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      colour: red\n", 5, "unknown key 'colour'"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      query_strip_cr: maybe\n", 5, "query_strip_cr"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      ignore_empty_messages: 2\n", 5, "ignore_empty_messages"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      spaces:\n        A48: {size: 16}\n", 6, "unknown address space"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      spaces:\n        BAR0: {type: memory}\n", 6, "needs a size"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      spaces:\n        A24:\n          size: 16\n          contents:\n"
       "            - {offset: 14, width: 32, value: 1}\n",
       9, "does not fit"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      spaces:\n        A16:\n          contents:\n"
       "            - {offset: 0, width: 8, value: 256}\n",
       8, "does not fit in 8 bits"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      mem_pool: {space: A32, size: 16}\n", 5, "does not have"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      spaces: {A24: {size: 64}}\n      mem_pool: {space: A24, offset: 32, size: 64}\n",
       6, "does not fit"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      events:\n        - type: VI_EVENT_TRIG\n", 6, "exactly one cause"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      events:\n        - {type: VI_EVENT_NOPE, trigger: true}\n", 6,
       "unknown event type"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      interface: {device_class: fancy}\n", 5, "device_class"},
      {"spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      interface: {logical_address: 70000}\n", 5, "0..32767"},
  };
  for (const Case& c : cases) {
    LoadResult r = LoadDeviceText(c.text, "bad.yaml");
    EXPECT_FALSE(r.file) << c.text;
    std::string prefix = "bad.yaml:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << "got: " << r.error << "\nfor:\n" << c.text;
    EXPECT_NE(r.error.find(c.what), std::string::npos) << "got: " << r.error;
  }
}

// Resources of one device share its definition and compiled setters but
// each has its own state, made when first asked for: threads asking at once
// get one Device, and a value set through one resource leaves the others'.
TEST(DevfileModel, ResourcesOfOneDeviceShareItsDefinitionNotTheirState) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  d:
    error:
      error_queue:
        - {q: "ERR?", default: "0", command_error: "-100"}
    properties:
      freq:
        default: 1.0
        getter: {q: "FREQ?", r: "{:.1f}"}
        setter: {q: "FREQ {:f}", r: OK}
        specs: {type: float, min: 0, max: 100}
resources:
  GPIB0::1::INSTR: {device: d}
  GPIB0::2::INSTR: {device: d}
  GPIB0::3::INSTR: {device: d}
)");
  ASSERT_TRUE(f);
  std::vector<Device*> seen[3];
  std::mutex seenMu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        const int r = (k + t) % 3;
        Device* d = f->DeviceOf(f->ResourceAt(static_cast<size_t>(r)));
        std::lock_guard<std::mutex> hold(seenMu);
        seen[r].push_back(d);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(seen[r].size(), 8u);
    ASSERT_NE(seen[r][0], nullptr);
    for (Device* d : seen[r]) EXPECT_EQ(d, seen[r][0]) << "resource " << r;
    EXPECT_EQ(&seen[r][0]->def(), &seen[0][0]->def());
  }
  Device* one = seen[0][0];
  Device* two = seen[1][0];
  EXPECT_EQ(Query(one, "FREQ 42\n"), "OK\n");
  EXPECT_EQ(Query(one, "BOGUS\n"), "");
  EXPECT_EQ(Query(two, "FREQ 7.5\n"), "OK\n");
  EXPECT_EQ(Query(one, "FREQ?\n"), "42.0\n");
  EXPECT_EQ(Query(two, "FREQ?\n"), "7.5\n");
  EXPECT_EQ(Query(seen[2][0], "FREQ?\n"), "1.0\n");
  EXPECT_EQ(Query(one, "ERR?\n"), "-100\n");
  EXPECT_EQ(Query(two, "ERR?\n"), "0\n");
}

// Many resources: a duplicate (in another spelling) is still found, with the
// line of the first; a node reused through aliases counts once per use.
TEST(DevfileFaults, DuplicatesAmongManyAndAliasExpansion) {
  std::string text = "spec: \"1.1\"\ndevices:\n  a: {}\nresources:\n";
  for (int i = 0; i < 3000; ++i) text += "  TCPIP0::10.0.0." + std::to_string(i) + "::INSTR: {device: a}\n";
  auto many = LoadOk(text);
  ASSERT_TRUE(many);
  const ResourceDef* last = many->FindResource("tcpip::10.0.0.2999::inst0::instr");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->line, 3004);
  EXPECT_TRUE(many->DeviceOf(*last));
  EXPECT_FALSE(many->FindResource("TCPIP0::10.0.0.3000::INSTR"));
  LoadResult r = LoadDeviceText(text + "  tcpip::10.0.0.17::inst0::instr: {device: a}\n", "many.yaml");
  EXPECT_FALSE(r.file);
  EXPECT_EQ(r.error, "many.yaml:3005: resource 'tcpip::10.0.0.17::inst0::instr' is listed twice (also at line 22)");

  // One device of a 100 KB response, aliased by n devices.
  auto aliased = [](int n) {
    std::string t = "spec: \"1.1\"\ndevices:\n  d0: &d {dialogues: [{q: \"A?\", r: \"" + std::string(100000, 'x') +
                    "\"}]}\n";
    for (int i = 1; i < n; ++i) t += "  d" + std::to_string(i) + ": *d\n";
    return t + "resources:\n  GPIB0::1::INSTR: {device: d" + std::to_string(n - 1) + "}\n";
  };
  auto file = LoadOk(aliased(3));
  ASSERT_TRUE(file);
  Device* dev = file->FindDevice("GPIB0::1::INSTR");
  ASSERT_TRUE(dev);
  Send(dev, "A?\n");
  EXPECT_EQ(ReadNow(dev, 200000).size(), 100001u);
  r = LoadDeviceText(aliased(2000), "alias.yaml");
  EXPECT_FALSE(r.file);
  EXPECT_EQ(r.error.rfind("alias.yaml:3: ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find("128 MiB of text"), std::string::npos) << r.error;
}

TEST(DevfileFaults, MissingFileAndResolver) {
  LoadResult r = LoadDeviceFile("/nonexistent/devices.yaml");
  EXPECT_FALSE(r.file);
  EXPECT_EQ(r.error.rfind("/nonexistent/devices.yaml:", 0), 0u) << r.error;

  const char text[] =
      "spec: \"1.1\"\ndevices:\n  a:\n    morven:\n      attributes:\n        VI_ATTR_TMO_VALUE: 500\n"
      "        VI_ATTR_BOGUS: 1\n";
  LoadOptions opt;
  opt.resolveAttr = [](std::string_view name, uint32_t* id) {
    if (name != "VI_ATTR_TMO_VALUE") return false;
    *id = 0x3FFF001A;
    return true;
  };
  r = LoadDeviceText(text, "attr.yaml", opt);
  EXPECT_EQ(r.error, "attr.yaml:7: unknown attribute 'VI_ATTR_BOGUS'");
}

TEST(DevfileFaults, DeviceFromAnotherFile) {
  char dir[] = "/tmp/devfile_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d(dir);
  auto write = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  write(d + "/other.yaml", "spec: \"1.1\"\ndevices:\n  ok:\n    dialogues: [{q: \"A?\", r: \"B\"}]\n"
                           "  broken:\n    dialogues:\n      - r: x\n");
  write(d + "/main.yaml", "spec: \"1.1\"\nresources:\n  GPIB0::2::INSTR:\n    device: ok\n    filename: other.yaml\n");
  write(d + "/bad.yaml", "spec: \"1.1\"\nresources:\n  GPIB0::2::INSTR:\n    device: broken\n    filename: other.yaml\n");
  LoadResult r = LoadDeviceFile(d + "/main.yaml");
  ASSERT_TRUE(r.file) << r.error;
  EXPECT_EQ(Query(r.file->FindDevice("GPIB0::2::INSTR"), "A?\n"), "B\n");
  r = LoadDeviceFile(d + "/bad.yaml");
  EXPECT_EQ(r.error, d + "/other.yaml:7: dialogue without q");

  // A file over 16 MiB is refused, whether loaded, named by another or given as text.
  const std::string huge = "spec: \"1.1\"\n#" + std::string(kMaxDeviceFileSize, 'x') + "\n";
  write(d + "/huge.yaml", huge);
  write(d + "/usehuge.yaml", "spec: \"1.1\"\nresources:\n  GPIB0::2::INSTR:\n    device: ok\n    filename: huge.yaml\n");
  const std::string tooLarge = "the device file is larger than the 16 MiB a device file may be";
  r = LoadDeviceFile(d + "/huge.yaml");
  EXPECT_FALSE(r.file);
  EXPECT_NE(r.error.find(d + "/huge.yaml: "), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(tooLarge), std::string::npos) << r.error;
  r = LoadDeviceFile(d + "/usehuge.yaml");
  EXPECT_EQ(r.error, d + "/usehuge.yaml:5: cannot open device file '" + d + "/huge.yaml': " + tooLarge);
  r = LoadDeviceText(huge, "text.yaml");
  EXPECT_EQ(r.error, "text.yaml: " + tooLarge);
  std::string atCap = huge;
  atCap.erase(13, huge.size() - kMaxDeviceFileSize);  // x's out of the comment
  ASSERT_EQ(atCap.size(), kMaxDeviceFileSize);
  r = LoadDeviceText(atCap, "text.yaml");
  EXPECT_TRUE(r.file) << r.error;
  for (const char* n : {"/other.yaml", "/main.yaml", "/bad.yaml", "/huge.yaml", "/usehuge.yaml"})
    std::remove((d + n).c_str());
  rmdir(dir);
}

// ------------------------------------------------------------ registers

namespace {
const char kRegFile[] = R"(spec: "1.1"
devices:
  reg:
    morven:
      interface:
        device_class: register
        manufacturer_id: 0xABC
        model_code: 0x123
        mem_space: A24
        mem_size: 0x100
      spaces:
        A16:
          contents:
            - {offset: 0x10, width: 16, value: 0xBEEF}
            - {offset: 0x14, width: 32, value: 0x01020304}
        A24:
          size: 0x100
          writable: true
          contents:
            - {offset: 0x20, bytes: "01 02 03"}
        A32:
          size: 16
          writable: false
      mem_pool: {space: A24, offset: 0x80, size: 0x80, align: 16}
      events:
        - type: VI_EVENT_VXI_VME_INTR
          write: {space: A16, offset: 0x10}
          intr_status_id: 7
  pxi:
    morven:
      interface: {pxi_vendor_id: 0x1111, pxi_device_id: 0x2222}
      spaces:
        BAR0: {size: 4096}
        BAR2: {size: 256, type: io}
resources:
  VXI0::9::INSTR: {device: reg}
  PXI0::2-3.1::INSTR: {device: pxi}
  GPIB0::1::INSTR: {device: pxi}
)";
}  // namespace

TEST(DevfileRegisters, SpacesContentsAndAccessErrors) {
  auto f = LoadOk(kRegFile);
  const ResourceDef* rd = f->FindResource("VXI0::9::INSTR");
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->intf.logicalAddress.value_or(-1), 9);
  Device* d = f->DeviceOf(*rd);
  uint64_t v = 0;
  ASSERT_EQ(d->In(SPACE_A16, 0, 2, &v), Access::Ok);
  EXPECT_EQ(v, 0xC000u | 0x0ABCu);  // register-based, A16/A24
  ASSERT_EQ(d->In(SPACE_A16, 2, 2, &v), Access::Ok);
  EXPECT_EQ(v, 0x123u);
  ASSERT_EQ(d->In(SPACE_A16, 0x10, 2, &v), Access::Ok);
  EXPECT_EQ(v, 0xBEEFu);
  ASSERT_EQ(d->In(SPACE_A16, 0x14, 4, &v), Access::Ok);
  EXPECT_EQ(v, 0x01020304u);
  ASSERT_EQ(d->In(SPACE_A16, 0x14, 1, &v), Access::Ok);
  EXPECT_EQ(v, 0x04u);  // host byte order (little-endian here)
  ASSERT_EQ(d->In(SPACE_A24, 0x20, 2, &v), Access::Ok);
  EXPECT_EQ(v, 0x0201u);

  struct Bad {
    uint16_t space;
    uint64_t offset;
    unsigned width;
    Access expect;
  } bad[] = {
      {SPACE_A16, 64, 1, Access::BusError},   {SPACE_A16, 62, 4, Access::InvalidOffset},
      {SPACE_A16, 60, 8, Access::InvalidOffset}, {SPACE_A24, 0x100, 2, Access::BusError},
      {SPACE_A16, 0, 3, Access::InvalidWidth}, {SPACE_PXI_BAR0, 0, 4, Access::InvalidSpace},
      {SPACE_A24, ~0ull - 1, 2, Access::BusError},
  };
  for (const Bad& b : bad) EXPECT_EQ(d->In(b.space, b.offset, b.width, &v), b.expect) << b.offset;
  EXPECT_EQ(d->Out(SPACE_A32, 0, 4, 1), Access::ReadOnly);

  // Writes land in the same bytes a mapped pointer sees; the ID register ignores writes.
  uint8_t* p = d->Pointer(SPACE_A24, 0, 0x100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(d->Pointer(SPACE_A24, 0x80, 0x81), nullptr);
  ASSERT_EQ(d->Out(SPACE_A24, 0x40, 4, 0xA1B2C3D4u), Access::Ok);
  uint32_t raw = 0;
  std::memcpy(&raw, p + 0x40, 4);
  EXPECT_EQ(raw, 0xA1B2C3D4u);
  p[0x44] = 0x5A;
  ASSERT_EQ(d->In(SPACE_A24, 0x44, 1, &v), Access::Ok);
  EXPECT_EQ(v, 0x5Au);
  ASSERT_EQ(d->Out(SPACE_A16, 0, 2, 0x1234), Access::Ok);
  ASSERT_EQ(d->In(SPACE_A16, 0, 2, &v), Access::Ok);
  EXPECT_EQ(v, 0xCABCu);

  // A PXI device: configuration space holds the ids and the BAR registers.
  Device* x = f->FindDevice("PXI0::2-3.1::INSTR");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(f->FindResource("PXI0::2-3.1::INSTR")->intf.pxiFunction, 1);
  ASSERT_EQ(x->In(SPACE_PXI_CFG, 0, 4, &v), Access::Ok);
  EXPECT_EQ(v, 0x22221111u);
  ASSERT_EQ(x->In(SPACE_PXI_CFG, 0x10, 4, &v), Access::Ok);
  EXPECT_EQ(v & 1u, 0u);  // memory BAR
  ASSERT_EQ(x->In(SPACE_PXI_CFG, 0x18, 4, &v), Access::Ok);
  EXPECT_EQ(v & 1u, 1u);  // I/O BAR
  EXPECT_EQ(x->FindSpace(SPACE_PXI_BAR0)->size, 4096u);
  EXPECT_EQ(x->FindSpace(SPACE_PXI_BAR0 + 1), nullptr);
  // The same device bound to a GPIB resource gets no automatic registers.
  EXPECT_EQ(f->FindDevice("GPIB0::1::INSTR")->FindSpace(SPACE_PXI_CFG), nullptr);
}

namespace {
long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

// A device of 128 MiB of listed spaces, or (fromMemSize) of one A32 space of
// 64 MiB that mem_size makes; both headers are 8 lines.
std::string VxiFile(int resources, bool fromMemSize = false) {
  std::string t = fromMemSize ? "spec: \"1.1\"\ndevices:\n  big:\n    morven:\n      interface:\n"
                                "        mem_space: A32\n        mem_size: 0x4000000\nresources:\n"
                              : "spec: \"1.1\"\ndevices:\n  big:\n    morven:\n      spaces:\n"
                                "        A24: {size: 0x4000000}\n        A32: {size: 0x4000000}\nresources:\n";
  for (int i = 0; i < resources; ++i)
    t += "  VXI" + std::to_string(i / 200) + "::" + std::to_string(i % 200) + "::INSTR: {device: big}\n";
  return t;
}
}  // namespace

// Declared spaces cost what is written: 8 resources of 128 MiB each load
// without taking the memory, untouched bytes read 0, and bytes written across
// a page boundary come back; a file declaring more than the cap is refused.
TEST(DevfileRegisters, SpacesAreSparseAndCapped) {
  long before = ResidentBytes();
  ASSERT_GT(before, 0);
  auto f = LoadOk(VxiFile(8));
  ASSERT_TRUE(f);
  for (int i = 0; i < 8; ++i) {
    Device* d = f->FindDevice("VXI0::" + std::to_string(i) + "::INSTR");
    ASSERT_NE(d, nullptr);
    uint64_t v = 1;
    ASSERT_EQ(d->In(SPACE_A32, 0x3FFFFF8, 8, &v), Access::Ok);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(d->In(SPACE_A24, 0x123450, 4, &v), Access::Ok);
    EXPECT_EQ(v, 0u);
  }
  EXPECT_LT(ResidentBytes() - before, 200l << 20);

  Device* d = f->FindDevice("VXI0::3::INSTR");
  uint8_t* p = d->Pointer(SPACE_A32, 0x1000, 0x2000);  // a mapped window over two pages
  ASSERT_NE(p, nullptr);
  const uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(p + 0xFFC, pattern, 8);  // straddles 0x2000
  uint64_t v = 0;
  ASSERT_EQ(d->In(SPACE_A32, 0x1FFC, 4, &v), Access::Ok);
  EXPECT_EQ(v, 0x04030201u);
  ASSERT_EQ(d->In(SPACE_A32, 0x2000, 4, &v), Access::Ok);
  EXPECT_EQ(v, 0x08070605u);
  ASSERT_EQ(d->Out(SPACE_A32, 0x2FF8, 8, 0x1122334455667788ull), Access::Ok);
  ASSERT_EQ(d->Out(SPACE_A32, 0x3000, 8, 0x99AABBCCDDEEFF00ull), Access::Ok);
  ASSERT_EQ(d->In(SPACE_A32, 0x2FF8, 8, &v), Access::Ok);
  EXPECT_EQ(v, 0x1122334455667788ull);
  ASSERT_EQ(d->In(SPACE_A32, 0x3000, 8, &v), Access::Ok);
  EXPECT_EQ(v, 0x99AABBCCDDEEFF00ull);
  ASSERT_EQ(f->FindDevice("VXI0::4::INSTR")->In(SPACE_A32, 0x3000, 8, &v), Access::Ok);
  EXPECT_EQ(v, 0u);  // each resource has its own bytes

  // 513 resources of 128 MiB exceed the 64 GiB a file may declare; the 513th
  // resource (line 9 + 512) is named.
  LoadResult r = LoadDeviceText(VxiFile(513), "big.yaml");
  EXPECT_FALSE(r.file);
  EXPECT_NE(r.error.find("big.yaml:521:"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("64 GiB"), std::string::npos) << r.error;
  EXPECT_TRUE(LoadDeviceText(VxiFile(512), "big.yaml").file);
  r = LoadDeviceText(VxiFile(1025, true), "mem.yaml");
  EXPECT_NE(r.error.find("mem.yaml:1033:"), std::string::npos) << r.error;
  r = LoadDeviceText(VxiFile(1024, true), "mem.yaml");
  EXPECT_TRUE(r.file) << r.error;

  // Every resource writes its own copy of the contents: 1 MiB of text on
  // each of 257 resources passes the 256 MiB a file may write, and the load
  // is refused at that resource before any is made.
  std::string filled = "spec: \"1.1\"\ndevices:\n  filled:\n    morven:\n      spaces:\n        A24:\n"
                       "          size: 0x200000\n          contents:\n            - {offset: 0, text: \"" +
                       std::string(1u << 20, 'x') + "\"}\nresources:\n";
  for (int i = 0; i < 257; ++i)
    filled += "  VXI" + std::to_string(i / 200) + "::" + std::to_string(i % 200) + "::INSTR: {device: filled}\n";
  r = LoadDeviceText(filled, "filled.yaml");
  EXPECT_FALSE(r.file);
  EXPECT_NE(r.error.find("filled.yaml:267:"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("256 MiB"), std::string::npos) << r.error;
}

TEST(DevfileRegisters, MemoryPool) {
  auto f = LoadOk(kRegFile);
  Device* d = f->FindDevice("VXI0::9::INSTR");
  ASSERT_TRUE(d->HasMemPool());
  EXPECT_FALSE(f->FindDevice("PXI0::2-3.1::INSTR")->HasMemPool());
  uint64_t a = 0, b = 0, c = 0, e = 0;
  ASSERT_TRUE(d->MemAlloc(10, &a));
  ASSERT_TRUE(d->MemAlloc(0x40, &b));
  EXPECT_EQ(a, 0x80u);
  EXPECT_EQ(b, 0x90u);  // aligned to 16
  EXPECT_FALSE(d->MemAlloc(0x40, &c));  // only 0x30 left
  EXPECT_FALSE(d->MemAlloc(0, &c));
  EXPECT_FALSE(d->MemFree(0x84));
  ASSERT_TRUE(d->MemFree(a));
  EXPECT_FALSE(d->MemFree(a));
  ASSERT_TRUE(d->MemAlloc(0x10, &c));
  EXPECT_EQ(c, 0x80u);  // the freed hole is used again
  ASSERT_TRUE(d->MemAlloc(0x20, &e));
  EXPECT_EQ(e, 0xD0u);
  EXPECT_NE(d->Pointer(SPACE_A24, e, 0x20), nullptr);
}

// ------------------------------------------------------------ events and status byte

namespace {
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> types;
  EventSink Sink() {
    return [this](const RaisedEvent& e) {
      std::lock_guard<std::mutex> lk(mu);
      types.push_back(e.def->eventType);
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 5s, [&] { return types.size() >= n; });
  }
};
}  // namespace

TEST(DevfileEvents, CommandTriggerWriteDelayedAndPeriodic) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  dev:
    dialogues: [{q: "GO"}, {q: "*IDN?", r: "X"}]
    morven:
      status_byte: {value: 0x01, mav_bit: 0x10}
      spaces: {A16: {size: 64}}
      events:
        - {type: VI_EVENT_SERVICE_REQ, command: "GO"}
        - {type: VI_EVENT_VXI_SIGP, command: "GO", delay_ms: 30, status_id: 5}
        - {type: VI_EVENT_TRIG, trigger: true, trig_id: 3}
        - {type: VI_EVENT_VXI_VME_INTR, write: {space: A16, offset: 0x10}}
        - {type: VI_EVENT_PXI_INTR, period_ms: 20}
resources:
  VXI0::4::INSTR: {device: dev}
)");
  Device* d = f->FindDevice("VXI0::4::INSTR");
  Send(d, "GO\n");  // no sink yet: the status byte still learns of the request
  EXPECT_EQ(d->ReadStatusByte(), 0x41);
  EXPECT_EQ(d->ReadStatusByte(), 0x01);  // serial poll clears RQS
  Send(d, "*IDN?\n");
  EXPECT_EQ(d->ReadStatusByte(), 0x11);  // a response is waiting
  ReadNow(d);

  Collector c;
  d->SetEventSink(c.Sink());
  ASSERT_TRUE(c.WaitFor(1));  // periodic PXI interrupt
  d->SetEventSink(nullptr);
  {
    std::lock_guard<std::mutex> lk(c.mu);
    c.types.clear();
  }
  Collector c2;
  d->SetEventSink(c2.Sink());
  d->SetEventSink(nullptr);  // a periodic event of the old sink never reaches a new one
  Collector c3;
  auto filtered = [&c3](const RaisedEvent& e) {
    if (e.def->eventType != EVENT_PXI_INTR) c3.Sink()(e);
  };
  d->SetEventSink(filtered);
  Send(d, "GO\n");
  d->AssertTrigger();
  ASSERT_EQ(d->Out(SPACE_A16, 0x10, 2, 1), Access::Ok);
  ASSERT_TRUE(c3.WaitFor(4));
  d->SetEventSink(nullptr);
  std::vector<uint32_t> got = c3.types;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], EVENT_SERVICE_REQ);
  EXPECT_EQ(got[1], EVENT_TRIG);
  EXPECT_EQ(got[2], EVENT_VXI_VME_INTR);
  EXPECT_EQ(got[3], EVENT_VXI_SIGP);  // the delayed one comes last
  std::lock_guard<std::mutex> lk(c.mu);
  EXPECT_TRUE(c.types.empty());
}

// period_ms 0: back to back while a sink is installed (one replaced in
// between included); nothing once it is removed.
TEST(DevfileEvents, PeriodZeroRaisesBackToBackUntilTheSinkGoes) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  dev:
    morven:
      events:
        - {type: VI_EVENT_SERVICE_REQ, period_ms: 0}
resources:
  GPIB0::7::INSTR: {device: dev}
)");
  Device* d = f->FindDevice("GPIB0::7::INSTR");
  std::atomic<int> raised{0};
  d->SetEventSink([&](const RaisedEvent&) { raised.fetch_add(1); });
  d->SetEventSink([&](const RaisedEvent&) { raised.fetch_add(1); });
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (raised.load() < 10000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(raised.load(), 10000);
  d->SetEventSink(nullptr);
  const int after = raised.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(raised.load(), after);
}

TEST(DevfileThreads, WritersAndReadersShareOneDevice) {
  auto f = LoadOk(R"(spec: "1.1"
devices:
  d:
    dialogues: [{q: "Q?", r: "0123456789"}]
    properties:
      n: {default: 0, getter: {q: "N?", r: "{}"}, setter: {q: "N {:d}"}, specs: {type: int}}
    morven:
      spaces: {A24: {size: 64}}
resources:
  VXI0::7::INSTR: {device: d}
)");
  Device* d = f->FindDevice("VXI0::7::INSTR");
  std::atomic<bool> stop{false};
  std::atomic<size_t> bytes{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(7);
    while (!stop.load()) {
      ReadOptions o;
      o.deadline = std::chrono::steady_clock::now() + 5ms;
      bytes += d->Read(buf.data(), buf.size(), o).count;
    }
  });
  std::thread poker([&] {
    uint8_t* p = d->Pointer(SPACE_A24, 0, 64);
    for (int i = 0; i < 2000; ++i) {
      uint64_t v = 0;
      d->Out(SPACE_A24, 8, 4, static_cast<uint64_t>(i));
      d->In(SPACE_A24, 8, 4, &v);
      __atomic_store_n(p + 16, static_cast<uint8_t>(i), __ATOMIC_RELAXED);
    }
  });
  for (int i = 0; i < 200; ++i) {
    Send(d, "Q?\n");
    Send(d, "N " + std::to_string(i) + "\n");
  }
  poker.join();
  auto until = std::chrono::steady_clock::now() + 5s;
  while (bytes.load() < 200u * 11 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  stop = true;
  reader.join();
  EXPECT_EQ(bytes.load(), 200u * 11);
  EXPECT_EQ(d->PropertyValue("n").value_or("?"), "199");
}

// ------------------------------------------------------------ default file

TEST(DevfileDefault, EveryInterfaceClassAndTheDmm) {
  LoadResult r = LoadDeviceFile(DEFAULT_DEVICE_FILE);
  ASSERT_TRUE(r.file) << r.error;
  DeviceFile& f = *r.file;
  bool seen[8] = {};
  bool socket = false, raw = false;
  for (size_t i = 0; i < f.ResourceCount(); ++i) {
    const ResourceDef& rd = f.ResourceAt(i);
    if (rd.parsed.intfType < 8) seen[rd.parsed.intfType] = true;
    socket = socket || rd.parsed.rsrcClass == "SOCKET";
    raw = raw || rd.parsed.rsrcClass == "RAW";
  }
  for (uint16_t t = INTF_TYPE_GPIB; t <= INTF_TYPE_USB; ++t) EXPECT_TRUE(seen[t]) << IntfTypeName(t);
  EXPECT_TRUE(socket);
  EXPECT_TRUE(raw);

  Device* dmm = f.FindDevice("GPIB0::5::INSTR");
  ASSERT_NE(dmm, nullptr);
  EXPECT_EQ(Query(dmm, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  EXPECT_EQ(Query(dmm, "NPLC 500\n"), "");  // rejected: lands in the error queue
  EXPECT_EQ(dmm->ReadStatusByte() & 0x24, 0x24);
  EXPECT_EQ(Query(dmm, "SYST:ERR?\n"), "-113,\"Undefined header\"\n");
  Device* scope = f.FindDevice("TCPIP0::192.0.2.10::inst0::INSTR");
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(Query(scope, "WAV:DATA?\n"), std::string("#18\x00\x10\x20\x30\x40\x50\x60\x70\n", 12));

  // VXI classes as the session window sees them.
  struct Vxi {
    const char* name;
    uint16_t idClass;  // ID register bits 15-14
    int la;
    bool memReadable;
    bool pool;
  } vxi[] = {
      {"VXI0::1::INSTR", 0x8000, 1, true, true},
      {"VXI0::2::INSTR", 0xC000, 2, true, false},
      {"VXI0::3::INSTR", 0x8000, 3, false, false},
      {"VXI0::256::INSTR", 0x8000, 256, true, true},
      {"GPIB-VXI0::24::INSTR", 0x8000, 24, true, true},
      {"GPIB-VXI0::25::INSTR", 0x4000, 25, true, false},
  };
  for (const Vxi& v : vxi) {
    const ResourceDef* rd = f.FindResource(v.name);
    ASSERT_NE(rd, nullptr) << v.name;
    Device* d = f.DeviceOf(*rd);
    uint64_t id = 0;
    ASSERT_EQ(d->In(SPACE_A16, 0, 2, &id), Access::Ok) << v.name;
    EXPECT_EQ(id & 0xC000u, v.idClass) << v.name;
    EXPECT_EQ(rd->intf.logicalAddress.value_or(-1), v.la) << v.name;
    EXPECT_EQ(rd->intf.memSpaceReadable, v.memReadable) << v.name;
    EXPECT_EQ(d->HasMemPool(), v.pool) << v.name;
    if (rd->intf.memSpace != SPACE_A16) {
      EXPECT_NE(d->FindSpace(rd->intf.memSpace), nullptr) << v.name;
    }
  }
  Device* pxi = f.FindDevice("PXI0::1-12.0::INSTR");
  ASSERT_NE(pxi, nullptr);
  EXPECT_NE(pxi->FindSpace(SPACE_PXI_BAR0), nullptr);
  EXPECT_NE(pxi->FindSpace(SPACE_PXI_BAR0 + 1), nullptr);
  EXPECT_NE(pxi->FindSpace(SPACE_PXI_CFG), nullptr);
  Device* psu = f.FindDevice("ASRL1::INSTR");
  EXPECT_EQ(Query(psu, "VOLT 12.5\r\n"), "OK\n");
  EXPECT_EQ(Query(psu, "VOLT?\r\n"), "12.500\n");
  // Every bundled instrument that answers *IDN? answers it ended by LF or CR LF
  // (PyVISA ends a write with CR LF unless told otherwise).
  int idn = 0;
  for (size_t i = 0; i < f.ResourceCount(); ++i) {
    const ResourceDef& rd = f.ResourceAt(i);
    Device* d = f.DeviceOf(rd);
    if (d->def().readDelayMs > 0) continue;
    bool hasIdn = false;
    for (const Dialogue& dl : d->def().dialogues) hasIdn = hasIdn || dl.q == "*IDN?";
    if (!hasIdn) continue;
    ++idn;
    std::string lf = Query(d, "*IDN?\n");
    EXPECT_NE(lf, "") << rd.name;
    EXPECT_EQ(Query(d, "*IDN?\r\n"), lf) << rd.name;
  }
  EXPECT_GE(idn, 8);
  // A device with nothing queued times out.
  EXPECT_EQ(ReadNow(f.FindDevice("GPIB0::12::INSTR")), "");
}
