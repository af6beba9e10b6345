// Appending to a text box in the pieces an event log or a read display
// writes (75 characters), headless: throughput and growth with size.
#include <benchmark/benchmark.h>

#include <string>

#include "morven/ui.h"

namespace {

void BM_AppendTextBox(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  const std::string piece(74, 'x');
  const std::string line = piece + "\n";  // 75 characters
  int panel = ui::NewPanel(0, "bench", 0, 0, 400, 600);
  int box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 0, 0);
  for (auto _ : state) {
    ui::ResetTextBox(panel, box);
    for (size_t done = 0; done + line.size() <= total; done += line.size())
      ui::AppendTextBox(panel, box, line.data(), line.size());
    size_t length = 0;
    ui::GetTextBoxLength(panel, box, &length);
    benchmark::DoNotOptimize(length);
  }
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ui::StopRuntime();
  return 0;
}
