// SPDX-License-Identifier: MIT
// The USBTMC protocol layer driven through a scripted transport that plays a
// USB488 device: every bus transfer is logged, so the tests check what goes
// over the wire and in what order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "transports/usbtmc/usbtmc.h"

namespace {

using namespace simvisa::usbtmc;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What the device sends on bulk-IN for a request: the header it writes
// (normally the answer's own tag) and the data, cut into transfers.
struct Response {
  std::string data;
  bool eom = true;
  bool termChar = false;
  int tagDelta = 0;         // != 0: answers with a wrong bTag
  bool stall = false;       // halts bulk-IN instead of answering
  bool never = false;       // never answers (the read times out)
};

class ScriptedDevice : public Transport {
 public:
  size_t packet = 64;
  bool interruptIn = false;
  std::deque<Response> responses;           // one per REQUEST_DEV_DEP_MSG_IN
  std::deque<Bytes> interrupts;             // interrupt-IN packets
  std::deque<Bytes> controlReplies;         // replies to control requests, in order (empty: success)
  std::deque<Xfer> controlOutcomes;         // how the next control requests end on the bus (empty: Ok)
  std::vector<std::string> log;             // every call, in order
  std::vector<Bytes> bulkOut;               // each bulk-OUT message
  bool stallOut = false, gone = false;
  uint8_t stb = 0x42;

  Xfer BulkOut(const uint8_t* data, size_t len, uint32_t, size_t* done) override {
    *done = 0;
    if (gone) return Xfer::Gone;
    if (stallOut) {
      log.push_back("bulk-out stall");
      return Xfer::Stall;
    }
    Bytes msg(data, data + len);
    bulkOut.push_back(msg);
    log.push_back("bulk-out " + std::to_string(msg[0]) + " tag " + std::to_string(msg[1]));
    *done = len;
    if (msg[0] == MSG_REQUEST_DEV_DEP_IN) Queue(msg);
    return Xfer::Ok;
  }
  Xfer BulkIn(uint8_t* data, size_t len, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    if (gone) return Xfer::Gone;
    if (pendingStall) {
      pendingStall = false;
      log.push_back("bulk-in stall");
      return Xfer::Stall;
    }
    if (inFlight.empty()) {
      log.push_back("bulk-in nothing");
      Sleep(timeoutMs);
      return Xfer::Timeout;
    }
    // One transfer: whole packets up to len, ended by the short packet of the message.
    size_t n = std::min(len, inFlight.size());
    std::memcpy(data, inFlight.data(), n);
    inFlight.erase(inFlight.begin(), inFlight.begin() + static_cast<long>(n));
    *got = n;
    log.push_back("bulk-in " + std::to_string(n));
    return Xfer::Ok;
  }
  Xfer InterruptIn(uint8_t* data, size_t len, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    if (interrupts.empty()) {
      Sleep(timeoutMs);
      return Xfer::Timeout;
    }
    Bytes p = interrupts.front();
    interrupts.pop_front();
    if (p.size() == 2 && p[0] == 0x80 && stbTagPending) p[0] = static_cast<uint8_t>(0x80 | stbTag);
    *got = std::min(len, p.size());
    std::memcpy(data, p.data(), *got);
    return Xfer::Ok;
  }
  Xfer ControlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t len,
                 uint32_t, size_t* got) override {
    *got = 0;
    log.push_back("control " + std::to_string(type) + " " + std::to_string(request) + " value " +
                  std::to_string(value) + " index " + std::to_string(index));
    if (Xfer x = NextControlOutcome(); x != Xfer::Ok) return x;
    Bytes reply;
    if (!controlReplies.empty()) {
      reply = controlReplies.front();
      controlReplies.pop_front();
    } else {
      reply = {STATUS_SUCCESS, 0, 0, 0, 0, 0, 0, 0};
    }
    if (request == REQ_READ_STATUS_BYTE) {
      stbTag = static_cast<uint8_t>(value);
      stbTagPending = true;
      reply = {STATUS_SUCCESS, static_cast<uint8_t>(value), interruptIn ? uint8_t{0} : stb};
      if (interruptIn) interrupts.push_back({static_cast<uint8_t>(0x80 | value), stb});
    }
    if (request == REQ_INITIATE_ABORT_BULK_IN && reply[0] == STATUS_SUCCESS) inFlight.clear();
    *got = std::min<size_t>(len, reply.size());
    std::memcpy(data, reply.data(), *got);
    return Xfer::Ok;
  }
  Xfer ControlOut(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t len,
                  uint32_t, size_t* done) override {
    *done = 0;
    log.push_back("control-out " + std::to_string(type) + " " + std::to_string(request) + " value " +
                  std::to_string(value) + " index " + std::to_string(index) + " " +
                  std::string(reinterpret_cast<const char*>(data), len));
    if (Xfer x = NextControlOutcome(); x != Xfer::Ok) return x;
    *done = len;
    return Xfer::Ok;
  }
  Xfer ClearHalt(uint8_t endpoint) override {
    log.push_back("clear halt " + std::to_string(endpoint));
    stallOut = false;
    return Xfer::Ok;
  }
  uint8_t BulkOutEndpoint() const override { return 0x02; }
  uint8_t BulkInEndpoint() const override { return 0x81; }
  uint16_t InterfaceNumber() const override { return 0; }
  bool HasInterruptIn() const override { return interruptIn; }
  size_t MaxPacketIn() const override { return packet; }

 private:
  Xfer NextControlOutcome() {
    if (controlOutcomes.empty()) return Xfer::Ok;
    Xfer x = controlOutcomes.front();
    controlOutcomes.pop_front();
    return x;
  }
  static void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 5))); }
  void Queue(const Bytes& request) {
    if (responses.empty()) return;
    Response r = responses.front();
    responses.pop_front();
    if (r.stall) {
      pendingStall = true;
      return;
    }
    if (r.never) return;
    uint8_t tag = static_cast<uint8_t>(request[1] + r.tagDelta);
    uint32_t asked = request[4] | request[5] << 8 | request[6] << 16 | static_cast<uint32_t>(request[7]) << 24;
    std::string data = r.data.substr(0, asked);
    Bytes msg = {MSG_DEV_DEP_IN, tag, static_cast<uint8_t>(~tag), 0};
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) msg.push_back(static_cast<uint8_t>(n >> (8 * i)));
    msg.push_back(static_cast<uint8_t>((r.eom && data.size() == r.data.size() ? 1 : 0) | (r.termChar ? 2 : 0)));
    msg.insert(msg.end(), 3, 0);
    msg.insert(msg.end(), data.begin(), data.end());
    while (msg.size() % 4) msg.push_back(0);
    inFlight.insert(inFlight.end(), msg.begin(), msg.end());
    if (data.size() < r.data.size()) {
      Response rest = r;
      rest.data = r.data.substr(data.size());
      responses.push_front(rest);
    }
  }
  Bytes inFlight;
  bool pendingStall = false;
  bool stbTagPending = false;
  uint8_t stbTag = 0;
};

Clock::time_point In(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

size_t Count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
}

TEST(UsbtmcHeaders, BytesOnTheWire) {
  auto out = DevDepMsgOutHeader(5, 0x01020304, true);
  EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{1, 5, 0xFA, 0, 4, 3, 2, 1, 1, 0, 0, 0}));
  out = DevDepMsgOutHeader(255, 6, false);
  EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{1, 255, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}));
  auto req = RequestDevDepMsgInHeader(7, 4096, '\n');
  EXPECT_EQ(Bytes(req.begin(), req.end()), (Bytes{2, 7, 0xF8, 0, 0, 0x10, 0, 0, 2, '\n', 0, 0}));
  req = RequestDevDepMsgInHeader(7, 100, -1);
  EXPECT_EQ(req[8], 0);
  EXPECT_EQ(req[9], 0);
  auto trg = TriggerHeader(9);
  EXPECT_EQ(Bytes(trg.begin(), trg.end()), (Bytes{128, 9, 0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(UsbtmcHeaders, ParserTakesOnlyTheAnswerToItsRequest) {
  const Bytes good = {2, 9, 0xF6, 0, 5, 0, 0, 0, 3, 0, 0, 0};
  InHeader h;
  ASSERT_TRUE(ParseDevDepMsgInHeader(good.data(), good.size(), 9, 100, &h));
  EXPECT_EQ(h.size, 5u);
  EXPECT_TRUE(h.eom);
  EXPECT_TRUE(h.endedAtTermChar);
  struct Case {
    const char* what;
    size_t index;
    uint8_t value;
  };
  const Case bad[] = {{"message id", 0, 1}, {"bTag", 1, 8}, {"inverse", 2, 0xF7}, {"reserved", 3, 1}};
  for (const Case& c : bad) {
    Bytes b = good;
    b[c.index] = c.value;
    EXPECT_FALSE(ParseDevDepMsgInHeader(b.data(), b.size(), 9, 100, &h)) << c.what;
  }
  EXPECT_FALSE(ParseDevDepMsgInHeader(good.data(), 11, 9, 100, &h)) << "short";
  EXPECT_FALSE(ParseDevDepMsgInHeader(good.data(), good.size(), 9, 4, &h)) << "more than asked";
}

TEST(UsbtmcLink, WritesOneMessageWithEomAndAlignment) {
  ScriptedDevice dev;
  Link link(dev);
  uint32_t n = 0;
  ASSERT_EQ(link.Write(B("*IDN?\n").data(), 6, true, In(1000), nullptr, &n), VI_SUCCESS);
  EXPECT_EQ(n, 6u);
  ASSERT_EQ(dev.bulkOut.size(), 1u);
  EXPECT_EQ(dev.bulkOut[0], (Bytes{1, 1, 0xFE, 0, 6, 0, 0, 0, 1, 0, 0, 0, '*', 'I', 'D', 'N', '?', '\n', 0, 0}));
  ASSERT_EQ(link.Write(B("ABCD").data(), 4, false, In(1000), nullptr, &n), VI_SUCCESS);
  EXPECT_EQ(dev.bulkOut[1], (Bytes{1, 2, 0xFD, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'A', 'B', 'C', 'D'}));
}

TEST(UsbtmcLink, TagsRunFromOneToTwoHundredFiftyFiveAndNeverZero) {
  ScriptedDevice dev;
  Link link(dev);
  uint32_t n = 0;
  for (int i = 0; i < 600; ++i) ASSERT_EQ(link.Write(B("x").data(), 1, true, In(1000), nullptr, &n), VI_SUCCESS);
  for (size_t i = 0; i < dev.bulkOut.size(); ++i) {
    EXPECT_EQ(dev.bulkOut[i][1], static_cast<uint8_t>(i % 255 + 1)) << i;
    EXPECT_EQ(dev.bulkOut[i][2], static_cast<uint8_t>(~dev.bulkOut[i][1]));
  }
}

TEST(UsbtmcLink, ReadsEndAtEomTermCharOrCount) {
  struct Case {
    const char* what;
    std::vector<Response> responses;
    uint32_t cnt;
    int termChar;
    size_t packet;
    ViStatus status;
    std::string got;
    size_t requests;
  };
  std::string big(300, 'z');
  big[150] = 'm';
  const Case cases[] = {
      {"EOM", {{"MORVEN,USB\n"}}, 256, -1, 64, VI_SUCCESS, "MORVEN,USB\n", 1},
      {"termination character", {{"1.25\n", true, true}}, 256, '\n', 64, VI_SUCCESS_TERM_CHAR, "1.25\n", 1},
      {"count before EOM", {{"ABCDEFGH"}}, 4, -1, 64, VI_SUCCESS_MAX_CNT, "ABCD", 1},
      {"no EOM: asks again", {{"abc", false}, {"def"}}, 256, -1, 64, VI_SUCCESS, "abcdef", 2},
      {"many packets", {{big}}, 1000, -1, 64, VI_SUCCESS, big, 1},
      {"exact packet multiple", {{std::string(52, 'p')}}, 52, -1, 64, VI_SUCCESS, std::string(52, 'p'), 1},
      {"small packets", {{big}}, 1000, -1, 8, VI_SUCCESS, big, 1},
  };
  for (const Case& c : cases) {
    ScriptedDevice dev;
    dev.packet = c.packet;
    dev.responses.assign(c.responses.begin(), c.responses.end());
    Link link(dev);
    std::vector<uint8_t> buf(c.cnt);
    uint32_t n = 0;
    EXPECT_EQ(link.Read(buf.data(), c.cnt, c.termChar, In(1000), nullptr, &n), c.status) << c.what;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), c.got) << c.what;
    ASSERT_EQ(dev.bulkOut.size(), c.requests) << c.what;
    const Bytes& req = dev.bulkOut[0];
    EXPECT_EQ(req[0], MSG_REQUEST_DEV_DEP_IN) << c.what;
    EXPECT_EQ(req[4] | req[5] << 8, static_cast<int>(c.cnt)) << c.what << ": asks for the room it has";
    EXPECT_EQ(req[8], c.termChar >= 0 ? 2 : 0) << c.what;
    if (c.termChar >= 0) {
      EXPECT_EQ(req[9], c.termChar) << c.what;
    }
    EXPECT_EQ(Count(dev.log, "control 162 3 value " + std::to_string(req[1]) + " index 129"), 0u) << c.what;
  }
}

TEST(UsbtmcLink, ARestLeftByTheCountIsReadNext) {
  ScriptedDevice dev;
  dev.responses = {{"ABCDEFGH"}};
  Link link(dev);
  uint8_t buf[16];
  uint32_t n = 0;
  ASSERT_EQ(link.Read(buf, 4, -1, In(1000), nullptr, &n), VI_SUCCESS_MAX_CNT);
  ASSERT_EQ(link.Read(buf, 16, -1, In(1000), nullptr, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "EFGH");
}

TEST(UsbtmcLink, AWrongTagOrNoAnswerAbortsTheBulkInTransfer) {
  {
    ScriptedDevice dev;
    dev.responses = {{"spoof", true, false, 1}};
    Link link(dev);
    uint8_t buf[64];
    uint32_t n = 0;
    EXPECT_EQ(link.Read(buf, sizeof buf, -1, In(1000), nullptr, &n), VI_ERROR_IO);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Count(dev.log, "control 162 3 value 1 index 129"), 1u) << "INITIATE_ABORT_BULK_IN with the request's tag";
    EXPECT_GE(Count(dev.log, "control 162 4 value 0 index 129"), 1u) << "CHECK_ABORT_BULK_IN_STATUS";
  }
  {
    ScriptedDevice dev;
    Response silent;
    silent.never = true;
    dev.responses = {silent};
    // The abort answers: initiated, then pending twice, then done.
    dev.controlReplies = {{STATUS_SUCCESS, 1}, {STATUS_PENDING, 0, 0, 0, 0, 0, 0, 0},
                          {STATUS_PENDING, 0, 0, 0, 0, 0, 0, 0}, {STATUS_SUCCESS, 0, 0, 0, 0, 0, 0, 0}};
    Link link(dev);
    uint8_t buf[64];
    uint32_t n = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(link.Read(buf, sizeof buf, -1, In(150), nullptr, &n), VI_ERROR_TMO);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(Count(dev.log, "control 162 4 value 0 index 129"), 3u) << "checked until no longer pending";
    // Afterwards the link works on.
    dev.responses = {{"ok"}};
    EXPECT_EQ(link.Read(buf, sizeof buf, -1, In(1000), nullptr, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ok");
  }
}

TEST(UsbtmcLink, AnAbortFlagEndsAReadAndAbortsOnTheBus) {
  ScriptedDevice dev;
  Response silent;
  silent.never = true;
  dev.responses = {silent};
  Link link(dev);
  std::atomic<bool> abort{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    abort = true;
  });
  uint8_t buf[64];
  uint32_t n = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(link.Read(buf, sizeof buf, -1, Clock::time_point::max(), &abort, &n), VI_ERROR_ABORT);
  stopper.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(Count(dev.log, "control 162 3 value 1 index 129"), 1u);
}

TEST(UsbtmcLink, StalledEndpointsAreClearedAndTheNextTransferGoes) {
  ScriptedDevice dev;
  Response stall;
  stall.stall = true;
  dev.responses = {stall, {"after"}};
  Link link(dev);
  uint8_t buf[64];
  uint32_t n = 0;
  EXPECT_EQ(link.Read(buf, sizeof buf, -1, In(1000), nullptr, &n), VI_ERROR_IO);
  EXPECT_EQ(Count(dev.log, "clear halt 129"), 1u);
  EXPECT_EQ(link.Read(buf, sizeof buf, -1, In(1000), nullptr, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "after");
  dev.stallOut = true;
  EXPECT_EQ(link.Write(B("x").data(), 1, true, In(1000), nullptr, &n), VI_ERROR_IO);
  EXPECT_EQ(Count(dev.log, "clear halt 2"), 1u);
  EXPECT_EQ(link.Write(B("x").data(), 1, true, In(1000), nullptr, &n), VI_SUCCESS);
}

TEST(UsbtmcLink, ClearWaitsWhilePendingAndClearsTheBulkOutHalt) {
  ScriptedDevice dev;
  dev.controlReplies = {{STATUS_SUCCESS}, {STATUS_PENDING, 0}, {STATUS_PENDING, 1}, {STATUS_SUCCESS, 0}};
  Link link(dev);
  EXPECT_EQ(link.Clear(1000), VI_SUCCESS);
  std::vector<std::string> controls;
  for (const std::string& e : dev.log)
    if (e.rfind("control", 0) == 0 || e.rfind("clear", 0) == 0) controls.push_back(e);
  EXPECT_EQ(controls, (std::vector<std::string>{"control 161 5 value 0 index 0", "control 161 6 value 0 index 0",
                                                "control 161 6 value 0 index 0", "control 161 6 value 0 index 0",
                                                "clear halt 2"}));
  dev.controlReplies = {{STATUS_FAILED}};
  EXPECT_EQ(link.Clear(1000), VI_ERROR_IO);
}

TEST(UsbtmcLink, StatusByteByControlOrInterruptIn) {
  ScriptedDevice dev;
  Link link(dev);
  uint8_t stb = 0;
  ASSERT_EQ(link.ReadStatusByte(1000, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x42);
  EXPECT_EQ(dev.log.back(), "control 161 128 value 2 index 0") << "bTag 2..127";
  for (int i = 0; i < 130; ++i) ASSERT_EQ(link.ReadStatusByte(1000, &stb), VI_SUCCESS);
  EXPECT_EQ(dev.log.back(), "control 161 128 value 6 index 0") << "wraps from 127 to 2";

  ScriptedDevice usb488;
  usb488.interruptIn = true;
  usb488.stb = 0x50;
  usb488.interrupts = {{0x81, 0x61}};  // a service request came first
  Link irq(usb488);
  ASSERT_EQ(irq.ReadStatusByte(1000, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x50);
  ASSERT_TRUE(irq.WaitServiceRequest(10, &stb)) << "the service request seen meanwhile is kept";
  EXPECT_EQ(stb, 0x61);
  EXPECT_FALSE(irq.WaitServiceRequest(10, &stb));
  usb488.interrupts = {{0x81, 0x44}};
  ASSERT_TRUE(irq.WaitServiceRequest(10, &stb));
  EXPECT_EQ(stb, 0x44);
}

TEST(UsbtmcLink, TimedOutWriteAbortsBulkOutAndAGoneDeviceIsLost) {
  ScriptedDevice dev;
  Link link(dev);
  ASSERT_EQ(link.Trigger(1000), VI_SUCCESS);
  EXPECT_EQ(dev.bulkOut.back(), (Bytes{128, 1, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(link.AbortBulkOut(1000), VI_SUCCESS);
  EXPECT_EQ(Count(dev.log, "control 162 1 value 1 index 2"), 1u);
  EXPECT_EQ(Count(dev.log, "control 162 2 value 0 index 2"), 1u);
  EXPECT_EQ(dev.log.back(), "clear halt 2");
  dev.gone = true;
  uint8_t buf[8];
  uint32_t n = 0;
  EXPECT_EQ(link.Write(B("x").data(), 1, true, In(1000), nullptr, &n), VI_ERROR_CONN_LOST);
  EXPECT_EQ(link.Read(buf, sizeof buf, -1, In(1000), nullptr, &n), VI_ERROR_CONN_LOST);
  EXPECT_TRUE(link.gone());
}

// viUsbControlIn / viUsbControlOut: the caller's request goes to the control
// pipe as given; a request the device stalls is VI_ERROR_IO without a clear
// (the pipe takes the next one), an unplugged device is lost, and a request
// whose direction bit does not match never reaches the bus.
TEST(UsbtmcLink, ControlRequestsOfTheCallerGoToTheControlPipe) {
  ScriptedDevice dev;
  Link link(dev);
  // GET_DESCRIPTOR (device), 18 bytes asked, the device answers 4.
  dev.controlReplies.push_back({18, 1, 0x00, 0x02});
  uint8_t in[18] = {};
  uint16_t got = 99;
  ASSERT_EQ(link.ControlIn(0x80, 6, 0x0100, 0, in, sizeof in, 1000, &got), VI_SUCCESS);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(Bytes(in, in + 4), (Bytes{18, 1, 0x00, 0x02}));
  EXPECT_EQ(dev.log.back(), "control 128 6 value 256 index 0");
  // A vendor request to the interface, host to device, with its data stage.
  const std::string data = "mode=2";
  ASSERT_EQ(link.ControlOut(0x41, 0x33, 7, 1, reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<uint16_t>(data.size()), 1000),
            VI_SUCCESS);
  EXPECT_EQ(dev.log.back(), "control-out 65 51 value 7 index 1 mode=2");
  ASSERT_EQ(link.ControlOut(0x41, 0x34, 0, 1, nullptr, 0, 1000), VI_SUCCESS) << "no data stage";

  struct Case {
    const char* what;
    Xfer outcome;
    ViStatus status;
  };
  const Case cases[] = {
      {"refused (stall)", Xfer::Stall, VI_ERROR_IO},
      {"no answer in time", Xfer::Timeout, VI_ERROR_TMO},
      {"bus error", Xfer::Error, VI_ERROR_IO},
  };
  for (const Case& c : cases) {
    dev.controlOutcomes = {c.outcome, c.outcome};
    EXPECT_EQ(link.ControlIn(0xC0, 1, 0, 0, in, sizeof in, 1000, &got), c.status) << c.what;
    EXPECT_EQ(got, 0) << c.what;
    EXPECT_EQ(link.ControlOut(0x40, 1, 0, 0, in, 2, 1000), c.status) << c.what;
    ASSERT_EQ(link.ControlIn(0xC0, 1, 0, 0, in, sizeof in, 1000, &got), VI_SUCCESS) << c.what << ": the next goes";
  }
  EXPECT_EQ(Count(dev.log, "clear halt 0"), 0u) << "the control pipe needs no clear";

  // The direction bit decides which of the two a request is for.
  size_t before = dev.log.size();
  EXPECT_EQ(link.ControlIn(0x40, 1, 0, 0, in, sizeof in, 1000, &got), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(link.ControlOut(0xC0, 1, 0, 0, in, 2, 1000), VI_ERROR_INV_PARAMETER);
  EXPECT_EQ(dev.log.size(), before);

  dev.controlOutcomes = {Xfer::Gone};
  EXPECT_EQ(link.ControlIn(0x80, 6, 0x0100, 0, in, sizeof in, 1000, &got), VI_ERROR_CONN_LOST);
  EXPECT_TRUE(link.gone());
  EXPECT_EQ(link.ControlOut(0x40, 1, 0, 0, in, 2, 1000), VI_ERROR_CONN_LOST);
}

// A GET_CAPABILITIES answer: USBTMC device capabilities, and the USB488
// part (bcdUSB488 1.00) with its interface and device capabilities.
Bytes CapabilitiesReply(uint8_t deviceCaps, uint8_t usb488Interface, uint8_t usb488Device) {
  Bytes r(0x18, 0);
  r[0] = STATUS_SUCCESS;
  r[2] = 0x00;
  r[3] = 0x01;  // bcdUSBTMC 1.00
  r[5] = deviceCaps;
  r[12] = 0x00;
  r[13] = 0x01;  // bcdUSB488 1.00
  r[14] = usb488Interface;
  r[15] = usb488Device;
  return r;
}

// A USB488.2 interface that says it cannot end a read at TermChar and takes
// REN_CONTROL but not TRIGGER: reads are not asked to stop at the character
// (they are split here, the rest kept for the next read), no TRIGGER goes
// out, and the REN modes become the USB488 requests.
TEST(UsbtmcLink, CapabilitiesDecideTermCharTriggerAndRen) {
  ScriptedDevice dev;
  Link link(dev);
  dev.controlReplies = {CapabilitiesReply(0x00, 0x06, 0x04)};
  ASSERT_EQ(link.ReadCapabilities(1000), VI_SUCCESS);
  EXPECT_EQ(dev.log.back(), "control 161 7 value 0 index 0");
  EXPECT_TRUE(link.capabilities().answered);
  EXPECT_FALSE(link.capabilities().termChar);

  dev.responses = {{"one\ntwo\n"}};
  uint8_t buf[64];
  uint32_t n = 0;
  EXPECT_EQ(link.Read(buf, sizeof buf, '\n', In(1000), nullptr, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "one\n");
  ASSERT_EQ(dev.bulkOut.size(), 1u);
  EXPECT_EQ(dev.bulkOut[0][8], 0) << "no TermChar asked of the device";
  EXPECT_EQ(link.Read(buf, sizeof buf, '\n', In(1000), nullptr, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "two\n");
  EXPECT_EQ(dev.bulkOut.size(), 1u) << "the second line came with the first transfer";
  // A rest without the character ends at EOM; a count smaller than the rest takes part of it.
  dev.responses = {{"ab\ncdef"}};
  EXPECT_EQ(link.Read(buf, sizeof buf, '\n', In(1000), nullptr, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(link.Read(buf, 2, '\n', In(1000), nullptr, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "cd");
  EXPECT_EQ(link.Read(buf, sizeof buf, '\n', In(1000), nullptr, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ef");

  size_t sent = dev.bulkOut.size();
  EXPECT_EQ(link.Trigger(1000), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(dev.bulkOut.size(), sent);

  const struct {
    uint16_t mode;
    std::vector<std::string> requests;
  } modes[] = {
      {VI_GPIB_REN_DEASSERT, {"control 161 160 value 0 index 0"}},
      {VI_GPIB_REN_ASSERT, {"control 161 160 value 1 index 0"}},
      {VI_GPIB_REN_DEASSERT_GTL, {"control 161 161 value 0 index 0", "control 161 160 value 0 index 0"}},
      {VI_GPIB_REN_ASSERT_ADDRESS, {"control 161 160 value 1 index 0"}},
      {VI_GPIB_REN_ASSERT_LLO, {"control 161 160 value 1 index 0", "control 161 162 value 0 index 0"}},
      {VI_GPIB_REN_ASSERT_ADDRESS_LLO, {"control 161 160 value 1 index 0", "control 161 162 value 0 index 0"}},
      {VI_GPIB_REN_ADDRESS_GTL, {"control 161 161 value 0 index 0"}},
  };
  for (const auto& m : modes) {
    dev.log.clear();
    EXPECT_EQ(link.RenControl(m.mode, 1000), VI_SUCCESS) << m.mode;
    EXPECT_EQ(dev.log, m.requests) << m.mode;
  }
  EXPECT_EQ(link.RenControl(VI_GPIB_REN_ADDRESS_GTL + 1, 1000), VI_ERROR_INV_MODE);
  dev.controlReplies = {{STATUS_FAILED}};
  EXPECT_EQ(link.RenControl(VI_GPIB_REN_ASSERT, 1000), VI_ERROR_IO) << "the device's failure is said";
}

TEST(UsbtmcLink, WithoutCapabilitiesRequestsAreNotSent) {
  // USBTMC only (no USB488 part): no TRIGGER, no status byte, no REN; a
  // device that ends at TermChar is asked to.
  ScriptedDevice dev;
  Link link(dev);
  Bytes plain = CapabilitiesReply(0x01, 0, 0);
  plain[12] = plain[13] = 0;
  dev.controlReplies = {plain};
  ASSERT_EQ(link.ReadCapabilities(1000), VI_SUCCESS);
  dev.log.clear();
  uint8_t stb = 0;
  EXPECT_EQ(link.ReadStatusByte(1000, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(link.Trigger(1000), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(link.RenControl(VI_GPIB_REN_ASSERT, 1000), VI_ERROR_NSUP_OPER);
  EXPECT_TRUE(dev.log.empty());
  dev.responses = {{"x\n", true, true}};
  uint8_t buf[8];
  uint32_t n = 0;
  EXPECT_EQ(link.Read(buf, sizeof buf, '\n', In(1000), nullptr, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(dev.bulkOut.back()[8], 2) << "TermChar asked of the device";

  // A device that refuses GET_CAPABILITIES keeps the former ways: TermChar
  // asked, TRIGGER sent, REN not.
  ScriptedDevice old;
  Link oldLink(old);
  old.controlOutcomes = {Xfer::Stall};
  EXPECT_EQ(oldLink.ReadCapabilities(1000), VI_SUCCESS);
  EXPECT_FALSE(oldLink.capabilities().answered);
  EXPECT_EQ(oldLink.Trigger(1000), VI_SUCCESS);
  EXPECT_EQ(oldLink.RenControl(VI_GPIB_REN_ASSERT, 1000), VI_ERROR_NSUP_OPER);
}

}  // namespace
