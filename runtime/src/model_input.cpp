// SPDX-License-Identifier: MIT
// User input: clicks, commits, focus, keys and closing, from a view (the
// Input* functions) and from ui::Simulate* alike.
#include <algorithm>
#include <cctype>
#include <vector>

#include "state.h"

namespace ui::detail {

namespace {

void SetMouseClick(int panel, int button, int y, int x) {
  UiState& ui = Ui();
  int top = 0, left = 0;
  PanelScreenOrigin(panel, &top, &left);
  ui.mouseX = left + x;
  ui.mouseY = top + y;
  ui.mouseSequence.clear();
  if (button == 2) {
    ui.mouseSequence = {2, 0, 1, 0};
  } else {
    ui.mouseSequence = {1, 0};
  }
}

bool Focusable(const Control& c) {
  switch (c.kind) {
    case UI_KIND_LABEL:
    case UI_KIND_BOX:
    case UI_KIND_TIMER:
    case UI_KIND_LED: return false;
    default: return c.mode == UI_MODE_INPUT;
  }
}

}  // namespace

int ClickImpl(int panel, int control, int button, int y, int x, bool simulated) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (button != 1 && button != 2) return UI_ERR_BAD_VALUE;
  if (simulated) {
    SetMouseClick(panel, button, y, x);
    ++Ui().buttonPresses;
  }
  if (p->dimmed) return 0;
  int event = button == 1 ? UI_EVENT_LEFT_CLICK : UI_EVENT_RIGHT_CLICK;
  if (control == 0) {
    if (!p->callback) return 0;
    return p->callback(panel, event, p->callbackData, y, x) == 1 ? 1 : 0;
  }
  Control* c = ControlPtr(panel, control);
  if (!c) return UI_ERR_BAD_CONTROL;
  if (c->dimmed || !c->visible || c->kind == UI_KIND_TIMER) return 0;
  if (c->callback && c->callback(panel, control, event, c->callbackData, y, x) == 1) return 1;
  if (button != 1) return 0;
  // The control's own action on a left click.
  c = ControlPtr(panel, control);
  p = PanelPtr(panel);
  if (!c || !p || !Focusable(*c)) return 0;
  if (p->focus != control) {
    p->focus = control;
    if (c->callback) c->callback(panel, control, UI_EVENT_GOT_FOCUS, c->callbackData, 0, 0);
    c = ControlPtr(panel, control);
    if (!c) return 0;
  }
  if (c->kind == UI_KIND_TOGGLE) {
    c->value = !c->value;
    NotifyControl(panel, *c, CHANGE_VALUE);
  } else if (c->kind == UI_KIND_RADIO) {
    c->value = 1;
    NotifyControl(panel, *c, CHANGE_VALUE);
  } else if (c->kind != UI_KIND_BUTTON) {
    return 0;
  }
  if (c->callback) c->callback(panel, control, UI_EVENT_COMMIT, c->callbackData, 0, 0);
  return 0;
}

namespace {

int CommitImpl(int panel, int control, int data1) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  Control* c = ControlPtr(panel, control);
  if (!c) return UI_ERR_BAD_CONTROL;
  if (p->dimmed || c->dimmed) return 0;
  if (c->callback) c->callback(panel, control, UI_EVENT_COMMIT, c->callbackData, data1, 0);
  return 0;
}

// The focus moved to a control by other means than a click (the keyboard):
// UI_EVENT_GOT_FOCUS as a click gives it, once per move.
int FocusImpl(int panel, int control) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  Control* c = ControlPtr(panel, control);
  if (!c) return UI_ERR_BAD_CONTROL;
  if (p->dimmed || c->dimmed || !c->visible || !Focusable(*c) || p->focus == control) return 0;
  p->focus = control;
  if (c->callback) c->callback(panel, control, UI_EVENT_GOT_FOCUS, c->callbackData, 0, 0);
  return 0;
}

}  // namespace

int DoubleClickImpl(int panel, int control, int y, int x) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (p->dimmed) return 0;
  if (control == 0) {
    if (!p->callback) return 0;
    return p->callback(panel, UI_EVENT_DOUBLE_CLICK, p->callbackData, y, x) == 1 ? 1 : 0;
  }
  Control* c = ControlPtr(panel, control);
  if (!c) return UI_ERR_BAD_CONTROL;
  if (c->dimmed || !c->visible || c->kind == UI_KIND_TIMER || !c->callback) return 0;
  return c->callback(panel, control, UI_EVENT_DOUBLE_CLICK, c->callbackData, y, x) == 1 ? 1 : 0;
}

namespace {

int PageKeyImpl(int panel, int control, int key, int* tabPanel, int* tabControl);
bool IsPageKey(int key);

int KeyImpl(int panel, int control, int key) {
  if (IsPageKey(key)) return PageKeyImpl(panel, control, key, nullptr, nullptr);
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (key != UI_KEY_ENTER && key != UI_KEY_ESCAPE && key != UI_KEY_UP && key != UI_KEY_DOWN) return UI_ERR_BAD_VALUE;
  if (control != 0 && !ControlPtr(panel, control)) return UI_ERR_BAD_CONTROL;
  if (p->dimmed) return 0;
  if (control != 0) {
    Control* c = ControlPtr(panel, control);
    if (!c->dimmed && c->visible && c->callback &&
        c->callback(panel, control, UI_EVENT_KEYPRESS, c->callbackData, key, 0) == 1) {
      return 1;
    }
    // The callback may have taken the panel away: the key was used.
    p = PanelPtr(panel);
    if (!p) return 1;
  }
  if (!p->callback) return 0;
  return p->callback(panel, UI_EVENT_KEYPRESS, p->callbackData, key, 0) == 1 ? 1 : 0;
}

// ---------------------------------------------------------------- page keys
// A tab row is the set of shown labels of one panel that are tabs of its
// child panels (UI_ATTR_PAGE_TAB), in the order they were made; its active
// tab is the one whose page is shown.

bool ShownUpTo(int panel) {
  for (const Panel* p = PanelPtr(panel); p != nullptr; p = p->parent != 0 ? PanelPtr(p->parent) : nullptr) {
    if (!p->visible || p->discarding) return false;
  }
  return true;
}

bool UsableTab(const Control& c) {
  return c.kind == UI_KIND_LABEL && c.pageTab != 0 && c.visible && !c.dimmed && !c.discarding &&
         PanelPtr(c.pageTab) != nullptr;
}

std::vector<int> TabRow(const Panel& p) {
  std::vector<int> row;
  for (const auto& [id, c] : p.controls)
    if (UsableTab(*c)) row.push_back(id);
  std::sort(row.begin(), row.end());
  return row;
}

// The panel whose tab row holds the page `panel` lies in: the nearest
// ancestor with a tab that shows the panel or one of the panel's ancestors.
int RowHolderOf(int panel) {
  for (const Panel* p = PanelPtr(panel); p != nullptr && p->parent != 0; p = PanelPtr(p->parent)) {
    const Panel* parent = PanelPtr(p->parent);
    if (parent == nullptr) return 0;
    for (const auto& [id, c] : parent->controls)
      if (UsableTab(*c) && c->pageTab == p->handle) return parent->handle;
  }
  return 0;
}

int ClickTab(int panel, int tab) {
  Control* c = ControlPtr(panel, tab);
  if (!c) return 0;
  ClickImpl(panel, tab, 1, c->top + c->height / 2, c->left + c->width / 2, false);
  return 1;
}

int StepPageImpl(int panel, int control, int key, int* tabPanel, int* tabControl) {
  const Control* focus = control != 0 ? ControlPtr(panel, control) : nullptr;
  const int holder = focus != nullptr && UsableTab(*focus) ? panel : RowHolderOf(panel);
  const Panel* h = PanelPtr(holder);
  if (h == nullptr || !ShownUpTo(holder) || h->dimmed) return 0;
  const std::vector<int> row = TabRow(*h);
  if (row.empty()) return 0;
  const int n = static_cast<int>(row.size());
  int active = -1;
  for (int i = 0; i < n; ++i) {
    const Panel* page = PanelPtr(ControlPtr(holder, row[static_cast<size_t>(i)])->pageTab);
    if (page != nullptr && page->visible) active = i;
  }
  const int step = key == UI_KEY_NEXT_PAGE ? 1 : -1;
  const int next = active < 0 ? (step > 0 ? 0 : n - 1) : ((active + step) % n + n) % n;
  *tabPanel = holder;
  *tabControl = row[static_cast<size_t>(next)];
  return ClickTab(holder, *tabControl);
}

// Tab rows a mnemonic looks in: the rows from the focus outwards first (the
// focus's own row when it is on a tab, then the rows whose pages hold it),
// then the other shown rows of the window, the window's own first.
std::vector<int> RowsForMnemonic(int panel, int control) {
  std::vector<int> rows;
  auto add = [&](int holder) {
    if (holder != 0 && std::find(rows.begin(), rows.end(), holder) == rows.end()) rows.push_back(holder);
  };
  const Control* focus = control != 0 ? ControlPtr(panel, control) : nullptr;
  if (focus != nullptr && UsableTab(*focus)) add(panel);
  for (int at = panel; at != 0;) {
    const int holder = RowHolderOf(at);
    add(holder);
    at = holder;
  }
  int root = panel;
  while (const Panel* p = PanelPtr(root)) {
    if (p->parent == 0) break;
    root = p->parent;
  }
  std::vector<int> stack{root};
  for (size_t guard = 0; !stack.empty() && guard < 100000; ++guard) {
    const int at = stack.back();
    stack.pop_back();
    const Panel* p = PanelPtr(at);
    if (p == nullptr || !p->visible) continue;
    if (!TabRow(*p).empty()) add(at);
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) stack.push_back(*it);
  }
  return rows;
}

int MnemonicImpl(int panel, int control, int letter, int* tabPanel, int* tabControl) {
  std::vector<std::pair<int, int>> matches;
  for (int holder : RowsForMnemonic(panel, control)) {
    const Panel* h = PanelPtr(holder);
    if (h == nullptr || h->dimmed || !ShownUpTo(holder)) continue;
    for (int tab : TabRow(*h)) {
      const std::string& caption = ControlPtr(holder, tab)->label;
      const int at = TabMnemonicIndex(caption);
      if (at >= 0 && std::toupper(static_cast<unsigned char>(caption[static_cast<size_t>(at)])) == letter)
        matches.emplace_back(holder, tab);
    }
  }
  if (matches.empty()) return 0;
  // Tabs that share a letter are reached in turn, from the one with the focus.
  auto at = std::find(matches.begin(), matches.end(), std::make_pair(panel, control));
  const auto chosen = at == matches.end() || at + 1 == matches.end() ? matches.front() : *(at + 1);
  *tabPanel = chosen.first;
  *tabControl = chosen.second;
  return ClickTab(chosen.first, chosen.second);
}

int PageKeyImpl(int panel, int control, int key, int* tabPanel, int* tabControl) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (control != 0 && !ControlPtr(panel, control)) return UI_ERR_BAD_CONTROL;
  int ignoredPanel = 0, ignoredControl = 0;
  if (!tabPanel) tabPanel = &ignoredPanel;
  if (!tabControl) tabControl = &ignoredControl;
  *tabPanel = *tabControl = 0;
  if (key == UI_KEY_NEXT_PAGE || key == UI_KEY_PREV_PAGE) return StepPageImpl(panel, control, key, tabPanel, tabControl);
  const int letter = key & ~UI_KEY_MNEMONIC;
  if ((key & UI_KEY_MNEMONIC) == 0 || !((letter >= 'A' && letter <= 'Z') || (letter >= '0' && letter <= '9')))
    return UI_ERR_BAD_VALUE;
  return MnemonicImpl(panel, control, letter, tabPanel, tabControl);
}

bool IsPageKey(int key) {
  return key == UI_KEY_NEXT_PAGE || key == UI_KEY_PREV_PAGE || (key & UI_KEY_MNEMONIC) != 0;
}

int CloseImpl(int panel) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (p->callback) p->callback(panel, UI_EVENT_CLOSE, p->callbackData, 0, 0);
  return 0;
}

}  // namespace

int InputClick(int panel, int control, int button, int y, int x) {
  return UiCall("InputClick", [&]() -> int { return ClickImpl(panel, control, button, y, x, false); });
}
int InputCommit(int panel, int control, int data1) {
  return UiCall("SimulateCommit", [&]() -> int { return CommitImpl(panel, control, data1); });
}
int InputFocus(int panel, int control) {
  return UiCall("InputFocus", [&]() -> int { return FocusImpl(panel, control); });
}
int InputMoved(int panel, int top, int left) {
  return UiCall("InputMoved", [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    p->top = std::clamp(top, -32768, 32767);
    p->left = std::clamp(left, -32768, 32767);
    return 0;
  });
}
int InputResized(int panel, int height, int width) {
  return UiCall("SimulateResize", [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (p->parent != 0 || !p->sizable) return UI_ERR_BAD_VALUE;
    const int h = std::max(height, p->minHeight), w = std::max(width, p->minWidth);
    // A size below the minimum goes back to the view; one it gave stays its own.
    ResizePanel(panel, *p, h, w, /*notifySelf=*/false);
    if (h != height) NotifyPanel(panel, UI_PANEL_HEIGHT);
    if (w != width) NotifyPanel(panel, UI_PANEL_WIDTH);
    return 0;
  });
}
int InputClose(int panel) {
  return UiCall("SimulateClose", [&]() -> int { return CloseImpl(panel); });
}
int InputDoubleClick(int panel, int control, int y, int x) {
  return UiCall("InputDoubleClick", [&]() -> int { return DoubleClickImpl(panel, control, y, x); });
}
int InputKey(int panel, int control, int key) {
  return UiCall("SimulateKey", [&]() -> int { return KeyImpl(panel, control, key); });
}
int InputPageKey(int panel, int control, int key, int* tabPanel, int* tabControl) {
  return UiCall("InputPageKey", [&]() -> int { return PageKeyImpl(panel, control, key, tabPanel, tabControl); });
}
int TabMnemonicIndex(const std::string& caption) {
  size_t i = 0;
  while (i < caption.size() && !std::isalnum(static_cast<unsigned char>(caption[i]))) ++i;
  if (i + 2 < caption.size() && caption.compare(i, 2, "vi") == 0 &&
      std::isupper(static_cast<unsigned char>(caption[i + 2])))
    i += 2;
  return i < caption.size() ? static_cast<int>(i) : -1;
}
void InputKeyPressed() {
  UiCall("InputKeyPressed", [&]() -> int {
    ++Ui().keyPresses;
    return 0;
  });
}
void InputButtonPressed() {
  UiCall("InputButtonPressed", [&]() -> int {
    ++Ui().buttonPresses;
    return 0;
  });
}
int InputValue(int panel, int control, int64_t value) {
  return UiCall("InputValue", [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    return SetValue(panel, *c, value, true);
  });
}
int InputText(int panel, int control, const char* text) {
  return UiCall("InputText", [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    return SetValueText(panel, *c, text ? text : "");
  });
}
int InputIndex(int panel, int control, int index) { return ui::SetCtrlIndex(panel, control, index); }

}  // namespace ui::detail
