// SPDX-License-Identifier: MIT
// Basic I/O, asynchronous jobs and events on panels loaded from visaio.uir,
// over the fake VISA library scripted by fake_ops.cpp, whose jobs end when a
// test says so and whose events come from threads of its own.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ops.h"
#include "panel_util.h"
#include "morven/nametables.h"
#include "morven/ops.h"
#include "visaio_ids.h"

// The session registry's answer, as the tests keep it: a record is live
// from its window's making to its discard.
namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

constexpr ViSession kSession = 1;
const ViStatus kQueueError = static_cast<ViStatus>(0xBFFF003B);
const ViStatus kAbort = static_cast<ViStatus>(0xBFFF0030);
const ViStatus kTmo = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kTermChar = 0x3FFF0005;

// ---------------------------------------------------------------- callbacks the resource binds
int StubControl(int, int, int, void*, int, int) { return 0; }
int StubPanel(int, int, void*, int, int) { return 0; }
// Callbacks of other modules that the resource file names; the panels here
// only need them to exist.
const char* const kOtherControlCallbacks[] = {
    "CloseCallback", "MainTimerCallback", "ExecuteGetAttribute", "ExecuteSetAttribute", "ExecuteLock",
    "ExecuteUnlock", "ExecuteMoveIn", "ExecuteMoveOut", "ExecuteMove", "ExecuteMemAlloc", "ExecuteMemFree",
    "MoveInIndex", "MoveOutCount", "MoveOutIndex", "MoveOutValue", "MoveOutWidth8",
    "MoveOutWidth16", "MoveOutWidth32", "GetAttributeSelect", "SetAttributeSelect", "StatusHelpCallback",
    "ContextHelpCallback", "AttributeHelpCallback", "EventHelpCallback", "OperationHelpCallback", nullptr};
std::vector<ui::CallbackName> g_stubTable;
int g_opsModule;
int g_stubModule;

// What the library's hook saw while VISA was called: the panel dimmed?
// the message text?
int g_hookPanel;
int g_hookMessage;
bool g_hookSawDimmed;
std::string g_hookMessageText;
void Hook() {
  int64_t dimmed = 0;
  ui::GetPanelAttribute(g_hookPanel, ui::UI_PANEL_DIMMED, &dimmed);
  g_hookSawDimmed = dimmed != 0;
  if (g_hookMessage) g_hookMessageText = Text(g_hookPanel, g_hookMessage);
}

// ---------------------------------------------------------------- a session window's worth
struct Window {
  SessionRecord* record = nullptr;
  int read = 0, write = 0, moveIn = 0, moveOut = 0, handler = 0, enable = 0, disable = 0, discard = 0,
      wait = 0;
};

int LoadWired(int number, SessionRecord* record) {
  int panel = ui::LoadPanel(0, VISAIO_UIR, number);
  EXPECT_GT(panel, 0) << ui::LastResourceError();
  int controls[128];
  int n = ui::ListCtrls(panel, controls, 128);
  for (int i = 0; i < n && i < 128; ++i)
    ui::SetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, record);
  return panel;
}

class Ops : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_opsModule, kOpsCallbackNames), 0);
    for (const char* const* name = kOtherControlCallbacks; *name; ++name)
      g_stubTable.push_back({*name, reinterpret_cast<void*>(StubControl)});
    g_stubTable.push_back({"SessionCallback", reinterpret_cast<void*>(StubPanel)});
    g_stubTable.push_back({nullptr, nullptr});
    ASSERT_EQ(ui::AttachLibrary(&g_stubModule, g_stubTable.data()), 0);
    fakeops_Reset();
  }
  static void TearDownTestSuite() {
    fakeops_Reset();
    ui::StopRuntime();
  }

  void SetUp() override {
    fakeops_Reset();
    g_hookPanel = g_hookMessage = 0;
    g_hookSawDimmed = false;
    g_hookMessageText.clear();
  }
  void TearDown() override {
    for (Window& w : windows_) CloseWindow(w);
    fakeops_SetHook(nullptr);
    RunUntil([] { return ui::PendingDeferredCalls() == 0; });
  }

  // labelStyle 1 gets the event-handler panel and no handler; style 2 gets
  // the I/O-completion handler installed and enabled, as the hand-over does.
  Window& OpenWindow(int labelStyle) {
    Window w;
    w.record = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    SessionRecord* r = w.record;
    r->labelStyle = labelStyle;
    r->session = kSession;
    r->serial = NewSessionRecordSerial();
    r->moveInWidth = r->moveOutWidth = 16;
    r->readPanel = w.read = LoadWired(READ, r);
    r->writePanel = w.write = LoadWired(WRITE, r);
    r->moveInPanel = w.moveIn = LoadWired(MOVE_IN, r);
    r->moveOutPanel = w.moveOut = LoadWired(MOVE_OUT, r);
    w.enable = LoadWired(ENABLE_EVENT, r);
    w.disable = LoadWired(DISABLE_EVENT, r);
    w.discard = LoadWired(DISCARD_EVENTS, r);
    w.wait = LoadWired(WAIT_EVENT, r);
    // The event lists as the hand-over fills them (Enable Event without
    // VI_ALL_ENABLED_EVENTS).
    for (const EventTableEntry* e = eventTable; e->name; ++e) {
      if (e != eventTable) ui::AppendListItem(w.enable, ENABLE_EVENT_EVENT, e->name, e->eventType);
      ui::AppendListItem(w.disable, DISABLE_EVENT_EVENT, e->name, e->eventType);
      ui::AppendListItem(w.discard, DISCARD_EVENTS_EVENT, e->name, e->eventType);
      ui::AppendListItem(w.wait, WAIT_EVENT_EVENT, e->name, e->eventType);
    }
    // The event panels' buttons, whether or not the resource binds them yet.
    ui::InstallCtrlCallback(w.enable, ENABLE_EVENT_EXECUTE, ExecuteEnableEvent, r);
    ui::InstallCtrlCallback(w.disable, DISABLE_EVENT_EXECUTE, ExecuteDisableEvent, r);
    ui::InstallCtrlCallback(w.discard, DISCARD_EVENTS_EXECUTE, ExecuteDiscardEvents, r);
    ui::InstallCtrlCallback(w.wait, WAIT_EVENT_EXECUTE, ExecuteWaitOnEvent, r);
    if (labelStyle == 1) {
      r->handlerPanel = w.handler = LoadWired(HANDLER, r);
      ui::InstallCtrlCallback(w.handler, HANDLER_CLEAR_LIST, ExecuteClearList, r);
    } else {
      viInstallHandler(kSession, VI_EVENT_IO_COMPLETION, EventHandler, r);
      viEnableEvent(kSession, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL);
    }
    for (int panel : {w.read, w.write, w.moveIn, w.moveOut})
      ui::SetCtrlAttribute(panel, FindAbort(panel), ui::UI_ATTR_VISIBLE, 0);
    ui::SetCtrlVal(w.read, READ_ASYNC, labelStyle == 2);
    ui::SetCtrlVal(w.write, WRITE_ASYNC, labelStyle == 2);
    g_liveRecords.insert(r);
    windows_.push_back(w);
    return windows_.back();
  }

  static int FindAbort(int panel) { return ui::FindCtrlByName(panel, "ABORT"); }

  // What discarding a session window does: unregistered, session closed
  // (no handler of it runs any more), panels gone, buffers and record freed.
  static void CloseWindow(Window& w) {
    if (!w.record) return;
    g_liveRecords.erase(w.record);
    viClose(w.record->session);
    for (int panel : {w.read, w.write, w.moveIn, w.moveOut, w.handler, w.enable, w.disable, w.discard, w.wait})
      if (panel > 0) ui::DiscardPanel(panel);
    std::free(w.record->readBuffer);
    std::free(w.record->writeBuffer);
    std::free(w.record->moveInBuffer);
    std::free(w.record->moveOutBuffer);
    std::free(w.record);
    w.record = nullptr;
  }

  std::vector<Window> windows_;
};

// ---------------------------------------------------------------- basic I/O

TEST_F(Ops, ReadAndWriteBuffersGrowToTheLargerOfNeedAnd1024AndNeverShrink) {
  Window& w = OpenWindow(1);
  SessionRecord* r = w.record;
  struct Step {
    uint32_t count;
    uint32_t size;
  };
  const Step reads[] = {{0, 1024}, {10, 1024}, {1024, 1024}, {1025, 1025}, {2000, 2000}, {10, 2000}, {3000, 3000}};
  for (const Step& s : reads) {
    SCOPED_TRACE(s.count);
    unsigned char* before = r->readBuffer;
    uint32_t sizeBefore = r->readBufferSize;
    ui::SetCtrlVal(w.read, READ_COUNT, s.count);
    ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
    EXPECT_EQ(fakeops_LastReadCount(), s.count);
    EXPECT_EQ(r->readBufferSize, s.size);
    ASSERT_NE(r->readBuffer, nullptr);
    if (sizeBefore == s.size) {
      EXPECT_EQ(r->readBuffer, before) << "a buffer that was large enough stays";
    }
    EXPECT_EQ(Text(w.read, READ_DATA), "");
  }

  struct WriteStep {
    std::string text;
    std::string sent;
    uint32_t size;
  };
  const WriteStep writes[] = {
      {"", "", 1024},
      {"*IDN?\\n", "*IDN?\n", 1024},
      {std::string(1500, 'a'), std::string(1500, 'a'), 1501},
      {"\\x41\\0B", std::string("A\0B", 3), 1501},
  };
  for (const WriteStep& s : writes) {
    SCOPED_TRACE(s.text.size());
    ui::SetCtrlValText(w.write, WRITE_DATA, s.text.c_str());
    ASSERT_EQ(ui::SimulateCommit(w.write, WRITE_EXECUTE), 0);
    char sent[2048];
    uint32_t n = fakeops_Written(sent, sizeof sent);
    EXPECT_EQ(std::string(sent, n), s.sent);
    EXPECT_EQ(Val(w.write, WRITE_RET_COUNT), static_cast<int64_t>(s.sent.size()));
    EXPECT_EQ(r->writeBufferSize, s.size);
    EXPECT_EQ(Val(w.write, WRITE_STATUS), 0);
  }
}

TEST_F(Ops, SynchronousReadDimsThePanelWhileItBlocksAndShowsWhatArrived) {
  Window& w = OpenWindow(1);
  struct Case {
    std::string data;
    ViStatus status;
    std::string shown;
    int64_t color;
  };
  // The same panel twice: the second code shows in its own colour.
  const Case cases[] = {
      {"12", kTmo, "12", 0xFF0000},
      {"ok\r\n", kTermChar, "ok\\r\\n\n", 0x000000},
  };
  g_hookPanel = w.read;
  fakeops_SetHook(Hook);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fakeops_SetRead(c.data.data(), static_cast<uint32_t>(c.data.size()), c.status);
    ui::SetCtrlVal(w.read, READ_COUNT, 100);
    g_hookSawDimmed = false;
    ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
    EXPECT_TRUE(g_hookSawDimmed);
    int64_t dimmed = 1;
    ui::GetPanelAttribute(w.read, ui::UI_PANEL_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    EXPECT_EQ(Text(w.read, READ_DATA), c.shown);
    EXPECT_EQ(Val(w.read, READ_RET_COUNT), static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(Val(w.read, READ_STATUS), c.status);
    EXPECT_EQ(Color(w.read, READ_STATUS), c.color);
  }
}

// ---------------------------------------------------------------- asynchronous jobs

TEST_F(Ops, AsynchronousReadRunsAndItsCompletionShowsTheData) {
  Window& w = OpenWindow(2);  // no event-handler panel: completions are forwarded, nothing logged
  SessionRecord* r = w.record;
  ui::SetCtrlVal(w.read, READ_COUNT, 10);
  g_hookPanel = w.read;
  g_hookMessage = READ_MESSAGE;
  fakeops_SetHook(Hook);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  EXPECT_EQ(g_hookMessageText, "Starting asynchronous read...");
  ASSERT_NE(r->jobId, 0u);
  EXPECT_EQ(r->jobKind, JOB_READ);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Asynchronous job 0x%08X in progress...", r->jobId);
  EXPECT_EQ(Text(w.read, READ_MESSAGE), expected);
  EXPECT_TRUE(Visible(w.read, READ_MESSAGE));
  EXPECT_FALSE(Visible(w.read, READ_EXECUTE));
  EXPECT_TRUE(Visible(w.read, READ_ABORT));
  for (int c : {READ_COUNT, READ_ASYNC, READ_DATA, READ_RET_COUNT, READ_STATUS}) EXPECT_TRUE(Dimmed(w.read, c)) << c;

  ASSERT_EQ(fakeops_FinishJob("0123456789", 10, 0), 1);
  ASSERT_TRUE(RunUntil([r] { return r->jobId == 0; }));
  EXPECT_EQ(Text(w.read, READ_DATA), "0123456789");
  EXPECT_EQ(Val(w.read, READ_RET_COUNT), 10);
  EXPECT_EQ(Val(w.read, READ_STATUS), 0);
  EXPECT_EQ(Color(w.read, READ_STATUS), 0x000000);
  EXPECT_EQ(r->jobKind, JOB_NONE);
  EXPECT_EQ(r->jobStatus, 0);
  EXPECT_EQ(r->jobRetCount, 10u);
  EXPECT_TRUE(Visible(w.read, READ_EXECUTE));
  EXPECT_FALSE(Visible(w.read, READ_ABORT));
  EXPECT_FALSE(Visible(w.read, READ_MESSAGE));
  for (int c : {READ_COUNT, READ_ASYNC, READ_DATA, READ_RET_COUNT, READ_STATUS}) EXPECT_FALSE(Dimmed(w.read, c)) << c;
}

TEST_F(Ops, SecondJobOnTheWindowIsRefusedAndTheFirstCompletes) {
  Window& w = OpenWindow(2);
  SessionRecord* r = w.record;
  ui::SetCtrlVal(w.read, READ_COUNT, 4);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ViJobId running = r->jobId;
  ASSERT_NE(running, 0u);
  ui::SetCtrlVal(w.write, WRITE_RET_COUNT, 77);
  ui::SetCtrlValText(w.write, WRITE_DATA, "x");
  ASSERT_EQ(ui::SimulateCommit(w.write, WRITE_EXECUTE), 0);
  EXPECT_EQ(Val(w.write, WRITE_STATUS), kQueueError);
  EXPECT_EQ(Color(w.write, WRITE_STATUS), 0xFF0000);
  EXPECT_EQ(Val(w.write, WRITE_RET_COUNT), 0);
  EXPECT_TRUE(Visible(w.write, WRITE_EXECUTE));
  EXPECT_FALSE(Visible(w.write, WRITE_ABORT));
  EXPECT_FALSE(Dimmed(w.write, WRITE_DATA));
  EXPECT_EQ(r->jobId, running);
  EXPECT_EQ(r->jobKind, JOB_READ);
  EXPECT_EQ(fakeops_PendingJobs(), 1);

  ASSERT_EQ(fakeops_FinishJob("abcd", 4, 0), 1);
  ASSERT_TRUE(RunUntil([r] { return r->jobId == 0; }));
  EXPECT_EQ(Text(w.read, READ_DATA), "abcd");
  EXPECT_EQ(Val(w.read, READ_STATUS), 0);
  EXPECT_EQ(Val(w.write, WRITE_STATUS), kQueueError) << "the completion belongs to the Read panel";
}

TEST_F(Ops, AbortEndsTheReadWithTheBytesReceivedSoFar) {
  Window& w = OpenWindow(2);
  SessionRecord* r = w.record;
  fakeops_SetPartial("par", 3);
  ui::SetCtrlVal(w.read, READ_COUNT, 100);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ViJobId job = r->jobId;
  ASSERT_EQ(ui::SimulateCommit(w.read, FindAbort(w.read)), 0);
  EXPECT_EQ(fakeops_LastTerminated(), job);
  ASSERT_TRUE(RunUntil([r] { return r->jobId == 0; }));
  EXPECT_EQ(Val(w.read, READ_STATUS), kAbort);
  EXPECT_EQ(Color(w.read, READ_STATUS), 0xFF0000);
  EXPECT_EQ(Text(w.read, READ_DATA), "par");
  EXPECT_EQ(Val(w.read, READ_RET_COUNT), 3);
  EXPECT_FALSE(Visible(w.read, READ_ABORT));
}

TEST_F(Ops, FailedStartLeavesTheWindowIdleWhateverTheCode) {
  Window& w = OpenWindow(2);
  SessionRecord* r = w.record;
  // The library's own VI_ERROR_QUEUE_ERROR is a failed start, not a refusal.
  for (ViStatus failure : {static_cast<ViStatus>(0xBFFF0000), kQueueError}) {
    SCOPED_TRACE(failure);
    fakeops_SetAsyncStart(failure);
    ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
    EXPECT_EQ(Val(w.read, READ_STATUS), failure);
    EXPECT_EQ(Color(w.read, READ_STATUS), 0xFF0000);
    EXPECT_EQ(r->jobId, 0u);
    EXPECT_EQ(r->jobKind, JOB_NONE);
    EXPECT_TRUE(Visible(w.read, READ_EXECUTE));
    EXPECT_FALSE(Visible(w.read, READ_ABORT));
    EXPECT_FALSE(Visible(w.read, READ_MESSAGE));
    EXPECT_FALSE(Dimmed(w.read, READ_COUNT));
  }
  // And the next start runs.
  ASSERT_EQ(ui::SimulateCommit(w.write, WRITE_EXECUTE), 0);
  EXPECT_NE(r->jobId, 0u);
  EXPECT_EQ(r->jobKind, JOB_WRITE);
}

TEST_F(Ops, ExecuteOnThePanelWhoseJobRunsLeavesItsBufferAndStateAlone) {
  Window& w = OpenWindow(2);
  SessionRecord* r = w.record;
  ui::SetCtrlVal(w.read, READ_COUNT, 10);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ui::SetCtrlValText(w.write, WRITE_DATA, "abc");
  ui::SetCtrlVal(w.write, WRITE_ASYNC, 0);
  unsigned char* buffer = r->readBuffer;
  ViJobId job = r->jobId;
  // A script can commit the hidden Execute button and change the dimmed
  // inputs; VISA still owns the buffer.
  ui::SetCtrlVal(w.read, READ_COUNT, 5000);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ui::SetCtrlVal(w.read, READ_ASYNC, 0);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  EXPECT_EQ(r->readBuffer, buffer);
  EXPECT_EQ(r->readBufferSize, 1024u);
  EXPECT_EQ(fakeops_ReadCalls(), 0);
  EXPECT_EQ(r->jobId, job);
  EXPECT_TRUE(Visible(w.read, READ_ABORT));
  EXPECT_TRUE(Dimmed(w.read, READ_COUNT));
  // A synchronous write on the other panel goes ahead.
  ASSERT_EQ(ui::SimulateCommit(w.write, WRITE_EXECUTE), 0);
  EXPECT_EQ(Val(w.write, WRITE_RET_COUNT), 3);
  ASSERT_EQ(fakeops_FinishJob("0123456789", 10, 0), 1);
  ASSERT_TRUE(RunUntil([r] { return r->jobId == 0; }));
  EXPECT_EQ(Text(w.read, READ_DATA), "0123456789");
}

TEST_F(Ops, CompletionQueuedForADiscardedWindowDoesNothing) {
  Window& w = OpenWindow(1);
  SessionRecord* r = w.record;
  viInstallHandler(kSession, VI_EVENT_IO_COMPLETION, EventHandler, r);
  viEnableEvent(kSession, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL);
  ui::SetCtrlVal(w.read, READ_ASYNC, 1);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ASSERT_EQ(fakeops_FinishJob("data", 4, 0), 1);
  ASSERT_EQ(fakeops_WaitIdle(5000), 1);  // the handler has posted its update and returned
  ASSERT_EQ(ui::PendingDeferredCalls(), 1);
  CloseWindow(w);  // the update is still queued; ASan sees any touch of the freed record
  ASSERT_TRUE(RunUntil([] { return ui::PendingDeferredCalls() == 0; }));
}

TEST_F(Ops, CompletionQueuedForADiscardedWindowSparesANewRecordAtTheSameAddress) {
  Window& w = OpenWindow(2);
  SessionRecord* r = w.record;
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ASSERT_EQ(fakeops_FinishJob("data", 4, 0), 1);
  ASSERT_EQ(fakeops_WaitIdle(5000), 1);
  ASSERT_EQ(ui::PendingDeferredCalls(), 1);
  // The window goes and a new record happens to get the old address: a new
  // serial, a job of its own running on its Write panel.
  g_liveRecords.erase(r);
  std::free(r->readBuffer);
  r->readBuffer = nullptr;
  uint32_t oldSerial = r->serial;
  r->serial = NewSessionRecordSerial();
  ASSERT_NE(r->serial, oldSerial);
  r->readBufferSize = 0;
  r->jobId = 0x4242;
  r->jobKind = JOB_WRITE;
  g_liveRecords.insert(r);
  ASSERT_TRUE(RunUntil([] { return ui::PendingDeferredCalls() == 0; }));
  EXPECT_EQ(r->jobId, 0x4242u) << "the old window's completion must not end the new window's job";
  EXPECT_EQ(r->jobKind, JOB_WRITE);
  EXPECT_EQ(Text(w.read, READ_DATA), "");
  r->jobId = 0;
  r->jobKind = JOB_NONE;
}

TEST_F(Ops, MovePanelsReturnToIdleWithTheirIndexSetByCount) {
  Window& w = OpenWindow(2);
  SessionRecord* r = w.record;
  struct Case {
    uint16_t kind;
    int64_t count;
    bool indexDimmed;
  };
  const Case cases[] = {{JOB_MOVE_IN, 1, true}, {JOB_MOVE_IN, 5, false}, {JOB_MOVE_OUT, 1, true},
                        {JOB_MOVE_OUT, 5, false}};
  ASSERT_EQ(EnsureBuffer(&r->moveInBuffer, &r->moveInBufferSize, 16), VI_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 100 + c.count);
    bool in = c.kind == JOB_MOVE_IN;
    int panel = in ? w.moveIn : w.moveOut;
    int index = in ? MOVE_IN_INDEX : MOVE_OUT_INDEX;
    int count = in ? MOVE_IN_COUNT : MOVE_OUT_COUNT;
    ui::SetCtrlVal(panel, count, c.count);
    ui::SetCtrlAttribute(panel, index, ui::UI_ATTR_DIMMED, 0);
    AsyncJobRequest request{};
    request.destSpace = in ? VI_LOCAL_SPACE : VI_A16_SPACE;
    request.destOffset = in ? reinterpret_cast<uintptr_t>(r->moveInBuffer) : 0;
    request.srcSpace = in ? VI_A16_SPACE : VI_LOCAL_SPACE;
    request.srcWidth = request.destWidth = VI_WIDTH_16;
    request.length = static_cast<ViBusSize>(c.count);
    ASSERT_GE(StartAsyncJob(r, panel, c.kind, request), VI_SUCCESS);
    EXPECT_TRUE(Dimmed(panel, index));
    if (in) {
      EXPECT_EQ(Text(panel, MOVE_IN_MESSAGE).rfind("Asynchronous job 0x", 0), 0u);
    }
    ASSERT_EQ(fakeops_FinishJob("\x34\x12\x78\x56", 4, 0), 1);
    ASSERT_TRUE(RunUntil([r] { return r->jobId == 0; }));
    EXPECT_EQ(Dimmed(panel, index), c.indexDimmed);
    EXPECT_TRUE(Visible(panel, in ? MOVE_IN_EXECUTE : MOVE_OUT_EXECUTE));
    EXPECT_FALSE(Visible(panel, FindAbort(panel)));
    if (in) {
      EXPECT_EQ(Val(panel, MOVE_IN_VALUE), 0x1234) << "element 0 at 16 bits";
      if (!c.indexDimmed) {
        EXPECT_EQ(Attr(panel, MOVE_IN_INDEX, ui::UI_ATTR_MAX_VALUE), c.count - 1);
      }
    }
  }
}

// ---------------------------------------------------------------- the event handler

TEST_F(Ops, EventHandlerLogsEveryEventInOrderThroughTheUiThread) {
  Window& w = OpenWindow(1);
  std::string longName(300, 'n');
  const FakeEvent events[] = {
      {VI_EVENT_SERVICE_REQ, 0, 0, 0, nullptr, 0, 0, 0, 0},
      {VI_EVENT_TRIG, 0, 0, 0, nullptr, 0, -3, 0, 0},
      {VI_EVENT_EXCEPTION, 0, static_cast<int32_t>(0xBFFF0015), 0, "viRead", 0, 0, 0, 0},
      {VI_EVENT_VXI_VME_INTR, 0, 0, 0, nullptr, 0, 0, 0xDEADBEEF, -2},
      {VI_EVENT_VXI_SIGP, 0, 0, 0, nullptr, 0xAB, 0, 0, 0},
      {0x12345678, 0, 0, 0, nullptr, 0, 0, 0, 0},
      {VI_EVENT_IO_COMPLETION, 0x51, static_cast<int32_t>(0xBFFF0030), 7, nullptr, 0, 0, 0, 0},
      {VI_EVENT_EXCEPTION, 0, 0, 0, longName.c_str(), 0, 0, 0, 0},
  };
  std::vector<FakeEvent> list(std::begin(events), std::end(events));
  for (const FakeEvent& e : list) {
    viInstallHandler(kSession, e.type, EventHandler, w.record);
    viEnableEvent(kSession, e.type, VI_HNDLR, VI_NULL);
  }
  fakeops_RaiseEvents(kSession, list.data(), static_cast<int>(list.size()));
  ASSERT_EQ(fakeops_WaitIdle(5000), 1);
  // Nothing reached the panel from the VISA thread.
  EXPECT_TRUE(Items(w.handler, HANDLER_LOG).empty());
  ASSERT_TRUE(RunUntil([] { return ui::PendingDeferredCalls() == 0; }));
  std::vector<std::string> expected = {
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_SERVICE_REQ",
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_TRIG",
      "  VI_ATTR_RECV_TRIG_ID:  -3",
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_EXCEPTION",
      "  VI_ATTR_STATUS: 0xBFFF0015",
      "  VI_ATTR_OPER_NAME: viRead",
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_VXI_VME_INTR",
      "  VI_ATTR_INTR_STATUS_ID:  0xDEADBEEF",
      "  VI_ATTR_RECV_INTR_LEVEL:  -2",
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_VXI_SIGP",
      "  VI_ATTR_SIGP_STATUS_ID:  0x00AB",
      "VI_ATTR_EVENT_TYPE:  0x12345678",
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_IO_COMPLETION",
      "  VI_ATTR_JOB_ID: 0x00000051",
      "  VI_ATTR_RET_COUNT: 7",
      "  VI_ATTR_STATUS: 0xBFFF0030",
      "VI_ATTR_EVENT_TYPE:  VI_EVENT_EXCEPTION",
      "  VI_ATTR_STATUS: 0x00000000",
      "  VI_ATTR_OPER_NAME: " + std::string(255 - 21, 'n'),
  };
  EXPECT_EQ(Items(w.handler, HANDLER_LOG), expected);
  // The completion found no job on the window: no panel changed.
  EXPECT_EQ(Text(w.read, READ_DATA), "");
  EXPECT_EQ(w.record->jobId, 0u);

  ASSERT_EQ(ui::SimulateCommit(w.handler, HANDLER_CLEAR_LIST), 0);
  EXPECT_TRUE(Items(w.handler, HANDLER_LOG).empty());
}

// ---------------------------------------------------------------- event operations

TEST_F(Ops, EnableEventInstallsTheHandlerOnDemandAndShowsTheRightStatus) {
  Window& w = OpenWindow(1);
  const ViStatus queueFailure = static_cast<ViStatus>(0xBFFF0026);
  struct Case {
    bool queue, handler;
    ViStatus queueResult;
    ViStatus shown;
    int installs;  // in total, so far
    int enableCalls;
  };
  const Case cases[] = {
      {false, false, 0, VI_ERROR_INV_MECH, 0, 0},        // no VISA call
      {true, true, queueFailure, queueFailure, 0, 1},    // the handler is not touched
      {false, true, 0, 0, 1, 3},                         // not installed yet: install, enable again
      {false, true, 0, 0x3FFF0002, 1, 4},                // installed: VISA's own answer
      {true, true, 0, 0x3FFF0002, 1, 6},                 // a non-zero handler result replaces the queue's 0
  };
  ASSERT_EQ(ui::SetCtrlVal(w.enable, ENABLE_EVENT_EVENT, VI_EVENT_SERVICE_REQ), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    fakeops_SetQueueEnableResult(c.queueResult);
    ui::SetCtrlVal(w.enable, ENABLE_EVENT_QUEUE, c.queue);
    ui::SetCtrlVal(w.enable, ENABLE_EVENT_HANDLER, c.handler);
    ASSERT_EQ(ui::SimulateCommit(w.enable, ENABLE_EVENT_EXECUTE), 0);
    EXPECT_EQ(Val(w.enable, ENABLE_EVENT_STATUS), c.shown);
    EXPECT_EQ(Color(w.enable, ENABLE_EVENT_STATUS), c.shown < 0 ? 0xFF0000 : 0x000000);
    EXPECT_EQ(fakeops_Installs(), c.installs);
    EXPECT_EQ(fakeops_EnableCalls(), c.enableCalls);
  }
}

TEST_F(Ops, DisableAndDiscardPassTheToggledMechanismsEvenNone) {
  Window& w = OpenWindow(1);
  struct Panel {
    int panel, queue, handler, execute, status;
  };
  const Panel panels[] = {
      {w.disable, DISABLE_EVENT_QUEUE, DISABLE_EVENT_HANDLER, DISABLE_EVENT_EXECUTE, DISABLE_EVENT_STATUS},
      {w.discard, DISCARD_EVENTS_QUEUE, DISCARD_EVENTS_HANDLER, DISCARD_EVENTS_EXECUTE, DISCARD_EVENTS_STATUS},
  };
  for (const Panel& p : panels) {
    for (int mech = 0; mech < 4; ++mech) {
      SCOPED_TRACE(mech);
      ui::SetCtrlVal(p.panel, p.queue, mech & 1);
      ui::SetCtrlVal(p.panel, p.handler, (mech & 2) != 0);
      ASSERT_EQ(ui::SimulateCommit(p.panel, p.execute), 0);
      EXPECT_EQ(fakeops_LastMechanism(), static_cast<uint32_t>(mech));
      EXPECT_EQ(Val(p.panel, p.status), mech == 0 ? VI_ERROR_INV_MECH : 0);
    }
  }
}

TEST_F(Ops, WaitOnEventShowsTheEventAndHandsAnIoCompletionToTheJob) {
  Window& w = OpenWindow(1);  // no handler for I/O completion: only the queue gets it
  SessionRecord* r = w.record;
  // An empty queue and time-out 0: at once, the result list empty and dimmed.
  ASSERT_EQ(ui::SetCtrlVal(w.wait, WAIT_EVENT_EVENT, VI_ALL_ENABLED_EVENTS), 0);
  ui::SetCtrlVal(w.wait, WAIT_EVENT_TIMEOUT, 0);
  ASSERT_EQ(ui::SimulateCommit(w.wait, WAIT_EVENT_EXECUTE), 0);
  EXPECT_EQ(Val(w.wait, WAIT_EVENT_STATUS), kTmo);
  EXPECT_EQ(Color(w.wait, WAIT_EVENT_STATUS), 0xFF0000);
  EXPECT_TRUE(Items(w.wait, WAIT_EVENT_RESULT).empty());
  EXPECT_TRUE(Dimmed(w.wait, WAIT_EVENT_RESULT));

  fakeops_EnableQueue(VI_EVENT_IO_COMPLETION);
  ui::SetCtrlVal(w.read, READ_ASYNC, 1);
  ui::SetCtrlVal(w.read, READ_COUNT, 2);
  ASSERT_EQ(ui::SimulateCommit(w.read, READ_EXECUTE), 0);
  ViJobId job = r->jobId;
  ASSERT_EQ(fakeops_FinishJob("hi", 2, 0), 1);
  ASSERT_EQ(fakeops_WaitIdle(5000), 1);
  ui::RunEventsFor(20);
  EXPECT_EQ(r->jobId, job) << "without the handler the read stays running";
  ui::SetCtrlVal(w.write, WRITE_ASYNC, 1);
  ASSERT_EQ(ui::SimulateCommit(w.write, WRITE_EXECUTE), 0);
  EXPECT_EQ(Val(w.write, WRITE_STATUS), kQueueError);

  ui::SetCtrlVal(w.wait, WAIT_EVENT_TIMEOUT, 1000);
  ASSERT_EQ(ui::SimulateCommit(w.wait, WAIT_EVENT_EXECUTE), 0);
  EXPECT_EQ(Val(w.wait, WAIT_EVENT_STATUS), 0);
  char jobLine[32];
  std::snprintf(jobLine, sizeof jobLine, "  0x%08X", job);
  std::vector<std::string> expected = {"VI_ATTR_EVENT_TYPE:", "  VI_EVENT_IO_COMPLETION", "VI_ATTR_JOB_ID:", jobLine,
                                       "VI_ATTR_RET_COUNT:",  "  2",                      "VI_ATTR_STATUS:", "  0x00000000"};
  EXPECT_EQ(Items(w.wait, WAIT_EVENT_RESULT), expected);
  EXPECT_FALSE(Dimmed(w.wait, WAIT_EVENT_RESULT));
  int64_t dimmed = 1;
  ui::GetPanelAttribute(w.wait, ui::UI_PANEL_DIMMED, &dimmed);
  EXPECT_EQ(dimmed, 0);
  ASSERT_TRUE(RunUntil([r] { return r->jobId == 0; }));
  EXPECT_EQ(Text(w.read, READ_DATA), "hi");
  EXPECT_EQ(Val(w.read, READ_RET_COUNT), 2);
}

}  // namespace
