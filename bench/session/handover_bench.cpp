// Hand-over of the spare session window to a freshly opened session, headless:
// with the spare complete beforehand (the normal open; bound 5 ms) and with
// every one of the 17 build steps still to run (two opens in quick
// succession), measured side by side so that the gain of prebuilding shows.
#include <chrono>

#include <benchmark/benchmark.h>

#include "morven/session.h"
#include "morven/ui.h"
#include "support.h"

namespace {

constexpr double kBoundMs = 5.0;

void HandOver(benchmark::State& state, bool prebuilt, const char* resource) {
  if (!sessiontest::StartOnce()) {
    state.SkipWithError("runtime or VISA library did not start");
    return;
  }
  double totalMs = 0;
  int64_t count = 0;
  for (auto _ : state) {
    if (prebuilt) {
      CompleteSpareWindow();
    } else {
      DiscardAllPrebuiltPanels();
    }
    ViSession vi = sessiontest::Open(resource);
    auto start = std::chrono::steady_clock::now();
    int16_t shown = HandOverSpareWindow(vi);
    auto end = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(end - start).count();
    state.SetIterationTime(ms / 1000.0);
    totalMs += ms;
    ++count;
    if (!shown) {
      state.SkipWithError("hand-over failed");
      break;
    }
    ui::DiscardPanel(SessionWindowAt(0));  // closes the session
  }
  if (count > 0) {
    double mean = totalMs / static_cast<double>(count);
    state.counters["mean_ms"] = mean;
    if (prebuilt) {
      state.counters["bound_ms"] = kBoundMs;
      state.SetLabel(mean < kBoundMs ? "within bound" : "OVER BOUND");
    }
  }
}

void BM_HandOverCompleteSpare(benchmark::State& state) {
  HandOver(state, true, "VXI0::1::INSTR");
}
void BM_HandOverBuildingAll17Steps(benchmark::State& state) {
  HandOver(state, false, "VXI0::1::INSTR");
}
void BM_HandOverCompleteSpareGpib(benchmark::State& state) {
  HandOver(state, true, "GPIB0::5::INSTR");
}
void BM_HandOverBuildingAll17StepsGpib(benchmark::State& state) {
  HandOver(state, false, "GPIB0::5::INSTR");
}

BENCHMARK(BM_HandOverCompleteSpare)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverBuildingAll17Steps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverCompleteSpareGpib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverBuildingAll17StepsGpib)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
