// SPDX-License-Identifier: MIT
// The boundary between the runtime's model and its views. The model owns
// every panel and control; a view only projects them and feeds user input
// back through the model's input functions (ui::SimulateClick and friends
// in ui.h, or the internal ones in model.h). All calls happen on the UI
// thread except View::Wake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ui::detail {

// What changed on a control, for View::ControlChanged.
enum ChangeKind : int {
  CHANGE_ATTRIBUTE = 1,   // `attr` holds the UI_ATTR_ id
  CHANGE_VALUE = 2,       // the value or text
  CHANGE_ITEMS = 3,       // list entries or current entry
  CHANGE_TEXT_APPEND = 4, // text appended to a text box (from `appendedFrom` on)
  CHANGE_TEXT_RESET = 5,  // text box emptied
  CHANGE_SCROLL = 6,      // text box scrolled to its first line
  CHANGE_ITEM = 7,        // one list or ring entry replaced (its index in `appendedFrom`)
};

class View {
 public:
  virtual ~View() = default;

  // Panels.
  virtual void PanelCreated(int panel) = 0;
  virtual void PanelChanged(int panel, int attr) = 0;  // UI_PANEL_ id
  virtual void PanelDiscarded(int panel) = 0;          // after its controls and children
  // Controls.
  virtual void ControlCreated(int panel, int control) = 0;
  virtual void ControlChanged(int panel, int control, int change, int attr,
                              std::size_t appendedFrom) = 0;
  virtual void ControlDiscarded(int panel, int control) = 0;
  virtual void DrawingOrderChanged(int panel) = 0;

  // Text metrics used for labels sized to their text.
  virtual void MeasureText(const char* text, int font, int* height, int* width) = 0;
  // The height of one row of a list control as it is drawn now (in its
  // font); 0 when the view does not know.
  virtual int ListRowHeight(int panel, int control) = 0;

  // Blocking popups; the headless view answers from its queue.
  virtual int MessagePopup(const char* title, const char* text) = 0;
  virtual int ConfirmPopup(const char* title, const char* text) = 0;
  // Returns the chosen item id or 0.
  virtual int RunPopupMenu(int menuBar, int menu, int panel, int top, int left, int areaTop,
                           int areaLeft, int areaHeight, int areaWidth) = 0;
  virtual void MouseState(int* leftDown, int* rightDown, int* x, int* y) = 0;

  // Event loop integration. WaitForWork blocks until Wake() or timeoutMs
  // passes (timeoutMs < 0: no limit) while running the view's own events;
  // DrawNow paints what is pending.
  virtual void WaitForWork(int timeoutMs) = 0;
  virtual void ProcessViewEvents() = 0;
  virtual void DrawNow() = 0;
  virtual void Wake() = 0;  // any thread

  // The UI role moved to the calling thread (ui::AdoptUiThread), before any
  // panel exists; called on the new UI thread.
  virtual void UiThreadAdopted() {}

  // The built-in help viewer's window changed (opened, another page, closed):
  // the view reads HelpViewerState() (model.h) and shows it.
  virtual void HelpViewerChanged() {}
};

// Font codes for MeasureText: FONT_STANDARD or FONT_FIXED ("CRFixed"),
// or'ed with FONT_BOLD.
enum : int { FONT_STANDARD = 0, FONT_BOLD = 0x100, FONT_FIXED = 0x200 };

// The headless view (headless.cpp).
std::unique_ptr<View> CreateHeadlessView();
// The Qt view, defined under qt/ when it is built. Declared weak so that the
// runtime links without it: StartRuntime checks for nullptr. On failure it
// returns nullptr and says why in *error (no display, ...).
std::unique_ptr<View> CreateQtView(int argc, char** argv, std::string* error)
    __attribute__((weak));

// Runs, on the UI thread, what other threads queued for it: deferred calls
// and sent window messages, in posting order. The Qt view calls it from the
// event that Wake() posts, so that the queue is served also while Qt sits in
// a nested loop of its own (QMenu::exec, QMessageBox::exec). Must tolerate
// being re-entered from a call it runs. Defined by the model (loop.cpp); off
// the UI thread it does nothing.
void ServeQueuedWork();

}  // namespace ui::detail
