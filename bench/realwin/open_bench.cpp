// SPDX-License-Identifier: MIT
// Opening a session window with the Qt view: the time from OpenVisaSession
// to the window shown and drawn (ui::ProcessDrawEvents done), with a complete
// spare window (the normal open; it must feel instant: bound 100 ms), and
// beside it an open that finds the spare just handed over and builds all 17
// steps itself (two opens in quick succession). Run it under
// QT_QPA_PLATFORM=offscreen (set here when unset). The last line says whether
// the normal open kept to its bound; the exit status is 1 when it did not.
// Each open waits for the main timer to build the next spare (about a second),
// so every benchmark runs a fixed 20 opens.
//
// Beside them, many windows open one after another (100, then 1,000), as a
// script that opens a session per instrument does: every open builds a whole
// window (no spare is ready), and all stay open until the last is shown. The
// figures are the time an open takes on average and the resident memory each
// window adds besides the pixels Qt keeps for every shown window (goals: 5 ms
// and 0.5 MiB a window; the whole memory is shown beside it).
#include <QApplication>
#include <QLatin1String>
#include <QMessageLogContext>
#include <QBackingStore>
#include <QPaintDevice>
#include <QSet>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "goal.h"
#include "morven/exports.h"
#include "morven/ui.h"
#include "realwin_support.h"

namespace {

constexpr double kBoundMs = 100.0;
constexpr double kManyGoalMs = 5.0;
constexpr double kManyGoalMiB = 0.5;
constexpr int kSpareWaitMs = 10000;

struct Worst {
  double meanMs = 0;
  double maxMs = 0;
  int64_t count = 0;
};
Worst normalOpen;

// Runs the event loop until the main timer has built the whole spare window.
bool WaitForCompleteSpare() {
  const int main = ui::FindPanelByName(0, "MAIN");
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

void CloseWindow(const char* resource) {
  if (int window = realwin::FindSessionWindow(resource)) ui::SimulateClose(window);
  ui::ProcessSystemEvents();
}

// Opens `resource` and draws; the time in milliseconds, or a negative value
// when no window was shown.
double TimedOpen(const char* resource) {
  auto start = std::chrono::steady_clock::now();
  int16_t opened = OpenVisaSession(resource);
  ui::ProcessDrawEvents();
  auto end = std::chrono::steady_clock::now();
  if (opened != 1) return -1;
  QWidget* top = realwin::WindowWidget(realwin::FindSessionWindow(resource));
  if (!top || !top->isVisible()) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void Open(benchmark::State& state, const char* resource, bool spareComplete) {
  std::string why;
  if (!realwin::StartOnce(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const char* first = std::string(resource).rfind("GPIB", 0) == 0 ? "VXI0::1::INSTR" : "GPIB0::5::INSTR";
  double total = 0, worst = 0;
  int64_t count = 0;
  for (auto _ : state) {
    if (!WaitForCompleteSpare()) {
      state.SkipWithError("the spare window was not completed in time");
      break;
    }
    // Without a complete spare: another open has just taken it.
    if (!spareComplete && OpenVisaSession(first) != 1) {
      state.SkipWithError("first open failed");
      break;
    }
    const double ms = TimedOpen(resource);
    if (ms < 0) {
      state.SkipWithError("no window shown");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    worst = std::max(worst, ms);
    ++count;
    CloseWindow(resource);
    if (!spareComplete) CloseWindow(first);
  }
  if (count == 0) return;
  const double mean = total / static_cast<double>(count);
  state.counters["mean_ms"] = mean;
  state.counters["max_ms"] = worst;
  if (spareComplete) {
    state.counters["bound_ms"] = kBoundMs;
    benchgoal::Judge(&state, std::string("open of ") + resource + " with a complete spare, Qt view: mean", {mean, "ms"},
                     "slowest " + benchgoal::Show(worst, "ms") + ", " + std::to_string(count) + " opens",
                     benchgoal::AT_MOST, kBoundMs);
    normalOpen.meanMs = std::max(normalOpen.meanMs, mean);
    normalOpen.maxMs = std::max(normalOpen.maxMs, worst);
    normalOpen.count += count;
  }
}

// Resident memory of the process in bytes (from /proc/self/statm); 0 when
// it cannot be read.
double ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}

// The session windows shown.
std::vector<int> SessionWindows() {
  const int count = ui::ListPanels(0, nullptr, 0);
  std::vector<int> panels(static_cast<size_t>(std::max(0, count)));
  if (count > 0) ui::ListPanels(0, panels.data(), count);
  std::vector<int> windows;
  for (int panel : panels) {
    char name[64] = {};
    int64_t visible = 0;
    if (ui::GetPanelAttributeText(panel, ui::UI_PANEL_RESOURCE_NAME, name, sizeof name) >= 0 &&
        std::string(name) == "SESSION" && ui::GetPanelAttribute(panel, ui::UI_PANEL_VISIBLE, &visible) >= 0 &&
        visible == 1)
      windows.push_back(panel);
  }
  return windows;
}

// The bytes of the pixels Qt keeps for each shown window (its backing
// store: width x height x 4 for the offscreen platform); a window needs
// them however little it holds.
double PixelBytes(const std::vector<int>& windows) {
  QSet<QString> names;
  for (int window : windows) names.insert(QStringLiteral("morven-panel-%1").arg(window));
  double bytes = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || !names.contains(top->objectName())) continue;
    QBackingStore* store = top->backingStore();
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    if (device != nullptr)
      bytes += static_cast<double>(device->width()) * device->height() * device->depth() / 8.0;
  }
  return bytes;
}

void CloseAllSessionWindows() {
  for (int window : SessionWindows()) ui::SimulateClose(window);
  ui::ProcessSystemEvents();
  ui::ProcessDrawEvents();
}

// Opens `windows` windows on one resource in a row, each drawn as it is
// shown and the events of the open served (as a script's loop of opens
// does between its lines), and closes them all again.
void OpenMany(benchmark::State& state, int windows) {
  std::string why;
  if (!realwin::StartOnce(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::string what = "open of " + std::to_string(windows) + " windows in a row, Qt view";
  for (auto _ : state) {
    if (!WaitForCompleteSpare()) {
      state.SkipWithError("the spare window was not completed in time");
      return;
    }
    const double before = ResidentBytes();
    const auto widgetsBefore = QApplication::allWidgets().size();
    const auto start = std::chrono::steady_clock::now();
    int opened = 0;
    for (; opened < windows; ++opened) {
      if (OpenVisaSession("GPIB0::5::INSTR") != 1) break;
      ui::ProcessSystemEvents();
      ui::ProcessDrawEvents();
    }
    const auto end = std::chrono::steady_clock::now();
    const double after = ResidentBytes();
    const double pixels = PixelBytes(SessionWindows());
    const double widgets = static_cast<double>(QApplication::allWidgets().size() - widgetsBefore) / windows;
    CloseAllSessionWindows();
    if (opened != windows) {
      state.SkipWithError(("open " + std::to_string(opened + 1) + " failed").c_str());
      return;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    const double ms = seconds * 1000.0 / windows;
    constexpr double kMiB = 1024.0 * 1024.0;
    const double mib = (after - before) / windows / kMiB;
    const double ownMib = (after - before - pixels) / windows / kMiB;
    state.counters["ms_per_window"] = ms;
    state.counters["MiB_per_window"] = mib;
    state.counters["pixel_MiB_per_window"] = pixels / windows / kMiB;
    state.counters["widgets_per_window"] = widgets;
    const std::string total = benchgoal::Show(seconds, "s") + " for " + std::to_string(windows);
    benchgoal::Judge(&state, what + ": time a window", {ms, "ms"}, total, benchgoal::AT_MOST, kManyGoalMs);
    // Of the memory a window adds, its pixels are the window system's
    // share (what any shown window of its size needs); the rest is what the
    // window holds: the goal is judged on that, and the whole is shown
    // beside it.
    benchgoal::Judge(nullptr, what + ": resident memory a window besides its pixels", {ownMib, "MiB"},
                     benchgoal::Show(mib, "MiB") + " with its pixels (" +
                         benchgoal::Show(pixels / windows / kMiB, "MiB") + "), " +
                         benchgoal::Show((after - before) / kMiB, "MiB") + " for " + std::to_string(windows),
                     benchgoal::AT_MOST, kManyGoalMiB);
  }
}

void BM_Open100Windows(benchmark::State& state) { OpenMany(state, 100); }
void BM_Open1000Windows(benchmark::State& state) { OpenMany(state, 1000); }

void BM_OpenGpibCompleteSpare(benchmark::State& state) { Open(state, "GPIB0::5::INSTR", true); }
void BM_OpenVxiCompleteSpare(benchmark::State& state) { Open(state, "VXI0::1::INSTR", true); }
void BM_OpenGpibBuildingAll17Steps(benchmark::State& state) { Open(state, "GPIB0::5::INSTR", false); }
void BM_OpenVxiBuildingAll17Steps(benchmark::State& state) { Open(state, "VXI0::1::INSTR", false); }

BENCHMARK(BM_OpenGpibCompleteSpare)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenVxiCompleteSpare)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenGpibBuildingAll17Steps)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenVxiBuildingAll17Steps)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Open100Windows)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open1000Windows)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The offscreen platform says for every window raised that it cannot raise
// it: a thousand lines that would bury the figures.
QtMessageHandler qtMessages = nullptr;
void QuietRaise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support raise()")) return;
  if (qtMessages != nullptr) qtMessages(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qtMessages = qInstallMessageHandler(QuietRaise);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchgoal::PrintVerdicts();
  benchmark::Shutdown();
  const int status = normalOpen.count > 0 && !(normalOpen.meanMs <= kBoundMs) ? 1 : 0;
  if (realwin::Started()) {
    CloseAllExtResources();
    ui::StopRuntime();
  }
  return status;
}
