// What the host-interface module offers the rest of the system library.
// The nine exports themselves are declared in morven/exports.h.
#pragma once

#include <cstdint>

#include "morven/callback.h"
#include "morven/ui.h"
#include "morven/visa.h"


inline constexpr char kMorvenAppName[] = "MORVEN";  // also the title of every popup
inline constexpr char kReferenceHelpFile[] = "CR-visa.hlp";
inline constexpr char kVisaioFile[] = "visaio.uir";
inline constexpr char kMorvenMessageName[] = "MORVEN Extension DLL";
inline constexpr int kMessageBufferSize = 512;  // popup texts
inline constexpr int kMaxDirectoryPath = 259;   // _SetDir_

// The module through which panels of "visaio.uir" are loaded (the library's
// own module when it attached the panel runtime itself; nullptr otherwise).
void* PanelModule();
// Directory of the panel module's files (beside it in the build tree,
// <prefix>/share/morven once installed), without a trailing slash ("" when
// unknown).
const char* PanelModuleDirectory();
// Loads resource panel `number` of "visaio.uir" through the panel module.
int LoadVisaioPanel(int parent, int number);
// The default resource manager session; 0 when closed.
ViSession DefaultResourceManager();
// Calls the host's notification hook, when one is installed.
void CallWindowHook(int code);
// The UI thread's id (0 while there is none).
uint64_t UiThreadId();
// The main panel (0 before start-up).
int MainPanel();

// The combined table of callback names of every module of the library
// (ends with an all-zero row); nullptr when memory ran out.
const ui::CallbackName* CombinedCallbackNames();

// The attach-time registry probe: sets the useVisaId default. Runs once at
// process attach; visible for tests.
void RunRegistryProbe();

// Composes PREFIX NAME SUFFIX into buffer (size bytes), shortening NAME
// (ending it with "...") so that prefix and suffix always show in full; never
// writes past the buffer. Visible for tests.
void ComposeWithName(char* buffer, size_t size, const char* prefix, const char* name,
                     const char* suffix);
