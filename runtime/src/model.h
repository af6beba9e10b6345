// SPDX-License-Identifier: MIT
// The runtime's retained model: every panel, control, menu bar and timer.
// Views read it through the functions below (and the public ui.h calls) and
// report user input through the Input* functions, which behave exactly like
// ui::SimulateClick / SimulateCommit / SimulateClose. Everything here runs on
// the UI thread unless marked "any thread".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "items.h"
#include "morven/ui.h"
#include "numeric.h"
#include "refhelp.h"

namespace ui::detail {

struct Control {
  int id = 0;
  int kind = 0;
  int mode = UI_MODE_INPUT;
  std::string resourceName;
  std::string label;  // for UI_KIND_LABEL this is also its value
  int top = 0, left = 0, height = 0, width = 0;
  bool dimmed = false;
  bool visible = true;
  int textColor = 0x000000;
  int textBgColor = UI_TRANSPARENT;
  bool bold = false;
  std::string font;  // "" = the view's standard font
  std::string tooltip;  // "" = none
  bool sizeToText = false;
  int anchor = UI_ANCHOR_DEFAULT;  // edges kept when the panel's size changes
  int pageTab = 0;  // labels: the child panel this one is the tab of

  // Numeric kinds.
  int dataType = UI_DT_INT32;
  int format = UI_FMT_DECIMAL;
  int64_t minValue = INT32_MIN, maxValue = INT32_MAX;
  // Numeric value, or 0/1 of toggles, radios and LEDs.
  int64_t value = 0;
  // Text of string controls and text boxes (labels use `label`).
  std::string text;
  // Lists and rings, packed (items.h): a list that grows to millions of
  // entries (an event log) costs its text and 24 bytes a line, never stops
  // the loop to move them all to a bigger block, and emptying it gives its
  // memory back.
  ItemStore items;
  int index = -1;
  // Timers.
  int interval = 1000;
  bool enabled = false;
  std::chrono::steady_clock::time_point lastTick{}, nextTick{};
  bool ticking = false;  // inside its own tick callback
  bool discarding = false;

  ControlCallback callback = nullptr;
  void* callbackData = nullptr;
};

struct Panel {
  int handle = 0;
  int parent = 0;
  std::string resourceName;  // "" for NewPanel panels
  std::string title;
  int top = 0, left = 0, height = 300, width = 400;
  int backColor = 0xC0C0C0;
  int frameStyle = 0;
  bool titleBarVisible = true;
  // A user may resize the window (top-level); never below the minimum.
  bool sizable = false;
  int minHeight = 0, minWidth = 0;
  int anchor = UI_ANCHOR_DEFAULT;  // child panels: edges kept in the parent
  bool visible = false;
  bool dimmed = false;
  bool discarding = false;
  void* module = nullptr;
  PanelCallback callback = nullptr;
  void* callbackData = nullptr;
  int nextControlId = 1;
  int focus = 0;
  std::unordered_map<int, std::unique_ptr<Control>> controls;
  std::vector<int> order;     // drawing order, front first
  std::vector<int> children;  // child panels, creation order
};

struct MenuItem {
  int id = 0;
  std::string text;  // with "__" mnemonic marks
};
struct Menu {
  int id = 0;
  std::string title;
  std::vector<MenuItem> items;
};
struct MenuBar {
  int id = 0;
  int panel = 0;
  std::vector<Menu> menus;
};

// Lookups; nullptr when there is no such object.
const Panel* FindPanel(int panel);
const Control* FindControl(int panel, int control);
const MenuBar* FindMenuBar(int menuBar);

// Text without "__" mnemonic marks ("__Help" -> "Help").
std::string StripMnemonic(const std::string& text);
// Numeric value as the control shows it: decimal, or upper-case hexadecimal
// digits without a prefix.
std::string FormatNumeric(const Control& c);
// Value range of a numeric data type.
void DataTypeRange(int dataType, int64_t* lo, int64_t* hi);
// Conversion to a data type as C converts an argument of that type (two's
// complement wrap), without the control's range.
int64_t WrapToDataType(int dataType, int64_t value);

// Panel position on the screen (sum of its own and its parents' positions).
void PanelScreenOrigin(int panel, int* top, int* left);

// User input from a view. A left click does the control's own action when
// its callback does not swallow it (1): a toggle flips, a radio switches on,
// a button, toggle or radio then gets UI_EVENT_COMMIT. Views must not change
// such values themselves. Unlike ui::SimulateClick, InputClick leaves the
// mouse state to the view (a simulated click also simulates the buttons'
// states that follow it, see docs/runtime.md). Entries (numeric, string, list, ring) set their
// value with InputValue/InputText/InputIndex and then call InputCommit.
int InputClick(int panel, int control, int button, int y, int x);
// data1 is the commit's event data 1 (the Qt view: 1 when a string field's
// commit came from the Enter key).
int InputCommit(int panel, int control, int data1 = 0);
// The keyboard moved the focus to a control: UI_EVENT_GOT_FOCUS unless the
// model's focus is on it already (a click moved it there).
int InputFocus(int panel, int control);
// The window system moved a top-level panel's window: the model takes the
// position (client area) without telling the view again.
int InputMoved(int panel, int top, int left);
// The window system resized a sizable top-level panel's window (the user
// dragged an edge, maximised it): the model takes the client area's size,
// kept at least the panel's minimum, and moves its anchored controls and
// child panels. The view is told only the controls' and children's changes,
// and the panel's size when the minimum changed it.
int InputResized(int panel, int height, int width);
int InputClose(int panel);
// The view saw a key pressed on one of its windows (any key, lone modifiers
// and auto repeats left out), or a mouse button pressed on one of them:
// counted for ui::GetInputCounts. Enter and Esc then also go to InputKey,
// and a press to InputClick, which do not count them again.
void InputKeyPressed();
void InputButtonPressed();
// A left double click (after the view's InputClick for each of its presses):
// UI_EVENT_DOUBLE_CLICK only. 1 when a callback swallowed it.
int InputDoubleClick(int panel, int control, int y, int x);
// Enter or Esc (UI_KEY_) while the control (0: the panel) has the focus:
// UI_EVENT_KEYPRESS to the control, then, unless swallowed, to the panel.
// 1 when swallowed (the view then drops the key).
int InputKey(int panel, int control, int key);
// A page key (UI_KEY_NEXT_PAGE, UI_KEY_PREV_PAGE, UI_KEY_MNEMONIC | letter)
// while the control (0: the panel) has the focus: a left click on the tab it
// leads to. 1 with the tab clicked in *tabPanel, *tabControl; 0 when no tab
// answers the key.
int InputPageKey(int panel, int control, int key, int* tabPanel, int* tabControl);
// The character of a tab's caption its mnemonic is (an index into the caption,
// -1 when none): the first letter or digit, after a leading "vi" of a VISA
// name ("viRead": 'R').
int TabMnemonicIndex(const std::string& caption);
int InputValue(int panel, int control, int64_t value);    // coerced to [min, max]
int InputText(int panel, int control, const char* text);  // numeric: parsed, then coerced
int InputIndex(int panel, int control, int index);

// Popup answers queued by scripts and tests (any thread). True with the
// answer when one is queued for this kind.
bool TakePopupAnswer(int kind, std::string* answer);
bool HasPopupAnswer(int kind);

// How long a headless confirmation or menu with no queued answer keeps
// processing events while it waits for one (ms).
int HeadlessPopupWaitMs();

// ---------------------------------------------------------------- help viewer
// The built-in help viewer's window (helpviewer.cpp). Views show it when
// View::HelpViewerChanged tells them, reading it here, and hand the user's
// input back through the InputHelp* functions.
enum : int { HELP_PAGE_INDEX = -1, HELP_PAGE_SEARCH = -2 };
struct HelpViewerLink {
  int topic = 0;
  std::string text;
};
struct HelpViewerModel {
  bool open = false;
  std::string file;     // as asked
  std::string keyword;  // as asked
  std::string note;     // "" or the note that the asked topic is missing
  std::string search;   // the search field's text
  int page = HELP_PAGE_INDEX;  // a topic, or the index, or the search results
  std::vector<int> results;    // HELP_PAGE_SEARCH: the topics found
  std::vector<int> back;       // pages to go back to, latest last
  int beforeSearch = HELP_PAGE_INDEX;  // the page the search started from
  uint64_t serial = 0;  // grows with every change
};
const HelpViewerModel& HelpViewerState();
// The loaded file (empty while the viewer is closed).
const refhelp::Document& HelpViewerDocument();
// The heading of the page shown, and the targets of its links in page order.
std::string HelpViewerTitle();
std::vector<HelpViewerLink> HelpViewerLinks();
int InputHelpSearch(const std::string& text);
int InputHelpLink(int topic);  // UI_ERR_BAD_VALUE when no link of the page leads there
int InputHelpIndex();
int InputHelpBack();
int InputHelpClose();
// Forgets the viewer (the runtime's stop).
void ResetHelpViewer();

}  // namespace ui::detail
