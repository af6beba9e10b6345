// SPDX-License-Identifier: MIT
// The public ui.h calls on panels, controls, lists, text boxes and
// simulated input: each runs on the UI thread through UiCall.
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>

#include "resource.h"
#include "state.h"

namespace ui::detail {

namespace {

int CopyText(std::string_view s, char* buf, size_t size) {
  if (buf && size > 0) {
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
  }
  return s.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(s.size());
}

bool ValidKind(int kind) { return kind >= UI_KIND_NUMERIC && kind <= UI_KIND_TIMER; }

}  // namespace

}  // namespace ui::detail

// ==================================================================== public API

namespace ui {
using namespace ui::detail;

int LoadPanel(int parent, const char* file, int number, void* module) {
  return UiCall(__func__, [&]() -> int { return LoadPanelImpl(parent, file, number, module); });
}

const char* LastResourceError() {
  if (!OnUiThread()) return "";
  return Ui().lastResourceError.c_str();
}

int NewPanel(int parent, const char* title, int top, int left, int height, int width) {
  return UiCall(__func__, [&]() -> int {
    if (parent != 0 && !PanelPtr(parent)) return UI_ERR_BAD_PANEL;
    if (height < 0 || width < 0) return UI_ERR_BAD_VALUE;
    Panel& p = AddPanel(parent);
    p.title = title ? title : "";
    p.top = top;
    p.left = left;
    p.height = height;
    p.width = width;
    if (View* v = TheView()) v->PanelCreated(p.handle);
    return p.handle;
  });
}

int DisplayPanel(int panel) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    p->visible = true;
    NotifyPanel(panel, UI_PANEL_VISIBLE);
    if (p->resourceName.empty()) {
      std::vector<int> ids;
      for (auto& [id, c] : p->controls)
        if (c->kind == UI_KIND_LABEL) ids.push_back(id);
      std::sort(ids.begin(), ids.end());
      std::string text;
      for (int id : ids) {
        if (!text.empty()) text += '\n';
        text += p->controls[id]->label;
      }
      RecordPopup(UI_POPUP_PANEL, p->title, text);
    }
    return 0;
  });
}

int HidePanel(int panel) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    p->visible = false;
    NotifyPanel(panel, UI_PANEL_VISIBLE);
    return 0;
  });
}

int DiscardPanel(int panel) {
  return UiCall(__func__, [&]() -> int { return DiscardPanelImpl(panel); });
}

int SetPanelPos(int panel, int top, int left) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    p->top = top;
    p->left = left;
    NotifyPanel(panel, UI_PANEL_TOP);
    NotifyPanel(panel, UI_PANEL_LEFT);
    return 0;
  });
}

int InstallPanelCallback(int panel, PanelCallback cb, void* callbackData) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    p->callback = cb;
    p->callbackData = callbackData;
    return 0;
  });
}

int SetPanelAttribute(int panel, int attr, int64_t value) {
  return UiCall(__func__, [&]() -> int { return SetPanelAttrImpl(panel, attr, value); });
}

int SetPanelAttributeText(int panel, int attr, const char* text) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (attr != UI_PANEL_TITLE) return UI_ERR_BAD_ATTRIBUTE;
    p->title = text ? text : "";
    NotifyPanel(panel, attr);
    return 0;
  });
}

int SetPanelAttributePtr(int panel, int attr, void* ptr) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (attr == UI_PANEL_CALLBACK_DATA) p->callbackData = ptr;
    else if (attr == UI_PANEL_CALLBACK) p->callback = reinterpret_cast<PanelCallback>(ptr);
    else return UI_ERR_BAD_ATTRIBUTE;
    return 0;
  });
}

int GetPanelAttribute(int panel, int attr, int64_t* value) {
  return UiCall(__func__, [&]() -> int { return GetPanelAttrImpl(panel, attr, value); });
}

int GetPanelAttributeText(int panel, int attr, char* buf, size_t size) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (attr == UI_PANEL_TITLE) return CopyText(p->title, buf, size);
    if (attr == UI_PANEL_RESOURCE_NAME) return CopyText(p->resourceName, buf, size);
    return UI_ERR_BAD_ATTRIBUTE;
  });
}

int GetPanelAttributePtr(int panel, int attr, void** ptr) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (!ptr) return UI_ERR_BAD_VALUE;
    if (attr == UI_PANEL_CALLBACK_DATA) *ptr = p->callbackData;
    else if (attr == UI_PANEL_CALLBACK) *ptr = reinterpret_cast<void*>(p->callback);
    else return UI_ERR_BAD_ATTRIBUTE;
    return 0;
  });
}

int FindPanelByName(int parent, const char* resourceName) {
  int found = 0;
  int r = UiCall(__func__, [&]() -> int {
    const std::vector<int>* list = &Ui().topLevel;
    if (parent != 0) {
      Panel* p = PanelPtr(parent);
      if (!p) return UI_ERR_BAD_PANEL;
      list = &p->children;
    }
    for (int h : *list) {
      Panel* c = PanelPtr(h);
      if (c && resourceName && c->resourceName == resourceName) {
        found = h;
        break;
      }
    }
    return 0;
  });
  return r < 0 ? 0 : found;
}

int ListPanels(int parent, int* panels, int max) {
  return UiCall(__func__, [&]() -> int {
    const std::vector<int>* list = &Ui().topLevel;
    if (parent != 0) {
      Panel* p = PanelPtr(parent);
      if (!p) return UI_ERR_BAD_PANEL;
      list = &p->children;
    }
    for (int i = 0; panels && i < max && i < static_cast<int>(list->size()); ++i)
      panels[i] = (*list)[static_cast<size_t>(i)];
    return static_cast<int>(list->size());
  });
}

// ---------------------------------------------------------------- controls

int NewCtrl(int panel, int kind, const char* label, int top, int left) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (!ValidKind(kind)) return UI_ERR_BAD_VALUE;
    Control& c = AddControl(*p, p->nextControlId, kind);
    c.label = label ? label : "";
    c.top = top;
    c.left = left;
    res::DefaultSize(kind, &c.height, &c.width);
    if (IsNumericKind(kind)) DataTypeRange(c.dataType, &c.minValue, &c.maxValue);
    if (kind == UI_KIND_LABEL) {
      c.sizeToText = true;
      SizeLabelToText(c);
    }
    if (View* v = TheView()) {
      v->ControlCreated(panel, c.id);
      v->DrawingOrderChanged(panel);
    }
    return c.id;
  });
}

int DiscardCtrl(int panel, int control) {
  return UiCall(__func__, [&]() -> int {
    if (!PanelPtr(panel)) return UI_ERR_BAD_PANEL;
    return DiscardControlImpl(panel, control);
  });
}

int InstallCtrlCallback(int panel, int control, ControlCallback cb, void* callbackData) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    c->callback = cb;
    c->callbackData = callbackData;
    return 0;
  });
}

int SetCtrlAttribute(int panel, int control, int attr, int64_t value) {
  return UiCall(__func__, [&]() -> int { return SetCtrlAttrImpl(panel, control, attr, value); });
}

int SetCtrlAttributeText(int panel, int control, int attr, const char* text) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    std::string t = text ? text : "";
    if (attr == UI_ATTR_LABEL_TEXT) {
      SetLabelText(panel, *c, std::move(t));
      return 0;
    }
    if (attr == UI_ATTR_FONT) {
      c->font = std::move(t);
      if (c->kind == UI_KIND_LABEL && c->sizeToText) SizeLabelToText(*c);
      NotifyControl(panel, *c, CHANGE_ATTRIBUTE, attr);
      return 0;
    }
    if (attr == UI_ATTR_TOOLTIP) {
      if (c->tooltip == t) return 0;
      c->tooltip = std::move(t);
      NotifyControl(panel, *c, CHANGE_ATTRIBUTE, attr);
      return 0;
    }
    return UI_ERR_BAD_ATTRIBUTE;
  });
}

int SetCtrlAttributePtr(int panel, int control, int attr, void* ptr) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (attr == UI_ATTR_CALLBACK_DATA) c->callbackData = ptr;
    else if (attr == UI_ATTR_CALLBACK_FUNCTION) c->callback = reinterpret_cast<ControlCallback>(ptr);
    else return UI_ERR_BAD_ATTRIBUTE;
    return 0;
  });
}

int GetCtrlAttribute(int panel, int control, int attr, int64_t* value) {
  return UiCall(__func__, [&]() -> int { return GetCtrlAttrImpl(panel, control, attr, value); });
}

int GetCtrlAttributeText(int panel, int control, int attr, char* buf, size_t size) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (attr == UI_ATTR_LABEL_TEXT) return CopyText(c->label, buf, size);
    if (attr == UI_ATTR_RESOURCE_NAME) return CopyText(c->resourceName, buf, size);
    if (attr == UI_ATTR_FONT) return CopyText(c->font.empty() ? "CRDialog" : c->font, buf, size);
    if (attr == UI_ATTR_TOOLTIP) return CopyText(c->tooltip, buf, size);
    return UI_ERR_BAD_ATTRIBUTE;
  });
}

int GetCtrlAttributePtr(int panel, int control, int attr, void** ptr) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (!ptr) return UI_ERR_BAD_VALUE;
    if (attr == UI_ATTR_CALLBACK_DATA) *ptr = c->callbackData;
    else if (attr == UI_ATTR_CALLBACK_FUNCTION) *ptr = reinterpret_cast<void*>(c->callback);
    else return UI_ERR_BAD_ATTRIBUTE;
    return 0;
  });
}

int GetCtrlBoundingRect(int panel, int control, int* top, int* left, int* height, int* width) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (top) *top = c->top;
    if (left) *left = c->left;
    if (height) *height = c->height;
    if (width) *width = c->width;
    return 0;
  });
}

int SetCtrlVal(int panel, int control, int64_t value) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    return SetValue(panel, *c, value, false);
  });
}

int SetCtrlValText(int panel, int control, const char* text) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    return SetValueText(panel, *c, text ? text : "");
  });
}

int GetCtrlVal(int panel, int control, int64_t* value) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (!value) return UI_ERR_BAD_VALUE;
    if (IsNumericKind(c->kind) || IsBoolKind(c->kind)) {
      *value = c->value;
      return 0;
    }
    if (IsListKind(c->kind)) {
      if (c->index < 0) return UI_ERR_BAD_INDEX;
      *value = c->items[static_cast<size_t>(c->index)].value;
      return 0;
    }
    return UI_ERR_WRONG_KIND;
  });
}

int GetCtrlValText(int panel, int control, char* buf, size_t size) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (c->kind == UI_KIND_BUTTON || c->kind == UI_KIND_BOX || c->kind == UI_KIND_TIMER)
      return UI_ERR_WRONG_KIND;
    if (c->kind == UI_KIND_TEXTBOX || c->kind == UI_KIND_STRING) return CopyText(c->text, buf, size);
    if (c->kind == UI_KIND_LABEL) return CopyText(c->label, buf, size);
    return CopyText(ValueText(*c), buf, size);
  });
}

int GetCtrlValTextLength(int panel, int control, size_t* length) {
  return UiCall(__func__, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (!length) return UI_ERR_BAD_VALUE;
    if (c->kind == UI_KIND_BUTTON || c->kind == UI_KIND_BOX || c->kind == UI_KIND_TIMER)
      return UI_ERR_WRONG_KIND;
    if (c->kind == UI_KIND_TEXTBOX || c->kind == UI_KIND_STRING) *length = c->text.size();
    else if (c->kind == UI_KIND_LABEL) *length = c->label.size();
    else *length = ValueText(*c).size();
    return 0;
  });
}

int FindCtrlByName(int panel, const char* resourceName) {
  int found = 0;
  UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    if (!resourceName || !*resourceName) return 0;
    int best = 0;
    for (auto& [id, c] : p->controls)
      if (c->resourceName == resourceName && (best == 0 || id < best)) best = id;
    found = best;
    return 0;
  });
  return found;
}

int ListCtrls(int panel, int* controls, int max) {
  return UiCall(__func__, [&]() -> int {
    Panel* p = PanelPtr(panel);
    if (!p) return UI_ERR_BAD_PANEL;
    for (int i = 0; controls && i < max && i < static_cast<int>(p->order.size()); ++i)
      controls[i] = p->order[static_cast<size_t>(i)];
    return static_cast<int>(p->order.size());
  });
}

// ---------------------------------------------------------------- lists

namespace {
template <class F>
int WithList(const char* fn, int panel, int control, F&& f) {
  return UiCall(fn, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (!IsListKind(c->kind)) return UI_ERR_WRONG_KIND;
    return f(*c);
  });
}
template <class F>
int WithTextBox(const char* fn, int panel, int control, F&& f) {
  return UiCall(fn, [&]() -> int {
    Control* c = ControlPtr(panel, control);
    if (!c) return PanelPtr(panel) ? UI_ERR_BAD_CONTROL : UI_ERR_BAD_PANEL;
    if (c->kind != UI_KIND_TEXTBOX) return UI_ERR_WRONG_KIND;
    return f(*c);
  });
}
}  // namespace

int GetListRowHeight(int panel, int control, int* height) {
  return WithList(__func__, panel, control, [&](const Control& c) -> int {
    if (c.kind != UI_KIND_LIST) return UI_ERR_WRONG_KIND;
    if (!height) return UI_ERR_BAD_VALUE;
    View* v = TheView();
    *height = v ? v->ListRowHeight(panel, control) : 0;
    return 0;
  });
}

int AppendListItem(int panel, int control, const char* text, int64_t value) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    c.items.push_back(text ? text : "", value);
    if (c.index < 0) c.index = 0;
    NotifyControl(panel, c, CHANGE_ITEMS);
    return 0;
  });
}

int ClearListCtrl(int panel, int control) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    c.items.clear();
    c.index = -1;
    NotifyControl(panel, c, CHANGE_ITEMS);
    return 0;
  });
}

int ReplaceListItem(int panel, int control, int index, const char* text, int64_t value) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    if (index < 0 || index >= static_cast<int>(c.items.size())) return UI_ERR_BAD_INDEX;
    c.items.Replace(static_cast<size_t>(index), text ? text : "", value);
    NotifyControl(panel, c, CHANGE_ITEM, 0, static_cast<size_t>(index));
    return 0;
  });
}

int GetNumListItems(int panel, int control, int* count) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    if (!count) return UI_ERR_BAD_VALUE;
    *count = static_cast<int>(c.items.size());
    return 0;
  });
}

int GetCtrlIndex(int panel, int control, int* index) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    if (!index) return UI_ERR_BAD_VALUE;
    *index = c.index;
    return 0;
  });
}

int SetCtrlIndex(int panel, int control, int index) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    if (index < 0 || index >= static_cast<int>(c.items.size())) return UI_ERR_BAD_INDEX;
    c.index = index;
    NotifyControl(panel, c, CHANGE_ITEMS);
    return 0;
  });
}

int GetListItem(int panel, int control, int index, char* text, size_t size, int64_t* value) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    if (index < 0 || index >= static_cast<int>(c.items.size())) return UI_ERR_BAD_INDEX;
    const ItemRef it = c.items[static_cast<size_t>(index)];
    if (value) *value = it.value;
    return CopyText(it.text, text, size);
  });
}

// ---------------------------------------------------------------- text boxes

int ResetTextBox(int panel, int control) {
  return WithTextBox(__func__, panel, control, [&](Control& c) -> int {
    c.text.clear();
    c.text.shrink_to_fit();
    NotifyControl(panel, c, CHANGE_TEXT_RESET);
    return 0;
  });
}

int AppendTextBox(int panel, int control, const char* text, size_t length) {
  return WithTextBox(__func__, panel, control, [&](Control& c) -> int {
    if (!text && length) return UI_ERR_BAD_VALUE;
    if (length == 0) return 0;
    size_t from = c.text.size();
    c.text.append(text, length);
    NotifyControl(panel, c, CHANGE_TEXT_APPEND, 0, from);
    return 0;
  });
}

int ScrollTextBoxToTop(int panel, int control) {
  return WithTextBox(__func__, panel, control, [&](Control& c) -> int {
    NotifyControl(panel, c, CHANGE_SCROLL);
    return 0;
  });
}

int GetTextBoxLength(int panel, int control, size_t* length) {
  return WithTextBox(__func__, panel, control, [&](Control& c) -> int {
    if (!length) return UI_ERR_BAD_VALUE;
    *length = c.text.size();
    return 0;
  });
}

int GetTextSizeInFont(const char* font, const char* text, int* height, int* width) {
  const std::string name = font ? font : "";
  if (!name.empty() && name != "CRDialog" && name != "CRFixed") return UI_ERR_BAD_VALUE;
  const int code = name == "CRFixed" ? FONT_FIXED : FONT_STANDARD;
  return UiCall(__func__, [&]() -> int {
    int h = 0, w = 0;
    if (View* v = TheView()) v->MeasureText(text ? text : "", code, &h, &w);
    if (height) *height = h;
    if (width) *width = w;
    return 0;
  });
}

int GetTextSize(const char* text, int* height, int* width) { return GetTextSizeInFont("", text, height, width); }

// ---------------------------------------------------------------- input

int SimulateClick(int panel, int control, int button, int y, int x) {
  return UiCall(__func__, [&]() -> int { return ClickImpl(panel, control, button, y, x, true); });
}
int SimulateDoubleClick(int panel, int control, int y, int x) {
  return UiCall(__func__, [&]() -> int {
    for (int press = 0; press < 2; ++press) {
      const int rc = ClickImpl(panel, control, 1, y, x, true);
      if (rc < 0) return rc;
      // A click may take the control (or its panel) away.
      if (!PanelPtr(panel) || (control != 0 && !ControlPtr(panel, control))) return 0;
    }
    return DoubleClickImpl(panel, control, y, x);
  });
}
int SimulateKey(int panel, int control, int key) {
  // A key pressed, whatever the model then makes of it.
  InputKeyPressed();
  return InputKey(panel, control, key);
}
int GetInputCounts(uint32_t* keyPresses, uint32_t* buttonPresses) {
  return UiCall(__func__, [&]() -> int {
    if (keyPresses) *keyPresses = Ui().keyPresses;
    if (buttonPresses) *buttonPresses = Ui().buttonPresses;
    return 0;
  });
}
int SimulateCommit(int panel, int control) { return InputCommit(panel, control); }
int SimulateClose(int panel) { return InputClose(panel); }
int SimulateResize(int panel, int height, int width) { return InputResized(panel, height, width); }

}  // namespace ui
