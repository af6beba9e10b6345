// SPDX-License-Identifier: MIT
// How the layers above the core plug into it. The core and the layers below
// never call a higher layer by name; where they need something of one, the
// higher layer registers it here at start-up (the host's process attach
// calls each layer's registration function, see docs/architecture.md):
//
// - callback names: every layer whose functions "visaio.uir" binds registers
//   its table of callback names; the host hands the combined table to the
//   panel runtime.
// - the completion handler: the operations register the VISA event handler
//   that the hand-over of a session window installs for I/O completions.
// - script commands: a layer with commands for automation scripts registers
//   them; they join the panel runtime's script runner (morven/script.h) for
//   every script started afterwards, in any host that loads the library.
//
// Registration happens at start-up, on one thread, before the first session
// window is built; the functions that read the registrations run on the UI
// thread.
#pragma once

#include "morven/callback.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "morven/visa.h"

// ------------------------------------------------ callback names
// Adds a table of callback names (ended by an all-zero row) to the combined
// table. 0 when added or already there; MORVEN_ERR_GENERAL (morven/errors.h)
// when the combined table has been handed out already (a table registered
// that late would not be part of it) or every place is taken.
int RegisterCallbackNames(const ui::CallbackName* table);
// The combined table: the registered tables' rows in the order of
// registration, ended by one all-zero row; made once, on the first call;
// nullptr when memory ran out.
const ui::CallbackName* CombinedCallbackNames();

// ------------------------------------------------ completion handler
// The VISA event handler for VI_EVENT_IO_COMPLETION that the hand-over
// installs on a window whose asynchronous jobs report through events (user
// handle: the window's SessionRecord). Registering again replaces it.
void RegisterCompletionHandler(ViHndlr handler);
// nullptr while none is registered (the hand-over then installs none).
ViHndlr CompletionHandler();

// ------------------------------------------------ script commands
// One command of the system for automation scripts; `run` follows the
// runner's rules (morven/script.h: called on the script's thread, panels only
// through ctx.RunOnUiThread, failures through ctx.Fail).
struct SystemScriptCommand {
  const char* name;
  bool (*run)(ui::ScriptContext& ctx, const ui::ScriptLine& line);
};
// Adds every command of `table` (ended by an all-zero row) to the script
// runner, replacing a command of the same name. 0, or the runner's error of
// the first command it refused.
int RegisterScriptCommands(const SystemScriptCommand* table);
