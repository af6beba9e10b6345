// SPDX-License-Identifier: MIT
// Timer controls: arming, and the ticks the event loop runs when they are due.
#include <algorithm>
#include <chrono>
#include <climits>

#include "state.h"

namespace ui::detail {

void ArmTimer(Control& c) {
  auto now = std::chrono::steady_clock::now();
  c.lastTick = now;
  c.nextTick = now + std::chrono::milliseconds(std::max(1, c.interval));
}

void RunDueTimers() {
  UiState& ui = Ui();
  if (ui.timers.empty()) return;
  auto now = std::chrono::steady_clock::now();
  std::vector<TimerRef> due;
  for (const TimerRef& t : ui.timers) {
    Control* c = ControlPtr(t.panel, t.control);
    if (c && c->enabled && !c->dimmed && !c->ticking && c->nextTick <= now) due.push_back(t);
  }
  for (const TimerRef& t : due) {
    if (ui.stopRequested) break;
    Control* c = ControlPtr(t.panel, t.control);
    Panel* p = PanelPtr(t.panel);
    if (!c || !p || p->discarding || !c->enabled || c->ticking) continue;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - c->lastTick).count();
    c->lastTick = now;
    c->nextTick = now + std::chrono::milliseconds(c->interval);
    if (!c->callback) continue;
    c->ticking = true;
    c->callback(t.panel, t.control, UI_EVENT_TIMER_TICK, c->callbackData,
                static_cast<int>(std::min<int64_t>(elapsed, INT_MAX)), 0);
    if (Control* after = ControlPtr(t.panel, t.control)) after->ticking = false;
  }
}

int MsUntilNextTimer() {
  UiState& ui = Ui();
  bool any = false;
  auto next = std::chrono::steady_clock::time_point::max();
  for (const TimerRef& t : ui.timers) {
    Control* c = ControlPtr(t.panel, t.control);
    if (c && c->enabled && !c->dimmed && !c->ticking) {
      any = true;
      next = std::min(next, c->nextTick);
    }
  }
  if (!any) return -1;
  auto now = std::chrono::steady_clock::now();
  if (next <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

}  // namespace ui::detail
