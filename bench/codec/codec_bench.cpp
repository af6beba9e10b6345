// The escape codec against the bounds it must keep, measured in the same run:
//   ConvertEscapes on text without backslashes: within 4x of memcpy of the
//   same bytes (BM_MemcpyPlain); on text dense with escapes: >= 300 MB/s;
//   ShowEscapedData of printable bytes into a headless text box: >= 300 MB/s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "morven/codec.h"
#include "escape_textbox.h"
#include "morven/ui.h"

namespace {

constexpr size_t kSize = 10 * 1000 * 1000;

std::vector<char> PlainText() {
  std::vector<char> text(kSize + 1);
  for (size_t i = 0; i < kSize; ++i) text[i] = char('a' + i % 26);
  text[kSize] = '\0';
  return text;
}

// Typed text as a user writes it to an instrument, most characters in
// escapes: "\n\x41\065\\" and friends.
std::vector<char> DenseText() {
  static const char* const pieces[] = {R"(\n)", R"(\x41)", R"(\065)", R"(\\)", "ab", R"(\r)",
                                       R"(\o101)", R"(\t)", "c", R"(\xff)"};
  std::vector<char> text;
  text.reserve(kSize + 16);
  for (size_t i = 0; text.size() < kSize; ++i) {
    const char* piece = pieces[i % (sizeof pieces / sizeof pieces[0])];
    text.insert(text.end(), piece, piece + std::strlen(piece));
  }
  text.push_back('\0');
  return text;
}

void BM_MemcpyPlain(benchmark::State& state) {
  const std::vector<char> source = PlainText();
  std::vector<char> work(source.size());
  for (auto _ : state) {
    std::memcpy(work.data(), source.data(), source.size());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Text without escapes converts into itself, so the same buffer serves every
// iteration.
void BM_ConvertEscapesPlain(benchmark::State& state) {
  std::vector<char> work = PlainText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertEscapes(work.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Converted in place: each iteration starts from a fresh copy, made outside
// the measured time.
void BM_ConvertEscapesDense(benchmark::State& state) {
  const std::vector<char> source = DenseText();
  std::vector<char> work(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), source.data(), source.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(ConvertEscapes(work.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size() - 1));
}

void BM_ShowEscapedDataPrintable(benchmark::State& state) {
  std::vector<unsigned char> bytes(kSize);
  for (size_t i = 0; i < kSize; ++i) {
    bytes[i] = static_cast<unsigned char>(0x20 + i % 95);
    if (bytes[i] == '\\') bytes[i] = '/';
  }
  const int panel = ui::NewPanel(0, "read", 0, 0, 300, 400);
  const int box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 0, 0);
  for (auto _ : state) ShowEscapedData(bytes.data(), uint32_t(bytes.size()), panel, box);
  size_t length = 0;
  ui::GetTextBoxLength(panel, box, &length);
  if (length != kSize) state.SkipWithError("text box does not hold the whole block");
  ui::DiscardPanel(panel);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(BM_MemcpyPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertEscapesPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertEscapesDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowEscapedDataPrintable)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) < 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ui::StopRuntime();
  return 0;
}
