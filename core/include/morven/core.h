// SPDX-License-Identifier: MIT
// The core of the system library: the module through which the panels of
// "visaio.uir" are loaded, the loading itself, and the host's notification
// hook. Every layer above (session windows, operations, host entry points)
// uses these; the host sets the module and the hook. UI thread, except where
// a comment says otherwise.
#pragma once

#include <string>

#include "morven/platform.h"
#include "morven/windowhook.h"

inline constexpr char kVisaioFile[] = "visaio.uir";

// ------------------------------------------------ module handle
// The module through which panels of "visaio.uir" are loaded (the library's
// own module when it attached the panel runtime itself; nullptr otherwise).
void* PanelModule();
// Set by the host when it attaches the panel runtime, cleared when it
// detaches it.
void SetPanelModule(platform::Module module);
// Directory of the panel module's files (beside it in the build tree,
// <prefix>/share/morven once installed), without a trailing slash ("" when
// unknown).
std::string PanelModuleDirectory();

// ------------------------------------------------ panel loading
// Loads resource panel `number` of "visaio.uir" through the panel module.
int LoadVisaioPanel(int parent, int number);
// For tests of the layers above: LoadVisaioPanel fails for resource
// `number` as if the file lacked it (0: none fails).
void FailVisaioPanelLoadsOf(int number);

// ------------------------------------------------ window hook
// The host's notification hook (nullptr: none). Any thread.
void SetWindowHook(MorvenWindowHook hook);
// Calls the hook with `code` (MORVEN_HOOK_...), when one is installed.
void CallWindowHook(int code);
