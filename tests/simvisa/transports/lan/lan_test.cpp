// SPDX-License-Identifier: MIT
// TCPIP INSTR sessions to real LAN instruments: the VXI-11 client against
// vxi11_server.py (portmapper, core, abort and interrupt channels) and the
// HiSLIP client against hislip_server.py, and TCPIP SOCKET sessions against
// hostile loopback servers of the test's own, through the C API.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback.h"
#include "test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The process's resident memory in bytes (/proc/self/statm).
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Hostile SOCKET peers: after the first line they never send the
// termination character, as fast as they can or one byte every 50 ms.
void FloodWithoutTermChar(int fd, const std::atomic<bool>& stop) {
  std::string line;
  if (!LoopbackServer::ReadLine(fd, stop, &line)) return;
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 1000000 && !stop; ++i) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return;
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
  }
}

void TrickleWithoutTermChar(int fd, const std::atomic<bool>& stop) {
  std::string line;
  if (!LoopbackServer::ReadLine(fd, stop, &line)) return;
  for (int i = 0; i < 400 && !stop; ++i) {
    if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A read on another thread, waiting for an answer that does not come,
// stopped after 200 ms by stop() (viClose, viClear): the read's status,
// stop()'s, the ms from the stop to the read's end, and whether the read
// was still waiting when stopped.
struct StoppedRead {
  ViStatus read = VI_SUCCESS;
  ViStatus stop = VI_SUCCESS;
  long ms = 0;
  bool waited = false;
};

template <class Stop>
StoppedRead ReadStoppedBy(ViSession vi, Stop stop) {
  std::atomic<ViStatus> result{VI_SUCCESS};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[64];
    ViUInt32 n = 0;
    result = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  StoppedRead r;
  r.waited = !done.load();
  const auto t0 = Clock::now();
  r.stop = stop();
  reader.join();
  r.ms = MsSince(t0);
  r.read = result.load();
  return r;
}

class Lan : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MORVEN_SIM_DEVICES", LAN_DEVICES, 1);
    ::setenv("MORVEN_LAN_DISCOVERY", "off", 1);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm) viClose(rm);
  }
  // Starts a VXI-11 server and points the portmapper look-up at it.
  std::unique_ptr<TestServer> StartVxi11(std::vector<std::string> args = {}) {
    auto srv = std::make_unique<TestServer>("vxi11_server.py", std::move(args), "vxi11");
    EXPECT_TRUE(srv->ok());
    if (srv->ok()) ::setenv("MORVEN_VXI11_PORTMAPPER_PORT", std::to_string(srv->ports[0]).c_str(), 1);
    return srv;
  }
  ViSession Open(const std::string& name, ViStatus expected = VI_SUCCESS) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 2000, &vi), expected) << name;
    return vi;
  }
  static ViStatus Write(ViSession vi, const std::string& text) {
    ViUInt32 n = 0;
    ViStatus st = viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n);
    if (st >= VI_SUCCESS) {
      EXPECT_EQ(n, text.size());
    }
    return st;
  }
  static std::string Read(ViSession vi, ViStatus* st, size_t max = 4096) {
    std::string buf(max, '\0');
    ViUInt32 n = 0;
    *st = viRead(vi, reinterpret_cast<ViPBuf>(buf.data()), static_cast<ViUInt32>(max), &n);
    buf.resize(n);
    return buf;
  }
  static std::string Query(ViSession vi, const std::string& q) {
    EXPECT_EQ(Write(vi, q), VI_SUCCESS);
    ViStatus st;
    std::string r = Read(vi, &st);
    EXPECT_EQ(st, VI_SUCCESS) << q;
    return r;
  }
  static std::string Str(ViObject vi, ViAttr a) {
    char buf[256] = "?";
    EXPECT_EQ(viGetAttribute(vi, a, buf), VI_SUCCESS);
    return buf;
  }
  ViSession rm = VI_NULL;
};

const char* const kInst = "TCPIP0::127.0.0.1::inst0::INSTR";

// ------------------------------------------------------------ VXI-11

TEST_F(Lan, Vxi11QueryAttributesAndDeviceOperations) {
  auto srv = StartVxi11();
  ViSession vi = Open("TCPIP::127.0.0.1::INSTR");
  EXPECT_EQ(Str(vi, VI_ATTR_RSRC_NAME), kInst);
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_HOSTNAME), "127.0.0.1");
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_DEVICE_NAME), "inst0");
  ViBoolean isHislip = VI_TRUE;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_IS_HISLIP, &isHislip), VI_SUCCESS);
  EXPECT_EQ(isHislip, VI_FALSE);
  ViBoolean flag;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &flag), VI_ERROR_NSUP_ATTR);  // SOCKET only
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");

  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT_ADDRESS), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "COUNT?\n"), "1,1,1\n");
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ADDRESS_GTL), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "COUNT?\n"), "1,1,0\n");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);

  std::string log = srv->Log();
  for (const char* call : {"create_link inst0", "readstb 0x00", "trigger", "clear", "remote", "local", "destroy_link"})
    EXPECT_NE(log.find(call), std::string::npos) << call << " in\n" << log;
}

TEST_F(Lan, Vxi11ReadEndsAtEndTermCharAndCount) {
  auto srv = StartVxi11();
  ViSession vi = Open(kInst);
  ViStatus st;
  // The count: the rest follows in the next read, which ends at END.
  ASSERT_EQ(Write(vi, "ECHO? abcdef\n"), VI_SUCCESS);
  EXPECT_EQ(Read(vi, &st, 4), "abcd");
  EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(Read(vi, &st), "ef\n");
  EXPECT_EQ(st, VI_SUCCESS);
  // The termination character, sent to the device (termchrset).
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 'c'), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "ECHO? abcdef\n"), VI_SUCCESS);
  EXPECT_EQ(Read(vi, &st), "abc");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(Read(vi, &st), "def\n");
  EXPECT_EQ(st, VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
  // A response far larger than one device_read reply (the server answers
  // at most 64 KiB at a time).
  ASSERT_EQ(Write(vi, "DATA? 1000000\n"), VI_SUCCESS);
  std::string big = Read(vi, &st, 2000000);
  EXPECT_EQ(st, VI_SUCCESS);
  ASSERT_EQ(big.size(), 1000001u);
  bool same = true;
  for (size_t i = 0; i < 1000000; ++i) same = same && static_cast<uint8_t>(big[i]) == (i & 0xFF);
  EXPECT_TRUE(same);
  viClose(vi);
}

TEST_F(Lan, Vxi11WritesInPiecesOfTheMaxReceiveSizeWithEndOnTheLast) {
  auto srv = StartVxi11({"--max-recv", "16"});
  ViSession vi = Open(kInst);
  std::string text(40, 'x');
  EXPECT_EQ(Query(vi, "ECHO? " + text + "\n"), text + "\n");
  // Without END the device waits for more: formatted output that fills
  // its buffer goes out without END.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "ECHO? a"), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "b\n"), "ab\n");
  viClose(vi);
  std::string log = srv->Log();
  EXPECT_NE(log.find("write b'ECHO? xxxxxxxxxx' end=0"), std::string::npos) << log;
  EXPECT_NE(log.find("write b'xxxxxxxxxxxxxxxx' end=0"), std::string::npos) << log;
  EXPECT_NE(log.find("write b'xxxxxxxxxxxxxx\\n' end=1"), std::string::npos) << log;
  EXPECT_NE(log.find("write b'ECHO? a' end=0"), std::string::npos) << log;
}

TEST_F(Lan, Vxi11ReadTimesOutWithinTheSessionTimeout) {
  auto srv = StartVxi11();
  ViSession vi = Open(kInst);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  auto t0 = Clock::now();
  ViStatus st;
  EXPECT_EQ(Read(vi, &st), "");
  EXPECT_EQ(st, VI_ERROR_TMO);
  EXPECT_GE(MsSince(t0), 280);
  EXPECT_LT(MsSince(t0), 1500);
  // The link still works.
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  viClose(vi);
}

TEST_F(Lan, Vxi11CloseWakesABlockedRead) {
  auto srv = StartVxi11();
  ViSession vi = Open(kInst);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  const StoppedRead r = ReadStoppedBy(vi, [&] { return viClose(vi); });
  EXPECT_TRUE(r.waited);
  EXPECT_EQ(r.stop, VI_SUCCESS);
  EXPECT_LT(r.ms, 3000);
  EXPECT_EQ(r.read, VI_ERROR_ABORT);
  EXPECT_NE(srv->Log().find("abort"), std::string::npos) << srv->Log();
}

TEST_F(Lan, Vxi11TerminateAndClearEndAReadThroughTheAbortChannel) {
  auto srv = StartVxi11();
  ViSession vi = Open(kInst);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  char buf[64];
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &job), VI_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = Clock::now();
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 3000, &type, &ctx), VI_SUCCESS);
  EXPECT_LT(MsSince(t0), 2000);
  ViStatus jobStatus = VI_SUCCESS;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &jobStatus), VI_SUCCESS);
  EXPECT_EQ(jobStatus, VI_ERROR_ABORT);
  viClose(ctx);
  EXPECT_EQ(srv->Log().find("read timeout"), std::string::npos);
  EXPECT_NE(srv->Log().find("read aborted"), std::string::npos) << srv->Log();

  // viClear from another thread during a synchronous read.
  const StoppedRead r = ReadStoppedBy(vi, [&] { return viClear(vi); });
  EXPECT_EQ(r.stop, VI_SUCCESS);
  EXPECT_LT(r.ms, 2000);
  EXPECT_EQ(r.read, VI_ERROR_ABORT);
  EXPECT_EQ(Query(vi, "COUNT?\n"), "0,1,0\n");
  viClose(vi);
}

TEST_F(Lan, Vxi11LocksAreTheDevicesLocks) {
  auto srv = StartVxi11();
  // Two names of one device: two resources for this process, one device
  // with one lock for the server.
  ViSession a = Open(kInst);
  ViSession b = Open("TCPIP0::localhost::inst0::INSTR");
  ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(Write(b, "*IDN?\n"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  auto t0 = Clock::now();
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 300, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_GE(MsSince(t0), 250);
  // b's failed locks left nothing behind in this process.
  ViAccessMode state = 99;
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, VI_NO_LOCK);
  EXPECT_EQ(Query(a, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(Write(b, "*IDN?\n"), VI_ERROR_RSRC_LOCKED);
  // b waits for the lock and gets it once a lets go.
  std::thread unlocker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    viUnlock(a);
  });
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 3000, VI_NULL, VI_NULL), VI_SUCCESS);
  unlocker.join();
  EXPECT_EQ(Query(b, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  // Closing the holder gives the device's lock back.
  viClose(b);
  EXPECT_EQ(Query(a, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  viClose(a);
}

ViStatus _VI_FUNCH CountSrq(ViSession, ViEventType type, ViEvent, ViAddr user) {
  if (type == VI_EVENT_SERVICE_REQ) ++*static_cast<std::atomic<int>*>(user);
  return VI_SUCCESS;
}

TEST_F(Lan, Vxi11ServiceRequestsComeThroughTheInterruptChannel) {
  auto srv = StartVxi11();
  ViSession vi = Open(kInst);
  std::atomic<int> handled{0};
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, CountSrq, &handled), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  ViEventType type = 0;
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 3000, &type, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x40, 0x40);
  for (int i = 0; i < 100 && handled.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Lan, Vxi11OpenFailsClearly) {
  // Nobody at the portmapper's port.
  {
    auto srv = StartVxi11();
    ::setenv("MORVEN_VXI11_PORTMAPPER_PORT", std::to_string(srv->ports[1] == 1 ? 2 : 1).c_str(), 1);
    Open(kInst, VI_ERROR_RSRC_NFOUND);
  }
  // A portmapper that never answers: the open time-out.
  {
    auto srv = StartVxi11({"--fault", "silent-portmap"});
    ViSession vi = VI_NULL;
    auto t0 = Clock::now();
    EXPECT_EQ(viOpen(rm, kInst, VI_NULL, 500, &vi), VI_ERROR_TMO);
    EXPECT_LT(MsSince(t0), 1500);
  }
  auto srv = StartVxi11();
  Open("TCPIP0::127.0.0.1::inst9::INSTR", VI_ERROR_RSRC_NFOUND);
  Open("TCPIP0::no-such-host.invalid::inst0::INSTR", VI_ERROR_RSRC_NFOUND);
  // A listed resource stays simulated, without any network.
  ViSession sim = Open("TCPIP0::192.0.2.1::inst0::INSTR");
  EXPECT_EQ(Query(sim, "*IDN?\n"), "SIMULATED,LAN,0,1\n");
  viClose(sim);
}

struct FaultCase {
  const char* fault;
  ViStatus readStatus;
  bool srq;  // the case is about service requests instead
};

TEST_F(Lan, Vxi11ServerFaultsGiveAStatusWithinTheTimeout) {
  const FaultCase cases[] = {
      {"close-mid-read", VI_ERROR_CONN_LOST, false},
      {"silent", VI_ERROR_TMO, false},
      {"bad-xid", VI_ERROR_IO, false},
      {"slow", VI_SUCCESS, false},
      {"drop-intr", VI_SUCCESS, true},
      // Hostile: a record that never ends ends the read with its time-out; a
      // fragment past what a reply may hold, and a record cut short, too.
      {"empty-fragments", VI_ERROR_TMO, false},
      {"huge-fragment", VI_ERROR_IO, false},
      {"truncated", VI_ERROR_TMO, false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    auto srv = StartVxi11({"--fault", c.fault});
    ViSession vi = Open(kInst);
    ASSERT_NE(vi, VI_NULL);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
    if (c.srq) {
      ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
      ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
      EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 300, VI_NULL, VI_NULL), VI_ERROR_TMO);
      EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
    } else {
      ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
      auto t0 = Clock::now();
      ViStatus st;
      std::string r = Read(vi, &st);
      EXPECT_EQ(st, c.readStatus);
      EXPECT_LT(MsSince(t0), 500 + 500);
      if (st == VI_SUCCESS) {
        EXPECT_EQ(r, "MORVEN,VXI11-TEST,0,1.0\n");
      }
      // Whatever happened, later calls answer within the time-out and the
      // close is clean.
      t0 = Clock::now();
      ViUInt16 stb;
      viReadSTB(vi, &stb);
      EXPECT_LT(MsSince(t0), 2500);
    }
    auto t0 = Clock::now();
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_LT(MsSince(t0), 2500);
  }
}

// ------------------------------------------------------------ SOCKET

// A peer that never sends the termination character: the read ends with
// its time-out, or with a full buffer when the data comes fast enough.
TEST_F(Lan, HostileSocketPeersEndAReadWithinTheTimeout) {
  struct Case {
    const char* name;
    LoopbackServer::Handler peer;
    bool mayFill;  // VI_SUCCESS_MAX_CNT with a full buffer is an answer too
  };
  const Case cases[] = {
      {"flood", FloodWithoutTermChar, true},
      {"trickle", TrickleWithoutTermChar, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.peer);
    ViSession vi = Open(server.Resource());
    ASSERT_NE(vi, VI_NULL);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    const size_t max = 1 << 20;
    auto t0 = Clock::now();
    ViStatus st;
    std::string r = Read(vi, &st, max);
    EXPECT_LT(MsSince(t0), 500 + 500);
    if (c.mayFill && st == VI_SUCCESS_MAX_CNT) {
      EXPECT_EQ(r.size(), max);
    } else {
      EXPECT_EQ(st, VI_ERROR_TMO);
      EXPECT_LT(r.size(), max);
    }
    EXPECT_EQ(r.find_first_not_of('x'), std::string::npos);
    t0 = Clock::now();
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_LT(MsSince(t0), 2500);
  }
}

// ------------------------------------------------------------ discovery

std::vector<std::string> Find(ViSession rm, const char* expr, long* ms) {
  std::vector<std::string> names;
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char desc[256] = "";
  auto t0 = Clock::now();
  ViStatus st = viFindRsrc(rm, expr, &list, &count, desc);
  *ms = MsSince(t0);
  if (st < VI_SUCCESS) return names;
  names.push_back(desc);
  for (ViUInt32 i = 1; i < count; ++i) {
    EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
    names.push_back(desc);
  }
  viClose(list);
  return names;
}

TEST_F(Lan, DiscoveryListsBroadcastPortmapperAndDnsSdAnswers) {
  // The VXI-11 server's portmapper also answers on UDP; the queries go to
  // loopback instead of the broadcast addresses and the mDNS group.
  auto vxi = StartVxi11();
  TestServer mdns("mdns_responder.py", {"--hislip-port", "4881", "--socket-port", "5025"});
  ASSERT_TRUE(mdns.ok());
  ::setenv("MORVEN_LAN_DISCOVERY_TO", "127.0.0.1", 1);
  ::setenv("MORVEN_MDNS_PORT", std::to_string(mdns.ports[0]).c_str(), 1);
  ::setenv("MORVEN_LAN_DISCOVERY", "300", 1);
  long ms = 0;
  // A HiSLIP service's TXT "share=" names its sub-address; one that is no
  // sub-address is left out.
  std::vector<std::string> expected = {"TCPIP0::192.0.2.1::inst0::INSTR", "TCPIP0::127.0.0.1::hislip0,4881::INSTR",
                                       "TCPIP0::127.0.0.1::hislip3,4882::INSTR", "TCPIP0::127.0.0.1::inst0::INSTR"};
  EXPECT_EQ(Find(rm, "TCPIP?*INSTR", &ms), expected);
  EXPECT_GE(ms, 250);  // the whole time-out: more may answer
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(Find(rm, "tcpip?*SOCKET", &ms), std::vector<std::string>{"TCPIP0::127.0.0.1::5025::SOCKET"});
  // Attribute expressions apply to what was found too.
  EXPECT_EQ(Find(rm, "TCPIP?*{VI_ATTR_TCPIP_DEVICE_NAME == \"inst0\" && VI_ATTR_TCPIP_HOSTNAME == \"127.0.0.1\"}", &ms),
            std::vector<std::string>{"TCPIP0::127.0.0.1::inst0::INSTR"});
  // A found instrument opens like any other.
  ViSession vi = Open("TCPIP0::127.0.0.1::inst0::INSTR");
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  viClose(vi);
  // Searches that do not ask for TCPIP, and discovery switched off, list
  // at once: with the longest discovery time-out, 5 s, a search that waited
  // for it shows however loaded the machine is.
  // (The machine's own serial ports may be listed beside the file's one.)
  ::setenv("MORVEN_LAN_DISCOVERY", "5000", 1);
  std::vector<std::string> all = Find(rm, "?*", &ms), lan;
  std::copy_if(all.begin(), all.end(), std::back_inserter(lan), [](const std::string& n) { return n.rfind("TCPIP", 0) == 0; });
  EXPECT_EQ(lan, std::vector<std::string>{"TCPIP0::192.0.2.1::inst0::INSTR"});
  EXPECT_LT(ms, 2500);
  ::setenv("MORVEN_LAN_DISCOVERY", "off", 1);
  EXPECT_EQ(Find(rm, "TCPIP?*", &ms), std::vector<std::string>{"TCPIP0::192.0.2.1::inst0::INSTR"});
  EXPECT_LT(ms, 2500);
}

// ------------------------------------------------------------ HiSLIP

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class Hislip : public Lan {
 protected:
  void Start(std::vector<std::string> args = {}) {
    srv = std::make_unique<TestServer>("hislip_server.py", std::move(args), "hislip");
    ASSERT_TRUE(srv->ok());
    name = "TCPIP0::127.0.0.1::hislip0," + std::to_string(srv->ports[0]) + "::INSTR";
  }
  // The server's transcript: "<channel> <type> <control> <parameter> <payload hex>".
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(srv->Log());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  // Starts the VXI-11 or the HiSLIP server; answers two names of its device
  // (two resources for this process, one device with one lock).
  std::pair<std::string, std::string> StartDevice(bool hislip, std::vector<std::string> args = {}) {
    if (!hislip) {
      srv = StartVxi11(std::move(args));
      return {kInst, "TCPIP0::localhost::inst0::INSTR"};
    }
    Start(std::move(args));
    return {name, "TCPIP0::localhost::hislip0," + std::to_string(srv->ports[0]) + "::INSTR"};
  }
  static ViAccessMode LockState(ViSession vi) {
    ViAccessMode state = 99;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    return state;
  }
  std::unique_ptr<TestServer> srv;
  std::string name;
};

TEST_F(Hislip, OpensBothChannelsAndQueriesWithMessageIds) {
  Start();
  ViSession vi = Open(name);
  EXPECT_EQ(Str(vi, VI_ATTR_RSRC_NAME), name);
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_DEVICE_NAME), "hislip0," + std::to_string(srv->ports[0]));
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  ViBoolean isHislip = VI_FALSE, overlap = VI_TRUE;
  ViVersion version = 0;
  ViUInt32 maxKb = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_IS_HISLIP, &isHislip), VI_SUCCESS);
  EXPECT_EQ(isHislip, VI_TRUE);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_VERSION, &version), VI_SUCCESS);
  EXPECT_EQ(version, 0x00100000u);  // 1.0
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, &overlap), VI_SUCCESS);
  EXPECT_EQ(overlap, VI_FALSE);  // the server's choice
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, &maxKb), VI_SUCCESS);
  EXPECT_EQ(maxKb, 1024u);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_IS_HISLIP, VI_FALSE), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,HISLIP-TEST,0,1.0\n");
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,HISLIP-TEST,0,1.0\n");
  // A new maximum is negotiated at once.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 2048), VI_SUCCESS);
  viClose(vi);
  std::vector<std::string> lines = Lines();
  // Initialize: version 1.0 and vendor "MV" in the parameter, the
  // sub-address as payload; AsyncInitialize with the session id the
  // server gave (100); our maximum message size (1 MiB), 8 bytes
  // big-endian; then
  // DataEnd messages with ids from 0xFFFFFF00 in steps of 2, the second
  // with RMT-delivered set (the first response was read whole).
  std::vector<std::string> expected = {
      "sync 0 0 02004d56 " + Hex("hislip0"),
      "async 17 0 00000064 ",
      "async 15 0 00000000 0000000000100000",
      "sync 7 0 ffffff00 " + Hex("*IDN?\n"),
      "sync 7 1 ffffff02 " + Hex("*IDN?\n"),
      "async 15 0 00000000 0000000000200000",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(Hislip, MessagesKeepToTheNegotiatedSizeAndReadsEndAsAsked) {
  Start({"--max-message", "10", "--chunk", "5"});
  ViSession vi = Open(name);
  // Writes in messages of at most 10 bytes, DataEnd last; the response
  // comes as Data messages of 5 bytes and a DataEnd.
  EXPECT_EQ(Query(vi, "ECHO? 0123456789abcdef\n"), "0123456789abcdef\n");
  EXPECT_TRUE(Logged("sync 6 0 ffffff00 " + Hex("ECHO? 0123"))) << srv->Log();
  EXPECT_TRUE(Logged("sync 6 0 ffffff02 " + Hex("456789abcd"))) << srv->Log();
  EXPECT_TRUE(Logged("sync 7 0 ffffff04 " + Hex("ef\n"))) << srv->Log();
  ViStatus st;
  ASSERT_EQ(Write(vi, "ECHO? abcdefgh\n"), VI_SUCCESS);
  EXPECT_EQ(Read(vi, &st, 3), "abc");
  EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 'f'), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(Read(vi, &st), "def");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(Read(vi, &st), "gh\n");
  EXPECT_EQ(st, VI_SUCCESS);
  // A new command drops what is left of an unread response.
  ASSERT_EQ(Write(vi, "ECHO? 123456789\n"), VI_SUCCESS);
  EXPECT_EQ(Read(vi, &st, 2), "12");
  EXPECT_EQ(Query(vi, "ECHO? x\n"), "x\n");
  viClose(vi);

  Start();
  vi = Open(name);
  ASSERT_EQ(Write(vi, "DATA? 3000000\n"), VI_SUCCESS);
  std::string big = Read(vi, &st, 4000000);
  EXPECT_EQ(st, VI_SUCCESS);
  ASSERT_EQ(big.size(), 3000001u);
  bool same = true;
  for (size_t i = 0; i < 3000000; ++i) same = same && static_cast<uint8_t>(big[i]) == (i & 0xFF);
  EXPECT_TRUE(same);
  viClose(vi);
}

TEST_F(Hislip, StatusTriggerRemoteAndDeviceClearWithFeatureNegotiation) {
  // The server suggests overlapped mode: the session starts in it, and a
  // device clear asks for it; switching VI_ATTR_TCPIP_HISLIP_OVERLAP_EN off
  // clears the device asking for synchronized mode.
  Start({"--prefer-overlap"});
  ViSession vi = Open(name);
  ViBoolean overlap = VI_FALSE;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, &overlap), VI_SUCCESS);
  EXPECT_EQ(overlap, VI_TRUE);
  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT_ADDRESS), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "COUNT?\n"), "1,0,1\n");
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_DEASSERT_GTL), VI_SUCCESS);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  // After the clear message ids start again.
  EXPECT_EQ(Query(vi, "COUNT?\n"), "1,1,0\n");
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "COUNT?\n"), "1,2,0\n");
  viClose(vi);
  for (const char* line : {"async 21 0 fffffefe ",         // status query before any message
                           "sync 12 0 ffffff00 ",          // trigger, its own message id
                           "async 10 3 ffffff00 ",         // remote: VI_GPIB_REN_ASSERT_ADDRESS
                           "async 10 2 ffffff02 ",         // go to local
                           "async 19 0 00000000 ",         // AsyncDeviceClear
                           "sync 8 1 00000000 ",           // DeviceClearComplete: overlapped
                           "sync 8 0 00000000 ",           // DeviceClearComplete: synchronized
                           "sync 7 0 ffffff00 434f554e543f0a"})
    EXPECT_TRUE(Logged(line)) << line << " in\n" << srv->Log();
}

TEST_F(Hislip, SharedAndExclusiveLocksGoThroughAsyncLock) {
  Start();
  ViSession a = Open(name);
  // Another name of the same device: a resource of its own in this process.
  ViSession b = Open("TCPIP0::localhost::hislip0," + std::to_string(srv->ports[0]) + "::INSTR");
  ViChar key[256] = "";
  ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
  EXPECT_STREQ(key, "bench");
  EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "other", key), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
  EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_EQ(viUnlock(b), VI_SUCCESS);
  EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  viClose(b);
  viClose(a);
  EXPECT_TRUE(Logged("async 4 1 00000000 " + Hex("bench"))) << srv->Log();
  EXPECT_TRUE(Logged("async 4 1 000000c8 ")) << srv->Log();  // exclusive, 200 ms
}

// A device that fails to give its lock back: the session has let go of the
// VISA lock all the same, but viUnlock does not say VI_SUCCESS.
TEST_F(Hislip, UnlockTellsWhenTheDeviceFailsToGiveItsLockBack) {
  struct Case {
    bool hislip;
    const char* fault;
    ViAccessMode type;
    ViStatus unlock;
  };
  const Case cases[] = {
      {false, "refuse-unlock", VI_EXCLUSIVE_LOCK, VI_ERROR_IO},  // device_unlock: no lock held by this link
      {false, "close-on-unlock", VI_EXCLUSIVE_LOCK, VI_ERROR_CONN_LOST},
      {true, "refuse-unlock", VI_EXCLUSIVE_LOCK, VI_ERROR_IO},  // AsyncLockResponse: error
      {true, "refuse-unlock", VI_SHARED_LOCK, VI_ERROR_IO},
      {true, "close-on-unlock", VI_EXCLUSIVE_LOCK, VI_ERROR_CONN_LOST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hislip ? "hislip " : "vxi11 ") + c.fault + (c.type == VI_SHARED_LOCK ? " shared" : ""));
    ViSession a = Open(StartDevice(c.hislip, {"--fault", c.fault}).first);
    ASSERT_NE(a, VI_NULL);
    ViStatus nested = c.type == VI_SHARED_LOCK ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS_NESTED_EXCLUSIVE;
    ASSERT_EQ(viLock(a, c.type, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viLock(a, c.type, 0, VI_NULL, VI_NULL), nested);
    // An inner nesting does not ask the device.
    EXPECT_EQ(viUnlock(a), nested);
    auto t0 = Clock::now();
    EXPECT_EQ(viUnlock(a), c.unlock);
    EXPECT_LT(MsSince(t0), 2500);
    EXPECT_EQ(LockState(a), VI_NO_LOCK);
    EXPECT_EQ(viUnlock(a), VI_ERROR_SESN_NLOCKED);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
  }
}

// viLock waits for another session of this process first; the device then
// gets only what is left of the time-out, so that the whole call keeps to it.
TEST_F(Hislip, ALockThatWaitedHereGivesTheDeviceOnlyTheTimeLeft) {
  for (bool hislip : {false, true}) {
    SCOPED_TRACE(hislip ? "hislip" : "vxi11");
    auto names = StartDevice(hislip);
    ViSession a = Open(names.first), b = Open(names.first), c = Open(names.second);
    ASSERT_NE(c, VI_NULL);
    // a holds this process's lock of the resource, shared with the key "k"
    // (VXI-11: only here); c, another resource of this process, holds the
    // device's lock: exclusive on VXI-11, shared with "k" on HiSLIP.
    ViAccessMode other = hislip ? VI_SHARED_LOCK : VI_EXCLUSIVE_LOCK;
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, "k", VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viLock(c, other, 0, hislip ? "k" : VI_NULL, VI_NULL), VI_SUCCESS);
    // b waits 400 ms for a here, then the device refuses for the 200 ms
    // left: about 600 ms in all (the whole time-out once more would be
    // 1000 ms).
    std::thread unlocker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    });
    auto t0 = Clock::now();
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 600, VI_NULL, VI_NULL), VI_ERROR_TMO);
    long ms = MsSince(t0);
    unlocker.join();
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 840);  // 1.4 times the time-out
    EXPECT_EQ(LockState(b), VI_NO_LOCK);

    // The device's lock got within the time left.
    ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, "k", VI_NULL), VI_SUCCESS);
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(viUnlock(a), VI_SUCCESS);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(viUnlock(c), VI_SUCCESS);
    });
    EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 600, VI_NULL, VI_NULL), VI_SUCCESS);
    releaser.join();
    EXPECT_EQ(LockState(b), VI_EXCLUSIVE_LOCK);
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
    viClose(c);
    viClose(b);
    viClose(a);
  }
}

TEST_F(Hislip, ServiceRequestsAndAbortedReads) {
  Start();
  ViSession vi = Open(name);
  std::atomic<int> handled{0};
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, CountSrq, &handled), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 3000, VI_NULL, VI_NULL), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x40, 0x40);
  for (int i = 0; i < 100 && handled.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handled.load(), 1);

  // viTerminate of a read that waits: ended through a device clear.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  char buf[64];
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &job), VI_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = Clock::now();
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 3000, VI_NULL, &ctx), VI_SUCCESS);
  EXPECT_LT(MsSince(t0), 2000);
  ViStatus jobStatus = VI_SUCCESS;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &jobStatus), VI_SUCCESS);
  EXPECT_EQ(jobStatus, VI_ERROR_ABORT);
  viClose(ctx);
  EXPECT_TRUE(Logged("async 19 0 00000000 ")) << srv->Log();
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,HISLIP-TEST,0,1.0\n");

  // viClose wakes a read that waits without a time-out.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  const StoppedRead r = ReadStoppedBy(vi, [&] { return viClose(vi); });
  EXPECT_EQ(r.stop, VI_SUCCESS);
  EXPECT_LT(r.ms, 3000);
  EXPECT_EQ(r.read, VI_ERROR_ABORT);
}

// Bracketed IPv6 literals reach servers that listen on ::1 only, over
// HiSLIP and VXI-11. VXI-11's interrupt channel cannot be had over IPv6
// (create_intr_chan carries a 32-bit address): the link works, and
// viEnableEvent refuses service requests instead of never delivering one.
TEST_F(Hislip, ReachesServersOnIpv6Only) {
  Start({"--address", "::1"});
  ViSession vi = Open("TCPIP0::[::1]::hislip0," + std::to_string(srv->ports[0]) + "::INSTR");
  ASSERT_NE(vi, VI_NULL);
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_ADDR), "::1");
  EXPECT_EQ(Query(vi, "*IDN?\n").substr(0, 7), "MORVEN,");
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS) << "HiSLIP has them";
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  srv = StartVxi11({"--address", "::1"});
  vi = Open("TCPIP0::[::1]::inst0::INSTR");
  ASSERT_NE(vi, VI_NULL);
  EXPECT_EQ(Str(vi, VI_ATTR_TCPIP_ADDR), "::1");
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_NENABLED);
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS) << "other events stay";
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,VXI11-TEST,0,1.0\n");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// Peers that flood without ever completing a response: VXI-11 zero-length
// fragments that never end the record, HiSLIP empty Data messages, SOCKET
// data without the termination character. Read after read, each ends within
// its time-out and the process's memory stays flat. A VXI-11 link whose
// record was left unfinished is lost, so there every read has a new link.
TEST_F(Hislip, FloodingPeersKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  const bool rssMeaningful = false;  // freed memory waits in ASan's quarantine
#elif defined(__has_feature)
  const bool rssMeaningful = !__has_feature(address_sanitizer);
#else
  const bool rssMeaningful = true;
#endif
  enum Peer { kVxi11, kHislip, kSocket };
  struct Case {
    const char* name;
    Peer peer;
    bool linkPerRead;
  };
  const Case cases[] = {
      {"vxi11 empty-fragments", kVxi11, true},
      {"hislip empty-data", kHislip, false},
      {"socket flood", kSocket, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LoopbackServer> socketPeer;
    std::string resource;
    if (c.peer == kSocket) {
      socketPeer = std::make_unique<LoopbackServer>(FloodWithoutTermChar);
      resource = socketPeer->Resource();
    } else {
      resource = StartDevice(c.peer == kHislip, {"--fault", c.peer == kHislip ? "empty-data" : "empty-fragments"}).first;
    }
    ViSession vi = VI_NULL;
    long rssAt5 = 0;
    for (int i = 1; i <= 20; ++i) {
      SCOPED_TRACE(i);
      if (vi == VI_NULL) {
        vi = Open(resource);
        ASSERT_NE(vi, VI_NULL);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
      }
      auto t0 = Clock::now();
      ViUInt32 n = 0;
      EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
      EXPECT_LT(MsSince(t0), 300 + 500);
      t0 = Clock::now();
      ViStatus st;
      Read(vi, &st, 65536);
      EXPECT_LT(MsSince(t0), 300 + 500);
      EXPECT_TRUE(st == VI_ERROR_TMO || (c.peer == kSocket && st == VI_SUCCESS_MAX_CNT)) << st;
      if (c.linkPerRead) {
        t0 = Clock::now();
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        EXPECT_LT(MsSince(t0), 2500);
        vi = VI_NULL;
      }
      if (i == 5) rssAt5 = ResidentBytes();
    }
    const long growth = ResidentBytes() - rssAt5;
    if (rssMeaningful) {
      EXPECT_LT(growth, 8L << 20);
    }
    if (vi != VI_NULL) {
      auto t0 = Clock::now();
      EXPECT_EQ(viClose(vi), VI_SUCCESS);
      EXPECT_LT(MsSince(t0), 2500);
    }
  }
}

TEST_F(Hislip, ServerFaultsGiveAStatusWithinTheTimeout) {
  struct Case {
    const char* fault;
    ViStatus readStatus;
    ViStatus stbStatus;  // viReadSTB afterwards
  };
  const Case cases[] = {
      {"malformed", VI_ERROR_IO, VI_SUCCESS},
      {"close-mid-read", VI_ERROR_CONN_LOST, VI_SUCCESS},
      {"silent", VI_ERROR_TMO, VI_SUCCESS},
      {"slow", VI_SUCCESS, VI_SUCCESS},
      {"drop-async", VI_SUCCESS, VI_ERROR_CONN_LOST},
      // Hostile: a flood that never gives the reader a byte ends with the
      // time-out; a message past the negotiated size is a protocol error
      // and the synchronous channel is given up (status still comes on the
      // asynchronous one).
      {"empty-data", VI_ERROR_TMO, VI_SUCCESS},
      {"oversized", VI_ERROR_IO, VI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Start({"--fault", c.fault});
    ViSession vi = Open(name);
    ASSERT_NE(vi, VI_NULL);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
    ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
    auto t0 = Clock::now();
    ViStatus st;
    Read(vi, &st);
    EXPECT_EQ(st, c.readStatus);
    EXPECT_LT(MsSince(t0), 500 + 500);
    ViUInt16 stb;
    t0 = Clock::now();
    EXPECT_EQ(viReadSTB(vi, &stb), c.stbStatus);
    EXPECT_LT(MsSince(t0), 2500);
    t0 = Clock::now();
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_LT(MsSince(t0), 2500);
  }
  Start();
  Open("TCPIP0::127.0.0.1::hislip3," + std::to_string(srv->ports[0]) + "::INSTR", VI_ERROR_RSRC_NFOUND);
  Open("TCPIP0::127.0.0.1::hislip0,x::INSTR", VI_ERROR_RSRC_NFOUND);
}

}  // namespace
