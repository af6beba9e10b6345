// The script commands that need the system: open, window, page, tabs,
// prefs, close, closeall, quit, hook (docs/scripts.md).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app.h"
#include "morven/exports.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "tabctrl.h"

namespace {

std::mutex hookMutex;
std::vector<int32_t> hookCodes;

void WindowHook(int32_t code) {
  std::lock_guard<std::mutex> lock(hookMutex);
  hookCodes.push_back(code);
}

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

// UI thread: the open session windows, in the order they were handed over
// (the shown top-level SESSION panels; the spare window is not shown).
std::vector<int> SessionWindows() {
  std::vector<int> windows;
  int count = ui::ListPanels(0, nullptr, 0);
  if (count <= 0) return windows;
  std::vector<int> panels(static_cast<size_t>(count));
  count = std::min(count, ui::ListPanels(0, panels.data(), count));
  for (int i = 0; i < count; ++i) {
    int64_t visible = 0;
    if (PanelText(panels[i], ui::UI_PANEL_RESOURCE_NAME) == "SESSION" &&
        ui::GetPanelAttribute(panels[i], ui::UI_PANEL_VISIBLE, &visible) >= 0 && visible) {
      windows.push_back(panels[i]);
    }
  }
  return windows;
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
// were added. A tab control is found through its page frame (a box that
// carries its TabGroup), its tabs through their caption labels (which carry
// their TabPage).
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

bool Open(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  if (line.words.size() != 2) return ctx.Fail("usage: open RESOURCE");
  const std::string& resource = line.words[1];
  int16_t result = OpenVisaSession(resource.c_str());
  if (result == 1) {
    int window = 0;
    ctx.RunOnUiThread([&] {
      std::vector<int> windows = SessionWindows();
      if (!windows.empty()) window = windows.back();
    });
    if (window) ctx.SetCurrentWindow(window);
  }
  ctx.Print("open " + resource + " -> " + std::to_string(result));
  return true;
}

bool Window(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  int64_t n = 0;
  if (line.words.size() != 2 || !ui::ParseScriptNumber(line.words[1], &n)) return ctx.Fail("usage: window N");
  int window = 0;
  std::string title;
  ctx.RunOnUiThread([&] {
    std::vector<int> windows = SessionWindows();
    if (n >= 1 && n <= static_cast<int64_t>(windows.size())) {
      window = windows[static_cast<size_t>(n - 1)];
      title = PanelText(window, ui::UI_PANEL_TITLE);
    }
  });
  if (!window) return ctx.Fail("no session window " + line.words[1]);
  ctx.SetCurrentWindow(window);
  ctx.Print("window " + line.words[1] + ": " + title);
  return true;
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

bool Prefs(ui::ScriptContext& ctx, const ui::ScriptLine&) {
  ctx.RunOnUiThread([] { UpdatePanelPrefs(); });
  return true;
}

bool Close(ui::ScriptContext& ctx, const ui::ScriptLine&) {
  if (!NeedWindow(ctx)) return false;
  int window = ctx.CurrentWindow();
  ctx.RunOnUiThread([&] { ui::SimulateClose(window); });
  ctx.SetCurrentWindow(0);
  return true;
}

bool CloseAll(ui::ScriptContext& ctx, const ui::ScriptLine&) {
  CloseAllWindows();
  ctx.SetCurrentWindow(0);
  return true;
}

bool Quit(ui::ScriptContext& ctx, const ui::ScriptLine&) {
  int16_t allowed = QueryReallyQuit();
  if (allowed) {
    CloseAllExtResources();
    ctx.SetCurrentWindow(0);
  }
  ctx.Print("quit -> " + std::to_string(allowed));
  return true;
}

bool Hook(ui::ScriptContext& ctx, const ui::ScriptLine&) {
  std::vector<int32_t> codes;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    codes.swap(hookCodes);
  }
  for (int32_t code : codes) ctx.Print("hook " + std::to_string(code));
  return true;
}

}  // namespace

void InstallHostWindowHook() { InstallWindowHook(WindowHook); }

bool MainTimerDisarmed() {
  int main = ui::FindPanelByName(0, "MAIN");
  if (main <= 0) return true;
  int timer = ui::FindCtrlByName(main, "TIMER");
  int64_t enabled = 0;
  if (timer <= 0 || ui::GetCtrlAttribute(main, timer, ui::UI_ATTR_ENABLED, &enabled) < 0) return true;
  return enabled == 0;
}

void PrintPopups(FILE* out) {
  ui::PopupRecord record{};
  while (ui::TakePopupRecord(&record) == 1) {
    std::string line;
    if (record.kind == ui::UI_POPUP_MESSAGE || record.kind == ui::UI_POPUP_CONFIRM) {
      line = "popup " + ui::EscapeScriptText(record.title) + ": " + ui::QuoteScriptText(record.text);
    } else if (record.kind == ui::UI_POPUP_PANEL) {
      line = "help: " + ui::QuoteScriptText(record.text);
    } else {
      continue;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

void RegisterHostCommands() {
  ui::RegisterScriptCommand("open", Open);
  ui::RegisterScriptCommand("window", Window);
  ui::RegisterScriptCommand("page", Page);
  ui::RegisterScriptCommand("tabs", Tabs);
  ui::RegisterScriptCommand("prefs", Prefs);
  ui::RegisterScriptCommand("close", Close);
  ui::RegisterScriptCommand("closeall", CloseAll);
  ui::RegisterScriptCommand("quit", Quit);
  ui::RegisterScriptCommand("hook", Hook);
  ui::SetScriptSettleCondition(MainTimerDisarmed);
}
