// SPDX-License-Identifier: MIT
// Real session windows through libmorven.so and the Qt view of the panel
// runtime (run under QT_QPA_PLATFORM=offscreen): start-up, finding a session
// window, its pages and tabs, checks of what a control's user sees, and
// pictures of the window. Used by the screenshot test and the open benchmark.
// Everything runs on the calling thread, which is the UI thread.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace realwin {

// Points the binding at the built libmorvenvisa.so, starts the Qt view and
// calls LoadInitialPanels(1, 0) once per process. False (with the reason in
// *why) when something did not start.
bool StartOnce(std::string* why);
// True once StartOnce has started the system.
bool Started();
// True when StartOnce failed only because the Qt view could open no display.
bool NoDisplay();
// True when the environment variable MORVEN_REQUIRE_DISPLAY is set (not
// empty, not 0): a display is there (CI), and a test may not skip for want
// of one.
bool DisplayRequired();

// The start of a real-window test, in its body or SetUp (a GoogleTest
// program): StartOnce; the test is skipped, saying so, when no display can
// be opened and none is required; any other failure to start fails it with
// the reason.
#define REALWIN_START_OR_SKIP()                                                         \
  do {                                                                                  \
    std::string realwin_why;                                                            \
    if (realwin::StartOnce(&realwin_why)) break;                                        \
    if (realwin::NoDisplay() && !realwin::DisplayRequired())                            \
      GTEST_SKIP() << "no display can be opened: " << realwin_why;                      \
    FAIL() << (realwin::NoDisplay() ? "MORVEN_REQUIRE_DISPLAY is set, but no display can be opened: " \
                                    : "the system did not start: ")                     \
           << realwin_why;                                                              \
  } while (0)

// The shown session window whose title begins with the resource name; 0
// when none.
int FindSessionWindow(const std::string& resource);

// Clicks the tab whose caption, blanks trimmed, is `caption` on `panel` (a
// left click at the caption's top-left corner, as a user's). False when the
// panel has no such tab.
bool ClickTab(int panel, const std::string& caption);

// The shown page (PAGE child panel) of a session window; 0 when none.
int ShownPage(int window);

// Opens a session on the resource as the main window does
// (OpenVisaSession), finds its window and clicks the tab: the page shown,
// *window set to the session window; 0 when a step fails (*window is then
// the window, when one was found, so the caller can close it).
int OpenSessionPage(const std::string& resource, const std::string& tab, int* window);

// The tab captions of a panel's tab control, blanks trimmed, left to right
// and row by row as the labels were made.
std::vector<std::string> TabCaptions(int panel);

// Problems a user would see with a control on a shown panel, one line each
// (empty when none): the control missing or hidden, a panel up the parent
// chain hidden, the control not inside its panel or the window's client
// area, its Qt widget or caption not shown inside the panel's surface and the
// window, its text cut off, or its text (caption) not standing out from the
// panel's background (dimmed ones included).
std::vector<std::string> ControlProblems(int window, int panel, const std::string& control);

// Panels from `panel` up to the window that do not lie inside their parent;
// one line each.
std::vector<std::string> PanelChainProblems(int window, int panel);

// Visible controls of `panel` (boxes excepted) whose widgets, captions
// included, overlap one another in the Qt view; one line per pair.
std::vector<std::string> OverlapProblems(int panel);

// The top-level widget of a panel's window in the Qt view; nullptr when none.
QWidget* WindowWidget(int panel);

// The Qt widget of the control named `name` (its resource name) of `panel`,
// the one a user clicks and types into; nullptr when none.
QWidget* CtrlWidget(int panel, const char* name);

// Draws everything pending and saves a picture of the window as PNG, the
// file replaced at once. False when the window has no widget or the file
// could not be written.
bool SaveWindowPicture(int window, const std::string& path);

}  // namespace realwin
