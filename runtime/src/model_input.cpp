// User input: clicks, commits, focus, keys and closing, from a view (the
// Input* functions) and from ui::Simulate* alike.
#include <algorithm>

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

int KeyImpl(int panel, int control, int key) {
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
