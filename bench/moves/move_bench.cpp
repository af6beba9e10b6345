// SPDX-License-Identifier: MIT
// An asynchronous Move In of 64 MiB (16 Mi elements of 32 bits) from the A32
// memory of a simulated VXI device (move64.yaml), headless, started on a
// session window's Move In panel as a user starts it: Asynchronous on,
// Execute, and the loop run until the panel shows the completion. Measured:
//   - bytes per second from Execute to the completion shown (goal 1 GB/s);
//   - the worst lateness of a 10 ms timer on the main panel while the job
//     runs (goal under 50 ms): the move runs on VISA's thread, the window's
//     loop keeps its timers on time; and the longest the UI thread spent in
//     Execute itself (the buffer's growth to 64 MiB happens there, once);
//   - that the block arrived: the first and last elements shown at Index.
// The last line sums up the run; the exit status is 1 when a goal was missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "goal.h"
#include "morven/exports.h"
#include "morven/ui.h"
#include "morven/visa.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kResource = "VXI0::9::INSTR";
constexpr int64_t kElements = 16 * 1024 * 1024;  // of 4 bytes: 64 MiB
constexpr double kGoalBytesPerSecond = 1e9;
constexpr int kProbeIntervalMs = 10;
constexpr double kLatenessGoalMs = 50.0;
constexpr int64_t kIoCompletion = 0x3FFF2009;  // VI_EVENT_IO_COMPLETION
constexpr int kWaitMs = 20000;

int started = 0;  // 1 started, -1 failed
std::string startError;

bool Start() {
  if (started == 0) {
    started = -1;
    setenv("MORVEN_VISA_LIBRARY", MOVE_VISA_LIBRARY, 1);
    setenv("MORVEN_SIM_DEVICES", MOVE_DEVICES, 1);
    if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) != 0)
      startError = std::string("the runtime did not start: ") + ui::LastStartError();
    else if (LoadInitialPanels(1, 0) != 1)
      startError = "LoadInitialPanels failed";
    else
      started = 1;
  }
  return started == 1;
}

std::vector<int> Children(int parent) {
  std::vector<int> panels(256);
  int n = ui::ListPanels(parent, panels.data(), static_cast<int>(panels.size()));
  panels.resize(static_cast<size_t>(std::clamp(n, 0, 256)));
  return panels;
}

std::string PanelText(int panel, int attr) {
  char text[512] = "";
  ui::GetPanelAttributeText(panel, attr, text, sizeof text);
  return text;
}

int64_t PanelValue(int panel, int attr) {
  int64_t value = 0;
  ui::GetPanelAttribute(panel, attr, &value);
  return value;
}

// The shown session window of the resource, and a panel by resource name
// anywhere below a panel.
int SessionWindow() {
  for (int panel : Children(0))
    if (PanelText(panel, ui::UI_PANEL_RESOURCE_NAME) == "SESSION" && PanelValue(panel, ui::UI_PANEL_VISIBLE) == 1 &&
        PanelText(panel, ui::UI_PANEL_TITLE).rfind(kResource, 0) == 0)
      return panel;
  return 0;
}
int FindBelow(int parent, const char* name) {
  for (int panel : Children(parent)) {
    if (PanelText(panel, ui::UI_PANEL_RESOURCE_NAME) == name) return panel;
    if (int found = FindBelow(panel, name)) return found;
  }
  return 0;
}

int Ctrl(int panel, const char* name) { return ui::FindCtrlByName(panel, name); }
int64_t Value(int panel, const char* name) {
  int64_t value = -1;
  ui::GetCtrlVal(panel, Ctrl(panel, name), &value);
  return value;
}
int64_t CtrlAttr(int panel, const char* name, int attr) {
  int64_t value = -1;
  ui::GetCtrlAttribute(panel, Ctrl(panel, name), attr, &value);
  return value;
}

bool WaitUntil(bool (*done)(int), int panel) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done(panel)) {
    if (Clock::now() > end) return false;
    ui::RunEventsFor(1);
  }
  return true;
}
bool SpareComplete(int main) {
  int64_t armed = 1;
  ui::GetCtrlAttribute(main, Ctrl(main, "TIMER"), ui::UI_ATTR_ENABLED, &armed);
  return armed == 0;
}
bool Idle(int moveIn) { return CtrlAttr(moveIn, "EXECUTE", ui::UI_ATTR_VISIBLE) == 1; }

struct Probe {
  Clock::time_point last{};
  double worstMs = 0;
  int64_t ticks = 0;
};
Probe probe;

int ProbeTick(int, int, int event, void*, int, int) {
  if (event != ui::UI_EVENT_TIMER_TICK) return 0;
  const Clock::time_point now = Clock::now();
  if (probe.ticks > 0)
    probe.worstMs =
        std::max(probe.worstMs, std::chrono::duration<double, std::milli>(now - probe.last).count() - kProbeIntervalMs);
  probe.last = now;
  ++probe.ticks;
  return 0;
}

struct Result {
  bool done = false;
  double bytesPerSecond = 0;
  double worstMs = 0;
};
Result summary;

// Every word of the A32 memory gets its own index, so that the block shows
// where it came from.
bool FillDevice() {
  ViSession rm = 0, vi = 0;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return false;
  bool ok = viOpen(rm, kResource, VI_NULL, 0, &vi) >= VI_SUCCESS;
  if (ok) {
    std::vector<ViUInt32> words(static_cast<size_t>(kElements));
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<ViUInt32>(i) ^ 0xA5000000u;
    ok = viMoveOut32(vi, VI_A32_SPACE, 0, words.size(), words.data()) >= VI_SUCCESS;
  }
  viClose(rm);
  return ok;
}

void BM_AsyncMoveIn64MiB(benchmark::State& state) {
  if (!Start()) {
    state.SkipWithError(startError.c_str());
    return;
  }
  const int main = FindBelow(0, "MAIN");
  if (main <= 0 || !WaitUntil(SpareComplete, main)) {
    state.SkipWithError("the spare window was not completed in time");
    return;
  }
  if (!FillDevice()) {
    state.SkipWithError("the simulated A32 memory could not be filled");
    return;
  }
  if (OpenVisaSession(kResource) != 1) {
    state.SkipWithError("the instrument did not open");
    return;
  }
  const int window = SessionWindow();
  const int enable = FindBelow(window, "ENABLE_EVENT");
  const int moveIn = FindBelow(window, "MOVE_IN");
  if (window <= 0 || enable <= 0 || moveIn <= 0) {
    state.SkipWithError("no Move In or Enable Event panel on the window");
    return;
  }
  if (CtrlAttr(moveIn, "ASYNC", ui::UI_ATTR_DIMMED) != 0) {
    state.SkipWithError("block moves are synchronous in the descriptive label style (useVisaId off)");
    return;
  }
  // The completion reaches the window through the event handler.
  ui::SetCtrlVal(enable, Ctrl(enable, "EVENT"), kIoCompletion);
  ui::SetCtrlVal(enable, Ctrl(enable, "QUEUE"), 0);
  ui::SetCtrlVal(enable, Ctrl(enable, "HANDLER"), 1);
  ui::SimulateCommit(enable, Ctrl(enable, "EXECUTE"));
  if (Value(enable, "STATUS") < 0) {
    state.SkipWithError("enabling the I/O completion for the handler failed");
    return;
  }
  // The next spare is built by the main timer; let it finish first, then a
  // probe timer stands in for it.
  if (!WaitUntil(SpareComplete, main)) {
    state.SkipWithError("the next spare window was not completed in time");
    return;
  }
  const int timer = ui::NewCtrl(main, ui::UI_KIND_TIMER, "", 0, 0);
  ui::SetCtrlAttribute(main, timer, ui::UI_ATTR_INTERVAL, kProbeIntervalMs);
  ui::InstallCtrlCallback(main, timer, ProbeTick, nullptr);
  ui::SetCtrlAttribute(main, timer, ui::UI_ATTR_ENABLED, 1);

  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "SPACE"), VI_A32_SPACE);
  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "OFFSET"), 0);
  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "COUNT"), kElements);
  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "WIDTH8"), 0);
  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "WIDTH16"), 0);
  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "WIDTH32"), 1);
  ui::SetCtrlVal(moveIn, Ctrl(moveIn, "ASYNC"), 1);
  double bytesPerSecond = 0;
  double executeMs = 0;
  for (auto _ : state) {
    ui::RunEventsFor(50);
    probe = Probe{};
    const Clock::time_point start = Clock::now();
    ui::SimulateCommit(moveIn, Ctrl(moveIn, "EXECUTE"));
    executeMs = std::max(executeMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (Idle(moveIn)) {
      state.SkipWithError("the job did not start");
      break;
    }
    if (!WaitUntil(Idle, moveIn)) {
      state.SkipWithError("the job did not complete in time");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    bytesPerSecond = static_cast<double>(kElements) * 4 / seconds;
    if (Value(moveIn, "STATUS") < 0) {
      state.SkipWithError("the move ended in error");
      break;
    }
  }
  // The block as it arrived: the first and the last element.
  const int index = Ctrl(moveIn, "INDEX");
  ui::SetCtrlVal(moveIn, index, 0);
  ui::SimulateCommit(moveIn, index);
  const int64_t first = Value(moveIn, "VALUE");
  ui::SetCtrlVal(moveIn, index, kElements - 1);
  ui::SimulateCommit(moveIn, index);
  const int64_t last = Value(moveIn, "VALUE");
  ui::SetCtrlAttribute(main, timer, ui::UI_ATTR_ENABLED, 0);
  ui::DiscardCtrl(main, timer);

  state.counters["GB_per_s"] = bytesPerSecond / 1e9;
  state.counters["timer_ticks"] = static_cast<double>(probe.ticks);
  state.counters["worst_late_ms"] = probe.worstMs;
  state.counters["execute_ms"] = executeMs;
  const bool arrived = first == 0xA5000000 && last == ((kElements - 1) ^ 0xA5000000);
  if (!arrived) state.SkipWithError("the block shown is not the device's");
  const double worstMs = std::max(probe.worstMs, executeMs);
  const bool fast = benchgoal::Judge(nullptr, "asynchronous Move In of 64 MiB, headless", {bytesPerSecond / 1e9, "GB/s"},
                                     "the UI thread's Execute " + benchgoal::Show(executeMs, "ms"), benchgoal::AT_LEAST,
                                     kGoalBytesPerSecond / 1e9);
  const bool responsive =
      benchgoal::Judge(nullptr, "asynchronous Move In of 64 MiB: UI thread held at most", {worstMs, "ms"},
                       benchgoal::Show(static_cast<double>(probe.ticks), "timer ticks"), benchgoal::AT_MOST,
                       kLatenessGoalMs);
  state.SetLabel(fast && responsive ? "met" : "missed");
  summary = {arrived, bytesPerSecond, worstMs};
  ui::SimulateClose(window);
  ui::ProcessSystemEvents();
}
BENCHMARK(BM_AsyncMoveIn64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchgoal::PrintVerdicts();
  benchmark::Shutdown();
  const bool met = summary.done && summary.bytesPerSecond >= kGoalBytesPerSecond && summary.worstMs < kLatenessGoalMs;
  const int status = met ? 0 : 1;
  if (started == 1) {
    CloseAllExtResources();
    ui::StopRuntime();
  }
  return status;
}
