// SPDX-License-Identifier: MIT
// Starting the runtime, the event loop, deferred calls, window messages,
// popups and menus, libraries, library errors and the help viewer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state.h"

namespace ui::detail {

namespace {
std::string g_lastStartError;  // written by StartRuntime only
std::atomic<uintptr_t> g_windowSerial{0};
// The kind of the running view, 0 when stopped: RuntimeViewKind is asked
// from any thread (a host waiting for its library's UI thread to stop).
std::atomic<int> g_runningViewKind{0};
// StartRuntime and the teardown of a stop take turns: the stop is reported
// (g_started, RuntimeViewKind) before its teardown has ended on the UI
// thread, so a start on another thread waits for the teardown's end rather
// than build its runtime while the old one is still being taken down.
std::mutex g_lifeMutex;
std::condition_variable g_lifeChanged;
std::thread::id g_stoppingThread;  // the thread in StopNow, none between stops

bool EnvOn(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

// Runs one queued item on the UI thread.
void RunItem(WorkItem& item) {
  int result = 0;
  if (item.kind == WORK_MESSAGE) {
    auto& h = Ui().handlers;
    auto it = h.find(item.message);
    if (it == h.end()) {
      result = UI_ERR_BAD_MESSAGE;
    } else {
      MessageHandler mh = it->second;
      mh.callback(item.message, item.wParam, item.lParam, mh.callbackData);
    }
  } else if (item.fn) {
    item.fn(item.data);
  }
  if (item.completion) {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    item.completion->result = result;
    item.completion->done = true;
    s.done.notify_all();
  }
}

// Runs the items queued now, one at a time, so that a nested loop inside
// one of them goes on with the next in posting order.
void RunQueuedWork() {
  SharedState& s = Shared();
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    budget = s.queue.size();
  }
  while (budget-- > 0 && !Ui().stopRequested) {
    WorkItem item;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.queue.empty()) return;
      item = s.queue.front();
      s.queue.pop_front();
      if (item.kind == WORK_DEFERRED) --s.deferredPending;
    }
    RunItem(item);
  }
}

bool QueueEmpty() {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.queue.empty();
}

// Queues an item and, for a blocking one, waits until the UI thread ran it.
int Enqueue(WorkItem item, bool wait) {
  SharedState& s = Shared();
  Completion completion;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!g_started.load()) return UI_ERR_NOT_STARTED;
  if (wait) item.completion = &completion;
  s.queue.push_back(item);
  if (item.kind == WORK_DEFERRED) ++s.deferredPending;
  if (s.wakeTarget) s.wakeTarget->Wake();
  if (!wait) return 0;
  s.done.wait(lock, [&]() -> int { return completion.done; });
  return completion.result;
}

// Completes every waiting item with an error (the runtime stops).
void FailQueuedWork() {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (WorkItem& item : s.queue) {
    if (item.completion) {
      item.completion->result = UI_ERR_NOT_STARTED;
      item.completion->done = true;
    }
  }
  s.queue.clear();
  s.deferredPending = 0;
  s.done.notify_all();
}

int PopupWaitDefault() {
  const char* v = std::getenv("MORVEN_HEADLESS_POPUP_WAIT");
  return v ? std::max(0, std::atoi(v)) : 0;
}

// Waits in the headless view for an answer of `kind`, processing events.
bool AwaitAnswer(int kind, std::string* answer) {
  if (TakePopupAnswer(kind, answer)) return true;
  if (Ui().viewKind != UI_VIEW_HEADLESS) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ui().popupWaitMs);
  while (std::chrono::steady_clock::now() < deadline && !Ui().stopRequested) {
    ProcessEventsOnce();
    if (TakePopupAnswer(kind, answer)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    WaitIdle(static_cast<int>(std::min<int64_t>(left, 50)));
  }
  return TakePopupAnswer(kind, answer);
}

const Menu* FindMenu(const MenuBar& bar, int menu) {
  for (const Menu& m : bar.menus)
    if (m.id == menu) return &m;
  return nullptr;
}

}  // namespace

std::atomic<bool> g_started{false};
std::atomic<std::thread::id> g_uiThread{};
std::atomic<uintptr_t> g_uiWindow{0};
std::atomic<int> g_breakOnErrors{0};
std::atomic<int> g_panelCount{0};

UiState& Ui() {
  static UiState* state = new UiState;  // lives until the process ends
  return *state;
}
SharedState& Shared() {
  static SharedState* state = new SharedState;
  return *state;
}

bool OnUiThread() {
  return g_started.load(std::memory_order_acquire) &&
         g_uiThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int CheckUiThread() {
  if (!g_started.load(std::memory_order_acquire)) return UI_ERR_NOT_STARTED;
  if (g_uiThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
    return UI_ERR_WRONG_THREAD;
  // A requested stop looks done to every caller; the teardown only waits.
  if (Ui().stopRequested) return UI_ERR_NOT_STARTED;
  return 0;
}

int Report(const char* function, int result) {
  if (result < 0 && g_breakOnErrors.load(std::memory_order_relaxed))
    std::fprintf(stderr, "morvenui: %s failed: %d (%s)\n", function, result, ui::ErrorText(result));
  return result;
}

void WakeUi() {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.wakeTarget) s.wakeTarget->Wake();
}

int ProcessEventsOnce() {
  UiState& ui = Ui();
  if (ui.view) ui.view->ProcessViewEvents();
  if (ui.stopRequested) return 0;
  RunQueuedWork();
  if (ui.stopRequested) return 0;
  RunDueTimers();
  return 0;
}

void WaitIdle(int maxMs) {
  UiState& ui = Ui();
  if (!ui.view || ui.stopRequested) return;
  if (!QueueEmpty()) return;
  int timeout = MsUntilNextTimer();
  if (timeout == 0) return;
  if (maxMs >= 0 && (timeout < 0 || maxMs < timeout)) timeout = maxMs;
  switch (ui.sleepPolicy) {
    case 0: timeout = 0; break;
    case 1: timeout = timeout < 0 ? 1 : std::min(timeout, 1); break;
    default: break;
  }
  ui.view->WaitForWork(timeout);
}

void RecordPopup(int kind, const std::string& title, const std::string& text) {
  PopupRecord r{};
  r.kind = kind;
  std::snprintf(r.title, sizeof r.title, "%s", title.c_str());
  std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.push_back(r);
}

bool TakePopupAnswer(int kind, std::string* answer) {
  if (kind < 1 || kind > 4) return false;
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto& q = s.answers[kind];
  if (q.empty()) return false;
  if (answer) *answer = q.front();
  q.pop_front();
  return true;
}

bool HasPopupAnswer(int kind) {
  if (kind < 1 || kind > 4) return false;
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return !s.answers[kind].empty();
}

int HeadlessPopupWaitMs() { return OnUiThread() ? Ui().popupWaitMs : 0; }

}  // namespace ui::detail

// ==================================================================== public API

namespace ui {
using namespace ui::detail;

const char* ErrorText(int code) {
  switch (code) {
    case UI_ERR_GENERAL: return "general failure";
    case UI_ERR_NOT_STARTED: return "the panel runtime is not started";
    case UI_ERR_NO_DISPLAY: return "no display can be opened";
    case UI_ERR_BAD_PANEL: return "no such panel";
    case UI_ERR_BAD_RESOURCE: return "resource file unreadable or malformed";
    case UI_ERR_NO_SUCH_RESOURCE: return "the resource file has no such panel";
    case UI_ERR_UNKNOWN_CALLBACK: return "unknown callback name";
    case UI_ERR_BAD_ATTRIBUTE: return "attribute does not apply";
    case UI_ERR_BAD_VALUE: return "value out of range";
    case UI_ERR_WRONG_THREAD: return "called off the UI thread";
    case UI_ERR_BAD_INDEX: return "list index out of range";
    case UI_ERR_OUT_OF_MEMORY: return "out of memory";
    case UI_ERR_BAD_CONTROL: return "no such control";
    case UI_ERR_WRONG_KIND: return "operation not offered by this kind of control";
    case UI_ERR_BUFFER_TOO_SMALL: return "buffer too small";
    case UI_ERR_BAD_MENU: return "no such menu bar, menu or item";
    case UI_ERR_NOT_ATTACHED: return "library not attached";
    case UI_ERR_BAD_MESSAGE: return "unknown window or window message";
    case UI_ERR_HELP_VIEWER: return "help viewer missing or failed";
    case UI_ERR_NO_ANSWER: return "no answer queued for the popup";
    default: return "";
  }
}

// ---------------------------------------------------------------- starting

int StartRuntime(int viewKind, int argc, char** argv) {
  std::unique_lock<std::mutex> life(g_lifeMutex);
  const std::thread::id self = std::this_thread::get_id();
  // (A start from the teardown's own thread, a discard callback, cannot
  // wait for it.)
  g_lifeChanged.wait(life, [&] { return g_stoppingThread == std::thread::id() || g_stoppingThread == self; });
  if (g_started.load()) return 0;
  if (viewKind == UI_VIEW_DEFAULT) viewKind = EnvOn("MORVEN_HEADLESS") ? UI_VIEW_HEADLESS : UI_VIEW_QT;
  if (viewKind != UI_VIEW_HEADLESS && viewKind != UI_VIEW_QT) return Report(__func__, UI_ERR_BAD_VALUE);
  g_lastStartError.clear();
  std::unique_ptr<View> view;
  try {
    if (viewKind == UI_VIEW_HEADLESS) {
      view = CreateHeadlessView();
    } else if (!&CreateQtView) {
      g_lastStartError =
          "this build of the panel runtime has no Qt view; run headless (MORVEN_HEADLESS=1)";
      return Report(__func__, UI_ERR_NO_DISPLAY);
    } else {
      std::string error;
      view = CreateQtView(argc, argv, &error);
      if (!view) {
        g_lastStartError = error.empty() ? "the Qt view cannot open a display" : error;
        return Report(__func__, UI_ERR_NO_DISPLAY);
      }
    }
  } catch (const std::bad_alloc&) {
    return Report(__func__, UI_ERR_OUT_OF_MEMORY);
  } catch (...) {
    g_lastStartError = "the view could not be created";
    return Report(__func__, UI_ERR_GENERAL);
  }
  if (!view) return Report(__func__, UI_ERR_GENERAL);
  UiState& ui = Ui();
  ui.view = std::move(view);
  ui.viewKind = viewKind;
  ui.sleepPolicy = 2;
  ui.popupWaitMs = PopupWaitDefault();
  ui.loops.clear();
  ui.quitPending = false;
  ui.handlers.clear();
  if (EnvOn("MORVEN_BREAK_ON_LIBRARY_ERRORS")) g_breakOnErrors = 1;
  {
    SharedState& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wakeTarget = ui.view.get();
  }
  g_uiThread.store(std::this_thread::get_id());
  g_uiWindow.store(0x1000 + (++g_windowSerial));
  g_runningViewKind.store(viewKind);
  g_started.store(true, std::memory_order_release);
  return 0;
}

int AdoptUiThread() {
  if (!g_started.load()) return Report(__func__, UI_ERR_NOT_STARTED);
  if (OnUiThread()) return 0;
  // The role may only move while no panel exists; the model is then empty,
  // so nothing of it is touched from two threads.
  static std::mutex adoptMutex;
  std::lock_guard<std::mutex> lock(adoptMutex);
  if (g_panelCount.load() != 0) return Report(__func__, UI_ERR_WRONG_THREAD);
  g_uiThread.store(std::this_thread::get_id());
  g_uiWindow.store(0x1000 + (++g_windowSerial));
  Ui().handlers.clear();
  if (Ui().view) Ui().view->UiThreadAdopted();
  return 0;
}

namespace {
// The teardown of StopRuntime, with no frame of the runtime or of the view
// on the stack.
void StopNow() {
  {
    std::lock_guard<std::mutex> life(g_lifeMutex);
    g_stoppingThread = std::this_thread::get_id();
  }
  UiState& ui = Ui();
  ui.stopRequested = false;
  ui.stopping = true;
  DiscardAllPanels();
  ResetModel();
  SharedState& s = Shared();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wakeTarget = nullptr;
  }
  // The view goes before the runtime reports itself stopped: a thread that
  // waits for the stop (a host whose UI thread is another) may then end the
  // process, and the Qt view's objects must be gone by then, released on the
  // thread they belong to.
  ui.view.reset();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    g_started.store(false);
    g_runningViewKind.store(0);
  }
  FailQueuedWork();
  ui.handlers.clear();
  ui.loops.clear();
  ui.libraries.clear();
  ui.helpViewer = BuiltInHelpViewer;
  ResetHelpViewer();
  ui.lastResourceError.clear();
  ui.viewKind = 0;
  g_uiWindow.store(0);
  g_uiThread.store(std::thread::id());
  ui.stopping = false;
  {
    std::lock_guard<std::mutex> life(g_lifeMutex);
    g_stoppingThread = std::thread::id();
  }
  g_lifeChanged.notify_all();
}
}  // namespace

void detail::PerformRequestedStop() {
  if (Ui().stopRequested && Ui().callDepth == 0) StopNow();
}

int StopRuntime() {
  int r = CheckUiThread();
  if (r < 0) return Report(__func__, r);
  UiState& ui = Ui();
  if (ui.stopping) return 0;  // from a discard callback of the teardown itself
  if (ui.callDepth > 0) {
    // Called from inside the runtime: a callback, perhaps of a view's input
    // handler that is still running (a Quit button's click). Every loop
    // ends, and the outermost runtime call tears down as it returns.
    ui.stopRequested = true;
    for (LoopFrame& frame : ui.loops) frame.quit = true;
    ui.quitPending = false;
    WakeUi();
    return 0;
  }
  StopNow();
  return 0;
}

int RuntimeViewKind() { return g_runningViewKind.load(); }
const char* LastStartError() { return g_lastStartError.c_str(); }
bool IsUiThread() { return OnUiThread(); }

// ---------------------------------------------------------------- libraries

int AttachLibrary(void* module, const CallbackName* table) {
  return UiCall(__func__, [&]() -> int {
    for (Library& lib : Ui().libraries) {
      if (lib.module == module) {
        lib.table = table;
        return 0;
      }
    }
    Ui().libraries.push_back({module, table});
    return 0;
  });
}

int DetachLibrary(void* module) {
  return UiCall(__func__, [&]() -> int {
    auto& libs = Ui().libraries;
    auto it = std::find_if(libs.begin(), libs.end(), [&](const Library& l) { return l.module == module; });
    if (it == libs.end()) return UI_ERR_NOT_ATTACHED;
    libs.erase(it);
    return 0;
  });
}

bool IsLibraryAttached(void* module) {
  if (!OnUiThread()) return false;
  for (const Library& lib : Ui().libraries)
    if (lib.module == module) return true;
  return false;
}

// ---------------------------------------------------------------- popups and menus

int MessagePopup(const char* title, const char* text) {
  return UiCall(__func__, [&]() -> int {
    std::string t = title ? title : "", x = text ? text : "";
    RecordPopup(UI_POPUP_MESSAGE, t, x);
    std::string answer;
    if (TakePopupAnswer(UI_POPUP_MESSAGE, &answer)) return 0;
    return Ui().view->MessagePopup(t.c_str(), x.c_str());
  });
}

int ConfirmPopup(const char* title, const char* text) {
  return UiCall(__func__, [&]() -> int {
    std::string t = title ? title : "", x = text ? text : "";
    RecordPopup(UI_POPUP_CONFIRM, t, x);
    std::string answer;
    if (AwaitAnswer(UI_POPUP_CONFIRM, &answer)) return answer == "yes" || answer == "1" ? 1 : 0;
    if (Ui().viewKind == UI_VIEW_HEADLESS) return UI_ERR_NO_ANSWER;
    return Ui().view->ConfirmPopup(t.c_str(), x.c_str());
  });
}

int NewMenuBar(int panel) {
  return UiCall(__func__, [&]() -> int {
    if (panel != 0 && !PanelPtr(panel)) return UI_ERR_BAD_PANEL;
    UiState& ui = Ui();
    auto bar = std::make_unique<MenuBar>();
    bar->id = ui.nextMenuId++;
    bar->panel = panel;
    int id = bar->id;
    ui.menuBars.emplace(id, std::move(bar));
    return id;
  });
}

int NewMenu(int menuBar, const char* title) {
  return UiCall(__func__, [&]() -> int {
    auto& bars = Ui().menuBars;
    auto it = bars.find(menuBar);
    if (it == bars.end()) return UI_ERR_BAD_MENU;
    Menu m;
    m.id = Ui().nextMenuId++;
    m.title = title ? title : "";
    it->second->menus.push_back(std::move(m));
    return it->second->menus.back().id;
  });
}

int NewMenuItem(int menuBar, int menu, const char* text) {
  return UiCall(__func__, [&]() -> int {
    auto& bars = Ui().menuBars;
    auto it = bars.find(menuBar);
    if (it == bars.end()) return UI_ERR_BAD_MENU;
    for (Menu& m : it->second->menus) {
      if (m.id != menu) continue;
      MenuItem item;
      item.id = Ui().nextMenuId++;
      item.text = text ? text : "";
      m.items.push_back(std::move(item));
      return m.items.back().id;
    }
    return UI_ERR_BAD_MENU;
  });
}

int DiscardMenuBar(int menuBar) {
  return UiCall(__func__, [&]() -> int {
    return Ui().menuBars.erase(menuBar) ? 0 : UI_ERR_BAD_MENU;
  });
}

int RunPopupMenu(int menuBar, int menu, int panel, int top, int left, int areaTop, int areaLeft,
                 int areaHeight, int areaWidth) {
  return UiCall(__func__, [&]() -> int {
    auto& bars = Ui().menuBars;
    auto it = bars.find(menuBar);
    if (it == bars.end()) return UI_ERR_BAD_MENU;
    const Menu* m = FindMenu(*it->second, menu);
    if (!m) return UI_ERR_BAD_MENU;
    if (panel != 0 && !PanelPtr(panel)) return UI_ERR_BAD_PANEL;
    // Copy what the answer needs: the menu may go while events run.
    std::string title = m->title, list;
    std::vector<std::pair<std::string, int>> items;
    for (const MenuItem& item : m->items) {
      items.emplace_back(StripMnemonic(item.text), item.id);
      if (!list.empty()) list += '\n';
      list += items.back().first;
    }
    RecordPopup(UI_POPUP_MENU, title, list);
    std::string answer;
    if (AwaitAnswer(UI_POPUP_MENU, &answer)) {
      for (auto& [text, id] : items)
        if (text == answer) return id;
      return 0;  // "-" or an item the menu does not have: closed unanswered
    }
    if (Ui().viewKind == UI_VIEW_HEADLESS) return UI_ERR_NO_ANSWER;
    return Ui().view->RunPopupMenu(menuBar, menu, panel, top, left, areaTop, areaLeft, areaHeight,
                                   areaWidth);
  });
}

int GetGlobalMouseState(int* leftDown, int* rightDown, int* x, int* y) {
  return UiCall(__func__, [&]() -> int {
    UiState& ui = Ui();
    int l = 0, r = 0, mx = ui.mouseX, my = ui.mouseY;
    if (!ui.mouseSequence.empty()) {
      int state = ui.mouseSequence.front();
      ui.mouseSequence.pop_front();
      l = state & 1;
      r = (state >> 1) & 1;
    } else {
      ui.view->MouseState(&l, &r, &mx, &my);
      if (ui.viewKind == UI_VIEW_HEADLESS) {
        mx = ui.mouseX;
        my = ui.mouseY;
      }
    }
    if (leftDown) *leftDown = l;
    if (rightDown) *rightDown = r;
    if (x) *x = mx;
    if (y) *y = my;
    return 0;
  });
}

int QueuePopupAnswer(int kind, const char* answer) {
  if (kind < UI_POPUP_MESSAGE || kind > UI_POPUP_PANEL) return Report(__func__, UI_ERR_BAD_VALUE);
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.answers[kind].push_back(answer ? answer : "");
  if (s.wakeTarget) s.wakeTarget->Wake();
  return 0;
}

int TakePopupRecord(PopupRecord* record) {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.records.empty()) return 0;
  if (record) *record = s.records.front();
  s.records.pop_front();
  return 1;
}

int SetHeadlessPopupWait(int ms) {
  int previous = 0;
  int r = UiCall(__func__, [&]() -> int {
    previous = Ui().popupWaitMs;
    Ui().popupWaitMs = std::max(0, ms);
    return 0;
  });
  return r < 0 ? r : previous;
}

// ---------------------------------------------------------------- event loop

int RunUserInterface() {
  return UiCall(__func__, [&]() -> int {
    UiState& ui = Ui();
    if (ui.quitPending) {
      ui.quitPending = false;
      return ui.quitPendingCode;
    }
    ui.loops.push_back({});
    size_t depth = ui.loops.size() - 1;
    while (g_started.load() && depth < ui.loops.size() && !ui.loops[depth].quit) {
      ProcessEventsOnce();
      if (!g_started.load() || depth >= ui.loops.size() || ui.loops[depth].quit) break;
      if (ui.stopRequested) break;
      WaitIdle(-1);
    }
    if (depth >= ui.loops.size()) return 0;  // the runtime stopped inside the loop
    int code = ui.loops[depth].code;
    ui.loops.resize(depth);
    return code;
  });
}

int QuitUserInterface(int code) {
  return UiCall(__func__, [&]() -> int {
    UiState& ui = Ui();
    if (ui.loops.empty()) {
      ui.quitPending = true;
      ui.quitPendingCode = code;
      return 0;
    }
    // The innermost loop that is still running.
    for (auto it = ui.loops.rbegin(); it != ui.loops.rend(); ++it) {
      if (!it->quit) {
        it->quit = true;
        it->code = code;
        break;
      }
    }
    // Called from a callback of user input, the view is inside its wait for
    // work: end that wait so that the loop sees the request now, not at the
    // next timer or input.
    WakeUi();
    return 0;
  });
}

int ProcessDrawEvents() {
  return UiCall(__func__, [&]() -> int {
    Ui().view->DrawNow();
    return 0;
  });
}

int ProcessSystemEvents() {
  return UiCall(__func__, [&]() -> int { return ProcessEventsOnce(); });
}

int RunEventsFor(int ms) {
  return UiCall(__func__, [&]() -> int {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
    for (;;) {
      ProcessEventsOnce();
      if (!g_started.load() || Ui().stopRequested) return 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return 0;
      WaitIdle(static_cast<int>(left));
    }
  });
}

int PostDeferredCall(DeferredCall fn, void* data) {
  if (!fn) return Report(__func__, UI_ERR_BAD_VALUE);
  WorkItem item;
  item.kind = WORK_DEFERRED;
  item.fn = fn;
  item.data = data;
  return Report(__func__, Enqueue(item, false));
}

int PendingDeferredCalls() {
  SharedState& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.deferredPending;
}

int CallOnUiThread(DeferredCall fn, void* data) {
  if (!fn) return Report(__func__, UI_ERR_BAD_VALUE);
  if (!g_started.load()) return Report(__func__, UI_ERR_NOT_STARTED);
  if (OnUiThread()) {
    fn(data);
    return 0;
  }
  WorkItem item;
  item.kind = WORK_CALL;
  item.fn = fn;
  item.data = data;
  return Report(__func__, Enqueue(item, true));
}

int SetSleepPolicy(int level) {
  return UiCall(__func__, [&]() -> int {
    if (level < 0) return UI_ERR_BAD_VALUE;
    Ui().sleepPolicy = level;
    return 0;
  });
}

// ---------------------------------------------------------------- window messages

int RegisterWindowMessageCallback(const char* uniqueName, WindowMessageCallback cb,
                                  void* callbackData, unsigned* message) {
  return UiCall(__func__, [&]() -> int {
    if (!uniqueName || !*uniqueName || !cb) return UI_ERR_BAD_VALUE;
    unsigned number;
    {
      SharedState& s = Shared();
      std::lock_guard<std::mutex> lock(s.mutex);
      auto it = s.messageNumbers.find(uniqueName);
      if (it == s.messageNumbers.end()) it = s.messageNumbers.emplace(uniqueName, s.nextMessage++).first;
      number = it->second;
    }
    Ui().handlers[number] = {cb, callbackData};
    if (message) *message = number;
    return 0;
  });
}

int UnregisterWindowMessageCallback(unsigned message) {
  return UiCall(__func__, [&]() -> int {
    return Ui().handlers.erase(message) ? 0 : UI_ERR_BAD_MESSAGE;
  });
}

uintptr_t GetThreadWindow() { return OnUiThread() ? g_uiWindow.load() : 0; }

int SendWindowMessage(uintptr_t window, unsigned message, uintptr_t wParam, uintptr_t lParam) {
  if (!g_started.load()) return Report(__func__, UI_ERR_NOT_STARTED);
  if (window == 0 || window != g_uiWindow.load()) return Report(__func__, UI_ERR_BAD_MESSAGE);
  WorkItem item;
  item.kind = WORK_MESSAGE;
  item.message = message;
  item.wParam = wParam;
  item.lParam = lParam;
  if (OnUiThread()) {
    auto& h = Ui().handlers;
    auto it = h.find(message);
    if (it == h.end()) return Report(__func__, UI_ERR_BAD_MESSAGE);
    MessageHandler mh = it->second;
    mh.callback(message, wParam, lParam, mh.callbackData);
    return 0;
  }
  return Report(__func__, Enqueue(item, true));
}

// ---------------------------------------------------------------- library errors, help

int GetBreakOnLibraryErrors() { return g_breakOnErrors.load(); }
int SetBreakOnLibraryErrors(int on) { return g_breakOnErrors.exchange(on ? 1 : 0); }

int SetHelpViewer(HelpViewer viewer) {
  return UiCall(__func__, [&]() -> int {
    Ui().helpViewer = viewer;
    return 0;
  });
}

int ShowHelp(const char* file, int command, const char* keyword) {
  return UiCall(__func__, [&]() -> int {
    HelpViewer v = Ui().helpViewer;
    if (!v || !file) return UI_ERR_HELP_VIEWER;
    int r = v(file, command, keyword);
    return r >= 0 ? r : UI_ERR_HELP_VIEWER;
  });
}

}  // namespace ui

namespace ui::detail {
void ServeQueuedWork() {
  if (OnUiThread()) RunQueuedWork();
}
}  // namespace ui::detail
