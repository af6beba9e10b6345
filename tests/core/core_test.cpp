// SPDX-License-Identifier: MIT
// The core's registrations: the combined table of callback names, the script
// commands of the system and the window hook. One process: the combined
// table is made once.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "morven/core.h"
#include "morven/errors.h"
#include "morven/extensions.h"
#include "morven/script.h"
#include "morven/ui.h"

namespace {

int First(int, int, int, void*, int, int) { return 0; }
int Second(int, int, int, void*, int, int) { return 0; }
int Third(int, int, int, void*, int, int) { return 0; }

void* Entry(int (*function)(int, int, int, void*, int, int)) { return reinterpret_cast<void*>(function); }

const ui::CallbackName kLower[] = {{"First", Entry(First)}, {"Second", Entry(Second)}, {nullptr, nullptr}};
const ui::CallbackName kEmpty[] = {{nullptr, nullptr}};
const ui::CallbackName kUpper[] = {{"Third", Entry(Third)}, {nullptr, nullptr}};
const ui::CallbackName kLate[] = {{"Late", Entry(First)}, {nullptr, nullptr}};

std::vector<std::string> Names(const ui::CallbackName* table) {
  std::vector<std::string> names;
  for (const ui::CallbackName* row = table; row->name; ++row) names.push_back(row->name);
  return names;
}

// Tables join in the order they registered, each once; once the table has
// been handed out a later one is refused and the table stays as it was.
TEST(CoreRegistrations, CombinedTableInRegistrationOrderAndClosedOnceHandedOut) {
  EXPECT_EQ(RegisterCallbackNames(kLower), 0);
  EXPECT_EQ(RegisterCallbackNames(kEmpty), 0);
  EXPECT_EQ(RegisterCallbackNames(kUpper), 0);
  EXPECT_EQ(RegisterCallbackNames(kLower), 0);  // already there
  EXPECT_EQ(RegisterCallbackNames(nullptr), MORVEN_ERR_GENERAL);
  const ui::CallbackName* table = CombinedCallbackNames();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(table[2].function, Entry(Third));
  EXPECT_EQ(table[3].function, nullptr);

  EXPECT_EQ(RegisterCallbackNames(kLate), MORVEN_ERR_GENERAL);
  EXPECT_EQ(CombinedCallbackNames(), table);
  EXPECT_EQ(Names(table).size(), 3u);
}

bool Greet(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  ctx.Print("hello " + line.Rest(1));
  return true;
}
bool Refuse(ui::ScriptContext& ctx, const ui::ScriptLine&) { return ctx.Fail("refused"); }

const SystemScriptCommand kCommands[] = {{"greet", Greet}, {"refuse", Refuse}, {nullptr, nullptr}};

TEST(CoreRegistrations, ScriptCommandsJoinTheRunner) {
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  ASSERT_EQ(RegisterScriptCommands(kCommands), 0);
  std::ostringstream out;
  EXPECT_EQ(ui::RunScriptText("greet the system\nrefuse\ngreet nobody\n", out), ui::SCRIPT_FAILED);
  EXPECT_EQ(out.str(), "hello the system\nerror: line 2: refused\n");
  ui::StopRuntime();
}

TEST(CoreRegistrations, CompletionHandlerAndWindowHook) {
  EXPECT_EQ(CompletionHandler(), nullptr);
  ViHndlr handler = [](ViSession, ViEventType, ViEvent, ViAddr) -> ViStatus { return VI_SUCCESS; };
  RegisterCompletionHandler(handler);
  EXPECT_EQ(CompletionHandler(), handler);

  CallWindowHook(MORVEN_HOOK_LAST_WINDOW_CLOSED);  // none installed: nothing happens
  static std::vector<int32_t> heard;
  SetWindowHook([](int32_t code) { heard.push_back(code); });
  CallWindowHook(MORVEN_HOOK_LAST_WINDOW_CLOSED);
  SetWindowHook(nullptr);
  CallWindowHook(MORVEN_HOOK_HELP_SHOWN);
  EXPECT_EQ(heard, std::vector<int32_t>{MORVEN_HOOK_LAST_WINDOW_CLOSED});
}

}  // namespace
