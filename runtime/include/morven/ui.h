// SPDX-License-Identifier: MIT
// The Morven panel runtime (libmorvenui.so): panels and controls in one
// retained model, shown by a headless view (tests, scripts) or a Qt 6 view.
//
// Everything here is called on the UI thread (the thread that started the
// runtime's view and runs its event loop), except where a function says
// "any thread". Results: 0 or a positive value on success, a negative UI_ERR_
// code on failure. Panels and controls are small integers (handles > 0).
//
// CHANGES (for code written against the first version of this header):
// - added SetHeadlessPopupWait.
// - added UI_DT_UINT64.
// - added UI_EVENT_DOUBLE_CLICK, UI_EVENT_KEYPRESS (UI_KEY_ENTER, UI_KEY_ESCAPE),
//   SimulateDoubleClick and SimulateKey.
// - added GetInputCounts.
// - added UI_PANEL_SIZABLE, UI_PANEL_MIN_HEIGHT, UI_PANEL_MIN_WIDTH,
//   UI_PANEL_ANCHOR, UI_ATTR_ANCHOR (UI_ANCHOR_) and SimulateResize.
// - added UI_ATTR_PAGE_TAB and the page keys (UI_KEY_NEXT_PAGE,
//   UI_KEY_PREV_PAGE, UI_KEY_MNEMONIC).
#pragma once

#include <cstddef>
#include <cstdint>

#define MORVENUI_API __attribute__((visibility("default")))

namespace ui {

// ---------------------------------------------------------------- errors
enum : int {
  UI_ERR_GENERAL = -1,
  UI_ERR_NOT_STARTED = -2,       // runtime not started / no view
  UI_ERR_NO_DISPLAY = -3,        // Qt view asked for but no display can be opened
  UI_ERR_BAD_PANEL = -4,         // no such panel handle
  UI_ERR_BAD_RESOURCE = -5,      // resource file unreadable or malformed
  UI_ERR_NO_SUCH_RESOURCE = -6,  // file has no panel with that number
  UI_ERR_UNKNOWN_CALLBACK = -7,  // resource names a callback that no table offers
  UI_ERR_BAD_ATTRIBUTE = -8,     // attribute does not apply to this panel/control
  UI_ERR_BAD_VALUE = -9,         // value out of range for the attribute
  UI_ERR_WRONG_THREAD = -10,     // called off the UI thread
  UI_ERR_BAD_INDEX = -11,        // list index out of range
  UI_ERR_OUT_OF_MEMORY = -12,
  UI_ERR_BAD_CONTROL = -13,      // no such control on the panel
  UI_ERR_WRONG_KIND = -14,       // operation not offered by this kind of control
  UI_ERR_BUFFER_TOO_SMALL = -15,
  UI_ERR_BAD_MENU = -16,
  UI_ERR_NOT_ATTACHED = -17,
  UI_ERR_BAD_MESSAGE = -18,      // window message number or window unknown
  UI_ERR_HELP_VIEWER = -19,      // help viewer missing or failed
  UI_ERR_NO_ANSWER = -20,        // headless popup with no queued answer
};
// Text of an error code ("" for unknown codes); any thread.
MORVENUI_API const char* ErrorText(int code);

// ---------------------------------------------------------------- starting
enum : int { UI_VIEW_DEFAULT = 0, UI_VIEW_HEADLESS = 1, UI_VIEW_QT = 2 };
// Chooses and starts the view. UI_VIEW_DEFAULT: headless when the
// environment variable MORVEN_HEADLESS is set to a non-empty value other than
// "0", Qt otherwise. The calling thread becomes the UI thread. A Qt view that
// cannot open a display gives UI_ERR_NO_DISPLAY and LastStartError() tells why.
// argc/argv may be 0/nullptr.
MORVENUI_API int StartRuntime(int viewKind, int argc = 0, char** argv = nullptr);
// Moves the UI role to the calling thread (before any panel exists), for a
// library that runs its own UI thread. The Qt view creates its application
// object on the thread that holds the role when the first panel is made.
MORVENUI_API int AdoptUiThread();
// Discards every panel; the view goes away. Called from inside the runtime
// (a callback), it only asks: the outermost runtime call tears down as it
// returns, and every UI-thread call gives UI_ERR_NOT_STARTED meanwhile.
MORVENUI_API int StopRuntime();
MORVENUI_API int RuntimeViewKind();  // UI_VIEW_HEADLESS, UI_VIEW_QT, or 0 when not started
MORVENUI_API const char* LastStartError();
MORVENUI_API bool IsUiThread();  // any thread

// ---------------------------------------------------------------- libraries
// A library hands over the names of the callbacks its resource files bind.
// The table ends with an all-zero row.
struct CallbackName {
  const char* name;
  void* function;  // a ControlCallback or a PanelCallback
};
// Attaches the runtime for a library identified by its module handle (see
// platform/); panels loaded through that module find their callbacks in this
// table and relative resource file names in the module's directory.
MORVENUI_API int AttachLibrary(void* module, const CallbackName* table);
MORVENUI_API int DetachLibrary(void* module);
MORVENUI_API bool IsLibraryAttached(void* module);

// ---------------------------------------------------------------- events
enum : int {
  UI_EVENT_NONE = 0,
  UI_EVENT_COMMIT = 1,      // a user's press, toggle, entry or choice
  UI_EVENT_LEFT_CLICK = 2,  // eventData1 = y, eventData2 = x in panel coordinates
  UI_EVENT_RIGHT_CLICK = 3, // same data; a callback result of 1 swallows the click
  UI_EVENT_GOT_FOCUS = 4,
  UI_EVENT_CLOSE = 5,       // the user closes a panel (title bar); panels only
  UI_EVENT_TIMER_TICK = 6,  // timer controls; eventData1 = ms since last tick
  UI_EVENT_DISCARD = 7,     // the panel or control is being discarded
  UI_EVENT_DOUBLE_CLICK = 8,  // left double click, after the clicks of its two presses;
                              // eventData1 = y, eventData2 = x in panel coordinates
  UI_EVENT_KEYPRESS = 9,    // eventData1 = UI_KEY_; to the control with the focus, then,
                            // unless its callback swallows it (1), to the panel's callback
};
// The keys UI_EVENT_KEYPRESS reports (other keys stay the widgets' own).
enum : int { UI_KEY_ENTER = 0x0D, UI_KEY_ESCAPE = 0x1B, UI_KEY_UP = 0x26, UI_KEY_DOWN = 0x28 };
// Page keys, which the runtime itself acts on (no UI_EVENT_KEYPRESS): the next
// or previous page of the tab row nearest the focus (Ctrl+Tab, Ctrl+PageDown;
// Ctrl+Shift+Tab, Ctrl+PageUp), and a tab's mnemonic (Alt+letter:
// UI_KEY_MNEMONIC | 'A'..'Z' or '0'..'9'). Each becomes a left click on the
// tab (UI_ATTR_PAGE_TAB), so the page switches as it does for the mouse.
enum : int { UI_KEY_PREV_PAGE = 0x21, UI_KEY_NEXT_PAGE = 0x22, UI_KEY_MNEMONIC = 0x10000 };

using ControlCallback = int (*)(int panel, int control, int event, void* callbackData,
                                int eventData1, int eventData2);
using PanelCallback = int (*)(int panel, int event, void* callbackData, int eventData1,
                              int eventData2);
using DeferredCall = void (*)(void* data);

// ---------------------------------------------------------------- panels
// Loads panel `number` of resource file `file` as a top-level panel
// (parent 0) or as a child of `parent`. A relative file name is taken from
// the module's directory; module nullptr is the default module (the
// executable's directory; callbacks from every attached table). Result: the
// panel handle (> 0) or an error. The reason of a failure (file, line, what is
// wrong) is kept in LastResourceError().
MORVENUI_API int LoadPanel(int parent, const char* file, int number, void* module = nullptr);
MORVENUI_API const char* LastResourceError();
// A panel made at run time, not from a resource.
MORVENUI_API int NewPanel(int parent, const char* title, int top, int left, int height, int width);
MORVENUI_API int DisplayPanel(int panel);
MORVENUI_API int HidePanel(int panel);
// Discards the panel, its child panels and its controls; each of them gets
// UI_EVENT_DISCARD (children first, then the panel's controls, then the
// panel's own callback).
MORVENUI_API int DiscardPanel(int panel);
MORVENUI_API int SetPanelPos(int panel, int top, int left);
MORVENUI_API int InstallPanelCallback(int panel, PanelCallback cb, void* callbackData);

enum : int {
  UI_PANEL_TITLE = 1,          // text
  UI_PANEL_BACKCOLOR = 2,      // 0xRRGGBB
  UI_PANEL_CALLBACK_DATA = 3,  // pointer
  UI_PANEL_WIDTH = 4,
  UI_PANEL_HEIGHT = 5,
  UI_PANEL_TOP = 6,
  UI_PANEL_LEFT = 7,
  UI_PANEL_FRAME_STYLE = 8,    // 0 window frame, 1 thin, 4 page (sits inside its parent)
  UI_PANEL_TITLEBAR_VISIBLE = 9,
  UI_PANEL_NUM_CONTROLS = 10,  // read only
  UI_PANEL_VISIBLE = 11,       // read only; use DisplayPanel/HidePanel
  UI_PANEL_DIMMED = 12,        // dims every control of the panel
  UI_PANEL_RESOURCE_NAME = 13, // text, read only ("" for NewPanel panels)
  UI_PANEL_PARENT = 14,        // read only; 0 for top-level
  UI_PANEL_CALLBACK = 15,      // pointer (PanelCallback)
  UI_PANEL_SIZABLE = 16,       // top-level: the user may resize and maximise the window
  UI_PANEL_MIN_HEIGHT = 17,    // smallest size a user's resize gives a sizable window
  UI_PANEL_MIN_WIDTH = 18,
  UI_PANEL_ANCHOR = 19,        // child panels: UI_ANCHOR_ bits, as UI_ATTR_ANCHOR
};
// Edges a control (UI_ATTR_ANCHOR) or a child panel (UI_PANEL_ANCHOR) keeps
// its distance to when its panel's width or height changes. Left and right
// together: it grows with the width; right alone: it moves with the right
// edge; neither: it stays (left alone, the default). The same for top and
// bottom.
enum : int {
  UI_ANCHOR_LEFT = 1,
  UI_ANCHOR_TOP = 2,
  UI_ANCHOR_RIGHT = 4,
  UI_ANCHOR_BOTTOM = 8,
  UI_ANCHOR_DEFAULT = UI_ANCHOR_LEFT | UI_ANCHOR_TOP,
  UI_ANCHOR_ALL = 15,
};
MORVENUI_API int SetPanelAttribute(int panel, int attr, int64_t value);
MORVENUI_API int SetPanelAttributeText(int panel, int attr, const char* text);
MORVENUI_API int SetPanelAttributePtr(int panel, int attr, void* ptr);
MORVENUI_API int GetPanelAttribute(int panel, int attr, int64_t* value);
// Copies at most size-1 characters and a terminating zero; the result is the
// full length of the text (so a caller can tell it was shortened).
MORVENUI_API int GetPanelAttributeText(int panel, int attr, char* buf, size_t size);
MORVENUI_API int GetPanelAttributePtr(int panel, int attr, void** ptr);
// Panel lookup by resource name among the children of `parent` (0: top
// level), for scripts. 0 when none.
MORVENUI_API int FindPanelByName(int parent, const char* resourceName);
// Handles of the child panels of `parent` (0: top-level panels) in creation
// order; returns the count, fills at most `max`.
MORVENUI_API int ListPanels(int parent, int* panels, int max);

// ---------------------------------------------------------------- controls
enum : int {
  UI_KIND_NUMERIC = 1,   // numeric input or display (UI_CTRL_MODE)
  UI_KIND_STRING = 2,    // one-line text input or display
  UI_KIND_TEXTBOX = 3,   // multi-line text box
  UI_KIND_LIST = 4,      // list box of (text, value) entries
  UI_KIND_RING = 5,      // drop-down value selector of (text, value) entries
  UI_KIND_TOGGLE = 6,    // toggle button, value 0/1
  UI_KIND_RADIO = 7,     // radio button, value 0/1
  UI_KIND_LED = 8,       // boolean display, value 0/1
  UI_KIND_BUTTON = 9,    // command button
  UI_KIND_LABEL = 10,    // text label (value = its text)
  UI_KIND_BOX = 11,      // box decoration (frame with an optional label)
  UI_KIND_TIMER = 12,    // invisible timer
};
enum : int { UI_MODE_INPUT = 0, UI_MODE_DISPLAY = 1 };
// Numeric data types (the values the system's attribute table uses).
// Values and ranges pass as int64_t; a UI_DT_UINT64 control holds the bit
// pattern of an unsigned 64-bit value (0..UINT64_MAX): its maximum reads as
// -1 (INT64_MIN..-1 stand for 2^63..UINT64_MAX), and SetCtrlVal,
// UI_ATTR_MIN_VALUE and UI_ATTR_MAX_VALUE take the value cast to int64_t.
enum : int {
  UI_DT_INT8 = 0, UI_DT_INT32 = 1, UI_DT_INT16 = 2, UI_DT_STRING = 5,
  UI_DT_UINT16 = 6, UI_DT_UINT32 = 7, UI_DT_UINT8 = 8, UI_DT_UINT64 = 10,
};
enum : int { UI_FMT_DECIMAL = 0, UI_FMT_HEX = 1 };
enum : int { UI_TRANSPARENT = -1 };  // colour value for "no background"

enum : int {
  UI_ATTR_DIMMED = 1,
  UI_ATTR_VISIBLE = 2,
  UI_ATTR_TEXT_COLOR = 3,
  UI_ATTR_TEXT_BGCOLOR = 4,
  UI_ATTR_LABEL_TEXT = 5,       // text
  UI_ATTR_TOP = 6,
  UI_ATTR_LEFT = 7,
  UI_ATTR_WIDTH = 8,            // setting width or height switches UI_ATTR_SIZE_TO_TEXT off
  UI_ATTR_HEIGHT = 9,
  UI_ATTR_ZPLANE_POSITION = 10, // 0 = front of the drawing order
  UI_ATTR_CALLBACK_DATA = 11,   // pointer
  UI_ATTR_CALLBACK_FUNCTION = 12, // pointer (ControlCallback)
  UI_ATTR_DATA_TYPE = 13,       // UI_DT_
  UI_ATTR_FORMAT = 14,          // UI_FMT_
  UI_ATTR_MIN_VALUE = 15,
  UI_ATTR_MAX_VALUE = 16,
  UI_ATTR_CTRL_KIND = 17,       // read only
  UI_ATTR_CTRL_MODE = 18,       // UI_MODE_
  UI_ATTR_RESOURCE_NAME = 19,   // text, read only
  UI_ATTR_INTERVAL = 20,        // timer period in ms
  UI_ATTR_ENABLED = 21,         // timer armed
  UI_ATTR_SIZE_TO_TEXT = 22,    // labels: size follows the text (on when created)
  UI_ATTR_TEXT_BOLD = 23,
  UI_ATTR_FONT = 24,            // text; "CRDialog" is the standard dialog font, "CRFixed"
                                // the standard fixed-pitch font (data, escapes, columns)
  UI_ATTR_TOOLTIP = 25,         // text shown when the pointer rests on the control; "" none
  UI_ATTR_ANCHOR = 26,          // UI_ANCHOR_ bits; UI_ANCHOR_DEFAULT when made
  UI_ATTR_PAGE_TAB = 27,        // labels: the child panel this label is the tab of (0: none);
                                // the page keys click it
};
// Label or box decoration (or any other kind) made at run time. Labels start
// sized to their text by the view's text metrics. Result: the control id.
MORVENUI_API int NewCtrl(int panel, int kind, const char* label, int top, int left);
MORVENUI_API int DiscardCtrl(int panel, int control);  // delivers UI_EVENT_DISCARD
MORVENUI_API int InstallCtrlCallback(int panel, int control, ControlCallback cb, void* callbackData);
MORVENUI_API int SetCtrlAttribute(int panel, int control, int attr, int64_t value);
MORVENUI_API int SetCtrlAttributeText(int panel, int control, int attr, const char* text);
MORVENUI_API int SetCtrlAttributePtr(int panel, int control, int attr, void* ptr);
MORVENUI_API int GetCtrlAttribute(int panel, int control, int attr, int64_t* value);
MORVENUI_API int GetCtrlAttributeText(int panel, int control, int attr, char* buf, size_t size);
MORVENUI_API int GetCtrlAttributePtr(int panel, int control, int attr, void** ptr);
MORVENUI_API int GetCtrlBoundingRect(int panel, int control, int* top, int* left, int* height,
                                     int* width);
// Values. Numeric controls coerce to their data type and to [min, max];
// toggles, radios and LEDs hold 0/1; lists and rings select the first entry
// with that value (UI_ERR_BAD_VALUE when none); text kinds take text.
MORVENUI_API int SetCtrlVal(int panel, int control, int64_t value);
MORVENUI_API int SetCtrlValText(int panel, int control, const char* text);
MORVENUI_API int GetCtrlVal(int panel, int control, int64_t* value);  // lists: current entry's value
MORVENUI_API int GetCtrlValText(int panel, int control, char* buf, size_t size);  // as GetPanelAttributeText
MORVENUI_API int GetCtrlValTextLength(int panel, int control, size_t* length);
MORVENUI_API int FindCtrlByName(int panel, const char* resourceName);  // 0 when none
MORVENUI_API int ListCtrls(int panel, int* controls, int max);  // drawing order, front first

// Lists and rings.
MORVENUI_API int AppendListItem(int panel, int control, const char* text, int64_t value);
MORVENUI_API int ClearListCtrl(int panel, int control);
// The entry's text and value change in place: the current entry and what
// the list shows of it (where it is scrolled) stay as they are.
MORVENUI_API int ReplaceListItem(int panel, int control, int index, const char* text, int64_t value);
MORVENUI_API int GetNumListItems(int panel, int control, int* count);
MORVENUI_API int GetCtrlIndex(int panel, int control, int* index);  // -1 when empty
MORVENUI_API int SetCtrlIndex(int panel, int control, int index);
MORVENUI_API int GetListItem(int panel, int control, int index, char* text, size_t size,
                             int64_t* value);

// Text boxes: the whole text is one string with '\n' line breaks.
MORVENUI_API int ResetTextBox(int panel, int control);  // empty
MORVENUI_API int AppendTextBox(int panel, int control, const char* text, size_t length);
MORVENUI_API int ScrollTextBoxToTop(int panel, int control);
MORVENUI_API int GetTextBoxLength(int panel, int control, size_t* length);

// Natural size of a text in the view's metrics (what a label sized to the
// text would get).
MORVENUI_API int GetTextSize(const char* text, int* height, int* width);
// The same in a font a control may have (UI_ATTR_FONT): "" or "CRDialog",
// the standard font, or "CRFixed", the fixed-pitch one; UI_ERR_BAD_VALUE for
// another name.
MORVENUI_API int GetTextSizeInFont(const char* font, const char* text, int* height, int* width);

// The height of one row of a list control (UI_KIND_LIST) as the view draws
// it now, in the list's font; UI_ERR_WRONG_KIND for another kind.
MORVENUI_API int GetListRowHeight(int panel, int control, int* height);

// ---------------------------------------------------------------- popups
// Title and text are shown as given. Headless: recorded, and a confirmation
// or menu is answered from the queue (UI_ERR_NO_ANSWER when it is empty).
MORVENUI_API int MessagePopup(const char* title, const char* text);
MORVENUI_API int ConfirmPopup(const char* title, const char* text);  // 1 yes, 0 no
// Menus: a menu bar (of a panel, or of none with panel 0) holds menus, which
// hold items; "__" before a character marks its mnemonic.
MORVENUI_API int NewMenuBar(int panel);
MORVENUI_API int NewMenu(int menuBar, const char* title);
MORVENUI_API int NewMenuItem(int menuBar, int menu, const char* text);
MORVENUI_API int DiscardMenuBar(int menuBar);
// Shows `menu` at (top, left) of `panel`, kept within the area given in panel
// coordinates; returns the chosen item id, or 0 when none was chosen.
MORVENUI_API int RunPopupMenu(int menuBar, int menu, int panel, int top, int left, int areaTop,
                              int areaLeft, int areaHeight, int areaWidth);
// Global mouse state: buttons 1 down, 0 up; position in screen coordinates.
MORVENUI_API int GetGlobalMouseState(int* leftDown, int* rightDown, int* x, int* y);
// How many keys and mouse button presses the runtime's panels have had
// since the start: every key a view sees (any key but a lone Shift, Ctrl,
// Alt or Meta, auto repeats not counted) and every SimulateKey; every press
// of a mouse button on one of its windows and every SimulateClick (a double
// click's second press counts too). Code that waits for "the next key" or
// "the next click" (a help popup) compares two readings: a click too short
// for the mouse state to show still counts. Either pointer may be null.
MORVENUI_API int GetInputCounts(uint32_t* keyPresses, uint32_t* buttonPresses);

// Headless view: what scripts and tests use to answer and read popups.
enum : int {
  UI_POPUP_MESSAGE = 1,
  UI_POPUP_CONFIRM = 2,
  UI_POPUP_MENU = 3,
  UI_POPUP_PANEL = 4,
  UI_POPUP_HELP_VIEWER = 5,  // a request to the built-in help viewer (recorded, never answered)
};
// UI_POPUP_CONFIRM answers "yes"/"no"; UI_POPUP_MENU answers an item text with
// the mnemonic marks removed, or "-" to close the menu unanswered. Any thread.
MORVENUI_API int QueuePopupAnswer(int kind, const char* answer);
struct PopupRecord {
  int kind;          // UI_POPUP_; UI_POPUP_PANEL: a displayed NewPanel panel (help popups)
  char title[256];
  char text[4096];   // for UI_POPUP_PANEL the texts of its labels, joined by '\n'
};
// Takes the oldest recorded popup; 0 when none is left, 1 when one was taken.
MORVENUI_API int TakePopupRecord(PopupRecord* record);
// Headless view: how long a confirmation or popup menu that finds no queued
// answer keeps processing events (deferred calls, window messages, timers)
// while it waits for one, before it gives UI_ERR_NO_ANSWER. Default 0, or
// the environment variable MORVEN_HEADLESS_POPUP_WAIT (ms). Returns the
// previous value.
MORVENUI_API int SetHeadlessPopupWait(int ms);

// ---------------------------------------------------------------- event loop
MORVENUI_API int RunUserInterface();          // until QuitUserInterface; nested calls allowed
MORVENUI_API int QuitUserInterface(int code); // ends the innermost RunUserInterface
MORVENUI_API int ProcessDrawEvents();         // draw everything pending now
MORVENUI_API int ProcessSystemEvents();       // run every pending event, deferred call, message, due timer
// Runs the loop for at most `ms` milliseconds (scripts' `wait`).
MORVENUI_API int RunEventsFor(int ms);
// Any thread: runs fn(data) later on the UI thread, in posting order.
MORVENUI_API int PostDeferredCall(DeferredCall fn, void* data);
MORVENUI_API int PendingDeferredCalls();  // queued and not yet run
// Any thread: runs fn(data) on the UI thread and returns when it has run
// (directly when called on the UI thread).
MORVENUI_API int CallOnUiThread(DeferredCall fn, void* data);
// 0: never sleep; 1: short sleeps; 2 and above: the idle loop blocks until
// there is something to do (no CPU while idle). Default 2.
MORVENUI_API int SetSleepPolicy(int level);

// ---------------------------------------------------------------- window messages
using WindowMessageCallback = void (*)(unsigned message, uintptr_t wParam, uintptr_t lParam,
                                       void* callbackData);
// Registers a callback for the window message with this unique name on the
// calling (UI) thread's window; *message receives its number.
MORVENUI_API int RegisterWindowMessageCallback(const char* uniqueName, WindowMessageCallback cb,
                                               void* callbackData, unsigned* message);
MORVENUI_API int UnregisterWindowMessageCallback(unsigned message);
// The runtime's window of the calling thread (0 when the thread has none).
MORVENUI_API uintptr_t GetThreadWindow();
// Any thread: delivers the message to the window's thread and returns once
// the callback has run there, also while that thread sits in a nested loop
// (a popup menu, a help popup). On the window's own thread it runs directly.
MORVENUI_API int SendWindowMessage(uintptr_t window, unsigned message, uintptr_t wParam,
                                   uintptr_t lParam);

// ---------------------------------------------------------------- library errors
// When on, a failed runtime call prints its error to standard error.
MORVENUI_API int GetBreakOnLibraryErrors();
MORVENUI_API int SetBreakOnLibraryErrors(int on);  // returns the previous mode

// ---------------------------------------------------------------- help viewer
// Shows a help file at a keyword (command 0x0101) or its contents; >= 0 when
// the viewer reported success. Filled in by whoever installs a viewer.
using HelpViewer = int (*)(const char* file, int command, const char* keyword);
// nullptr leaves no viewer: ShowHelp then fails. The runtime's own viewer
// (BuiltInHelpViewer) is installed at the start.
MORVENUI_API int SetHelpViewer(HelpViewer viewer);
MORVENUI_API int ShowHelp(const char* file, int command, const char* keyword);

// Commands of a help viewer (the Windows help commands of these numbers).
enum : int {
  UI_HELP_CONTENTS = 0x0003,  // the index
  UI_HELP_QUIT = 0x0002,      // close the viewer
  UI_HELP_FINDER = 0x000B,    // the index
  UI_HELP_KEY = 0x0101,       // the topic of a keyword
};
// The runtime's own viewer of reference help files (docs/reference-help.md),
// one window, kept in the model (the Qt view shows it as a window with the
// topic, links between topics and a search field). Every request is recorded
// (TakePopupRecord, UI_POPUP_HELP_VIEWER: title the file, text the keyword;
// on failure a line feed and the reason follow). UI_HELP_KEY opens the
// keyword's topic; an unknown keyword opens the index with a note that the
// topic is missing, and succeeds. A file that cannot be read or is not a
// reference help file fails (-1) and changes nothing. The file name is taken
// relative to the current directory.
MORVENUI_API int BuiltInHelpViewer(const char* file, int command, const char* keyword);
// What the built-in viewer shows.
struct HelpViewerInfo {
  int open;           // 1 while its window is open
  char file[1024];    // the file as asked
  char keyword[256];  // the keyword as asked
  char topic[64];     // key of the topic shown; "" for the index and the search results
  char title[256];    // heading of the page shown
  char note[512];     // "" or the note that the asked topic is missing
  char search[256];   // text of the search field
  int results;        // topics the search page lists
  int links;          // links on the page shown
};
MORVENUI_API int GetHelpViewerInfo(HelpViewerInfo* info);
// A user's input to the viewer's window: text typed into the search field
// (the page becomes the topics that contain it; empty text returns to the
// page before the search), a click on a link to a topic (by keyword), the
// Index and Back buttons, closing the window. UI_ERR_BAD_VALUE when the viewer
// is closed or no link of the page shown leads to the keyword.
MORVENUI_API int SimulateHelpSearch(const char* text);
MORVENUI_API int SimulateHelpLink(const char* keyword);
MORVENUI_API int SimulateHelpIndex();
MORVENUI_API int SimulateHelpBack();
MORVENUI_API int SimulateHelpClose();

// ---------------------------------------------------------------- input (tests, scripts, views)
// Feed user input into the model exactly as a view does. Clicks are at panel
// coordinates; a commit is what a press of a button or an entry does.
MORVENUI_API int SimulateClick(int panel, int control, int button /*1 left, 2 right*/, int y, int x);
MORVENUI_API int SimulateCommit(int panel, int control);
MORVENUI_API int SimulateClose(int panel);
// The window system resized a sizable top-level panel (UI_PANEL_SIZABLE) to
// a client area of height x width, as a user's drag or maximise does: the
// size, kept at least UI_PANEL_MIN_HEIGHT x UI_PANEL_MIN_WIDTH, becomes the
// panel's, and its anchored controls and child panels follow (UI_ATTR_ANCHOR).
// UI_ERR_BAD_VALUE for a child panel or a panel that is not sizable.
MORVENUI_API int SimulateResize(int panel, int height, int width);
// A left double click as a view gives it: the two clicks, then
// UI_EVENT_DOUBLE_CLICK. Result 1 when a callback swallowed the double click.
MORVENUI_API int SimulateDoubleClick(int panel, int control, int y, int x);
// A key (UI_KEY_) pressed while `control` has the focus (0: the panel
// itself). Result 1 when a callback swallowed it.
MORVENUI_API int SimulateKey(int panel, int control, int key);

}  // namespace ui
