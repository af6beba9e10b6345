// SPDX-License-Identifier: MIT
// Test support of the session-window suites: a headless panel runtime with
// the session callbacks, the core's panel module and window hook set as the
// host sets them, VISA sessions opened on the simulated instruments, and
// readers of a window's pages and tabs.
#pragma once

#include <string>
#include <vector>

#include "morven/visa.h"

namespace sessiontest {

// Starts the headless runtime once and attaches the callback table; opens the
// default resource manager (the VISA library and device file come from the
// paths the suite's CMake compiles in). false when any of it failed.
bool StartOnce();
ViSession ResourceManager();
// Opens a session to `resource` (0 on failure).
ViSession Open(const char* resource);
// Codes the window hook heard since the last call.
std::vector<int> TakeHookCodes();
// Makes LoadVisaioPanel fail for panel `number` (0: none fails).
void FailLoadsOf(int number);

// The tab captions (blanks trimmed) of the tab control on `panel`, rows as
// "a, b / c, d"; "" when the panel has none.
std::string TabsOf(int panel);
// The session window's pages in creation order (general, basic I/O, register I/O).
std::vector<int> PagesOf(int window);
// The operation panel with the resource name among the pages of `window`; 0 when none.
int OperationPanelOf(int window, const char* resourceName);
// The entries of a list as "text=value" joined by ", ".
std::string ItemsOf(int panel, int control);

}  // namespace sessiontest
