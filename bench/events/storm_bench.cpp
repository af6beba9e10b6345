// SPDX-License-Identifier: MIT
// An event storm with the Qt view (offscreen): the simulated GPIB0::7::INSTR
// of storm.yaml raises service requests back to back (period_ms: 0) into the
// event handler of a session window for 5 s, once with its viEventHandler
// page shown (the log in view) and once with another page of the general tab
// shown. Measured:
//   - events logged per second while the storm runs (lines in the log's
//     model; each service request is one line), and how many were still on
//     their way to the log when the handler was disabled;
//   - the worst lateness of a 10 ms timer on the main panel (the main timer's
//     own work is done by then, so a probe timer beside it stands in for it):
//     how long the UI thread's loop kept timers waiting; goal under 50 ms;
//   - the deferred calls queued for the UI thread at most (sampled);
//   - heap in use (malloc's count) at the end above the start, beside the
//     log's own text, and what is left once the log is cleared: nothing may be
//     queued up behind the view, so that rest must be a small constant.
// Run it under QT_QPA_PLATFORM=offscreen (set here when unset). The last line
// sums up the run with the log shown; the exit status is 1 when its
// lateness goal was missed.
#include <QAbstractItemView>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "goal.h"
#include "morven/exports.h"
#include "morven/ui.h"
#include "realwin_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kResource = "GPIB0::7::INSTR";
constexpr int kStormMs = 5000;
constexpr int kProbeIntervalMs = 10;
constexpr double kLatenessGoalMs = 50.0;
constexpr int64_t kServiceRequest = 0x3FFF200B;  // VI_EVENT_SERVICE_REQ
constexpr int kSpareWaitMs = 10000;

int started = 0;  // 1 started, -1 failed
std::string startError;

bool Start() {
  if (started == 0) {
    started = -1;
    setenv("MORVEN_VISA_LIBRARY", STORM_VISA_LIBRARY, 1);
    setenv("MORVEN_SIM_DEVICES", STORM_DEVICES, 1);
    unsetenv("MORVEN_HEADLESS");
    if (ui::StartRuntime(ui::UI_VIEW_QT) != 0)
      startError = std::string("Qt view did not start: ") + ui::LastStartError();
    else if (LoadInitialPanels(1, 0) != 1)
      startError = "LoadInitialPanels failed";
    else
      started = 1;
  }
  return started == 1;
}

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

int MainPanel() { return ui::FindPanelByName(0, "MAIN"); }

bool WaitForCompleteSpare() {
  const int main = MainPanel();
  const int timer = main > 0 ? ui::FindCtrlByName(main, "TIMER") : 0;
  if (timer <= 0) return false;
  for (int waited = 0; waited < kSpareWaitMs; waited += 10) {
    int64_t armed = 1;
    ui::GetCtrlAttribute(main, timer, ui::UI_ATTR_ENABLED, &armed);
    if (armed == 0) return true;
    ui::RunEventsFor(10);
  }
  return false;
}

struct Probe {
  Clock::time_point last{};
  double worstMs = 0;
  int64_t ticks = 0;
  int64_t lateTicks = 0;  // ticks later than the goal
  int maxPending = 0;
};
Probe probe;

int ProbeTick(int, int, int event, void*, int, int) {
  if (event != ui::UI_EVENT_TIMER_TICK) return 0;
  const Clock::time_point now = Clock::now();
  if (probe.ticks > 0) {
    const double late =
        std::chrono::duration<double, std::milli>(now - probe.last).count() - kProbeIntervalMs;
    probe.worstMs = std::max(probe.worstMs, late);
    if (late >= kLatenessGoalMs) ++probe.lateTicks;
  }
  probe.last = now;
  ++probe.ticks;
  probe.maxPending = std::max(probe.maxPending, ui::PendingDeferredCalls());
  return 0;
}

int LogCount(int panel, int control) {
  int count = 0;
  ui::GetNumListItems(panel, control, &count);
  return count;
}

// Sets an event panel (Enable Event or Disable Event) to the service request
// with the handler mechanism only and runs it; its status.
int64_t RunEventPanel(int panel) {
  ui::SetCtrlVal(panel, ui::FindCtrlByName(panel, "EVENT"), kServiceRequest);
  ui::SetCtrlVal(panel, ui::FindCtrlByName(panel, "QUEUE"), 0);
  ui::SetCtrlVal(panel, ui::FindCtrlByName(panel, "HANDLER"), 1);
  ui::SimulateCommit(panel, ui::FindCtrlByName(panel, "EXECUTE"));
  int64_t status = -1;
  ui::GetCtrlVal(panel, ui::FindCtrlByName(panel, "STATUS"), &status);
  return status;
}

// The number of rows of the Qt list box that shows the log; -1 when
// none is found.
int ShownEntries(int window, int expected) {
  QWidget* top = realwin::WindowWidget(window);
  if (!top) return -1;
  int best = -1;
  for (QAbstractItemView* list : top->findChildren<QAbstractItemView*>()) {
    const int rows = list->model() != nullptr ? list->model()->rowCount() : 0;
    if (rows == expected) return expected;
    best = std::max(best, rows);
  }
  return best;
}

struct Result {
  bool done = false;
  double perSecond = 0;
  double worstMs = 0;
};
Result summary;

// `shownTab`: the tab of the general page shown during the storm;
// "viEventHandler" shows the log, another tab keeps it hidden (the model is
// filled all the same; Qt lays the list out only while it is visible).
void Storm(benchmark::State& state, const char* shownTab, bool summed) {
  if (!Start()) {
    state.SkipWithError(startError.c_str());
    return;
  }
  for (auto _ : state) {
    if (!WaitForCompleteSpare()) {
      state.SkipWithError("the spare window was not completed in time");
      return;
    }
    if (OpenVisaSession(kResource) != 1) {
      state.SkipWithError("the storm instrument did not open");
      return;
    }
    const int window = realwin::FindSessionWindow(kResource);
    if (window <= 0 || !realwin::ClickTab(window, "Template")) {
      state.SkipWithError("no general page on the window");
      return;
    }
    const int page = realwin::ShownPage(window);
    const int enable = ui::FindPanelByName(page, "ENABLE_EVENT");
    const int disable = ui::FindPanelByName(page, "DISABLE_EVENT");
    const int handler = ui::FindPanelByName(page, "HANDLER");
    const int log = handler > 0 ? ui::FindCtrlByName(handler, "LOG") : 0;
    if (enable <= 0 || disable <= 0 || log <= 0 || !realwin::ClickTab(page, shownTab)) {
      state.SkipWithError("no event panels on the general page");
      return;
    }
    // The next spare is built by the main timer; let it finish first.
    if (!WaitForCompleteSpare()) {
      state.SkipWithError("the next spare window was not completed in time");
      return;
    }
    const int main = MainPanel();
    const int timer = ui::NewCtrl(main, ui::UI_KIND_TIMER, "", 0, 0);
    ui::SetCtrlAttribute(main, timer, ui::UI_ATTR_INTERVAL, kProbeIntervalMs);
    ui::InstallCtrlCallback(main, timer, ProbeTick, nullptr);
    ui::SetCtrlAttribute(main, timer, ui::UI_ATTR_ENABLED, 1);
    ui::RunEventsFor(200);
    ui::ProcessDrawEvents();
    malloc_trim(0);
    const size_t heapBefore = HeapInUse();
    probe = Probe{};

    const Clock::time_point start = Clock::now();
    if (RunEventPanel(enable) != 0) {
      state.SkipWithError("enabling the service request for the handler failed");
      return;
    }
    const Clock::time_point end = start + std::chrono::milliseconds(kStormMs);
    while (Clock::now() < end) {
      ui::RunEventsFor(20);
      probe.maxPending = std::max(probe.maxPending, ui::PendingDeferredCalls());
    }
    const int logged = LogCount(handler, log);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int64_t disabled = RunEventPanel(disable);
    const double worstInStorm = probe.worstMs;
    const int64_t lateTicks = probe.lateTicks;

    // What was on its way when the handler was disabled reaches the log.
    int total = LogCount(handler, log);
    Clock::time_point settled = Clock::now();
    while (Clock::now() - settled < std::chrono::milliseconds(200)) {
      ui::RunEventsFor(20);
      const int now = LogCount(handler, log);
      if (now != total || ui::PendingDeferredCalls() != 0) {
        total = now;
        settled = Clock::now();
      }
    }
    ui::ProcessDrawEvents();
    const int shown = ShownEntries(window, total);
    const size_t heapEnd = HeapInUse();
    char line[512] = {};
    ui::GetListItem(handler, log, 0, line, sizeof line, nullptr);
    const double textBytes = static_cast<double>(total) * static_cast<double>(std::string(line).size() + 1);

    ui::SimulateCommit(handler, ui::FindCtrlByName(handler, "CLEAR_LIST"));
    ui::RunEventsFor(50);
    ui::ProcessDrawEvents();
    malloc_trim(0);
    const size_t heapCleared = HeapInUse();
    ui::SetCtrlAttribute(main, timer, ui::UI_ATTR_ENABLED, 0);
    ui::DiscardCtrl(main, timer);

    state.SetIterationTime(seconds);
    const double heapGrowth = static_cast<double>(heapEnd) - static_cast<double>(heapBefore);
    state.counters["events_per_s"] = logged / seconds;
    state.counters["logged"] = logged;
    state.counters["in_flight_at_stop"] = total - logged;
    state.counters["shown_in_qt"] = shown;
    state.counters["timer_ticks"] = static_cast<double>(probe.ticks);
    state.counters["worst_late_ms"] = worstInStorm;
    state.counters["ticks_over_goal"] = static_cast<double>(lateTicks);
    state.counters["max_deferred"] = probe.maxPending;
    state.counters["heap_growth_MB"] = heapGrowth / 1e6;
    state.counters["log_text_MB"] = textBytes / 1e6;
    state.counters["heap_per_line_B"] = total > 0 ? heapGrowth / total : 0;
    state.counters["heap_after_clear_kB"] =
        (static_cast<double>(heapCleared) - static_cast<double>(heapBefore)) / 1e3;
    const std::string where = summed ? "log shown" : "log hidden";
    benchgoal::Judge(&state, "service request storm, Qt view, " + where + ": worst timer lateness", {worstInStorm, "ms"},
                     benchgoal::Show(logged / seconds, "events/s") + " logged", benchgoal::AT_MOST, kLatenessGoalMs);
    benchgoal::Judge(nullptr, "service request storm, " + where + ": heap left once the log is cleared",
                     {(static_cast<double>(heapCleared) - static_cast<double>(heapBefore)) / 1e6, "MB"},
                     "the log held " + benchgoal::Show(heapGrowth / 1e6, "MB"), benchgoal::AT_MOST, 1.0);
    if (disabled != 0) state.SkipWithError("disabling the handler failed");
    if (shown != total) state.SkipWithError("the Qt view does not show every logged line");
    if (summed) summary = {true, logged / seconds, worstInStorm};
    if (int w = realwin::FindSessionWindow(kResource)) ui::SimulateClose(w);
    ui::ProcessSystemEvents();
  }
}
void BM_StormLogShown(benchmark::State& state) { Storm(state, "viEventHandler", true); }
void BM_StormLogHidden(benchmark::State& state) { Storm(state, "viEnableEvent", false); }
BENCHMARK(BM_StormLogShown)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StormLogHidden)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchgoal::PrintVerdicts();
  benchmark::Shutdown();
  const int status = summary.done && !(summary.worstMs < kLatenessGoalMs) ? 1 : 0;
  if (started == 1) {
    CloseAllExtResources();
    ui::StopRuntime();
  }
  return status;
}
