// SPDX-License-Identifier: MIT
// Showing a read in the Qt view's text box (offscreen): 10 MB of printable
// text appended in the 75-byte pieces a read display writes, as one logical
// line and with a line break every 80 characters. Each iteration appends the
// whole text in one go (as a read's callback does), then runs the runtime's
// event loop until the box shows all of it and has been drawn. Meanwhile a
// second thread posts a deferred call every 2 ms; worst_delay_ms is the
// longest any of them waited between its posting and its running, that is,
// how long the window stopped answering while it drew the text (goal: at
// most 50 ms, beside the time the whole text took to show).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "goal.h"
#include "morven/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = 10u << 20;
constexpr size_t kPiece = 75;

// Worst wait of a posted call, in microseconds; written on the UI thread.
std::atomic<int64_t> g_worstUs{0};
std::atomic<int64_t> g_served{0};

struct Probe {
  Clock::time_point posted;
};

void ServeProbe(void* data) {
  auto* probe = static_cast<Probe*>(data);
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - probe->posted).count();
  delete probe;
  int64_t worst = g_worstUs.load();
  while (us > worst && !g_worstUs.compare_exchange_weak(worst, us)) {
  }
  g_served.fetch_add(1);
}

// Text of kTotal printable characters; with `lineLength` > 0 every
// lineLength-th character is a line break.
std::string MakeText(size_t lineLength) {
  std::string text(kTotal, ' ');
  for (size_t i = 0; i < kTotal; ++i) {
    text[i] = static_cast<char>('!' + i % 90);
    if (lineLength > 0 && i % lineLength == lineLength - 1) text[i] = '\n';
  }
  return text;
}

QPlainTextEdit* BoxWidget(int panel, int control) {
  const QString name = QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control);
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return qobject_cast<QPlainTextEdit*>(w);
  return nullptr;
}

void BM_QtTextBoxShow(benchmark::State& state) {
  const size_t lineLength = static_cast<size_t>(state.range(0));
  const std::string text = MakeText(lineLength);
  const int panel = ui::NewPanel(0, "bench", 40, 40, 320, 540);
  const int box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 10, 10);
  ui::SetCtrlAttribute(panel, box, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);
  ui::SetCtrlAttribute(panel, box, ui::UI_ATTR_HEIGHT, 270);
  ui::SetCtrlAttribute(panel, box, ui::UI_ATTR_WIDTH, 500);
  ui::SetCtrlAttributeText(panel, box, ui::UI_ATTR_FONT, "CRFixed");
  ui::DisplayPanel(panel);
  ui::ProcessDrawEvents();
  QPlainTextEdit* widget = BoxWidget(panel, box);
  if (widget == nullptr) {
    state.SkipWithError("no text box widget");
    return;
  }

  double worstMs = 0;
  int64_t probes = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    ui::ResetTextBox(panel, box);
    ui::ProcessDrawEvents();
    g_worstUs.store(0);
    g_served.store(0);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> posted{0};
    std::thread poster([&] {
      while (!stop.load()) {
        ui::PostDeferredCall(ServeProbe, new Probe{Clock::now()});
        posted.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // One callback's worth of appends, as a read display makes them.
    for (size_t done = 0; done < text.size(); done += kPiece)
      ui::AppendTextBox(panel, box, text.data() + done, std::min(kPiece, text.size() - done));
    ui::ScrollTextBoxToTop(panel, box);
    // Shown whole: every character is in the document (display breaks only
    // add to its length), and it has been drawn.
    while (static_cast<size_t>(widget->document()->characterCount() - 1) < text.size())
      ui::RunEventsFor(1);
    widget->viewport()->repaint();
    stop.store(true);
    poster.join();
    while (g_served.load() < posted.load()) ui::RunEventsFor(1);
    worstMs = std::max(worstMs, static_cast<double>(g_worstUs.load()) / 1000.0);
    probes += g_served.load();
  }
  state.counters["worst_delay_ms"] = worstMs;
  state.counters["probes"] = static_cast<double>(probes);
  state.counters["blocks"] = widget->document()->blockCount();
  const double showMs =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  benchgoal::Judge(&state,
                   std::string("Qt text box, 10 MB shown ") + (lineLength ? "in lines of 80" : "on one line") +
                       ": worst delay of a posted call",
                   {worstMs, "ms"}, "shown in " + benchgoal::Show(showMs, "ms"), benchgoal::AT_MOST, 50);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
  ui::DiscardPanel(panel);
}
// 0: one logical line; 80: a line break every 80 characters.
BENCHMARK(BM_QtTextBoxShow)->ArgName("line")->Arg(0)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (ui::StartRuntime(ui::UI_VIEW_QT) != 0) return 1;
  const int status = benchgoal::RunAndJudge(argc, argv);
  ui::StopRuntime();
  return status;
}
