// SPDX-License-Identifier: MIT
// GPIB sessions on a linux-gpib board (visa.yaml: linux-gpib: 0) through
// the stand-in libgpib.so.0 of this folder: the calls the library makes and
// what the instruments behind it see.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <morven/visa.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string Desc(ViStatus st) {
  char buf[256] = "";
  viStatusDesc(VI_NULL, st, buf);
  return buf;
}

// The stand-in's log of calls (the same library the VISA library loads).
std::string CallLog() {
  void* lib = ::dlopen("libgpib.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return "";
  auto log = reinterpret_cast<const char* (*)()>(::dlsym(lib, "standin_log"));
  std::string text = log ? log() : "";
  ::dlclose(lib);
  return text;
}
bool Called(const std::string& line) { return CallLog().find(line + "\n") != std::string::npos; }

class LinuxGpib : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::string(::testing::TempDir()) + "morven_linuxgpib_" + std::to_string(::getpid()) + ".yaml";
    std::ofstream(config_) << "gpib:\n  - board: 0\n    linux-gpib: 0\n";
    ::setenv("MORVEN_VISA_CONFIG", config_.c_str(), 1);
    ::setenv("MORVEN_SIM_DEVICES", GPIB_DEVICES, 1);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm) viClose(rm);
    ::unsetenv("MORVEN_VISA_CONFIG");
    std::remove(config_.c_str());
  }
  ViSession Open(const char* name) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, name, VI_NULL, 0, &vi);
    EXPECT_EQ(st, VI_SUCCESS) << name << ": " << Desc(st);
    return vi;
  }
  static ViStatus Write(ViSession vi, const std::string& data) {
    ViUInt32 n = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(data.data()), static_cast<ViUInt32>(data.size()), &n);
  }
  static std::string Read(ViSession vi, ViStatus* st) {
    char buf[512];
    ViUInt32 n = 0;
    *st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
    return std::string(buf, n);
  }
  static std::string Query(ViSession vi, const std::string& q) {
    EXPECT_EQ(Write(vi, q), VI_SUCCESS) << q;
    ViStatus st;
    std::string answer = Read(vi, &st);
    EXPECT_EQ(st, VI_SUCCESS) << q << ": " << Desc(st);
    return answer;
  }
  ViSession rm = VI_NULL;
  std::string config_;
};

TEST_F(LinuxGpib, DialogueSettingsAndTimeOut) {
  ViSession dmm = Open("GPIB0::22::INSTR");
  ViSession other = Open("GPIB0::5::3::INSTR");
  EXPECT_EQ(Query(dmm, "*IDN?\n"), "MORVEN,GPIB22,0,1.0\n");
  EXPECT_EQ(Query(other, "*IDN?\n"), "MORVEN,GPIB5-3,0,1.0\n");
  // Primary, secondary 0x60 + n, the default 2 s as T3s, EOI on.
  EXPECT_TRUE(Called("ibdev 0 22 0 12 1 0"));
  EXPECT_TRUE(Called("ibdev 0 5 99 12 1 0"));
  ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(Query(dmm, "*IDN?\n"), "MORVEN,GPIB22,0,1.0\n");
  EXPECT_TRUE(Called("ibeot 0"));
  ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(Write(dmm, "ECHO one\ntwo"), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Read(dmm, &st), "one\n");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(Read(dmm, &st), "two");
  EXPECT_EQ(st, VI_SUCCESS);
  EXPECT_TRUE(Called("ibeos 0x40a"));
  // Time-outs as T-values: 300 ms is T300ms (10), 301 ms T1s (11).
  struct Case {
    ViUInt32 ms;
    const char* call;
  } cases[] = {{300, "ibtmo 10"}, {301, "ibtmo 11"}};
  for (const Case& c : cases) {
    ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_TMO_VALUE, c.ms), VI_SUCCESS);
    auto start = Clock::now();
    Read(dmm, &st);
    EXPECT_EQ(st, VI_ERROR_TMO) << c.ms;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.ms));
    EXPECT_TRUE(Called(c.call)) << c.call;
  }
  viClose(other);
  viClose(dmm);
  EXPECT_TRUE(Called("ibonl 0"));
}

TEST_F(LinuxGpib, StatusClearTriggerRemoteAndIfc) {
  ViSession vi = Open("GPIB0::22::INSTR");
  ViUInt16 stb = 0xFFFF;
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x40);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "CLR?\n"), "1\n");
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "TRG?\n"), "1\n");
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ADDRESS_GTL), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "REN?\n"), "LOCAL\n");
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_DEASSERT), VI_SUCCESS);
  EXPECT_TRUE(Called("ibsre 0 0"));
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT), VI_SUCCESS);
  EXPECT_TRUE(Called("ibsre 0 1"));
  ViSession intfc = Open("GPIB0::INTFC");
  EXPECT_EQ(viGpibSendIFC(intfc), VI_SUCCESS);
  EXPECT_TRUE(Called("ibsic 0"));
  viClose(intfc);
  ViFindList list = VI_NULL;
  ViUInt32 n = 0;
  char name[VI_FIND_BUFLEN] = "";
  ASSERT_EQ(viFindRsrc(rm, "GPIB?*INSTR", &list, &n, name), VI_SUCCESS);
  EXPECT_EQ(n, 1u);  // the device file's GPIB0 resources are left out
  EXPECT_STREQ(name, "GPIB0::22::INSTR");
  viClose(list);
  viClose(vi);
}

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
};

ViStatus _VI_FUNCH OnSrq(ViSession, ViEventType, ViEvent, ViAddr user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> lock(seen->mu);
  ++seen->calls;
  seen->cv.notify_all();
  return VI_SUCCESS;
}

TEST_F(LinuxGpib, ServiceRequests) {
  ViSession vi = Open("GPIB0::22::INSTR");
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10000, &type, &ctx), VI_SUCCESS);
  viClose(ctx);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x40);
  ASSERT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  Seen seen;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, OnSrq, &seen), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  std::unique_lock<std::mutex> lock(seen.mu);
  EXPECT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.calls > 0; }));
  lock.unlock();
  viClose(vi);
}

// Run without the stand-in in the library path: the board cannot be used
// and says why; everything else still works.
TEST(LinuxGpibAbsent, ClearStatusWithoutLibgpib) {
  if (void* lib = ::dlopen("libgpib.so.0", RTLD_NOW)) {
    ::dlclose(lib);
    GTEST_SKIP() << "a libgpib.so.0 is in the library path";
  }
  std::string config = std::string(::testing::TempDir()) + "morven_nogpib_" + std::to_string(::getpid()) + ".yaml";
  std::ofstream(config) << "gpib:\n  - board: 0\n    linux-gpib: 0\n";
  ::setenv("MORVEN_VISA_CONFIG", config.c_str(), 1);
  ::setenv("MORVEN_SIM_DEVICES", GPIB_DEVICES, 1);
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViSession vi = VI_NULL;
  EXPECT_EQ(viOpen(rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_NE(Desc(VI_ERROR_RSRC_NFOUND).find("libgpib.so.0 cannot be loaded"), std::string::npos)
      << Desc(VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(rm, "TCPIP0::127.0.0.1::1::SOCKET", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viFindRsrc(rm, "GPIB?*", nullptr, nullptr, nullptr), VI_ERROR_RSRC_NFOUND);
  viClose(rm);
  std::remove(config.c_str());
}

}  // namespace
