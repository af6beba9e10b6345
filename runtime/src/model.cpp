// SPDX-License-Identifier: MIT
// The model's objects: lookups, creating and discarding panels and
// controls, control values, and the helpers views read the model through.
// Attributes are in model_attrs.cpp, panels from resource files in
// model_resource.cpp, user input in model_input.cpp, timers in
// model_timers.cpp and the public ui.h calls in model_api.cpp.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "state.h"

namespace ui::detail {

namespace {
int FontCode(const Control& c) { return c.bold ? FONT_BOLD : FONT_STANDARD; }
}  // namespace

void SizeLabelToText(Control& c) {
  int h = 0, w = 0;
  if (View* v = TheView()) v->MeasureText(c.label.c_str(), FontCode(c), &h, &w);
  c.height = h;
  c.width = w;
}

void NotifyControl(int panel, const Control& c, int change, int attr, size_t from) {
  if (View* v = TheView()) v->ControlChanged(panel, c.id, change, attr, from);
}
void NotifyPanel(int panel, int attr) {
  if (View* v = TheView()) v->PanelChanged(panel, attr);
}

namespace {

// One axis of an anchored rectangle: both edges kept, it grows; the far
// edge alone, it moves; otherwise it stays.
void FollowEdge(bool nearEdge, bool farEdge, int delta, int* pos, int* size) {
  if (farEdge && nearEdge) {
    *size = std::clamp(*size + delta, 0, 32767);
  } else if (farEdge) {
    *pos = std::clamp(*pos + delta, -32768, 32767);
  }
}

}  // namespace

void ResizePanel(int panel, Panel& p, int height, int width, bool notifySelf) {
  height = std::clamp(height, 0, 32767);
  width = std::clamp(width, 0, 32767);
  const int dh = height - p.height, dw = width - p.width;
  p.height = height;
  p.width = width;
  if (notifySelf) {
    if (dw != 0) NotifyPanel(panel, UI_PANEL_WIDTH);
    if (dh != 0) NotifyPanel(panel, UI_PANEL_HEIGHT);
  }
  if (dh == 0 && dw == 0) return;
  for (int id : std::vector<int>(p.order)) {
    Control* c = ControlPtr(panel, id);
    if (!c || c->anchor == UI_ANCHOR_DEFAULT) continue;
    const int top = c->top, left = c->left, h = c->height, w = c->width;
    FollowEdge(c->anchor & UI_ANCHOR_LEFT, c->anchor & UI_ANCHOR_RIGHT, dw, &c->left, &c->width);
    FollowEdge(c->anchor & UI_ANCHOR_TOP, c->anchor & UI_ANCHOR_BOTTOM, dh, &c->top, &c->height);
    if (c->width != w || c->height != h) c->sizeToText = false;
    if (c->top != top) NotifyControl(panel, *c, CHANGE_ATTRIBUTE, UI_ATTR_TOP);
    if (c->left != left) NotifyControl(panel, *c, CHANGE_ATTRIBUTE, UI_ATTR_LEFT);
    if (c->width != w) NotifyControl(panel, *c, CHANGE_ATTRIBUTE, UI_ATTR_WIDTH);
    if (c->height != h) NotifyControl(panel, *c, CHANGE_ATTRIBUTE, UI_ATTR_HEIGHT);
  }
  for (int child : std::vector<int>(p.children)) {
    Panel* cp = PanelPtr(child);
    if (!cp || cp->discarding || cp->anchor == UI_ANCHOR_DEFAULT) continue;
    int top = cp->top, left = cp->left, h = cp->height, w = cp->width;
    FollowEdge(cp->anchor & UI_ANCHOR_LEFT, cp->anchor & UI_ANCHOR_RIGHT, dw, &left, &w);
    FollowEdge(cp->anchor & UI_ANCHOR_TOP, cp->anchor & UI_ANCHOR_BOTTOM, dh, &top, &h);
    if (top != cp->top || left != cp->left) {
      cp->top = top;
      cp->left = left;
      NotifyPanel(child, UI_PANEL_TOP);
      NotifyPanel(child, UI_PANEL_LEFT);
    }
    ResizePanel(child, *cp, h, w);
  }
}

// Sets a label's text and keeps its size when it follows the text.
void SetLabelText(int panel, Control& c, std::string text) {
  c.label = std::move(text);
  if (c.kind == UI_KIND_LABEL) {
    if (c.sizeToText) SizeLabelToText(c);
    NotifyControl(panel, c, CHANGE_VALUE);
  } else {
    NotifyControl(panel, c, CHANGE_ATTRIBUTE, UI_ATTR_LABEL_TEXT);
  }
}

Control& AddControl(Panel& p, int id, int kind) {
  auto c = std::make_unique<Control>();
  c->id = id;
  c->kind = kind;
  if (kind == UI_KIND_TEXTBOX || kind == UI_KIND_STRING || kind == UI_KIND_LABEL)
    c->dataType = UI_DT_STRING;
  Control& ref = *c;
  p.controls.emplace(id, std::move(c));
  p.order.insert(p.order.begin(), id);  // new controls come to the front
  if (id >= p.nextControlId) p.nextControlId = id + 1;
  if (kind == UI_KIND_TIMER) Ui().timers.push_back({p.handle, id});
  return ref;
}

Panel& AddPanel(int parent) {
  UiState& ui = Ui();
  auto p = std::make_unique<Panel>();
  p->handle = ui.nextPanel++;
  p->parent = parent;
  Panel& ref = *p;
  ui.panels.emplace(ref.handle, std::move(p));
  g_panelCount.store(static_cast<int>(ui.panels.size()));
  if (parent == 0) {
    ui.topLevel.push_back(ref.handle);
  } else if (Panel* pp = PanelPtr(parent)) {
    pp->children.push_back(ref.handle);
  }
  return ref;
}

namespace {
// Removes a control from its panel without events.
void EraseControl(Panel& p, int control) {
  p.order.erase(std::remove(p.order.begin(), p.order.end(), control), p.order.end());
  auto& timers = Ui().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const TimerRef& t) {
                                return t.panel == p.handle && t.control == control;
                              }),
               timers.end());
  if (p.focus == control) p.focus = 0;
  p.controls.erase(control);
}
}  // namespace

int DiscardControlImpl(int panel, int control) {
  Control* c = ControlPtr(panel, control);
  if (!c) return UI_ERR_BAD_CONTROL;
  if (c->discarding) return 0;
  c->discarding = true;
  if (c->callback) c->callback(panel, control, UI_EVENT_DISCARD, c->callbackData, 0, 0);
  Panel* p = PanelPtr(panel);
  if (!p || !p->controls.count(control)) return 0;  // the callback discarded it already
  EraseControl(*p, control);
  if (View* v = TheView()) v->ControlDiscarded(panel, control);
  return 0;
}

int DiscardPanelImpl(int panel) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (p->discarding) return 0;
  p->discarding = true;
  // Children first (each re-looked up: callbacks may discard panels).
  std::vector<int> children = p->children;
  for (int child : children) DiscardPanelImpl(child);
  p = PanelPtr(panel);
  if (!p) return 0;
  // Controls in id order.
  std::vector<int> ids;
  for (auto& [id, c] : p->controls) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (int id : ids) DiscardControlImpl(panel, id);
  p = PanelPtr(panel);
  if (!p) return 0;
  if (p->callback) p->callback(panel, UI_EVENT_DISCARD, p->callbackData, 0, 0);
  p = PanelPtr(panel);
  if (!p) return 0;
  // Controls a discard callback made meanwhile go without events.
  for (auto& [id, c] : p->controls) {
    if (View* v = TheView()) v->ControlDiscarded(panel, id);
  }
  std::vector<int> late;
  for (auto& [id, c] : p->controls) late.push_back(id);
  for (int id : late) EraseControl(*p, id);
  UiState& ui = Ui();
  for (auto it = ui.menuBars.begin(); it != ui.menuBars.end();) {
    if (it->second->panel == panel) it = ui.menuBars.erase(it);
    else ++it;
  }
  int parent = p->parent;
  if (parent == 0) {
    ui.topLevel.erase(std::remove(ui.topLevel.begin(), ui.topLevel.end(), panel),
                      ui.topLevel.end());
  } else if (Panel* pp = PanelPtr(parent)) {
    pp->children.erase(std::remove(pp->children.begin(), pp->children.end(), panel),
                       pp->children.end());
  }
  if (View* v = TheView()) v->PanelDiscarded(panel);
  ui.panels.erase(panel);
  g_panelCount.store(static_cast<int>(ui.panels.size()));
  return 0;
}

namespace {
// Numeric text as a user types it: decimal, or hexadecimal with 0x (or
// without a prefix when the control shows hexadecimal). Beyond the int64_t
// range it saturates, except for UI_DT_UINT64, which takes 0..UINT64_MAX as
// its bit pattern and any negative number as 0 (its minimum or less).
bool ParseNumber(const Control& c, const char* text, int64_t* out) {
  while (*text == ' ' || *text == '\t') ++text;
  bool neg = false;
  if (*text == '-' || *text == '+') neg = (*text++ == '-');
  int base = c.format == UI_FMT_HEX ? 16 : 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, base);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end || errno == ERANGE || *text == '-' || *text == '+') return false;
  if (IsUnsigned64(c.dataType)) {
    *out = neg ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v));
    return true;
  }
  if (v > static_cast<unsigned long long>(INT64_MAX)) v = static_cast<unsigned long long>(INT64_MAX);
  *out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}
}  // namespace

// The first entry `match` takes, or -1.
template <class Match>
int FindItem(const Control& c, Match match) {
  for (size_t i = 0; i < c.items.size() && i <= INT32_MAX; ++i)
    if (match(c.items[i])) return static_cast<int>(i);
  return -1;
}

std::string ValueText(const Control& c) {
  if (IsNumericKind(c.kind)) return FormatNumeric(c);
  if (IsBoolKind(c.kind)) return c.value ? "1" : "0";
  if (IsListKind(c.kind)) return c.index >= 0 ? std::string(c.items[static_cast<size_t>(c.index)].text) : "";
  if (c.kind == UI_KIND_LABEL) return c.label;
  return c.text;
}

int SetValue(int panel, Control& c, int64_t value, bool userEntry) {
  if (IsNumericKind(c.kind)) {
    int64_t v = userEntry ? value : WrapToDataType(c.dataType, value);
    c.value = Clamp(c, v);
  } else if (IsBoolKind(c.kind)) {
    c.value = value != 0;
  } else if (IsListKind(c.kind)) {
    const int at = FindItem(c, [&](const ItemRef& i) { return i.value == value; });
    if (at < 0) return UI_ERR_BAD_VALUE;
    c.index = at;
    NotifyControl(panel, c, CHANGE_ITEMS);
    return 0;
  } else {
    return UI_ERR_WRONG_KIND;
  }
  NotifyControl(panel, c, CHANGE_VALUE);
  return 0;
}

int SetValueText(int panel, Control& c, const char* text) {
  if (IsNumericKind(c.kind) || IsBoolKind(c.kind)) {
    int64_t v = 0;
    if (!ParseNumber(c, text, &v)) return UI_ERR_BAD_VALUE;
    return SetValue(panel, c, v, true);
  }
  if (IsListKind(c.kind)) {
    const std::string_view wanted = text;
    const int at = FindItem(c, [&](const ItemRef& i) { return i.text == wanted; });
    if (at < 0) return UI_ERR_BAD_VALUE;
    c.index = at;
    NotifyControl(panel, c, CHANGE_ITEMS);
    return 0;
  }
  if (c.kind == UI_KIND_LABEL) {
    SetLabelText(panel, c, text);
    return 0;
  }
  if (c.kind == UI_KIND_STRING) {
    c.text = text;
    NotifyControl(panel, c, CHANGE_VALUE);
    return 0;
  }
  if (c.kind == UI_KIND_TEXTBOX) {
    c.text = text;
    NotifyControl(panel, c, CHANGE_TEXT_RESET);
    NotifyControl(panel, c, CHANGE_TEXT_APPEND, 0, 0);
    return 0;
  }
  return UI_ERR_WRONG_KIND;
}

// ---------------------------------------------------------------- helpers for views

Panel* PanelPtr(int panel) {
  auto& m = Ui().panels;
  auto it = m.find(panel);
  return it == m.end() ? nullptr : it->second.get();
}
Control* ControlPtr(int panel, int control) {
  Panel* p = PanelPtr(panel);
  if (!p) return nullptr;
  auto it = p->controls.find(control);
  return it == p->controls.end() ? nullptr : it->second.get();
}
const Panel* FindPanel(int panel) { return OnUiThread() ? PanelPtr(panel) : nullptr; }
const Control* FindControl(int panel, int control) {
  return OnUiThread() ? ControlPtr(panel, control) : nullptr;
}
const MenuBar* FindMenuBar(int menuBar) {
  if (!OnUiThread()) return nullptr;
  auto& m = Ui().menuBars;
  auto it = m.find(menuBar);
  return it == m.end() ? nullptr : it->second.get();
}

std::string StripMnemonic(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == '_') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

void DataTypeRange(int dataType, int64_t* lo, int64_t* hi) {
  switch (dataType) {
    case UI_DT_INT8: *lo = INT8_MIN; *hi = INT8_MAX; break;
    case UI_DT_INT16: *lo = INT16_MIN; *hi = INT16_MAX; break;
    case UI_DT_UINT8: *lo = 0; *hi = UINT8_MAX; break;
    case UI_DT_UINT16: *lo = 0; *hi = UINT16_MAX; break;
    case UI_DT_UINT32: *lo = 0; *hi = UINT32_MAX; break;
    case UI_DT_UINT64: *lo = 0; *hi = static_cast<int64_t>(UINT64_MAX); break;
    default: *lo = INT32_MIN; *hi = INT32_MAX; break;
  }
}

int64_t WrapToDataType(int dataType, int64_t value) {
  auto u = static_cast<uint64_t>(value);
  switch (dataType) {
    case UI_DT_INT8: return static_cast<int8_t>(static_cast<uint8_t>(u));
    case UI_DT_INT16: return static_cast<int16_t>(static_cast<uint16_t>(u));
    case UI_DT_UINT8: return static_cast<uint8_t>(u);
    case UI_DT_UINT16: return static_cast<uint16_t>(u);
    case UI_DT_UINT32: return static_cast<uint32_t>(u);
    case UI_DT_UINT64: return value;
    default: return static_cast<int32_t>(static_cast<uint32_t>(u));
  }
}

std::string FormatNumeric(const Control& c) {
  if (c.format == UI_FMT_HEX) {
    uint64_t u = static_cast<uint64_t>(c.value);
    if (c.value < 0 && !IsUnsigned64(c.dataType)) {  // signed types show their two's complement digits
      int64_t lo, hi;
      DataTypeRange(c.dataType, &lo, &hi);
      u &= static_cast<uint64_t>(hi) * 2 + 1;
    }
    return fmt::format("{:X}", u);
  }
  return NumericDecimal(c.dataType, c.value);
}

void PanelScreenOrigin(int panel, int* top, int* left) {
  *top = 0;
  *left = 0;
  for (Panel* p = PanelPtr(panel); p; p = PanelPtr(p->parent)) {
    *top += p->top;
    *left += p->left;
  }
}

// ---------------------------------------------------------------- teardown

void DiscardAllPanels() {
  while (!Ui().topLevel.empty()) DiscardPanelImpl(Ui().topLevel.front());
}

void ResetModel() {
  UiState& ui = Ui();
  ui.panels.clear();
  g_panelCount.store(0);
  ui.topLevel.clear();
  ui.menuBars.clear();
  ui.timers.clear();
  ui.mouseSequence.clear();
}

}  // namespace ui::detail
