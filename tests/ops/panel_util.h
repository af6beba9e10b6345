// SPDX-License-Identifier: MIT
// Reading panels in the operation tests, and a bounded event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morven/ui.h"

namespace {

inline int64_t Val(int panel, int control) {
  int64_t v = -12345;
  EXPECT_GE(ui::GetCtrlVal(panel, control, &v), 0);
  return v;
}
inline int64_t Attr(int panel, int control, int attr) {
  int64_t v = -12345;
  EXPECT_GE(ui::GetCtrlAttribute(panel, control, attr, &v), 0);
  return v;
}
inline std::string Text(int panel, int control) {
  size_t length = 0;
  ui::GetCtrlValTextLength(panel, control, &length);
  std::string text(length + 1, '\0');
  ui::GetCtrlValText(panel, control, text.data(), text.size());
  text.resize(length);
  return text;
}
inline std::vector<std::string> Items(int panel, int control) {
  int count = 0;
  ui::GetNumListItems(panel, control, &count);
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    char text[512];
    int64_t value;
    ui::GetListItem(panel, control, i, text, sizeof text, &value);
    items.push_back(text);
  }
  return items;
}
inline bool Dimmed(int panel, int control) { return Attr(panel, control, ui::UI_ATTR_DIMMED) != 0; }
inline bool Visible(int panel, int control) { return Attr(panel, control, ui::UI_ATTR_VISIBLE) != 0; }
inline int64_t Color(int panel, int control) { return Attr(panel, control, ui::UI_ATTR_TEXT_COLOR); }

// Runs the event loop until `done` holds; false after 5 s.
inline bool RunUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ui::RunEventsFor(2);
  }
  return true;
}

}  // namespace
