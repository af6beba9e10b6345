// SPDX-License-Identifier: MIT
// The event loop under the headless view: deferred calls from many threads,
// blocking sends answered inside nested loops, timers, quitting nested loops,
// a stop asked for from inside the runtime, a start right after a stop on
// another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "morven/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

class Loop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0); }
  void TearDown() override { ui::StopRuntime(); }

  // Runs the loop until done() or 10 s.
  template <class F>
  bool RunUntil(F done) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      ui::RunEventsFor(5);
    }
    return true;
  }
};

// ---------------------------------------------------------------- deferred calls

std::mutex g_postMutex;
int g_nextTicket = 0;
std::vector<int> g_ran;
std::atomic<int> g_offUi{0};

void RecordTicket(void* data) {
  if (!ui::IsUiThread()) ++g_offUi;
  g_ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

TEST_F(Loop, DeferredCallsFromManyThreadsRunOnTheUiThreadInPostingOrder) {
  g_ran.clear();
  g_nextTicket = 0;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // The ticket is taken and posted under one lock, so the tickets are
        // the posting order.
        std::lock_guard<std::mutex> lock(g_postMutex);
        if (ui::PostDeferredCall(RecordTicket, reinterpret_cast<void*>(intptr_t{g_nextTicket++})) != 0)
          ++failures;
      }
    });
  }
  // The UI thread keeps running its loop while the others post.
  bool done = RunUntil([&] { return static_cast<int>(g_ran.size()) == kThreads * kEach; });
  for (auto& t : posters) t.join();
  ASSERT_TRUE(done || RunUntil([&] { return static_cast<int>(g_ran.size()) == kThreads * kEach; }));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_offUi.load(), 0);
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(g_ran[static_cast<size_t>(i)], i);
  EXPECT_EQ(ui::PendingDeferredCalls(), 0);
}

// A deferred call that runs a nested loop: the calls after it still run in
// order, inside the nested loop.
void Nested(void*) {
  g_ran.push_back(100);
  ui::ProcessSystemEvents();
  g_ran.push_back(101);
}

TEST_F(Loop, NestedLoopInsideADeferredCallKeepsTheOrder) {
  g_ran.clear();
  ui::PostDeferredCall(RecordTicket, reinterpret_cast<void*>(intptr_t{1}));
  ui::PostDeferredCall(Nested, nullptr);
  ui::PostDeferredCall(RecordTicket, reinterpret_cast<void*>(intptr_t{2}));
  ui::PostDeferredCall(RecordTicket, reinterpret_cast<void*>(intptr_t{3}));
  EXPECT_EQ(ui::PendingDeferredCalls(), 4);
  ui::ProcessSystemEvents();
  EXPECT_EQ(g_ran, (std::vector<int>{1, 100, 2, 3, 101}));
}

// ---------------------------------------------------------------- window messages

struct MessageLog {
  std::atomic<int> calls{0};
  std::atomic<bool> onUi{false};
  std::atomic<bool> insideMenu{false};
  uintptr_t wParam = 0;
};
std::atomic<bool> g_inMenu{false};

void OnMessage(unsigned, uintptr_t wParam, uintptr_t, void* data) {
  auto* log = static_cast<MessageLog*>(data);
  log->onUi = ui::IsUiThread();
  log->insideMenu = g_inMenu.load();
  log->wParam = wParam;
  ++log->calls;
}

TEST_F(Loop, BlockingSendIsAnsweredWhileThePopupMenuWaits) {
  MessageLog log;
  unsigned message = 0;
  ASSERT_EQ(ui::RegisterWindowMessageCallback("MORVEN Extension DLL", OnMessage, &log, &message), 0);
  unsigned again = 0;
  ui::RegisterWindowMessageCallback("MORVEN Extension DLL", OnMessage, &log, &again);
  EXPECT_EQ(again, message);
  unsigned other = 0;
  ui::RegisterWindowMessageCallback("Another", OnMessage, &log, &other);
  EXPECT_NE(other, message);
  uintptr_t window = ui::GetThreadWindow();
  ASSERT_NE(window, 0u);

  int bar = ui::NewMenuBar(0);
  int menu = ui::NewMenu(bar, "MORVEN");
  ui::NewMenuItem(bar, menu, "__What's This?");
  int interp = ui::NewMenuItem(bar, menu, "__Interpret Code");
  ui::SetHeadlessPopupWait(10000);

  int sent = 1;
  std::thread sender([&] {
    // Sends while the UI thread sits in the menu, then answers the menu.
    while (!g_inMenu.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sent = ui::SendWindowMessage(window, message, 42, 0);
    ui::QueuePopupAnswer(ui::UI_POPUP_MENU, "Interpret Code");
  });
  g_inMenu = true;
  int chosen = ui::RunPopupMenu(bar, menu, 0, 0, 0, 0, 0, 100, 100);
  g_inMenu = false;
  sender.join();
  EXPECT_EQ(chosen, interp);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(log.calls.load(), 1);
  EXPECT_TRUE(log.onUi.load());
  EXPECT_TRUE(log.insideMenu.load());
  EXPECT_EQ(log.wParam, 42u);

  // On the UI thread the send runs directly; unknown messages and windows fail.
  EXPECT_EQ(ui::SendWindowMessage(window, message, 7, 0), 0);
  EXPECT_EQ(log.wParam, 7u);
  EXPECT_EQ(ui::SendWindowMessage(window, 0x12345, 0, 0), ui::UI_ERR_BAD_MESSAGE);
  EXPECT_EQ(ui::SendWindowMessage(window + 1, message, 0, 0), ui::UI_ERR_BAD_MESSAGE);
  ui::UnregisterWindowMessageCallback(message);
  std::atomic<int> late{1};
  std::thread t([&] { late = ui::SendWindowMessage(window, message, 0, 0); });
  bool answered = RunUntil([&] { return late.load() != 1; });
  t.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(late.load(), ui::UI_ERR_BAD_MESSAGE);
}

TEST_F(Loop, CallOnUiThreadReturnsAfterTheCallRan) {
  std::atomic<bool> returned{false};
  std::atomic<int> ranOnUi{0};
  std::thread t([&] {
    ui::CallOnUiThread([](void* d) { *static_cast<std::atomic<int>*>(d) = ui::IsUiThread() ? 1 : 2; },
                       &ranOnUi);
    returned = true;
  });
  ASSERT_TRUE(RunUntil([&] { return returned.load(); }));
  t.join();
  EXPECT_EQ(ranOnUi.load(), 1);
}

// ---------------------------------------------------------------- timers

struct TickLog {
  int panel = 0, control = 0;
  int ticks = 0;
  int lastElapsed = -1;
};

int OnTick(int panel, int control, int event, void* data, int d1, int) {
  auto* log = static_cast<TickLog*>(data);
  if (event != ui::UI_EVENT_TIMER_TICK) return 0;
  ++log->ticks;
  log->lastElapsed = d1;
  if (log->ticks == 3) ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_ENABLED, 0);
  return 0;
}

TEST_F(Loop, TimersTickUntilDisarmed) {
  int p = ui::NewPanel(0, "main", 0, 0, 10, 10);  // never displayed: timers tick anyway
  int timer = ui::NewCtrl(p, ui::UI_KIND_TIMER, "", 0, 0);
  TickLog log;
  ui::InstallCtrlCallback(p, timer, OnTick, &log);
  ui::SetCtrlAttribute(p, timer, ui::UI_ATTR_INTERVAL, 10);
  ui::RunEventsFor(30);
  EXPECT_EQ(log.ticks, 0);  // not armed yet

  auto start = Clock::now();
  ui::SetCtrlAttribute(p, timer, ui::UI_ATTR_ENABLED, 1);
  ASSERT_TRUE(RunUntil([&] { return log.ticks >= 3; }));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_GE(log.lastElapsed, 10);
  ui::RunEventsFor(60);
  EXPECT_EQ(log.ticks, 3);
  int64_t armed = 1;
  ui::GetCtrlAttribute(p, timer, ui::UI_ATTR_ENABLED, &armed);
  EXPECT_EQ(armed, 0);

  // Re-armed it ticks again; a discarded timer does not.
  ui::SetCtrlAttribute(p, timer, ui::UI_ATTR_ENABLED, 1);
  ASSERT_TRUE(RunUntil([&] { return log.ticks >= 4; }));
  ui::DiscardCtrl(p, timer);
  int before = log.ticks;
  ui::RunEventsFor(40);
  EXPECT_EQ(log.ticks, before);
}

// ---------------------------------------------------------------- run and quit

void QuitWith(void* code) { ui::QuitUserInterface(static_cast<int>(reinterpret_cast<intptr_t>(code))); }
std::vector<int> g_nestedResults;
void RunNested(void*) {
  ui::PostDeferredCall(QuitWith, reinterpret_cast<void*>(intptr_t{5}));
  g_nestedResults.push_back(ui::RunUserInterface());
  ui::PostDeferredCall(QuitWith, reinterpret_cast<void*>(intptr_t{9}));
}

TEST_F(Loop, QuitEndsTheInnermostLoop) {
  g_nestedResults.clear();
  ui::PostDeferredCall(RunNested, nullptr);
  EXPECT_EQ(ui::RunUserInterface(), 9);
  EXPECT_EQ(g_nestedResults, (std::vector<int>{5}));
}

TEST_F(Loop, IdleLoopSleepsUntilWoken) {
  ASSERT_EQ(ui::SetSleepPolicy(2), 0);
  std::thread poster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ui::PostDeferredCall(QuitWith, reinterpret_cast<void*>(intptr_t{3}));
  });
  std::clock_t cpuBefore = std::clock();
  auto start = Clock::now();
  EXPECT_EQ(ui::RunUserInterface(), 3);
  auto wall = Clock::now() - start;
  std::clock_t cpu = std::clock() - cpuBefore;
  poster.join();
  EXPECT_GE(wall, std::chrono::milliseconds(90));
  // Blocked, not spinning: far less CPU than wall time.
  EXPECT_LT(static_cast<double>(cpu) / CLOCKS_PER_SEC, 0.05);
}

// ---------------------------------------------------------------- stop from inside

// What a callback that stops the runtime sees, and what happens after it.
struct StopLog {
  int stopResult = -1;
  int callAfterStop = 0;       // a UI call right after the stop
  int viewKindAfterStop = -1;  // the teardown has not run yet
  int discardsDuringCallback = -1;
  int discards = 0;            // of the panel, by the teardown
  int ticks = 0;
};
StopLog g_stop;

int StopButton(int, int, int event, void*, int, int) {
  if (event != ui::UI_EVENT_COMMIT) return 0;
  g_stop.stopResult = ui::StopRuntime();
  g_stop.callAfterStop = ui::NewPanel(0, "late", 0, 0, 1, 1);
  g_stop.viewKindAfterStop = ui::RuntimeViewKind();
  g_stop.discardsDuringCallback = g_stop.discards;
  return 0;
}
int CountDiscard(int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_DISCARD) ++g_stop.discards;
  return 0;
}
int CountTick(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_TIMER_TICK) ++g_stop.ticks;
  return 0;
}

int g_panel = 0, g_button = 0;
void ClickStop(void*) { ui::SimulateCommit(g_panel, g_button); }
void NestedClickStop(void*) {
  ui::PostDeferredCall(ClickStop, nullptr);
  ui::RunUserInterface();  // ended by the stop, like the outer one
}

TEST_F(Loop, StopFromInsideTheRuntimeWaitsForTheOutermostCall) {
  struct Way {
    const char* name;
    bool loop;  // RunUserInterface runs, and the stop comes from a deferred call
    ui::DeferredCall call;
  };
  const Way ways[] = {
      {"a click at the top level", false, nullptr},
      {"a deferred call in the loop", true, ClickStop},
      {"a nested loop's deferred call", true, NestedClickStop},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ui::StopRuntime();
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    g_stop = StopLog{};
    g_panel = ui::NewPanel(0, "main", 0, 0, 50, 50);
    ui::InstallPanelCallback(g_panel, CountDiscard, nullptr);
    g_button = ui::NewCtrl(g_panel, ui::UI_KIND_BUTTON, "Quit", 5, 5);
    ui::InstallCtrlCallback(g_panel, g_button, StopButton, nullptr);
    int timer = ui::NewCtrl(g_panel, ui::UI_KIND_TIMER, "", 0, 0);
    ui::InstallCtrlCallback(g_panel, timer, CountTick, nullptr);
    ui::SetCtrlAttribute(g_panel, timer, ui::UI_ATTR_INTERVAL, 1);
    ui::SetCtrlAttribute(g_panel, timer, ui::UI_ATTR_ENABLED, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the timer is due
    if (way.loop) {
      ASSERT_EQ(ui::PostDeferredCall(way.call, nullptr), 0);
      EXPECT_EQ(ui::RunUserInterface(), 0);
    } else {
      EXPECT_EQ(ui::SimulateCommit(g_panel, g_button), 0);
    }
    EXPECT_EQ(g_stop.stopResult, 0);
    EXPECT_EQ(g_stop.callAfterStop, ui::UI_ERR_NOT_STARTED);  // stopped, as callers see it
    EXPECT_EQ(g_stop.viewKindAfterStop, ui::UI_VIEW_HEADLESS);  // the teardown waits
    EXPECT_EQ(g_stop.discardsDuringCallback, 0);
    // Done once the outermost call returned: the panel discarded, no tick
    // after the stop was asked for.
    EXPECT_EQ(ui::RuntimeViewKind(), 0);
    EXPECT_EQ(g_stop.discards, 1);
    if (way.loop) {
      EXPECT_EQ(g_stop.ticks, 0);
    }
    EXPECT_EQ(ui::CallOnUiThread([](void*) {}, nullptr), ui::UI_ERR_NOT_STARTED);
  }
}

}  // namespace

namespace {

void PostQuit(void*) { ui::QuitUserInterface(7); }

TEST(Adopt, ALibraryRunsTheUiOnItsOwnThread) {
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  std::atomic<uintptr_t> window{0};
  std::atomic<int> loopResult{0};
  std::atomic<bool> ready{false};
  std::thread uiThread([&] {
    ASSERT_EQ(ui::AdoptUiThread(), 0);
    EXPECT_GT(ui::NewPanel(0, "library", 0, 0, 10, 10), 0);
    window = ui::GetThreadWindow();
    ready = true;
    loopResult = ui::RunUserInterface();
    EXPECT_EQ(ui::StopRuntime(), 0);
  });
  while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first thread has lost the role; it reaches the UI through posts.
  EXPECT_FALSE(ui::IsUiThread());
  EXPECT_EQ(ui::GetThreadWindow(), 0u);
  EXPECT_EQ(ui::NewPanel(0, "x", 0, 0, 1, 1), ui::UI_ERR_WRONG_THREAD);
  EXPECT_NE(window.load(), 0u);
  EXPECT_EQ(ui::AdoptUiThread(), ui::UI_ERR_WRONG_THREAD);  // panels exist there
  ASSERT_EQ(ui::PostDeferredCall(PostQuit, nullptr), 0);
  uiThread.join();
  EXPECT_EQ(loopResult.load(), 7);
  EXPECT_EQ(ui::RuntimeViewKind(), 0);
}

// Start and stop in turn on different threads, in one process: a thread
// that sees the stop reported (as a host waiting for its UI thread does)
// starts at once, while the stopping thread may still be tearing down. The
// start waits for the teardown, and the new runtime is whole: the calling
// thread is its UI thread and it makes panels. (Run under ThreadSanitizer,
// a start that did not wait races the teardown.)
TEST(Restart, AStartWaitsForThePreviousRunsTeardown) {
  for (int cycle = 0; cycle < 40; ++cycle) {
    std::atomic<bool> ready{false};
    std::thread uiThread([&] {
      ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
      for (int i = 0; i < 5; ++i) EXPECT_GT(ui::NewPanel(0, "old", 0, 0, 10, 10), 0);
      ready = true;
      ui::RunUserInterface();
      EXPECT_EQ(ui::StopRuntime(), 0);
    });
    for (int i = 0; i < 10000 && !ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ready.load());
    ASSERT_EQ(ui::PostDeferredCall(PostQuit, nullptr), 0);
    for (int i = 0; i < 1000000 && ui::RuntimeViewKind() != 0; ++i) std::this_thread::yield();
    ASSERT_EQ(ui::RuntimeViewKind(), 0);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0) << cycle;
    EXPECT_TRUE(ui::IsUiThread()) << cycle;
    EXPECT_EQ(ui::RuntimeViewKind(), ui::UI_VIEW_HEADLESS) << cycle;
    EXPECT_GT(ui::NewPanel(0, "new", 0, 0, 10, 10), 0) << cycle;
    EXPECT_EQ(ui::StopRuntime(), 0);
    uiThread.join();
  }
}

}  // namespace
