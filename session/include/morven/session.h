// SPDX-License-Identifier: MIT
// Session windows: the list of open session windows, the spare session
// window that is built ahead of need, and its hand-over to a freshly opened
// session (the per-window record is the core's, morven/record.h). Everything here runs on the UI thread, except
// where a comment says otherwise.
#pragma once

#include <cstdint>

#include "morven/callback.h"
#include "morven/extensions.h"
#include "morven/record.h"
#include "morven/ui.h"
#include "morven/visa.h"

// The build steps of the spare window, one per main-timer tick; step n runs
// only once every step before it has run.
enum : int {
  BUILD_WINDOW = 0,  // the window, its record and its tab control
  BUILD_GENERAL_PAGE = 1,
  BUILD_BASIC_IO_PAGE = 2,
  BUILD_REGISTER_IO_PAGE = 3,
  BUILD_GET_ATTR = 4,
  BUILD_SET_ATTR_LOCK = 5,
  BUILD_UNLOCK_HANDLER = 6,
  BUILD_ENABLE_DISABLE_EVENT = 7,
  BUILD_DISCARD_WAIT_EVENT = 8,
  BUILD_READ_WRITE = 9,
  BUILD_TRIGGER_STB_CLEAR = 10,
  BUILD_BUFFERS_QUERY_REN = 11,
  BUILD_IN_OUT = 12,
  BUILD_MAP_UNMAP = 13,
  BUILD_PEEK_POKE = 14,
  BUILD_MOVES = 15,
  BUILD_MEMORY = 16,
  BUILD_STEP_COUNT = 17,
  // Steps 0 to 8 run at start-up, the rest one per tick of the main timer.
  BUILD_STARTUP_STEPS = 9,
};

// ------------------------------------------------ session registry (windowlist.cpp)
// Hands the spare window over to a freshly opened session: completes it,
// registers, classifies, configures, titles and shows it, and starts the next
// spare. 1 when the session has a shown window, 0 when not.
int16_t HandOverSpareWindow(ViSession session);
uint16_t ClassifyInterface(ViSession session);
int SessionWindowCount();
int SessionWindowAt(int index);  // 0-based position in the list; 0 when out of range
MORVEN_CALLBACK int SessionCallback(int panel, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int CloseCallback(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);
// ------------------------------------------------ spare window and operation panels (panels.cpp)
// Build step n (BUILD_...): 1 when it ran now, 0 when it failed, had run
// already, or n is not a step.
int16_t RunBuildStep(int n);
// Runs every missing step (showing the busy panel while a long build runs);
// 1 when the spare window is complete.
int16_t CompleteSpareWindow();
int SpareWindowPanel();    // 0 when none
// The spare window's pages (0 general, 1 basic I/O, 2 register I/O) and its
// operation panels by resource number; 0 when not loaded.
int SparePagePanel(int page);
int SpareOperationPanel(int resource);
uint32_t SpareBuiltMask();
// Configures a complete spare window's pages for interface class K.
void ConfigureHandOver(SessionRecord* record, uint16_t interfaceClass);
// Forgets every handle of the spare window and clears the built mask, so that
// nothing of it is built or discarded as spare again.
void ReleaseSpareWindow();
void DiscardAllPrebuiltPanels();
void DiscardBusyPanel();
// The main panel carries the main timer; the host sets it after loading it.
void SetMainPanel(int panel);
void ArmMainTimer();
bool MainTimerArmed();
MORVEN_CALLBACK int MainTimerCallback(int panel, int control, int event, void* callbackData, int eventData1,
                      int eventData2);

// The callback names of this folder's panels and timer (SessionCallback,
// CloseCallback, MainTimerCallback), for the table handed to the panel
// runtime; ends with an all-zero row.
extern const ui::CallbackName kSessionCallbackNames[];

// ------------------------------------------------ registration (panels.cpp)
// Registers this folder with the core at start-up (morven/extensions.h): its
// callback names and the script commands `tabs` and `page` (tabscript.cpp).
void RegisterSessionWindows();

// ------------------------------------------------ script commands (tabscript.cpp)
// `tabs` (the tab captions of the current window and of each of its pages)
// and `page CAPTION` (a left click on the tab of that caption), read from the
// tab controls' own records; ends with an all-zero row. docs/scripts.md.
extern const SystemScriptCommand kSessionScriptCommands[];
