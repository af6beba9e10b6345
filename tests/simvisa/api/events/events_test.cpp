// SPDX-License-Identifier: MIT
// Events and asynchronous jobs of libmorvenvisa.so, through the C API only,
// against the devices of devices.yaml. Every wait is bounded.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kEnv = (setenv("MORVEN_SIM_DEVICES", EVENTS_DEVICES, 1), 0);

constexpr const char* kVxi = "VXI0::4::INSTR";  // interrupt on a write to A16 0x10, SIGP on "SIGNAL", trigger
constexpr const char* kDmm = "GPIB0::6::INSTR"; // service request on "INIT"
constexpr const char* kPxi = "PXI0::5-1.0::INSTR";
constexpr const char* kSlowBus = "VXI0::6::INSTR";  // every block move waits 300 ms before it transfers
constexpr const char* kSerial = "ASRL7::INSTR";  // serial line events on "CTS", "DSR", "DCD", "RING", "BREAK", "*IDN?"

using namespace std::chrono_literals;

// What a handler saw of one call.
struct Seen {
  ViSession vi = VI_NULL;
  ViEventType type = 0;
  ViAddr user = nullptr;
  std::thread::id thread;
  ViJobId jobId = 0;
  ViStatus status = 0;
  ViUInt32 retCount = 0;
  ViAddr buffer = nullptr;
  std::string operName;
  ViUInt32 intrStatusId = 0;
  ViInt16 intrLevel = 0;
};

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> calls;
  std::vector<int> order;  // which of several handlers ran
  std::atomic<ViStatus> answer{VI_SUCCESS};  // set by the test while a handler thread may still be returning

  void Add(Seen s, int who) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(s));
    order.push_back(who);
    changed.notify_all();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return calls.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

Seen Read(ViSession vi, ViEventType type, ViEvent ctx, ViAddr user) {
  Seen s;
  s.vi = vi;
  s.type = type;
  s.user = user;
  s.thread = std::this_thread::get_id();
  ViEventType t = 0;
  viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, &t);
  EXPECT_EQ(t, type);
  if (type == VI_EVENT_IO_COMPLETION) {
    viGetAttribute(ctx, VI_ATTR_JOB_ID, &s.jobId);
    viGetAttribute(ctx, VI_ATTR_STATUS, &s.status);
    viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &s.retCount);
    viGetAttribute(ctx, VI_ATTR_BUFFER, &s.buffer);
  }
  if (type == VI_EVENT_IO_COMPLETION || type == VI_EVENT_EXCEPTION) {
    char name[256] = {};
    viGetAttribute(ctx, VI_ATTR_STATUS, &s.status);
    viGetAttribute(ctx, VI_ATTR_OPER_NAME, name);
    s.operName = name;
  }
  if (type == VI_EVENT_VXI_VME_INTR) {
    viGetAttribute(ctx, VI_ATTR_INTR_STATUS_ID, &s.intrStatusId);
    viGetAttribute(ctx, VI_ATTR_RECV_INTR_LEVEL, &s.intrLevel);
  }
  return s;
}

ViStatus RecordA(ViSession vi, ViEventType type, ViEvent ctx, ViAddr user) {
  auto* r = static_cast<Recorder*>(user);
  r->Add(Read(vi, type, ctx, user), 1);
  return r->answer.load();
}
ViStatus RecordB(ViSession vi, ViEventType type, ViEvent ctx, ViAddr user) {
  static_cast<Recorder*>(user)->Add(Read(vi, type, ctx, user), 2);
  return VI_SUCCESS;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kEnv;
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  void TearDown() override { viClose(rm_); }
  ViSession Open(const char* name) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm_, name, VI_NULL, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }
  static void Interrupt(ViSession vi) { ASSERT_EQ(viOut16(vi, VI_A16_SPACE, 0x10, 1), VI_SUCCESS); }
  static void Send(ViSession vi, const char* text) {
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(text), static_cast<ViUInt32>(std::strlen(text)), &n),
              VI_SUCCESS);
  }
  ViSession rm_ = VI_NULL;
};

TEST_F(Events, EnableDisableStatuses) {
  ViSession vi = Open(kVxi);
  Recorder rec;
  struct Step {
    const char* what;
    ViStatus (*call)(ViSession, Recorder*);
    ViStatus status;
  } steps[] = {
      {"queue", [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_QUEUE, VI_NULL); }, VI_SUCCESS},
      {"queue again", [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_QUEUE, VI_NULL); },
       VI_SUCCESS_EVENT_EN},
      {"handler without one installed",
       [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_HNDLR, VI_NULL); },
       VI_ERROR_HNDLR_NINSTALLED},
      {"suspended without one installed",
       [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_SUSPEND_HNDLR, VI_NULL); },
       VI_ERROR_HNDLR_NINSTALLED},
      {"install", [](ViSession v, Recorder* r) { return viInstallHandler(v, VI_EVENT_TRIG, RecordA, r); },
       VI_SUCCESS},
      {"handler", [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_HNDLR, VI_NULL); },
       VI_SUCCESS},
      {"queue and handler again",
       [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_QUEUE | VI_HNDLR, VI_NULL); },
       VI_SUCCESS_EVENT_EN},
      {"no mechanism", [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, 0, VI_NULL); },
       VI_ERROR_INV_MECH},
      {"handler and suspended",
       [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_HNDLR | VI_SUSPEND_HNDLR, VI_NULL); },
       VI_ERROR_INV_MECH},
      {"unknown mechanism", [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, 8, VI_NULL); },
       VI_ERROR_INV_MECH},
      {"context", [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_TRIG, VI_QUEUE, 1); },
       VI_ERROR_INV_CONTEXT},
      {"not an event", [](ViSession v, Recorder*) { return viEnableEvent(v, 0x3FFF2FFF, VI_QUEUE, VI_NULL); },
       VI_ERROR_INV_EVENT},
      {"not of this interface",
       [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_PXI_INTR, VI_QUEUE, VI_NULL); },
       VI_ERROR_INV_EVENT},
      {"exception queued",
       [](ViSession v, Recorder*) { return viEnableEvent(v, VI_EVENT_EXCEPTION, VI_QUEUE, VI_NULL); },
       VI_ERROR_NSUP_MECH},
      {"disable handler", [](ViSession v, Recorder*) { return viDisableEvent(v, VI_EVENT_TRIG, VI_HNDLR); },
       VI_SUCCESS},
      {"disable handler again", [](ViSession v, Recorder*) { return viDisableEvent(v, VI_EVENT_TRIG, VI_HNDLR); },
       VI_SUCCESS_EVENT_DIS},
      {"disable all", [](ViSession v, Recorder*) { return viDisableEvent(v, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); },
       VI_SUCCESS},
      {"disable all again",
       [](ViSession v, Recorder*) { return viDisableEvent(v, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH); },
       VI_SUCCESS_EVENT_DIS},
      {"disable no mechanism", [](ViSession v, Recorder*) { return viDisableEvent(v, VI_EVENT_TRIG, 0); },
       VI_ERROR_INV_MECH},
      {"discard no mechanism", [](ViSession v, Recorder*) { return viDiscardEvents(v, VI_EVENT_TRIG, 0); },
       VI_ERROR_INV_MECH},
      {"uninstall other", [](ViSession v, Recorder* r) { return viUninstallHandler(v, VI_EVENT_TRIG, RecordB, r); },
       VI_ERROR_HNDLR_NINSTALLED},
      {"uninstall", [](ViSession v, Recorder* r) { return viUninstallHandler(v, VI_EVENT_TRIG, RecordA, r); },
       VI_SUCCESS},
      {"uninstall again", [](ViSession v, Recorder* r) { return viUninstallHandler(v, VI_EVENT_TRIG, RecordA, r); },
       VI_ERROR_HNDLR_NINSTALLED},
      {"install null", [](ViSession v, Recorder* r) { return viInstallHandler(v, VI_EVENT_TRIG, nullptr, r); },
       VI_ERROR_INV_HNDLR_REF},
  };
  for (const Step& s : steps) EXPECT_EQ(s.call(vi, &rec), s.status) << s.what;
  viClose(vi);
  EXPECT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_QUEUE, VI_NULL), VI_ERROR_INV_OBJECT);
}

TEST_F(Events, QueueWaitAndContexts) {
  ViSession vi = Open(kVxi);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, &type, &ctx), VI_ERROR_NENABLED);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, &type, &ctx), VI_ERROR_TMO);
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 20, &type, &ctx), VI_ERROR_TMO);

  Interrupt(vi);
  Send(vi, "SIGNAL\n");
  Interrupt(vi);
  // A wait for one type takes the first of that type and says more are there.
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 5000, &type, &ctx), VI_SUCCESS);
  EXPECT_EQ(type, VI_EVENT_VXI_SIGP);
  ViUInt16 sigp = 0;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_SIGP_STATUS_ID, &sigp), VI_SUCCESS);
  EXPECT_EQ(sigp, 0x0042);
  ViUInt32 intr = 0;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_INTR_STATUS_ID, &intr), VI_ERROR_NSUP_ATTR);  // not of this event
  EXPECT_EQ(viSetAttribute(ctx, VI_ATTR_SIGP_STATUS_ID, 1), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viClose(ctx), VI_SUCCESS);
  EXPECT_EQ(viClose(ctx), VI_ERROR_INV_OBJECT);

  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 5000, &type, &ctx), VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(type, VI_EVENT_VXI_VME_INTR);
  ViInt16 level = 0;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_INTR_STATUS_ID, &intr), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RECV_INTR_LEVEL, &level), VI_SUCCESS);
  EXPECT_EQ(intr, 0x0002FFFBu);
  EXPECT_EQ(level, 3);
  viClose(ctx);
  // Without out parameters the context is closed at once.
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, 5000, VI_NULL, VI_NULL), VI_SUCCESS);

  // Disabling keeps what is queued; discarding drops it.
  Interrupt(vi);
  Interrupt(vi);
  EXPECT_EQ(viDisableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE), VI_SUCCESS);
  Interrupt(vi);  // not queued any more
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, &type, VI_NULL), VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, &type, VI_NULL), VI_ERROR_NENABLED);

  // A context still open when its session closes goes with it.
  Send(vi, "SIGNAL\n");
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 5000, &type, &ctx), VI_SUCCESS);
  viClose(vi);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_EVENT_TYPE, &type), VI_ERROR_INV_OBJECT);
}

TEST_F(Events, WaitWakesWhenAnEventArrives) {
  ViSession vi = Open(kDmm);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    Send(vi, "INIT\n");
  });
  ViEventType type = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, VI_TMO_INFINITE, &type, VI_NULL), VI_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  later.join();

  // Closing the session ends a wait without time-out.
  std::atomic<ViStatus> waited{1};
  std::thread waiter([&] { waited = viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, VI_TMO_INFINITE, &type, VI_NULL); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  waiter.join();
  EXPECT_LT(waited.load(), VI_SUCCESS);
}

TEST_F(Events, QueueLengthAndOverflow) {
  ViSession vi = Open(kVxi);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 2), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  // From the first viEnableEvent on, the length is fixed, also after a disable.
  ViUInt32 length = 0;
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_ERROR_ATTR_READONLY);
  ASSERT_EQ(viDisableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, &length), VI_SUCCESS);
  EXPECT_EQ(length, 2u);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  for (int i = 0; i < 3; ++i) Interrupt(vi);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_WARN_QUEUE_OVERFLOW);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_TMO);
  viClose(vi);
}

TEST_F(Events, HandlersRunOnALibraryThreadMostRecentFirst) {
  ViSession vi = Open(kVxi);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, RecordB, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  Interrupt(vi);
  ASSERT_TRUE(rec.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.order, (std::vector<int>{2, 1}));
    for (const Seen& s : rec.calls) {
      EXPECT_EQ(s.vi, vi);
      EXPECT_EQ(s.type, VI_EVENT_VXI_VME_INTR);
      EXPECT_EQ(s.user, &rec);
      EXPECT_NE(s.thread, std::this_thread::get_id());
      EXPECT_EQ(s.intrStatusId, 0x0002FFFBu);
      EXPECT_EQ(s.intrLevel, 3);
    }
  }
  // VI_SUCCESS_NCHAIN from the first handler called stops the chain.
  ASSERT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_VME_INTR, RecordB, &rec), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, RecordA, &rec), VI_SUCCESS);
  rec.answer = VI_SUCCESS_NCHAIN;
  Interrupt(vi);
  ASSERT_TRUE(rec.WaitFor(3));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Count(), 3u);

  // VI_ANY_HNDLR removes them all.
  EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_VME_INTR, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_VXI_VME_INTR, VI_NULL, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
  viClose(vi);
}

TEST_F(Events, SuspendedHandlersGetWhatWaitedInOrder) {
  ViSession vi = Open(kVxi);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_TRIG, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  Interrupt(vi);
  Interrupt(vi);
  ASSERT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Count(), 0u);
  EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_TRIG, VI_SUSPEND_HNDLR), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_TRIG, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_TRUE(rec.WaitFor(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Count(), 2u);  // the discarded trigger never arrives
  viClose(vi);
}

TEST_F(Events, DeviceEventsReachEverySessionOfTheDevice) {
  ViSession a = Open(kPxi);
  ViSession b = Open(kPxi);
  ASSERT_EQ(viEnableEvent(a, VI_EVENT_PXI_INTR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(b, VI_EVENT_PXI_INTR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viOut32(a, VI_PXI_BAR0_SPACE, 0x10, 1), VI_SUCCESS);
  for (ViSession vi : {a, b}) {
    ViEvent ctx = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_PXI_INTR, 5000, VI_NULL, &ctx), VI_SUCCESS);
    ViUInt32 data = 0;
    EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_PXI_RECV_INTR_DATA, &data), VI_SUCCESS);
    EXPECT_EQ(data, 7u);
    viClose(ctx);
  }
  // The device keeps raising for the session left after the other closed.
  viClose(a);
  ASSERT_EQ(viOut32(b, VI_PXI_BAR0_SPACE, 0x10, 1), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(b, VI_EVENT_PXI_INTR, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  viClose(b);
}

TEST_F(Events, ExceptionsOfFailedOperationsAndOfTheDevice) {
  ViSession vi = Open(kVxi);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_EXCEPTION, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_EXCEPTION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ViUInt16 v = 0;
  EXPECT_EQ(viIn16(vi, 99, 0, &v), VI_ERROR_INV_SPACE);
  // The handler of a failed operation has run before the operation returned,
  // on its thread.
  ASSERT_EQ(rec.Count(), 1u);
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.calls[0].status, VI_ERROR_INV_SPACE);
    EXPECT_EQ(rec.calls[0].operName, "viIn16");
    EXPECT_EQ(rec.calls[0].thread, std::this_thread::get_id());
  }
  // An exception the device raises comes through the handler thread.
  Send(vi, "FAIL\n");
  ASSERT_TRUE(rec.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.calls[1].status, VI_ERROR_TMO);
    EXPECT_EQ(rec.calls[1].operName, "viWrite");
  }
  EXPECT_EQ(viDisableEvent(vi, VI_EVENT_EXCEPTION, VI_HNDLR), VI_SUCCESS);
  EXPECT_EQ(viIn16(vi, 99, 0, &v), VI_ERROR_INV_SPACE);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rec.Count(), 2u);
  viClose(vi);
}

TEST_F(Events, ReadCompletionReachesQueueAndHandler) {
  ViSession vi = Open(kDmm);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
  Send(vi, "*IDN?\n");
  ViByte buf[64] = {};
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &job), VI_SUCCESS);
  EXPECT_NE(job, VI_NULL);

  ViEvent ctx = VI_NULL;
  ViEventType type = 0;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, &type, &ctx), VI_SUCCESS);
  ViJobId gotJob = 0;
  ViStatus status = 1;
  ViUInt32 count32 = 0;
  ViUInt64 count64 = 0;
  ViAddr buffer = nullptr;
  char name[256] = {};
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_JOB_ID, &gotJob), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &status), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count32), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_RET_COUNT_64, &count64), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_BUFFER, &buffer), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_OPER_NAME, name), VI_SUCCESS);
  viClose(ctx);
  EXPECT_EQ(gotJob, job);
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(count32, 13u);
  EXPECT_EQ(count64, 13u);
  EXPECT_EQ(buffer, buf);
  EXPECT_STREQ(name, "viReadAsync");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 13), "TEST,DMM,0,1\n");

  ASSERT_TRUE(rec.WaitFor(1));
  std::lock_guard<std::mutex> lock(rec.mutex);
  EXPECT_EQ(rec.calls[0].jobId, job);
  EXPECT_EQ(rec.calls[0].retCount, 13u);
  EXPECT_EQ(rec.calls[0].buffer, buf);
  EXPECT_EQ(rec.calls[0].operName, "viReadAsync");
  EXPECT_NE(rec.calls[0].thread, std::this_thread::get_id());
  viClose(vi);
}

TEST_F(Events, WriteAndMoveJobs) {
  ViSession vi = Open(kVxi);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  const char cmd[] = "*IDN?\n";
  ViJobId w = 0, m = 0;
  ASSERT_EQ(viWriteAsync(vi, reinterpret_cast<ViConstBuf>(cmd), 6, &w), VI_SUCCESS);
  ViUInt32 local[2] = {};
  ASSERT_EQ(viMoveAsync(vi, VI_A24_SPACE, 0, VI_WIDTH_32, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(local),
                        VI_WIDTH_32, 2, &m),
            VI_SUCCESS);
  EXPECT_NE(w, m);
  for (int i = 0; i < 2; ++i) {
    ViEvent ctx = VI_NULL;
    ViStatus got = viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, VI_NULL, &ctx);
    // The jobs run side by side: the second may not have ended yet.
    ASSERT_TRUE(got == VI_SUCCESS || (i == 0 && got == VI_SUCCESS_QUEUE_NEMPTY)) << i << ": " << got;
    ViJobId job = 0;
    ViStatus status = 1;
    ViUInt32 count = 0;
    ViAddr buffer = nullptr;
    char name[256] = {};
    viGetAttribute(ctx, VI_ATTR_JOB_ID, &job);
    viGetAttribute(ctx, VI_ATTR_STATUS, &status);
    viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count);
    viGetAttribute(ctx, VI_ATTR_BUFFER, &buffer);
    viGetAttribute(ctx, VI_ATTR_OPER_NAME, name);
    viClose(ctx);
    EXPECT_EQ(status, VI_SUCCESS);
    if (job == w) {
      EXPECT_EQ(count, 6u);
      EXPECT_STREQ(name, "viWriteAsync");
      EXPECT_EQ(buffer, cmd);
    } else {
      EXPECT_EQ(job, m);
      EXPECT_EQ(count, 2u);  // elements
      EXPECT_STREQ(name, "viMoveAsync");
      EXPECT_EQ(buffer, local);
    }
  }
  EXPECT_EQ(local[0], 0x01020304u);

  // A move that fails its checks starts no job.
  ViJobId none = 0;
  EXPECT_EQ(viMoveAsync(vi, VI_A24_SPACE, 1, VI_WIDTH_32, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(local),
                        VI_WIDTH_32, 1, &none),
            VI_ERROR_NSUP_ALIGN_OFFSET);
  // A bus error during the move is the job's status, with the count so far.
  ASSERT_EQ(viMoveAsync(vi, VI_A24_SPACE, 0xFC, VI_WIDTH_32, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(local),
                        VI_WIDTH_32, 2, &m),
            VI_SUCCESS);
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, VI_NULL, &ctx), VI_SUCCESS);
  ViStatus status = 0;
  ViUInt32 count = 9;
  viGetAttribute(ctx, VI_ATTR_STATUS, &status);
  viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count);
  viClose(ctx);
  EXPECT_EQ(status, VI_ERROR_BERR);
  EXPECT_EQ(count, 1u);
  viClose(vi);
}

TEST_F(Events, TerminateEndsAWaitingReadWithTheDataSoFar) {
  ViSession vi = Open(kDmm);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  // The read goes on past END, so it waits for more after the response.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
  Send(vi, "*IDN?\n");
  ViByte buf[64] = {};
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, buf, sizeof buf, &job), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 100, VI_NULL, VI_NULL), VI_ERROR_TMO);  // still waiting

  EXPECT_EQ(viTerminate(vi, 1, job), VI_ERROR_INV_DEGREE);
  EXPECT_EQ(viTerminate(vi, VI_NULL, job + 1000), VI_ERROR_INV_JOB_ID);
  EXPECT_EQ(viTerminate(rm_, VI_NULL, job), VI_ERROR_INV_OBJECT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, VI_NULL, &ctx), VI_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // well before the 10 s time-out
  ViStatus status = 0;
  ViUInt32 count = 0;
  viGetAttribute(ctx, VI_ATTR_STATUS, &status);
  viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count);
  viClose(ctx);
  EXPECT_EQ(status, VI_ERROR_ABORT);
  EXPECT_EQ(count, 13u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 12), "TEST,DMM,0,1");
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_ERROR_INV_JOB_ID);  // over
  viClose(vi);
}

TEST_F(Events, ASlowBusDelaysEveryMoveAndTerminateEndsAMoveJobMeanwhile) {
  ViSession vi = Open(kSlowBus);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 local[2] = {};
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(viMoveIn32(vi, VI_A24_SPACE, 0, 2, local), VI_SUCCESS);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  ViJobId job = 0;
  ASSERT_EQ(viMoveAsync(vi, VI_A24_SPACE, 0, VI_WIDTH_32, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(local),
                        VI_WIDTH_32, 2, &job),
            VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 50, VI_NULL, VI_NULL), VI_ERROR_TMO);  // still waiting
  ASSERT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, VI_NULL, &ctx), VI_SUCCESS);
  ViStatus status = 0;
  ViUInt32 count = 9;
  viGetAttribute(ctx, VI_ATTR_STATUS, &status);
  viGetAttribute(ctx, VI_ATTR_RET_COUNT_32, &count);
  viClose(ctx);
  EXPECT_EQ(status, VI_ERROR_ABORT);
  EXPECT_EQ(count, 0u);
  viClose(vi);
}

// A simulated port raises the serial events its file declares; CTS, DSR and
// DCD change their line in every session to the port before the event
// arrives, RI rings without staying asserted. Other interfaces have none.
TEST_F(Events, SimulatedSerialLineEventsAndTheirLineStates) {
  ViSession vi = Open(kSerial), other = Open(kSerial);
  struct Case {
    const char* command;
    ViEventType type;
    ViAttr state;  // 0: none that changes
  };
  const Case cases[] = {
      {"CTS", VI_EVENT_ASRL_CTS, VI_ATTR_ASRL_CTS_STATE},
      {"DSR", VI_EVENT_ASRL_DSR, VI_ATTR_ASRL_DSR_STATE},
      {"DCD", VI_EVENT_ASRL_DCD, VI_ATTR_ASRL_DCD_STATE},
      {"RING", VI_EVENT_ASRL_RI, VI_ATTR_ASRL_RI_STATE},
      {"BREAK", VI_EVENT_ASRL_BREAK, 0},
  };
  for (const Case& c : cases) ASSERT_EQ(viEnableEvent(vi, c.type, VI_QUEUE, VI_NULL), VI_SUCCESS) << c.command;
  auto state = [](ViSession s, ViAttr a) {
    ViInt16 v = -2;
    EXPECT_EQ(viGetAttribute(s, a, &v), VI_SUCCESS);
    return v;
  };
  for (const Case& c : cases) {
    ViInt16 before = c.state ? state(vi, c.state) : 0;
    Send(vi, (std::string(c.command) + "\n").c_str());
    ViEventType type = 0;
    ASSERT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 2000, &type, VI_NULL), VI_SUCCESS) << c.command;
    EXPECT_EQ(type, c.type) << c.command;
    if (c.state == VI_ATTR_ASRL_RI_STATE) {
      EXPECT_EQ(state(vi, c.state), VI_STATE_UNASSERTED) << c.command;
    } else if (c.state) {
      ViInt16 flipped = before == VI_STATE_ASSERTED ? VI_STATE_UNASSERTED : VI_STATE_ASSERTED;
      EXPECT_EQ(state(vi, c.state), flipped) << c.command;
      EXPECT_EQ(state(other, c.state), flipped) << c.command << " in the other session";
    }
  }
  // An answer with the termination character: both input events.
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_CHAR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_ASRL_TERMCHAR, VI_QUEUE, VI_NULL), VI_SUCCESS);
  Send(vi, "*IDN?\n");
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_CHAR, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_ASRL_TERMCHAR, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viEnableEvent(other, VI_EVENT_ASRL_CTS, VI_QUEUE, VI_NULL), VI_SUCCESS);
  viClose(vi);
  viClose(other);
  ViSession gpib = Open(kDmm);
  for (ViEventType t : {VI_EVENT_ASRL_CTS, VI_EVENT_ASRL_CHAR, VI_EVENT_ASRL_BREAK})
    EXPECT_EQ(viEnableEvent(gpib, t, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT) << std::hex << t;
  viClose(gpib);
}

TEST_F(Events, JobIdsAreUniqueAcrossSessions) {
  ViSession a = Open(kVxi);
  ViSession b = Open(kVxi);
  std::vector<ViJobId> ids;
  ViUInt32 local[8];  // one element per job: the jobs run side by side
  for (int i = 0; i < 4; ++i) {
    for (ViSession vi : {a, b}) {
      ViJobId job = 0;
      ASSERT_EQ(viMoveAsync(vi, VI_A24_SPACE, 0, VI_WIDTH_32, VI_LOCAL_SPACE,
                            reinterpret_cast<ViBusAddress>(&local[ids.size()]), VI_WIDTH_32, 1, &job),
                VI_SUCCESS);
      for (ViJobId seen : ids) EXPECT_NE(seen, job);
      ids.push_back(job);
    }
  }
  viClose(a);
  viClose(b);
}

// The handler of the close tests: tells it has started, sleeps, then marks
// that it is done.
struct SlowHandler {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  std::atomic<bool> closeFromInside{false};
  std::atomic<ViStatus> closeStatus{1};
};

ViStatus Slow(ViSession vi, ViEventType, ViEvent, ViAddr user) {
  auto* h = static_cast<SlowHandler*>(user);
  ++h->calls;
  h->started = true;
  if (h->closeFromInside) {
    h->closeStatus = viClose(vi);
  } else {
    std::this_thread::sleep_for(200ms);
  }
  h->finished = true;
  return VI_SUCCESS;
}

TEST_F(Events, CloseWaitsForARunningHandler) {
  ViSession vi = Open(kVxi);
  SlowHandler h;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, Slow, &h), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  Interrupt(vi);
  Interrupt(vi);  // waits behind the first; never runs
  auto start = std::chrono::steady_clock::now();
  while (!h.started && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(h.started);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_TRUE(h.finished);  // viClose returned only after the handler
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h.calls.load(), 1);
}

TEST_F(Events, CloseFromInsideItsOwnHandler) {
  ViSession vi = Open(kVxi);
  SlowHandler h;
  h.closeFromInside = true;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, Slow, &h), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  Interrupt(vi);
  auto start = std::chrono::steady_clock::now();
  while (!h.finished && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(h.finished);  // no deadlock
  EXPECT_EQ(h.closeStatus.load(), VI_SUCCESS);
  ViUInt16 v = 0;
  EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0, &v), VI_ERROR_INV_OBJECT);
  // The handler thread still serves other sessions.
  ViSession other = Open(kVxi);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(other, VI_EVENT_VXI_VME_INTR, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(other, VI_EVENT_VXI_VME_INTR, VI_HNDLR, VI_NULL), VI_SUCCESS);
  Interrupt(other);
  EXPECT_TRUE(rec.WaitFor(1));
  viClose(other);
}

TEST_F(Events, CloseEndsJobsAndDeliversNothingAfterwards) {
  ViSession vi = Open(kDmm);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  std::vector<ViByte> buf(64, 0xEE);
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, buf.data(), 64, &job), VI_SUCCESS);  // nothing to read: waits for 10 s
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Count(), 0u);
  EXPECT_EQ(buf[0], 0xEE);
}

// Events raised from several threads while others wait and handle (for the
// thread sanitizer): every occurrence is delivered once, to each mechanism.
TEST_F(Events, ManyThreadsRaiseWaitAndHandle) {
  ViSession vi = Open(kVxi);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 1000), VI_SUCCESS);
  Recorder rec;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_VXI_VME_INTR, RecordA, &rec), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_VME_INTR, VI_QUEUE | VI_HNDLR, VI_NULL), VI_SUCCESS);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> raisers;
  for (int t = 0; t < kThreads; ++t)
    raisers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) viOut16(vi, VI_A16_SPACE, 0x10, 1);
    });
  int got = 0;
  while (got < kThreads * kEach) {
    ViEvent ctx = VI_NULL;
    if (viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, 5000, VI_NULL, &ctx) < VI_SUCCESS) break;
    ViUInt32 id = 0;
    viGetAttribute(ctx, VI_ATTR_INTR_STATUS_ID, &id);
    viClose(ctx);
    ++got;
  }
  for (auto& t : raisers) t.join();
  EXPECT_EQ(got, kThreads * kEach);
  EXPECT_TRUE(rec.WaitFor(kThreads * kEach));
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_VME_INTR, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL), VI_ERROR_TMO);
  viClose(vi);
  EXPECT_EQ(rec.Count(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
