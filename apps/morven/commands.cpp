// SPDX-License-Identifier: MIT
// The script commands that need the system's entry points: open, window,
// prefs, close, closeall, quit, hook, trace (docs/scripts.md). The system library
// adds `tabs` and `page` itself when it is loaded.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app.h"
#include "morven/exports.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "morven/visatrace.h"

namespace {

// The last trace entry the `trace` command has shown.
uint64_t traceCursor = 0;

std::mutex hookMutex;
std::vector<int32_t> hookCodes;

void WindowHook(int32_t code) {
  std::lock_guard<std::mutex> lock(hookMutex);
  hookCodes.push_back(code);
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

bool Trace(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  if (line.words.size() != 1) return ctx.Fail("usage: trace");
  std::vector<TraceEntry> entries;
  uint64_t lost = TraceEntriesSince(HostTrace(), &traceCursor, &entries);
  if (lost > 0) ctx.Print("trace: " + std::to_string(lost) + " earlier entries no longer kept");
  for (const TraceEntry& entry : entries) ctx.Print(FormatTraceLine(entry));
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
  ui::RegisterScriptCommand("prefs", Prefs);
  ui::RegisterScriptCommand("close", Close);
  ui::RegisterScriptCommand("closeall", CloseAll);
  ui::RegisterScriptCommand("quit", Quit);
  ui::RegisterScriptCommand("hook", Hook);
  traceCursor = LastTraceSeq(HostTrace());
  ui::RegisterScriptCommand("trace", Trace);
  ui::SetScriptSettleCondition(MainTimerDisarmed);
}
