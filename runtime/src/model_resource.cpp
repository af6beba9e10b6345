// SPDX-License-Identifier: MIT
// Panels made from resource files: the file found beside its module, the
// callbacks bound from the attached libraries' tables, then the panel and
// its controls made.
#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "morven/platform.h"

#include "resource.h"
#include "state.h"

namespace ui::detail {

namespace {

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string s(buf, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : s.substr(0, slash);
}

// Directory that a relative resource file name of `module` is taken from.
std::string ModuleDirectory(void* module) {
  std::string directory = platform::GetModuleDirectory(module);
  if (!directory.empty()) return directory;
  return ExecutableDirectory();
}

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

}  // namespace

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
  p.sizable = pd->sizable;
  if (p.sizable) {
    p.minHeight = pd->height;
    p.minWidth = pd->width;
  }
  p.anchor = pd->anchor;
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
    c.anchor = cd.anchor;
    c.sizeToText = cd.kind == UI_KIND_LABEL && cd.sizeToText;
    if (IsNumericKind(cd.kind)) {
      c.dataType = ValidDataType(cd.dataType) ? cd.dataType : UI_DT_INT32;
      c.format = cd.format;
      DataTypeRange(c.dataType, &c.minValue, &c.maxValue);
      const int dt = c.dataType;
      if (!NumericLess(dt, cd.maxValue, cd.minValue) && (cd.minValue != 0 || cd.maxValue != 0)) {
        if (NumericLess(dt, c.minValue, cd.minValue)) c.minValue = cd.minValue;
        if (NumericLess(dt, cd.maxValue, c.maxValue)) c.maxValue = cd.maxValue;
      }
      c.value = Clamp(c, WrapToDataType(c.dataType, cd.value));
    } else if (IsBoolKind(cd.kind)) {
      c.value = cd.value != 0;
    } else if (IsListKind(cd.kind)) {
      for (const auto& it : cd.items) c.items.push_back(it.text, it.value);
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

}  // namespace ui::detail
