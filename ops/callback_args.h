// SPDX-License-Identifier: MIT
// What every operation callback takes from its arguments: the window's
// record on the commit event, and a control's numeric value.
#pragma once

#include <cstdint>

#include "morven/record.h"
#include "morven/ui.h"

// The window's record when the event is a commit (callback data of every
// operation control), else nullptr: the callback then does nothing.
inline SessionRecord* RecordOf(int event, void* callbackData) {
  if (event != ui::UI_EVENT_COMMIT) return nullptr;
  return static_cast<SessionRecord*>(callbackData);
}

// A control's value; 0 when the runtime cannot give it.
inline int64_t ReadValue(int panel, int control) {
  int64_t value = 0;
  ui::GetCtrlVal(panel, control, &value);
  return value;
}
