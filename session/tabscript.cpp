// SPDX-License-Identifier: MIT
// The script commands that read the tab controls of a session window: `tabs`
// and `page` (docs/scripts.md). A tab control is found through its page
// frame (a box that carries its TabGroup), its tabs through their caption
// labels (which carry their TabPage); both are checked by their signatures.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "morven/extensions.h"
#include "morven/script.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "tabctrl.h"

namespace {

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string PanelText(int panel, int attr) {
  char text[1024] = {};
  ui::GetPanelAttributeText(panel, attr, text, sizeof text);
  return text;
}

// One tab of a tab control, as its records describe it.
struct Tab {
  int panel;
  int label;
  int top;
  int height;  // of the tab; the active tab stands a little higher than its row
  std::string caption;  // blanks trimmed
  int childPanel;
};

// UI thread: the tab controls on `panel`, each as its tabs in the order they
// were added.
std::vector<std::vector<Tab>> TabControlsOf(int panel) {
  std::vector<std::vector<Tab>> controls;
  int count = ui::ListCtrls(panel, nullptr, 0);
  if (count <= 0) return controls;
  std::vector<int> ids(static_cast<size_t>(count));
  count = std::min(count, ui::ListCtrls(panel, ids.data(), count));
  ids.resize(static_cast<size_t>(count));
  std::sort(ids.begin(), ids.end());  // creation order
  auto dataOf = [&](int control, int kind) -> const void* {
    int64_t k = 0;
    void* data = nullptr;
    if (ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_CTRL_KIND, &k) < 0 || k != kind) return nullptr;
    if (ui::GetCtrlAttributePtr(panel, control, ui::UI_ATTR_CALLBACK_DATA, &data) < 0) return nullptr;
    return data;
  };
  std::vector<const TabGroup*> groups;
  for (int id : ids) {
    auto* group = static_cast<const TabGroup*>(dataOf(id, ui::UI_KIND_BOX));
    if (group && group->signature == TAB_GROUP_SIGNATURE && group->frame == id) groups.push_back(group);
  }
  for (const TabGroup* group : groups) {
    std::vector<Tab> tabs;
    for (int id : ids) {
      auto* page = static_cast<const TabPage*>(dataOf(id, ui::UI_KIND_LABEL));
      if (!page || page->signature != TAB_PAGE_SIGNATURE || page->group != group || page->label != id) continue;
      char caption[TAB_CAPTION_MAX + 1] = {};
      ui::GetCtrlValText(panel, id, caption, sizeof caption);
      int64_t top = 0;
      ui::GetCtrlAttribute(panel, id, ui::UI_ATTR_TOP, &top);
      tabs.push_back({panel, id, static_cast<int>(top), page->tabHeight, Trimmed(caption), page->childPanel});
    }
    controls.push_back(std::move(tabs));
  }
  return controls;
}

// "CAPTION, CAPTION | CAPTION": a new row wherever the tabs' top moves by
// half a tab or more.
std::string Captions(const std::vector<Tab>& tabs) {
  std::string text;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (i) {
      int step = std::abs(tabs[i].top - tabs[i - 1].top);
      text += 2 * step >= std::max(tabs[i].height, 2) ? " | " : ", ";
    }
    text += tabs[i].caption;
  }
  return text;
}

bool NeedWindow(ui::ScriptContext& ctx) {
  if (ctx.CurrentWindow() != 0) return true;
  return ctx.Fail("no current session window");
}

// The window's tab control and then each page's, in the window's tab order.
std::vector<std::pair<std::string, std::vector<Tab>>> WindowTabs(int window) {
  std::vector<std::pair<std::string, std::vector<Tab>>> all;
  for (auto& tabs : TabControlsOf(window)) {
    std::vector<Tab> pages = tabs;
    all.emplace_back(PanelText(window, ui::UI_PANEL_RESOURCE_NAME), std::move(tabs));
    for (const Tab& page : pages) {
      for (auto& inner : TabControlsOf(page.childPanel)) all.emplace_back(page.caption, std::move(inner));
    }
  }
  return all;
}

bool Tabs(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  if (!NeedWindow(ctx)) return false;
  std::vector<std::string> lines;
  ctx.RunOnUiThread([&] {
    for (const auto& [holder, tabs] : WindowTabs(ctx.CurrentWindow())) {
      lines.push_back("tabs " + holder + ": " + Captions(tabs));
    }
  });
  for (const std::string& text : lines) ctx.Print(text);
  return true;
}

bool Page(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  std::string caption = Trimmed(line.Rest(1));
  if (caption.empty()) return ctx.Fail("usage: page CAPTION");
  if (!NeedWindow(ctx)) return false;
  bool found = false;
  ctx.RunOnUiThread([&] {
    for (const auto& entry : WindowTabs(ctx.CurrentWindow())) {
      for (const Tab& tab : entry.second) {
        if (tab.caption != caption) continue;
        int top = 0, left = 0, height = 0, width = 0;
        ui::GetCtrlBoundingRect(tab.panel, tab.label, &top, &left, &height, &width);
        ui::SimulateClick(tab.panel, tab.label, 1, top, left);
        found = true;
        return;
      }
    }
  });
  if (!found) return ctx.Fail("no tab " + caption);
  ctx.Print("page " + caption);
  return true;
}

}  // namespace

const SystemScriptCommand kSessionScriptCommands[] = {
    {"tabs", Tabs},
    {"page", Page},
    {nullptr, nullptr},
};
