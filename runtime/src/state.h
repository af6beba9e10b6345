// SPDX-License-Identifier: MIT
// Process-wide state of the runtime, shared by its translation units.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model.h"
#include "view.h"

namespace ui::detail {

// A deferred call, a blocking call or a window message waiting for the UI
// thread. `done` is set (under the queue mutex) when a blocking one has run.
struct Completion {
  bool done = false;
  int result = 0;
};
enum WorkKind : int { WORK_DEFERRED = 1, WORK_CALL = 2, WORK_MESSAGE = 3 };
struct WorkItem {
  int kind = 0;
  DeferredCall fn = nullptr;
  void* data = nullptr;
  unsigned message = 0;
  uintptr_t wParam = 0, lParam = 0;
  Completion* completion = nullptr;
};

struct LoopFrame {
  bool quit = false;
  int code = 0;
};

struct TimerRef {
  int panel = 0;
  int control = 0;
};

struct MessageHandler {
  WindowMessageCallback callback = nullptr;
  void* callbackData = nullptr;
};

struct Library {
  void* module = nullptr;
  const CallbackName* table = nullptr;
};

// State touched only on the UI thread.
struct UiState {
  std::unique_ptr<View> view;
  int viewKind = 0;
  std::unordered_map<int, std::unique_ptr<Panel>> panels;
  std::vector<int> topLevel;  // creation order
  int nextPanel = 1;
  std::unordered_map<int, std::unique_ptr<MenuBar>> menuBars;
  int nextMenuId = 1;
  std::vector<TimerRef> timers;
  std::vector<LoopFrame> loops;
  bool quitPending = false;
  int quitPendingCode = 0;
  std::unordered_map<unsigned, MessageHandler> handlers;
  std::vector<Library> libraries;
  HelpViewer helpViewer = BuiltInHelpViewer;
  int sleepPolicy = 2;
  int popupWaitMs = 0;
  std::string lastResourceError;
  // Simulated mouse: states still to report, front first (bit 0 left, bit 1 right).
  std::deque<int> mouseSequence;
  int mouseX = 0, mouseY = 0;
  // Keys and mouse buttons pressed so far (GetInputCounts).
  uint32_t keyPresses = 0;
  uint32_t buttonPresses = 0;
  // Runtime calls on the stack (UiCall nesting). A stop asked for from
  // inside one (a callback, a view's input handler) is only recorded in
  // `stopRequested`; the outermost call performs it as it returns, when no
  // frame of the runtime or of the view is left to be torn down under it.
  int callDepth = 0;
  bool stopRequested = false;
  bool stopping = false;  // the teardown runs (its discard callbacks)
};

// State shared between threads, guarded by `mutex`.
struct SharedState {
  std::mutex mutex;
  std::condition_variable done;  // a blocking item completed
  std::deque<WorkItem> queue;
  int deferredPending = 0;
  std::map<std::string, unsigned> messageNumbers;
  unsigned nextMessage = 0xC000;
  std::deque<std::string> answers[5];  // by UI_POPUP_ kind
  std::deque<PopupRecord> records;
  View* wakeTarget = nullptr;  // the view while it exists
};

UiState& Ui();
SharedState& Shared();
extern std::atomic<bool> g_started;
extern std::atomic<std::thread::id> g_uiThread;
extern std::atomic<uintptr_t> g_uiWindow;
extern std::atomic<int> g_breakOnErrors;
extern std::atomic<int> g_panelCount;  // panels in the model (read by AdoptUiThread)

bool OnUiThread();
// 0, UI_ERR_NOT_STARTED (also once a stop is requested) or UI_ERR_WRONG_THREAD
int CheckUiThread();
int Report(const char* function, int result);  // prints a failure in library-error mode
// Performs a stop that was requested inside a runtime call (UiState::callDepth).
void PerformRequestedStop();

// Runs f() on the UI thread's behalf: thread check, no exception escapes,
// failures reported; the outermost call performs a stop requested inside it.
template <class F>
int UiCall(const char* function, F&& f) {
  int r = CheckUiThread();
  if (r == 0) {
    UiState& ui = Ui();
    ++ui.callDepth;
    try {
      r = f();
    } catch (const std::bad_alloc&) {
      r = UI_ERR_OUT_OF_MEMORY;
    } catch (...) {
      r = UI_ERR_GENERAL;
    }
    if (--ui.callDepth == 0 && ui.stopRequested) PerformRequestedStop();
  }
  if (r < 0) Report(function, r);
  return r;
}

// Mutable lookups for the model's own use.
Panel* PanelPtr(int panel);
Control* ControlPtr(int panel, int control);

// Event loop pieces (loop.cpp).
int ProcessEventsOnce();
void WaitIdle(int maxMs);  // sleeps by the sleep policy until work, a due timer or maxMs
void RecordPopup(int kind, const std::string& title, const std::string& text);
void WakeUi();

// Model pieces that the loop needs: the timers (model_timers.cpp) and the
// teardown (model.cpp).
void RunDueTimers();
int MsUntilNextTimer();  // -1 when no timer is armed
void DiscardAllPanels();
void ResetModel();

// ---- Model internals shared by the model's files (model*.cpp).

inline View* TheView() { return Ui().view.get(); }

inline bool IsNumericKind(int kind) { return kind == UI_KIND_NUMERIC; }
inline bool IsBoolKind(int kind) {
  return kind == UI_KIND_TOGGLE || kind == UI_KIND_RADIO || kind == UI_KIND_LED;
}
inline bool IsListKind(int kind) { return kind == UI_KIND_LIST || kind == UI_KIND_RING; }
inline bool IsTextKind(int kind) {
  return kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX || kind == UI_KIND_LABEL;
}
inline bool ValidDataType(int dt) {
  return dt == UI_DT_INT8 || dt == UI_DT_INT16 || dt == UI_DT_INT32 || dt == UI_DT_UINT8 ||
         dt == UI_DT_UINT16 || dt == UI_DT_UINT32 || dt == UI_DT_UINT64;
}

inline int64_t Clamp(const Control& c, int64_t v) {
  return NumericClamp(c.dataType, v, c.minValue, c.maxValue);
}

// Objects and values (model.cpp).
// Gives the panel a new size and moves or stretches its anchored controls
// and child panels (theirs in turn) by the change; `notifySelf` false leaves
// the view untold of the panel's own size (it is the view's already).
void ResizePanel(int panel, Panel& p, int height, int width, bool notifySelf = true);
void SizeLabelToText(Control& c);
void NotifyControl(int panel, const Control& c, int change, int attr = 0, size_t from = 0);
void NotifyPanel(int panel, int attr);
// Sets a label's text and keeps its size when it follows the text.
void SetLabelText(int panel, Control& c, std::string text);
Control& AddControl(Panel& p, int id, int kind);
Panel& AddPanel(int parent);
int DiscardControlImpl(int panel, int control);
int DiscardPanelImpl(int panel);
std::string ValueText(const Control& c);
int SetValue(int panel, Control& c, int64_t value, bool userEntry);
int SetValueText(int panel, Control& c, const char* text);

// Attributes (model_attrs.cpp).
int SetCtrlAttrImpl(int panel, int control, int attr, int64_t value);
int GetCtrlAttrImpl(int panel, int control, int attr, int64_t* value);
int SetPanelAttrImpl(int panel, int attr, int64_t value);
int GetPanelAttrImpl(int panel, int attr, int64_t* value);

// Panels from resource files (model_resource.cpp).
int LoadPanelImpl(int parent, const char* file, int number, void* module);

// Input (model_input.cpp). `simulated`: a ui::SimulateClick, which also
// sets the simulated mouse state.
int ClickImpl(int panel, int control, int button, int y, int x, bool simulated);
int DoubleClickImpl(int panel, int control, int y, int x);

// Timers (model_timers.cpp).
void ArmTimer(Control& c);

}  // namespace ui::detail
