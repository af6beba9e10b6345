// SPDX-License-Identifier: MIT
// Hand-over of the spare session window to a freshly opened session, headless:
// with the spare complete beforehand (the normal open; bound 5 ms) and with
// every one of the 17 build steps still to run (two opens in quick
// succession), measured side by side so that the gain of prebuilding shows.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "goal.h"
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
    static double buildingAllMs[2] = {-1, -1};  // VXI, GPIB: the last opens without a spare
    const int which = std::string(resource).rfind("GPIB", 0) == 0 ? 1 : 0;
    if (!prebuilt) buildingAllMs[which] = mean;
    if (prebuilt) {
      state.counters["bound_ms"] = kBoundMs;
      benchgoal::Judge(&state, std::string("hand-over of a complete spare to ") + resource + ", headless: mean",
                       {mean, "ms"},
                       buildingAllMs[which] < 0 ? std::string("building all 17 steps not measured yet")
                                                : "building all 17 steps " + benchgoal::Show(buildingAllMs[which], "ms"),
                       benchgoal::AT_MOST, kBoundMs);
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

// Each open without a spare first, so the verdict of the normal open shows
// the gain beside it.
BENCHMARK(BM_HandOverBuildingAll17Steps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverCompleteSpare)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverBuildingAll17StepsGpib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverCompleteSpareGpib)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

MORVEN_BENCHMARK_MAIN()
