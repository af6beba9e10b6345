// SPDX-License-Identifier: MIT
// A stand-in for the session windows: a hand-over makes a plain shown panel
// that closes its session when it is discarded, so the host's entry points
// can be tried on their own.
#include <algorithm>
#include <atomic>
#include <vector>

#include "fake_session.h"
#include "morven/extensions.h"
#include "morven/host.h"
#include "morven/session.h"
#include "morven/ui.h"

namespace {

std::vector<int> windows;
std::atomic<int> armCount{0};
std::atomic<int> buildSteps{0};
std::atomic<int> discardAllCount{0};
bool failHandOver = false;

int WindowCallback(int panel, int event, void* data, int, int) {
  if (event == ui::UI_EVENT_CLOSE) ui::DiscardPanel(panel);
  if (event != ui::UI_EVENT_DISCARD) return 0;
  auto it = std::find(windows.begin(), windows.end(), panel);
  if (it != windows.end()) {
    *it = windows.back();
    windows.pop_back();
    if (windows.empty()) CallWindowHook(MORVEN_HOOK_LAST_WINDOW_CLOSED);
  }
  viClose(static_cast<ViSession>(reinterpret_cast<uintptr_t>(data)));
  return 0;
}

int FakeTimer(int, int, int, void*, int, int) { return 0; }

}  // namespace

extern const ui::CallbackName kSessionCallbackNames[] = {
    {"MainTimerCallback", reinterpret_cast<void*>(FakeTimer)},
    {nullptr, nullptr},
};

void RegisterSessionWindows() { RegisterCallbackNames(kSessionCallbackNames); }

int16_t HandOverSpareWindow(ViSession session) {
  if (failHandOver) return 0;
  int panel = ui::NewPanel(0, "window", 0, 0, 100, 100);
  if (panel < 0) return 0;
  ui::InstallPanelCallback(panel, WindowCallback, reinterpret_cast<void*>(static_cast<uintptr_t>(session)));
  windows.push_back(panel);
  ui::DisplayPanel(panel);
  return 1;
}
int SessionWindowCount() { return static_cast<int>(windows.size()); }
int SessionWindowAt(int index) {
  return index >= 0 && index < static_cast<int>(windows.size()) ? windows[static_cast<size_t>(index)] : 0;
}
int16_t RunBuildStep(int n) {
  ++buildSteps;
  return n <= 16 ? 1 : 0;
}
void DiscardAllPrebuiltPanels() { ++discardAllCount; }
void DiscardBusyPanel() {}
void SetMainPanel(int) {}
void ArmMainTimer() { ++armCount; }

int FakeArmCount() { return armCount; }
int FakeBuildSteps() { return buildSteps; }
int FakeDiscardAllCount() { return discardAllCount; }
void FakeFailHandOver(bool fail) { failHandOver = fail; }
void FakeReset() {
  armCount = 0;
  buildSteps = 0;
  discardAllCount = 0;
  failHandOver = false;
  windows.clear();
}
