// Panels and controls: creation from resources and at run time, attributes,
// values, lists, text boxes, drawing order, discarding, user input, timers.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

#ifdef MORVENUI_HAVE_PLATFORM
#include "morven/platform.h"
#endif

#include "resource.h"
#include "state.h"

namespace ui::detail {

namespace {

View* TheView() { return Ui().view.get(); }

int CopyText(const std::string& s, char* buf, size_t size) {
  if (buf && size > 0) {
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
  }
  return s.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(s.size());
}

bool IsNumericKind(int kind) { return kind == UI_KIND_NUMERIC; }
bool IsBoolKind(int kind) {
  return kind == UI_KIND_TOGGLE || kind == UI_KIND_RADIO || kind == UI_KIND_LED;
}
bool IsListKind(int kind) { return kind == UI_KIND_LIST || kind == UI_KIND_RING; }
bool IsTextKind(int kind) {
  return kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX || kind == UI_KIND_LABEL;
}
bool ValidKind(int kind) { return kind >= UI_KIND_NUMERIC && kind <= UI_KIND_TIMER; }
bool ValidDataType(int dt) {
  return dt == UI_DT_INT8 || dt == UI_DT_INT16 || dt == UI_DT_INT32 || dt == UI_DT_UINT8 ||
         dt == UI_DT_UINT16 || dt == UI_DT_UINT32;
}

int FontCode(const Control& c) { return c.bold ? FONT_BOLD : FONT_STANDARD; }

void SizeLabelToText(Control& c) {
  int h = 0, w = 0;
  if (View* v = TheView()) v->MeasureText(c.label.c_str(), FontCode(c), &h, &w);
  c.height = h;
  c.width = w;
}

int64_t Clamp(const Control& c, int64_t v) { return std::clamp(v, c.minValue, c.maxValue); }

void NotifyControl(int panel, const Control& c, int change, int attr = 0, size_t from = 0) {
  if (View* v = TheView()) v->ControlChanged(panel, c.id, change, attr, from);
}
void NotifyPanel(int panel, int attr) {
  if (View* v = TheView()) v->PanelChanged(panel, attr);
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

void ArmTimer(Control& c) {
  auto now = std::chrono::steady_clock::now();
  c.lastTick = now;
  c.nextTick = now + std::chrono::milliseconds(std::max(1, c.interval));
}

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

// Numeric text as a user types it: decimal, or hexadecimal with 0x (or
// without a prefix when the control shows hexadecimal).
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
  if (v > static_cast<unsigned long long>(INT64_MAX)) v = static_cast<unsigned long long>(INT64_MAX);
  *out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

std::string ValueText(const Control& c) {
  if (IsNumericKind(c.kind)) return FormatNumeric(c);
  if (IsBoolKind(c.kind)) return c.value ? "1" : "0";
  if (IsListKind(c.kind)) return c.index >= 0 ? c.items[static_cast<size_t>(c.index)].text : "";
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
    auto it = std::find_if(c.items.begin(), c.items.end(),
                           [&](const ListItem& i) { return i.value == value; });
    if (it == c.items.end()) return UI_ERR_BAD_VALUE;
    c.index = static_cast<int>(it - c.items.begin());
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
    auto it = std::find_if(c.items.begin(), c.items.end(),
                           [&](const ListItem& i) { return i.text == text; });
    if (it == c.items.end()) return UI_ERR_BAD_VALUE;
    c.index = static_cast<int>(it - c.items.begin());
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

void SetDataType(int panel, Control& c, int dt) {
  c.dataType = dt;
  DataTypeRange(dt, &c.minValue, &c.maxValue);
  c.value = Clamp(c, WrapToDataType(dt, c.value));
  NotifyControl(panel, c, CHANGE_ATTRIBUTE, UI_ATTR_DATA_TYPE);
  NotifyControl(panel, c, CHANGE_VALUE);
}

int SetZPlane(int panel, Panel& p, int control, int64_t pos) {
  if (pos < 0) return UI_ERR_BAD_VALUE;
  auto& o = p.order;
  o.erase(std::remove(o.begin(), o.end(), control), o.end());
  size_t at = std::min(static_cast<size_t>(pos), o.size());
  o.insert(o.begin() + static_cast<std::ptrdiff_t>(at), control);
  if (View* v = TheView()) v->DrawingOrderChanged(panel);
  return 0;
}

int SetCtrlAttrImpl(int panel, int control, int attr, int64_t value) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  Control* cp = ControlPtr(panel, control);
  if (!cp) return UI_ERR_BAD_CONTROL;
  Control& c = *cp;
  auto asInt = [&](int* field, int64_t lo, int64_t hi) -> int {
    if (value < lo || value > hi) return UI_ERR_BAD_VALUE;
    *field = static_cast<int>(value);
    NotifyControl(panel, c, CHANGE_ATTRIBUTE, attr);
    return 0;
  };
  auto asBool = [&](bool* field) -> int {
    *field = value != 0;
    NotifyControl(panel, c, CHANGE_ATTRIBUTE, attr);
    return 0;
  };
  switch (attr) {
    case UI_ATTR_DIMMED: return asBool(&c.dimmed);
    case UI_ATTR_VISIBLE: return asBool(&c.visible);
    case UI_ATTR_TEXT_COLOR: return asInt(&c.textColor, 0, 0xFFFFFF);
    case UI_ATTR_TEXT_BGCOLOR: return asInt(&c.textBgColor, UI_TRANSPARENT, 0xFFFFFF);
    case UI_ATTR_TOP: return asInt(&c.top, -32768, 32767);
    case UI_ATTR_LEFT: return asInt(&c.left, -32768, 32767);
    case UI_ATTR_WIDTH:
      c.sizeToText = false;
      return asInt(&c.width, 0, 32767);
    case UI_ATTR_HEIGHT:
      c.sizeToText = false;
      return asInt(&c.height, 0, 32767);
    case UI_ATTR_ZPLANE_POSITION: return SetZPlane(panel, *p, control, value);
    case UI_ATTR_DATA_TYPE:
      if (!IsNumericKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      if (value < INT_MIN || value > INT_MAX || !ValidDataType(static_cast<int>(value)))
        return UI_ERR_BAD_VALUE;
      SetDataType(panel, c, static_cast<int>(value));
      return 0;
    case UI_ATTR_FORMAT:
      if (!IsNumericKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      return asInt(&c.format, UI_FMT_DECIMAL, UI_FMT_HEX);
    case UI_ATTR_MIN_VALUE:
    case UI_ATTR_MAX_VALUE: {
      if (!IsNumericKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      int64_t lo, hi;
      DataTypeRange(c.dataType, &lo, &hi);
      if (value < lo || value > hi) return UI_ERR_BAD_VALUE;
      if (attr == UI_ATTR_MIN_VALUE ? value > c.maxValue : value < c.minValue)
        return UI_ERR_BAD_VALUE;
      (attr == UI_ATTR_MIN_VALUE ? c.minValue : c.maxValue) = value;
      NotifyControl(panel, c, CHANGE_ATTRIBUTE, attr);
      int64_t v = Clamp(c, c.value);
      if (v != c.value) {
        c.value = v;
        NotifyControl(panel, c, CHANGE_VALUE);
      }
      return 0;
    }
    case UI_ATTR_CTRL_MODE:
      return asInt(&c.mode, UI_MODE_INPUT, UI_MODE_DISPLAY);
    case UI_ATTR_INTERVAL:
      if (c.kind != UI_KIND_TIMER) return UI_ERR_BAD_ATTRIBUTE;
      if (value < 1 || value > INT_MAX) return UI_ERR_BAD_VALUE;
      c.interval = static_cast<int>(value);
      if (c.enabled) ArmTimer(c);
      return 0;
    case UI_ATTR_ENABLED:
      if (c.kind != UI_KIND_TIMER) return UI_ERR_BAD_ATTRIBUTE;
      if ((value != 0) != c.enabled) {
        c.enabled = value != 0;
        if (c.enabled) ArmTimer(c);
      }
      WakeUi();
      return 0;
    case UI_ATTR_SIZE_TO_TEXT:
      if (c.kind != UI_KIND_LABEL) return UI_ERR_BAD_ATTRIBUTE;
      c.sizeToText = value != 0;
      if (c.sizeToText) {
        SizeLabelToText(c);
        NotifyControl(panel, c, CHANGE_ATTRIBUTE, UI_ATTR_HEIGHT);
        NotifyControl(panel, c, CHANGE_ATTRIBUTE, UI_ATTR_WIDTH);
      }
      return 0;
    case UI_ATTR_TEXT_BOLD:
      c.bold = value != 0;
      if (c.kind == UI_KIND_LABEL && c.sizeToText) SizeLabelToText(c);
      NotifyControl(panel, c, CHANGE_ATTRIBUTE, attr);
      return 0;
    default: return UI_ERR_BAD_ATTRIBUTE;
  }
}

int GetCtrlAttrImpl(int panel, int control, int attr, int64_t* value) {
  if (!PanelPtr(panel)) return UI_ERR_BAD_PANEL;
  Control* cp = ControlPtr(panel, control);
  if (!cp) return UI_ERR_BAD_CONTROL;
  if (!value) return UI_ERR_BAD_VALUE;
  const Control& c = *cp;
  switch (attr) {
    case UI_ATTR_DIMMED: *value = c.dimmed; return 0;
    case UI_ATTR_VISIBLE: *value = c.visible; return 0;
    case UI_ATTR_TEXT_COLOR: *value = c.textColor; return 0;
    case UI_ATTR_TEXT_BGCOLOR: *value = c.textBgColor; return 0;
    case UI_ATTR_TOP: *value = c.top; return 0;
    case UI_ATTR_LEFT: *value = c.left; return 0;
    case UI_ATTR_WIDTH: *value = c.width; return 0;
    case UI_ATTR_HEIGHT: *value = c.height; return 0;
    case UI_ATTR_ZPLANE_POSITION: {
      const auto& o = PanelPtr(panel)->order;
      *value = std::find(o.begin(), o.end(), control) - o.begin();
      return 0;
    }
    case UI_ATTR_DATA_TYPE:
      if (!IsNumericKind(c.kind) && !IsTextKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.dataType;
      return 0;
    case UI_ATTR_FORMAT:
      if (!IsNumericKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.format;
      return 0;
    case UI_ATTR_MIN_VALUE:
      if (!IsNumericKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.minValue;
      return 0;
    case UI_ATTR_MAX_VALUE:
      if (!IsNumericKind(c.kind)) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.maxValue;
      return 0;
    case UI_ATTR_CTRL_KIND: *value = c.kind; return 0;
    case UI_ATTR_CTRL_MODE: *value = c.mode; return 0;
    case UI_ATTR_INTERVAL:
      if (c.kind != UI_KIND_TIMER) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.interval;
      return 0;
    case UI_ATTR_ENABLED:
      if (c.kind != UI_KIND_TIMER) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.enabled;
      return 0;
    case UI_ATTR_SIZE_TO_TEXT:
      if (c.kind != UI_KIND_LABEL) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.sizeToText;
      return 0;
    case UI_ATTR_TEXT_BOLD: *value = c.bold; return 0;
    default: return UI_ERR_BAD_ATTRIBUTE;
  }
}

int SetPanelAttrImpl(int panel, int attr, int64_t value) {
  Panel* pp = PanelPtr(panel);
  if (!pp) return UI_ERR_BAD_PANEL;
  Panel& p = *pp;
  auto asInt = [&](int* field, int64_t lo, int64_t hi) -> int {
    if (value < lo || value > hi) return UI_ERR_BAD_VALUE;
    *field = static_cast<int>(value);
    NotifyPanel(panel, attr);
    return 0;
  };
  switch (attr) {
    case UI_PANEL_BACKCOLOR: return asInt(&p.backColor, 0, 0xFFFFFF);
    case UI_PANEL_WIDTH: return asInt(&p.width, 0, 32767);
    case UI_PANEL_HEIGHT: return asInt(&p.height, 0, 32767);
    case UI_PANEL_TOP: return asInt(&p.top, -32768, 32767);
    case UI_PANEL_LEFT: return asInt(&p.left, -32768, 32767);
    case UI_PANEL_FRAME_STYLE:
      if (value != 0 && value != 1 && value != 4) return UI_ERR_BAD_VALUE;
      return asInt(&p.frameStyle, 0, 4);
    case UI_PANEL_TITLEBAR_VISIBLE:
      p.titleBarVisible = value != 0;
      NotifyPanel(panel, attr);
      return 0;
    case UI_PANEL_DIMMED:
      p.dimmed = value != 0;
      NotifyPanel(panel, attr);
      return 0;
    default: return UI_ERR_BAD_ATTRIBUTE;
  }
}

int GetPanelAttrImpl(int panel, int attr, int64_t* value) {
  Panel* pp = PanelPtr(panel);
  if (!pp) return UI_ERR_BAD_PANEL;
  if (!value) return UI_ERR_BAD_VALUE;
  const Panel& p = *pp;
  switch (attr) {
    case UI_PANEL_BACKCOLOR: *value = p.backColor; return 0;
    case UI_PANEL_WIDTH: *value = p.width; return 0;
    case UI_PANEL_HEIGHT: *value = p.height; return 0;
    case UI_PANEL_TOP: *value = p.top; return 0;
    case UI_PANEL_LEFT: *value = p.left; return 0;
    case UI_PANEL_FRAME_STYLE: *value = p.frameStyle; return 0;
    case UI_PANEL_TITLEBAR_VISIBLE: *value = p.titleBarVisible; return 0;
    case UI_PANEL_NUM_CONTROLS: *value = static_cast<int64_t>(p.controls.size()); return 0;
    case UI_PANEL_VISIBLE: *value = p.visible; return 0;
    case UI_PANEL_DIMMED: *value = p.dimmed; return 0;
    case UI_PANEL_PARENT: *value = p.parent; return 0;
    default: return UI_ERR_BAD_ATTRIBUTE;
  }
}

// Directory that a relative resource file name of `module` is taken from.
std::string ModuleDirectory(void* module);

// The callback of `name` from the tables of `module` (nullptr: every table).
void* FindCallback(void* module, const std::string& name) {
  for (const Library& lib : Ui().libraries) {
    if (module && lib.module != module) continue;
    for (const CallbackName* row = lib.table; row && row->name; ++row) {
      if (name == row->name) return row->function;
    }
  }
  return nullptr;
}

int LoadPanelImpl(int parent, const char* file, int number, void* module) {
  UiState& ui = Ui();
  if (!file || !*file) {
    ui.lastResourceError = "no resource file named";
    return UI_ERR_BAD_RESOURCE;
  }
  if (parent != 0 && !PanelPtr(parent)) return UI_ERR_BAD_PANEL;
  std::string path = file;
  if (path[0] != '/') path = ModuleDirectory(module) + "/" + path;
  std::string error;
  auto rf = res::LoadResourceFile(path, &error);
  if (!rf) {
    ui.lastResourceError = error;
    return UI_ERR_BAD_RESOURCE;
  }
  const res::PanelDesc* pd = rf->FindPanel(number);
  if (!pd) {
    ui.lastResourceError = fmt::format("{}: there is no panel {}", path, number);
    return UI_ERR_NO_SUCH_RESOURCE;
  }
  // Bind every callback name before anything is made.
  auto bind = [&](const std::string& name, int line, void** out) {
    if (name.empty()) return true;
    *out = FindCallback(module, name);
    if (*out) return true;
    ui.lastResourceError =
        fmt::format("{}:{}: no attached library offers the callback \"{}\"", path, line, name);
    return false;
  };
  void* panelCb = nullptr;
  if (!bind(pd->callback, pd->callbackLine, &panelCb)) return UI_ERR_UNKNOWN_CALLBACK;
  std::vector<void*> controlCbs(pd->controls.size(), nullptr);
  for (size_t i = 0; i < pd->controls.size(); ++i) {
    const res::ControlDesc& cd = pd->controls[i];
    if (!bind(cd.callback, cd.callbackLine, &controlCbs[i])) return UI_ERR_UNKNOWN_CALLBACK;
  }

  Panel& p = AddPanel(parent);
  p.resourceName = pd->name;
  p.title = pd->title;
  p.top = pd->top;
  p.left = pd->left;
  p.height = pd->height;
  p.width = pd->width;
  p.backColor = pd->backColor;
  p.frameStyle = pd->frameStyle;
  p.titleBarVisible = pd->titleBarVisible;
  p.module = module;
  p.callback = reinterpret_cast<PanelCallback>(panelCb);
  int handle = p.handle;
  if (View* v = TheView()) v->PanelCreated(handle);
  for (size_t i = 0; i < pd->controls.size(); ++i) {
    const res::ControlDesc& cd = pd->controls[i];
    Control& c = AddControl(p, cd.id, cd.kind);
    c.mode = cd.mode;
    c.resourceName = cd.name;
    c.label = cd.kind == UI_KIND_LABEL && cd.label.empty() ? cd.text : cd.label;
    c.top = cd.top;
    c.left = cd.left;
    c.height = cd.height;
    c.width = cd.width;
    c.visible = cd.visible;
    c.dimmed = cd.dimmed;
    c.textColor = cd.textColor;
    c.textBgColor = cd.textBgColor;
    c.bold = cd.bold;
    c.font = cd.font;
    c.sizeToText = cd.kind == UI_KIND_LABEL && cd.sizeToText;
    if (IsNumericKind(cd.kind)) {
      c.dataType = ValidDataType(cd.dataType) ? cd.dataType : UI_DT_INT32;
      c.format = cd.format;
      DataTypeRange(c.dataType, &c.minValue, &c.maxValue);
      if (cd.minValue <= cd.maxValue && (cd.minValue != 0 || cd.maxValue != 0)) {
        c.minValue = std::max(c.minValue, cd.minValue);
        c.maxValue = std::min(c.maxValue, cd.maxValue);
      }
      c.value = Clamp(c, WrapToDataType(c.dataType, cd.value));
    } else if (IsBoolKind(cd.kind)) {
      c.value = cd.value != 0;
    } else if (IsListKind(cd.kind)) {
      for (const auto& it : cd.items) c.items.push_back({it.text, it.value});
      if (!c.items.empty()) {
        c.index = 0;
        if (cd.hasValue) {
          for (size_t k = 0; k < c.items.size(); ++k) {
            if (c.items[k].value == cd.value) {
              c.index = static_cast<int>(k);
              break;
            }
          }
        }
      }
    } else if (cd.kind == UI_KIND_STRING || cd.kind == UI_KIND_TEXTBOX) {
      c.text = cd.text;
    }
    if (cd.kind == UI_KIND_TIMER) {
      c.interval = std::max(1, cd.interval);
      c.enabled = cd.enabled;
      if (c.enabled) ArmTimer(c);
    }
    if (c.sizeToText) SizeLabelToText(c);
    c.callback = reinterpret_cast<ControlCallback>(controlCbs[i]);
    if (View* v = TheView()) v->ControlCreated(handle, c.id);
  }
  if (View* v = TheView()) v->DrawingOrderChanged(handle);
  WakeUi();
  return handle;
}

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

int ClickImpl(int panel, int control, int button, int y, int x, bool simulated) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (button != 1 && button != 2) return UI_ERR_BAD_VALUE;
  if (simulated) SetMouseClick(panel, button, y, x);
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

int KeyImpl(int panel, int control, int key) {
  Panel* p = PanelPtr(panel);
  if (!p) return UI_ERR_BAD_PANEL;
  if (key != UI_KEY_ENTER && key != UI_KEY_ESCAPE) return UI_ERR_BAD_VALUE;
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
    default: return static_cast<int32_t>(static_cast<uint32_t>(u));
  }
}

std::string FormatNumeric(const Control& c) {
  if (c.format == UI_FMT_HEX) {
    uint64_t u = static_cast<uint64_t>(c.value);
    if (c.value < 0) {  // signed types show their two's complement digits
      int64_t lo, hi;
      DataTypeRange(c.dataType, &lo, &hi);
      u &= static_cast<uint64_t>(hi) * 2 + 1;
    }
    return fmt::format("{:X}", u);
  }
  return fmt::format("{}", c.value);
}

void PanelScreenOrigin(int panel, int* top, int* left) {
  *top = 0;
  *left = 0;
  for (Panel* p = PanelPtr(panel); p; p = PanelPtr(p->parent)) {
    *top += p->top;
    *left += p->left;
  }
}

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
int InputClose(int panel) {
  return UiCall("SimulateClose", [&]() -> int { return CloseImpl(panel); });
}
int InputDoubleClick(int panel, int control, int y, int x) {
  return UiCall("InputDoubleClick", [&]() -> int { return DoubleClickImpl(panel, control, y, x); });
}
int InputKey(int panel, int control, int key) {
  return UiCall("SimulateKey", [&]() -> int { return KeyImpl(panel, control, key); });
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

// ---------------------------------------------------------------- timers, teardown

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

namespace {
std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string s(buf, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : s.substr(0, slash);
}
std::string ModuleDirectory(void* module) {
#ifdef MORVENUI_HAVE_PLATFORM
  char buf[4096];
  if (platform::GetModuleDirectory(module, buf, sizeof buf)) return buf;
#else
  (void)module;
#endif
  return ExecutableDirectory();
}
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

int AppendListItem(int panel, int control, const char* text, int64_t value) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    c.items.push_back({text ? text : "", value});
    if (c.index < 0) c.index = 0;
    NotifyControl(panel, c, CHANGE_ITEMS);
    return 0;
  });
}

int ClearListCtrl(int panel, int control) {
  return WithList(__func__, panel, control, [&](Control& c) -> int {
    // A new deque: clear() would keep the block map of a long list.
    std::deque<ListItem>().swap(c.items);
    c.index = -1;
    NotifyControl(panel, c, CHANGE_ITEMS);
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
    const ListItem& it = c.items[static_cast<size_t>(index)];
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

int GetTextSize(const char* text, int* height, int* width) {
  return UiCall(__func__, [&]() -> int {
    int h = 0, w = 0;
    if (View* v = TheView()) v->MeasureText(text ? text : "", FONT_STANDARD, &h, &w);
    if (height) *height = h;
    if (width) *width = w;
    return 0;
  });
}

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
int SimulateKey(int panel, int control, int key) { return InputKey(panel, control, key); }
int SimulateCommit(int panel, int control) { return InputCommit(panel, control); }
int SimulateClose(int panel) { return InputClose(panel); }

}  // namespace ui
