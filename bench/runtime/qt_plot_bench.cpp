// SPDX-License-Identifier: MIT
// The plot view of the Qt view (offscreen), with 10 million points of a
// noisy sine: drawing them (the series handed over and the first frame
// drawn; goal under 0.5 s) and a frame of zoom (the range in sight changed
// about the middle, in and out, and the view drawn again; goal under 50 ms
// for the slowest frame). The last lines give each figure, its goal and
// whether it was met; the exit status is 1 when one was missed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "morven/plotview.h"
#include "morven/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPoints = 10'000'000;
constexpr double kDrawGoalMs = 500;
constexpr double kZoomGoalMs = 50;

double g_drawMs = -1;   // the slowest drawing
double g_zoomMs = -1;   // the slowest zoom frame

const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::vector<double> v(kPoints);
    uint32_t noise = 12345;
    for (size_t i = 0; i < kPoints; ++i) {
      noise = noise * 1664525u + 1013904223u;
      v[i] = std::sin(static_cast<double>(i) * 2e-5) * 1000 + static_cast<double>(noise >> 24) - 128;
    }
    return v;
  }();
  return values;
}

QWidget* View() {
  static QWidget* view = [] {
    // The runtime's Qt application is made with its first panel.
    ui::DisplayPanel(ui::NewPanel(0, "bench", 40, 40, 100, 100));
    ui::ProcessDrawEvents();
    QWidget* v = ui::NewPlotView(nullptr);
    v->resize(1200, 700);
    v->show();
    return v;
  }();
  return view;
}

void BM_PlotDraw10M(benchmark::State& state) {
  const std::vector<double>& values = Values();
  for (auto _ : state) {
    const auto start = Clock::now();
    ui::SetPlotViewSeries(View(), {{"noisy sine", values.data(), values.size()}});
    ui::ReplotPlotViewNow(View());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    g_drawMs = std::max(g_drawMs, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["points"] = static_cast<double>(kPoints);
}
BENCHMARK(BM_PlotDraw10M)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlotZoomFrame(benchmark::State& state) {
  const std::vector<double>& values = Values();
  ui::SetPlotViewSeries(View(), {{"noisy sine", values.data(), values.size()}});
  ui::ReplotPlotViewNow(View());
  const double middle = kPoints / 2.0;
  double span = kPoints;
  bool zoomingIn = true;
  for (auto _ : state) {
    span = zoomingIn ? span * 0.8 : span / 0.8;
    if (span < 1000) zoomingIn = false;
    if (span > kPoints) zoomingIn = true;
    const auto start = Clock::now();
    ui::SetPlotViewRange(View(), middle - span / 2, middle + span / 2, true);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    g_zoomMs = std::max(g_zoomMs, ms);
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_PlotZoomFrame)->UseManualTime()->Iterations(80)->Unit(benchmark::kMillisecond);

void Verdict(const char* what, double ms, double goalMs, bool* allMet) {
  const bool met = ms >= 0 && ms < goalMs;
  if (!met) *allMet = false;
  std::printf("%s: %.1f ms (goal < %.0f ms): %s\n", what, ms, goalMs, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (ui::StartRuntime(ui::UI_VIEW_QT) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bool allMet = true;
  if (g_drawMs >= 0) Verdict("10 million points drawn in the plot view", g_drawMs, kDrawGoalMs, &allMet);
  if (g_zoomMs >= 0) Verdict("slowest zoom frame of 10 million points", g_zoomMs, kZoomGoalMs, &allMet);
  delete View();
  ui::StopRuntime();
  return allMet ? 0 : 1;
}
