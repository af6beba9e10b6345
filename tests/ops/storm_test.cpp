// SPDX-License-Identifier: MIT
// Event storms into the event-handler log (headless runtime): every event
// reaches its window's log, in order, while the UI thread's loop keeps
// turning (a timer keeps firing) and never has more than one deferred call of
// the handler queued. Speeds are measured in bench/events, not here.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morven/ops.h"
#include "panel_util.h"
#include "visaio_ids.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

constexpr ViEventType kServiceRequest = VI_EVENT_SERVICE_REQ;
constexpr int kTimerMs = 5;
constexpr int kTicksDuringStorm = 5;
// The drain is one deferred call; a drain re-posted as overdue (its first
// post lost to a runtime restart) can meet the one just being taken off the
// queue, so two may be seen at once. One per event is what must never be.
constexpr int kMostPendingDrains = 2;

// UI thread: a timer on its own panel that counts its ticks and the most
// deferred calls it ever found queued.
struct Ticker {
  std::atomic<int> ticks{0};
  int maxPending = 0;
  int panel = 0;

  void Start() {
    panel = ui::NewPanel(0, "ticker", 0, 0, 10, 10);
    int timer = ui::NewCtrl(panel, ui::UI_KIND_TIMER, "", 0, 0);
    ui::SetCtrlAttribute(panel, timer, ui::UI_ATTR_INTERVAL, kTimerMs);
    ui::InstallCtrlCallback(panel, timer, Tick, this);
    ui::SetCtrlAttribute(panel, timer, ui::UI_ATTR_ENABLED, 1);
  }
  void Stop() { ui::DiscardPanel(panel); }
  static int Tick(int, int, int event, void* data, int, int) {
    if (event != ui::UI_EVENT_TIMER_TICK) return 0;
    auto* self = static_cast<Ticker*>(data);
    self->maxPending = std::max(self->maxPending, ui::PendingDeferredCalls());
    self->ticks.fetch_add(1);
    return 0;
  }
};

int g_module;

// A panel of visaio.uir with its callbacks bound and the record as the
// callback data of every control.
int LoadWired(int number, SessionRecord* record) {
  int panel = ui::LoadPanel(0, VISAIO_UIR, number, &g_module);
  EXPECT_GT(panel, 0) << ui::LastResourceError();
  int controls[64];
  int n = ui::ListCtrls(panel, controls, 64);
  for (int i = 0; i < n && i < 64; ++i) ui::SetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, record);
  return panel;
}

// A window of label style 1 with its event-handler log and, when asked, its
// Enable Event and Disable Event panels (their lists hold the service request).
struct Window {
  SessionRecord* record = nullptr;
  int handler = 0, enable = 0, disable = 0;

  void Open(ViSession vi, bool eventPanels) {
    record = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    record->labelStyle = 1;
    record->session = vi;
    record->serial = NewSessionRecordSerial();
    record->handlerPanel = handler = LoadWired(HANDLER, record);
    if (eventPanels) {
      enable = LoadWired(ENABLE_EVENT, record);
      disable = LoadWired(DISABLE_EVENT, record);
      ui::AppendListItem(enable, ENABLE_EVENT_EVENT, "VI_EVENT_SERVICE_REQ", kServiceRequest);
      ui::AppendListItem(disable, DISABLE_EVENT_EVENT, "VI_EVENT_SERVICE_REQ", kServiceRequest);
    }
    g_liveRecords.insert(record);
  }
  void Close() {
    g_liveRecords.erase(record);
    for (int panel : {handler, enable, disable})
      if (panel > 0) ui::DiscardPanel(panel);
    std::free(record);
  }
  int LogCount() const {
    int count = 0;
    ui::GetNumListItems(handler, HANDLER_LOG, &count);
    return count;
  }
};

// Sets an event panel to the service request with the handler mechanism and
// presses its Execute button; the status shown.
int64_t RunEventPanel(int panel, int list, int queue, int handlerToggle, int execute, int status) {
  ui::SetCtrlVal(panel, list, kServiceRequest);
  ui::SetCtrlVal(panel, queue, 0);
  ui::SetCtrlVal(panel, handlerToggle, 1);
  ui::SimulateCommit(panel, execute);
  return Val(panel, status);
}

std::atomic<int64_t> g_handled{0};
ViStatus CountingHandler(ViSession, ViEventType, ViEvent, ViAddr) {
  g_handled.fetch_add(1);
  return VI_SUCCESS;
}

class Storm : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", SIM_VISA_LIBRARY, 1);
    setenv("MORVEN_SIM_DEVICES", STORM_DEVICES, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  static void TearDownTestSuite() {
    viClose(rm_);
    ui::StopRuntime();
  }
  static ViSession rm_;
};
ViSession Storm::rm_ = 0;

// The simulated instrument raises service requests as fast as the library
// takes them; the user enables them for the handler, watches, and disables
// them. Every event the library handed to the handlers is in the log.
TEST_F(Storm, EveryServiceRequestOfADeviceStormIsLogged) {
  ViSession vi = 0;
  ASSERT_EQ(viOpen(rm_, "GPIB0::7::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  g_handled.store(0);
  Window w;
  w.Open(vi, true);
  // The window's handler as Enable Event installs it, and a counting one
  // beside it: both run for every occurrence the library delivers.
  ASSERT_EQ(viInstallHandler(vi, kServiceRequest, EventHandler, w.record), VI_SUCCESS);
  ASSERT_EQ(viInstallHandler(vi, kServiceRequest, CountingHandler, nullptr), VI_SUCCESS);
  Ticker ticker;
  ticker.Start();

  ASSERT_EQ(RunEventPanel(w.enable, ENABLE_EVENT_EVENT, ENABLE_EVENT_QUEUE, ENABLE_EVENT_HANDLER,
                          ENABLE_EVENT_EXECUTE, ENABLE_EVENT_STATUS),
            0);
  const int ticksBefore = ticker.ticks.load();
  EXPECT_TRUE(RunUntil([&] { return w.LogCount() >= 20000 && ticker.ticks.load() - ticksBefore >= kTicksDuringStorm; }))
      << w.LogCount() << " lines, " << ticker.ticks.load() - ticksBefore << " ticks";
  EXPECT_GE(RunEventPanel(w.disable, DISABLE_EVENT_EVENT, DISABLE_EVENT_QUEUE, DISABLE_EVENT_HANDLER,
                          DISABLE_EVENT_EXECUTE, DISABLE_EVENT_STATUS),
            0);
  viClose(vi);  // no handler of the session runs once it returns
  ASSERT_TRUE(RunUntil([] { return ui::PendingDeferredCalls() == 0; }));

  const std::vector<std::string> log = Items(w.handler, HANDLER_LOG);
  EXPECT_EQ(static_cast<int64_t>(log.size()), g_handled.load());
  size_t other = 0;
  for (const std::string& line : log) other += line != "VI_ATTR_EVENT_TYPE:  VI_EVENT_SERVICE_REQ";
  EXPECT_EQ(other, 0u);
  EXPECT_LE(ticker.maxPending, kMostPendingDrains) << "deferred calls piled up behind the loop";
  ticker.Stop();
  w.Close();
}

// Two windows' handlers called on two threads at once with numbered events
// (types outside the event table, logged by number), until the UI thread's
// timer has ticked during the storm: each log holds its own events, all of
// them, in the order they were raised.
TEST_F(Storm, EventsOfTwoThreadsReachTheirLogsInOrder) {
  Window windows[2];
  for (Window& w : windows) w.Open(0, false);
  Ticker ticker;
  ticker.Start();
  ui::RunEventsFor(kTimerMs * 2);
  constexpr int kMaxEvents = 400000;
  const int ticksBefore = ticker.ticks.load();
  std::atomic<bool> stop{false};
  int raised[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      int n = 0;
      while (n < kMaxEvents && !(stop.load() && n >= 1000)) {
        ++n;
        EventHandler(0, static_cast<ViEventType>(n), VI_NULL, windows[t].record);
      }
      raised[t] = n;
    });
  }
  EXPECT_TRUE(RunUntil([&] { return ticker.ticks.load() - ticksBefore >= kTicksDuringStorm; }));
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(RunUntil([&] {
    return ui::PendingDeferredCalls() == 0 && windows[0].LogCount() == raised[0] &&
           windows[1].LogCount() == raised[1];
  })) << windows[0].LogCount() << " of " << raised[0] << ", " << windows[1].LogCount() << " of " << raised[1];

  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const std::vector<std::string> log = Items(windows[t].handler, HANDLER_LOG);
    ASSERT_EQ(static_cast<int>(log.size()), raised[t]);
    int wrong = 0;
    char expected[64];
    for (int i = 0; i < raised[t]; ++i) {
      std::snprintf(expected, sizeof expected, "VI_ATTR_EVENT_TYPE:  0x%08X", static_cast<unsigned>(i + 1));
      if (log[static_cast<size_t>(i)] != expected && wrong++ == 0)
        ADD_FAILURE() << "line " << i << ": " << log[static_cast<size_t>(i)] << ", expected " << expected;
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_LE(ticker.maxPending, kMostPendingDrains) << "deferred calls piled up behind the loop";
  ticker.Stop();
  for (Window& w : windows) w.Close();
}

// The runtime stopped while the handler's drain was queued (the drain is
// dropped with the queue) and started again: later events still reach the
// log once that drain is overdue.
TEST_F(Storm, EventsReachTheLogAfterTheRuntimeRestartedWithADrainQueued) {
  Window before;
  before.Open(0, false);
  EventHandler(0, 1, VI_NULL, before.record);  // the loop does not run: its drain stays queued
  ASSERT_EQ(ui::PendingDeferredCalls(), 1);
  g_liveRecords.erase(before.record);
  std::free(before.record);
  ASSERT_EQ(ui::StopRuntime(), 0);  // discards the panels and the queued drain
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);

  Window after;
  after.Open(0, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the lost drain is overdue
  EventHandler(0, 2, VI_NULL, after.record);
  EXPECT_TRUE(RunUntil([&] { return after.LogCount() == 1; }));
  EXPECT_EQ(Items(after.handler, HANDLER_LOG), std::vector<std::string>{"VI_ATTR_EVENT_TYPE:  0x00000002"});
  after.Close();
}

}  // namespace
