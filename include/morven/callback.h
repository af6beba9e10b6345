// SPDX-License-Identifier: MIT
// Marks a callback that the resource files bind. The panel runtime binds a
// resource file's callback names through the tables the modules register with
// the core (CombinedCallbackNames, attached with ui::AttachLibrary), never
// through the dynamic symbol table. libmorven.so also exports every callback
// of that table (its version script lists the nine entry points and them):
// the callbacks have C++ linkage, so they are exported under their mangled
// names (`nm -D -C` shows them as ExecuteRead(int, int, int, void*, int, int)).
#pragma once

#define MORVEN_CALLBACK __attribute__((visibility("default")))
