// SPDX-License-Identifier: MIT
// Between the script runner (script.cpp) and the runtime's built-in commands
// (script_commands.cpp).
#pragma once

#include <string_view>

#include "morven/script.h"

namespace ui::detail {

using BuiltinScriptCommand = bool (*)(ScriptContext& ctx, const ScriptLine& line);
// The built-in command of that name; nullptr when there is none.
BuiltinScriptCommand FindBuiltinScriptCommand(std::string_view name);
// Whether StopScripts was called: a wait of a command ends early then.
bool ScriptsStopped();

}  // namespace ui::detail
