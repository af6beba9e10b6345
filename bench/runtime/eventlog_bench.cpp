// SPDX-License-Identifier: MIT
// The memory of an event log in the runtime's model, headless: 1,000,000
// lines appended to a list as the event handler writes them, the heap they
// hold counted by malloc (mallinfo2), per line, beside the text's own bytes
// a line:
//   BM_ServiceRequestLog: a service request storm, one line an event
//     ("VI_ATTR_EVENT_TYPE:  VI_EVENT_SERVICE_REQ"); goal: at most 48 B a line;
//   BM_IoCompletionLog: I/O completions, four lines an event, three of them
//     with numbers that change; goal: at most 32 B a line beyond the text.
// Clearing the list must give the memory back (heap left after Clear List,
// goal at most 64 KiB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "goal.h"
#include "morven/ui.h"

namespace {

constexpr int kLines = 1000000;

double HeapInUse() {
  malloc_trim(0);
  return static_cast<double>(mallinfo2().uordblks);
}

std::vector<std::string> ServiceRequestLines() {
  return std::vector<std::string>(kLines, "VI_ATTR_EVENT_TYPE:  VI_EVENT_SERVICE_REQ");
}

std::vector<std::string> IoCompletionLines() {
  std::vector<std::string> lines;
  lines.reserve(kLines);
  char text[64];
  for (int job = 0; static_cast<int>(lines.size()) < kLines; ++job) {
    lines.emplace_back("VI_ATTR_EVENT_TYPE:  VI_EVENT_IO_COMPLETION");
    std::snprintf(text, sizeof text, "  VI_ATTR_JOB_ID: 0x%08X", static_cast<unsigned>(job));
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "  VI_ATTR_RET_COUNT: %d", job % 4096);
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "  VI_ATTR_STATUS: 0x%08X", job % 3 ? 0u : 0x3FFF0005u);
    lines.emplace_back(text);
  }
  lines.resize(kLines);
  return lines;
}

void Log(benchmark::State& state, const std::vector<std::string>& lines, const char* what, bool beyondText,
         double goal) {
  double textPerLine = 0;
  for (const std::string& l : lines) textPerLine += static_cast<double>(l.size());
  textPerLine /= static_cast<double>(lines.size());
  const int panel = ui::NewPanel(0, "log", 0, 0, 300, 400);
  const int list = ui::NewCtrl(panel, ui::UI_KIND_LIST, "", 0, 0);
  double perLine = 0, leftKiB = 0, nsPerLine = 0;
  for (auto _ : state) {
    const double before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& l : lines) ui::AppendListItem(panel, list, l.c_str(), 0);
    nsPerLine = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(lines.size());
    perLine = (HeapInUse() - before) / static_cast<double>(lines.size());
    ui::ClearListCtrl(panel, list);
    leftKiB = (HeapInUse() - before) / 1024;
  }
  ui::DiscardPanel(panel);
  state.counters["bytes_per_line"] = perLine;
  state.counters["text_per_line"] = textPerLine;
  state.counters["ns_per_line"] = nsPerLine;
  state.counters["left_after_clear_KiB"] = leftKiB;
  const std::string anchor = "its text " + benchgoal::Show(textPerLine, "B") + " a line";
  bool met = benchgoal::Judge(nullptr, std::string(what) + (beyondText ? ": heap a line beyond its text" : ": heap a line"),
                              {beyondText ? perLine - textPerLine : perLine, "B"}, anchor, benchgoal::AT_MOST, goal);
  met &= benchgoal::Judge(nullptr, std::string(what) + ": heap left after Clear List", {leftKiB, "KiB"},
                          "the log held " + benchgoal::Show(perLine * kLines / 1e6, "MB"), benchgoal::AT_MOST, 64);
  state.SetLabel(met ? "met" : "missed");
}

void BM_ServiceRequestLog(benchmark::State& state) {
  Log(state, ServiceRequestLines(), "event log of 1,000,000 service requests", false, 48);
}
void BM_IoCompletionLog(benchmark::State& state) {
  Log(state, IoCompletionLines(), "event log of 250,000 I/O completions (1,000,000 lines)", true, 32);
}
BENCHMARK(BM_ServiceRequestLog)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IoCompletionLog)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) != 0) return 1;
  const int status = benchgoal::RunAndJudge(argc, argv);
  ui::StopRuntime();
  return status;
}
