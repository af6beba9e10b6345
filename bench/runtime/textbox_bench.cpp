// SPDX-License-Identifier: MIT
// Appending to a text box in the pieces an event log or a read display
// writes (75 characters), headless: throughput and growth with size (goal:
// at 10 MiB at least half the throughput at 64 KiB, that is, linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "goal.h"
#include "morven/ui.h"

namespace {

void BM_AppendTextBox(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  const std::string piece(74, 'x');
  const std::string line = piece + "\n";  // 75 characters
  int panel = ui::NewPanel(0, "bench", 0, 0, 400, 600);
  int box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 0, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ui::ResetTextBox(panel, box);
    for (size_t done = 0; done + line.size() <= total; done += line.size())
      ui::AppendTextBox(panel, box, line.data(), line.size());
    size_t length = 0;
    ui::GetTextBoxLength(panel, box, &length);
    benchmark::DoNotOptimize(length);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  static std::map<size_t, double> mbps;
  mbps[total] = static_cast<double>(state.iterations()) * static_cast<double>(total) / seconds / 1e6;
  const size_t smallest = 1 << 16;
  if (total == (10 << 20) && mbps.count(smallest))
    benchgoal::Judge(&state, "text box appends in 75-byte pieces, headless: throughput at 10 MiB / at 64 KiB",
                     {mbps[total] / mbps[smallest], "x"}, "64 KiB " + benchgoal::Show(mbps[smallest], "MB/s"),
                     benchgoal::AT_LEAST, 0.5);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
  state.SetComplexityN(static_cast<int64_t>(total));
  ui::DiscardPanel(panel);
}
BENCHMARK(BM_AppendTextBox)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 10 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) != 0) return 1;
  const int status = benchgoal::RunAndJudge(argc, argv);
  ui::StopRuntime();
  return status;
}
