// SPDX-License-Identifier: MIT
#include "support.h"

#include <cstdlib>
#include <cstring>

#include "morven/core.h"
#include "morven/platform.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "tabctrl.h"

namespace {

// The resource file binds the operations' callback names as well; the
// session windows only load those panels, so a callback that does nothing
// stands for each of them in this suite's table.
int Ignore(int, int, int, void*, int, int) {
  return 0;
}
constexpr const char* kOperationCallbacks[] = {
    "ExecuteRead",         "ExecuteWrite",      "ExecuteAssertTrigger", "ExecuteReadSTB",
    "ExecuteClear",        "ExecuteSetBuf",     "ExecuteFlush",         "ExecuteCommandQuery",
    "ExecuteControlREN",   "ExecuteAbort",      "ExecuteEnableEvent",   "ExecuteDisableEvent",
    "ExecuteDiscardEvents", "ExecuteWaitOnEvent", "ExecuteClearList", "ExecuteGetAttrribute",
    "SetAttributeChange",  "ExecuteSetAttribute", "LockShared",           "LockExclusive",
    "ExecuteLock",         "ExecuteUnlock",
    "ExecuteIn",           "ExecuteOut",        "ExecuteMap",           "ExecuteUnmap",
    "ExecutePeek",         "ExecutePoke",       "DataReadWidth",        "OutWidth8",
    "OutWidth16",          "OutWidth32",        "PokeWidth8",           "PokeWidth16",
    "PokeWidth32",         "StatusCallback",    "AttributeCallback",    "EventCallback",
    "ExecuteMoveIn",       "MoveInIndex",       "MoveOutCount",         "MoveOutIndex",
    "MoveOutValue",        "MoveOutWidth8",     "MoveOutWidth16",       "MoveOutWidth32",
    "ExecuteMoveOut",      "ExecuteMove",       "ExecuteMemAlloc",      "ExecuteMemFree",
    "WriteDataKey",
};

std::vector<int> hookCodes;
ViSession resourceManager = 0;

void RecordHookCode(int32_t code) {
  hookCodes.push_back(code);
}

}  // namespace

namespace sessiontest {

bool StartOnce() {
  static int started = 0;  // 1 running, -1 failed
  if (started != 0) return started > 0;
  started = -1;
  setenv("MORVEN_VISA_LIBRARY", SESSIONTEST_VISA_LIBRARY, 1);
  setenv("MORVEN_SIM_DEVICES", SESSIONTEST_DEVICES, 1);
  if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) < 0) return false;
  static std::vector<ui::CallbackName> table;
  for (const ui::CallbackName* c = kSessionCallbackNames; c->name != nullptr; ++c) table.push_back(*c);
  for (const char* name : kOperationCallbacks) table.push_back({name, reinterpret_cast<void*>(Ignore)});
  table.push_back({nullptr, nullptr});
  platform::Module module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&StartOnce));
  if (ui::AttachLibrary(module, table.data()) < 0) return false;
  SetPanelModule(module);
  SetWindowHook(RecordHookCode);
  if (viOpenDefaultRM(&resourceManager) != VI_SUCCESS) return false;
  started = 1;
  return true;
}

ViSession ResourceManager() {
  return resourceManager;
}

ViSession Open(const char* resource) {
  ViSession vi = 0;
  if (viOpen(resourceManager, resource, VI_NULL, VI_NULL, &vi) < 0) return 0;
  return vi;
}

std::vector<int> TakeHookCodes() {
  std::vector<int> codes;
  codes.swap(hookCodes);
  return codes;
}

void FailLoadsOf(int number) {
  FailVisaioPanelLoadsOf(number);
}

std::string TabsOf(int panel) {
  int controls[512];
  int n = ui::ListCtrls(panel, controls, 512);
  TabGroup* group = nullptr;
  for (int i = 0; i < n && i < 512 && group == nullptr; ++i) {
    void* fn = nullptr;
    if (ui::GetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_FUNCTION, &fn) < 0) continue;
    if (fn != reinterpret_cast<void*>(TabGroupDiscardCallback)) continue;
    void* data = nullptr;
    ui::GetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, &data);
    group = static_cast<TabGroup*>(data);
  }
  if (group == nullptr) return "";
  std::string out;
  int rowTop = 0;
  for (int i = 1; i <= ListNumItems(group->pages); ++i) {
    auto* page = ListGetItemAs<TabPage>(group->pages, i);
    char caption[256] = {};
    ui::GetCtrlValText(panel, page->label, caption, sizeof caption);
    std::string text = caption;
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (i > 1) out += page->outlineTop == rowTop ? ", " : " / ";
    rowTop = page->outlineTop;
    out += text;
  }
  return out;
}

std::vector<int> PagesOf(int window) {
  int panels[16];
  int n = ui::ListPanels(window, panels, 16);
  return std::vector<int>(panels, panels + (n < 16 ? n : 16));
}

int OperationPanelOf(int window, const char* resourceName) {
  for (int page : PagesOf(window))
    if (int p = ui::FindPanelByName(page, resourceName)) return p;
  return 0;
}

std::string ItemsOf(int panel, int control) {
  int count = 0;
  if (ui::GetNumListItems(panel, control, &count) < 0) return "<none>";
  std::string out;
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    int64_t value = 0;
    ui::GetListItem(panel, control, i, text, sizeof text, &value);
    if (i) out += ", ";
    out += std::string(text) + "=" + std::to_string(value);
  }
  return out;
}

}  // namespace sessiontest
