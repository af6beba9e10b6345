// SPDX-License-Identifier: MIT
// What the host-interface module offers: the top layer of the system
// library, above the operations, the session windows and the core (whose
// module handle, panel loading and window hook it sets up; morven/core.h).
// The nine exports themselves are declared in morven/exports.h.
#pragma once

#include <cstdint>

#include "morven/core.h"
#include "morven/ui.h"
#include "morven/visa.h"


inline constexpr char kMorvenAppName[] = "MORVEN";  // also the title of every popup
inline constexpr char kReferenceHelpFile[] = "CR-visa.hlp";
inline constexpr char kMorvenMessageName[] = "MORVEN Extension DLL";
inline constexpr int kMessageBufferSize = 512;  // popup texts
inline constexpr int kMaxDirectoryPath = 259;   // _SetDir_

// The default resource manager session; 0 when closed.
ViSession DefaultResourceManager();
// The UI thread's id (0 while there is none).
uint64_t UiThreadId();
// The main panel (0 before start-up).
int MainPanel();

// Registers every layer below the host with the core (morven/extensions.h):
// the session windows and the operations. Runs at process attach, before
// anything asks for the combined table of callback names; once is enough.
void RegisterSystemModules();

// The attach-time registry probe: sets the useVisaId default. Runs once at
// process attach; visible for tests.
void RunRegistryProbe();

// Composes PREFIX NAME SUFFIX into buffer (size bytes), shortening NAME
// (ending it with "...") so that prefix and suffix always show in full; never
// writes past the buffer. Visible for tests.
void ComposeWithName(char* buffer, size_t size, const char* prefix, const char* name,
                     const char* suffix);
