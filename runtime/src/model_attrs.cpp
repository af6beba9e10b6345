// SPDX-License-Identifier: MIT
// Control and panel attributes: what each attribute accepts, what it
// changes, and what a view is told.
#include <algorithm>
#include <climits>

#include "state.h"

namespace ui::detail {

namespace {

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

}  // namespace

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
    case UI_ATTR_ANCHOR:
      if (value < 0 || value > UI_ANCHOR_ALL) return UI_ERR_BAD_VALUE;
      c.anchor = static_cast<int>(value);
      return 0;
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
      const int dt = c.dataType;
      if (NumericLess(dt, value, lo) || NumericLess(dt, hi, value)) return UI_ERR_BAD_VALUE;
      if (attr == UI_ATTR_MIN_VALUE ? NumericLess(dt, c.maxValue, value)
                                    : NumericLess(dt, value, c.minValue))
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
    case UI_ATTR_PAGE_TAB:
      if (c.kind != UI_KIND_LABEL) return UI_ERR_BAD_ATTRIBUTE;
      if (value < 0 || value > INT_MAX) return UI_ERR_BAD_VALUE;
      c.pageTab = static_cast<int>(value);
      NotifyControl(panel, c, CHANGE_ATTRIBUTE, attr);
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
    case UI_ATTR_ANCHOR: *value = c.anchor; return 0;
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
    case UI_ATTR_PAGE_TAB:
      if (c.kind != UI_KIND_LABEL) return UI_ERR_BAD_ATTRIBUTE;
      *value = c.pageTab;
      return 0;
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
    case UI_PANEL_WIDTH:
    case UI_PANEL_HEIGHT:
      if (value < 0 || value > 32767) return UI_ERR_BAD_VALUE;
      if (attr == UI_PANEL_WIDTH) ResizePanel(panel, p, p.height, static_cast<int>(value));
      else ResizePanel(panel, p, static_cast<int>(value), p.width);
      return 0;
    case UI_PANEL_SIZABLE:
      p.sizable = value != 0;
      NotifyPanel(panel, attr);
      return 0;
    case UI_PANEL_MIN_HEIGHT: return asInt(&p.minHeight, 0, 32767);
    case UI_PANEL_MIN_WIDTH: return asInt(&p.minWidth, 0, 32767);
    case UI_PANEL_ANCHOR:
      if (value < 0 || value > UI_ANCHOR_ALL) return UI_ERR_BAD_VALUE;
      p.anchor = static_cast<int>(value);
      return 0;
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
    case UI_PANEL_SIZABLE: *value = p.sizable; return 0;
    case UI_PANEL_MIN_HEIGHT: *value = p.minHeight; return 0;
    case UI_PANEL_MIN_WIDTH: *value = p.minWidth; return 0;
    case UI_PANEL_ANCHOR: *value = p.anchor; return 0;
    default: return UI_ERR_BAD_ATTRIBUTE;
  }
}

}  // namespace ui::detail
