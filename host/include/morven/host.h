// What the host-interface module offers the rest of the system library.
// The nine exports themselves are declared in morven/exports.h.
#pragma once

#include <cstdint>

#include "morven/visa.h"

// The module through which panels of "visaio.uir" are loaded (the library's
// own module when it attached the panel runtime itself; nullptr otherwise).
void* PanelModule();
// Directory of the panel module, without a trailing slash.
const char* PanelModuleDirectory();
// Loads resource panel `number` of "visaio.uir" through the panel module.
int LoadVisaioPanel(int parent, int number);
// The default resource manager session; 0 when closed.
ViSession DefaultResourceManager();
// Calls the host's notification hook, when one is installed.
void CallWindowHook(int code);
// The UI thread's id (0 while there is none).
uint64_t UiThreadId();
