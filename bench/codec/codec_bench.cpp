// SPDX-License-Identifier: MIT
// The escape codec against the bounds it must keep, measured in the same run:
//   ConvertEscapes on text without backslashes: within 4x of memcpy of the
//   same bytes (BM_MemcpyPlain); on text dense with escapes: >= 300 MB/s;
//   ShowEscapedData of printable bytes into a headless text box: >= 300 MB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "goal.h"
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

// memcpy of the plain text, the anchor of every goal here: MB/s, the best of
// five copies (measured in the benchmark that is judged, so each verdict has
// its anchor from the same moment of the run).
double MemcpyMBps() {
  static const std::vector<char> source = PlainText();
  std::vector<char> work(source.size());
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(work.data(), source.data(), source.size());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(kSize) / s / 1e6);
  }
  return best;
}

double MBps(const benchmark::State& state, size_t bytesEach, double seconds) {
  return static_cast<double>(state.iterations()) * static_cast<double>(bytesEach) / seconds / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string MemcpyAnchor(double mbps) { return "memcpy " + benchgoal::Show(mbps, "MB/s"); }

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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvertEscapes(work.data()));
    benchmark::ClobberMemory();
  }
  const double speed = MBps(state, kSize, Seconds(start));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  const double copy = MemcpyMBps();
  benchgoal::Judge(&state, "ConvertEscapes of text without backslashes, time / memcpy's", {copy / speed, "x"},
                   MemcpyAnchor(copy), benchgoal::AT_MOST, 4);
}

// Converted in place: each iteration starts from a fresh copy, made outside
// the measured time.
void BM_ConvertEscapesDense(benchmark::State& state) {
  const std::vector<char> source = DenseText();
  std::vector<char> work(source.size());
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), source.data(), source.size());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ConvertEscapes(work.data()));
    benchmark::ClobberMemory();
    seconds += Seconds(start);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size() - 1));
  benchgoal::Judge(&state, "ConvertEscapes of text dense with escapes", {MBps(state, source.size() - 1, seconds), "MB/s"},
                   MemcpyAnchor(MemcpyMBps()), benchgoal::AT_LEAST, 300);
}

void BM_ShowEscapedDataPrintable(benchmark::State& state) {
  std::vector<unsigned char> bytes(kSize);
  for (size_t i = 0; i < kSize; ++i) {
    bytes[i] = static_cast<unsigned char>(0x20 + i % 95);
    if (bytes[i] == '\\') bytes[i] = '/';
  }
  const int panel = ui::NewPanel(0, "read", 0, 0, 300, 400);
  const int box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 0, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ShowEscapedData(bytes.data(), uint32_t(bytes.size()), panel, box);
  const double speed = MBps(state, kSize, Seconds(start));
  size_t length = 0;
  ui::GetTextBoxLength(panel, box, &length);
  if (length != kSize) state.SkipWithError("text box does not hold the whole block");
  ui::DiscardPanel(panel);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  benchgoal::Judge(&state, "ShowEscapedData of printable bytes into a headless text box", {speed, "MB/s"},
                   MemcpyAnchor(MemcpyMBps()), benchgoal::AT_LEAST, 300);
}

BENCHMARK(BM_MemcpyPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertEscapesPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertEscapesDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowEscapedDataPrintable)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) < 0) return 1;
  const int status = benchgoal::RunAndJudge(argc, argv);
  ui::StopRuntime();
  return status;
}
