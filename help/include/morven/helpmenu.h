// SPDX-License-Identifier: MIT
// The help menus of the operation panels: a right click on a status
// display, an attribute list or an event list opens a small popup menu with
// the control's own help text ("What's This?"), the reference help of the
// operation, the attribute or the event, and for a status display the
// interpretation of the code it shows. UI thread.
#pragma once

#include <cstddef>

#include "morven/callback.h"
#include "morven/visa.h"

// The reference help file, shown by the panel runtime's help viewer
// (ui::ShowHelp) from the library's directory.
inline constexpr char HELP_REFERENCE_FILE[] = "CR-visa.hlp";
// The viewer's keyword look-up command (the Windows help command HELP_KEY).
inline constexpr int HELP_KEY_COMMAND = 0x0101;
// The buffer the status interpretation is composed in, terminator included.
inline constexpr size_t INTERPRETATION_SIZE = 512;

// Control callbacks bound by the resource file. On the right-click event each
// runs RunHelpMenu with its items (event data 2 is the mouse's x, event
// data 1 its y, in the panel's coordinates) and returns 1 (the click is
// consumed); every other event returns 0 at once. The callback data is the
// window's SessionRecord (Interpret Code asks VISA on its session).
//   StatusCallback     What's This?, Interpret Code, Operation Help
//   AttributeCallback  What's This?, Attribute Help, Operation Help
//   EventCallback      What's This?, Event Help, Operation Help
MORVEN_CALLBACK int StatusCallback(int panel, int control, int event, void* callbackData, int eventData1,
                                   int eventData2);
MORVEN_CALLBACK int AttributeCallback(int panel, int control, int event, void* callbackData, int eventData1,
                                      int eventData2);
MORVEN_CALLBACK int EventCallback(int panel, int control, int event, void* callbackData, int eventData1,
                                  int eventData2);

// The help menu: a popup menu titled "MORVEN" at (x, y) of `panel`, kept
// within the panel, with the offered items in the order What's This?,
// Attribute Help, Event Help, Interpret Code, Operation Help; the chosen
// item's action runs after the menu has gone from the screen. Always 1.
int RunHelpMenu(int panel, int control, bool offerWhatsThis, bool offerAttributeHelp, bool offerEventHelp,
                bool offerInterpretCode, bool offerOperationHelp, void* callbackData, int x, int y);

// The text Interpret Code shows for `code`:
//   "Return value: 0x%08lX\nStatus name: %s\n\n" and the description
// `description` (what viStatusDesc gave), wrapped by WrapStatusDescription.
// At most INTERPRETATION_SIZE - 1 characters are written into `text` and a
// terminator, however long the description is (it is cut to what fits).
void ComposeInterpretation(char (&text)[INTERPRETATION_SIZE], ViStatus code, const char* description);
// Wraps a description in place: while the text from the current point on is
// longer than 55 characters, the point moves 50 characters ahead and on to
// the next blank, which becomes a line break; a text without a blank there
// is left as it is.
void WrapStatusDescription(char* description);

// Makes the panel module's directory (where the reference help lies) the
// process's current directory. The change stays.
void EnterLibraryDirectory();
