// SPDX-License-Identifier: MIT
// The host interface: the nine exports, start-up, the UI thread and the
// hand-off of requests from other threads, attach and detach.
#include "morven/host.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "morven/core.h"
#include "morven/exports.h"
#include "morven/extensions.h"
#include "morven/help.h"
#include "morven/nametables.h"
#include "morven/platform.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "morven/visa.h"
#include "prefs.h"
#include "visaio_ids.h"

namespace {

constexpr uint16_t kPending = 0xFFFF;
constexpr unsigned kPollMs = 10;
// How long the process's end waits for an own UI thread whose loop it ended.
constexpr unsigned kUiThreadEndWaitMs = 2000;

enum : uintptr_t { REQUEST_OPEN = 0, REQUEST_CLOSE_ALL = 1 };

const char kStartupFailureFormat[] = "%s\nThe Morven utility will exit.";
const char kHelpFileFailure[] = "Unable to initialize the help file.";
const char kVisaFailure[] = "Unable to initialize the VISA library.";
const char kQuitQuestion[] =
    "You have at least one VISA session open.\nDo you want to close your session(s) and quit now?";

// Process-wide state. Words that another thread reads or writes are atomic.
platform::Module instanceHandle = nullptr;
std::atomic<unsigned long> uiThreadId{0};
std::atomic<uintptr_t> uiWindow{0};
std::atomic<unsigned> registeredMessage{0};
std::atomic<uint16_t> startupStatus{kPending};
std::atomic<uint16_t> openResult{kPending};
std::atomic<int16_t> standaloneFlag{0};
std::atomic<ViSession> defaultRM{0};
int mainPanel = 0;

// Set when this library started the panel runtime itself (a host that does
// not run one); detaching then stops it again.
bool runtimeStartedHere = false;
// An own UI thread (own-thread mode): its handle, its start-up argument and
// whether its body has ended. Each start has a record of its own, so that a
// refused second start says nothing about the thread that runs.
struct OwnUiThread {
  platform::Thread* thread = nullptr;
  int16_t standalone = 0;
  std::atomic<bool> ended{false};
};
// The running own UI thread, once its start-up succeeded.
std::atomic<OwnUiThread*> ownUiThread{nullptr};
// Whether the calling thread has the detach hook of the UI thread.
thread_local bool exitHookInstalled = false;
// Whether the process's first thread ends the own UI thread when it ends.
std::atomic<bool> endHookInstalled{false};

bool OnUiThread() {
  unsigned long id = uiThreadId.load();
  return id != 0 && id == platform::CurrentThreadId();
}

void StartupFailurePopup(const char* reason) {
  char text[kMessageBufferSize];
  std::snprintf(text, sizeof text, kStartupFailureFormat, reason);
  ui::MessagePopup(kMorvenAppName, text);
}

// The panels of visaio.uir did not load. The start gives 0 without a popup;
// a line on standard error says which file and why ("FILE: why",
// "FILE:LINE: what is wrong"), as the runtime that knows it may be stopped
// before the host can ask.
void PanelFileFailure() {
  const char* why = ui::LastResourceError();
  const std::string reason = why && *why ? why : std::string(kVisaioFile) + ": the main panel cannot be made";
  std::fprintf(stderr, "morven: cannot load the panels: %s\n", reason.c_str());
}

// Undoes AttachRuntime: the runtime forgets this library's table.
void DetachRuntime() {
  if (instanceHandle && ui::IsLibraryAttached(instanceHandle)) ui::DetachLibrary(instanceHandle);
  SetPanelModule(nullptr);
  if (runtimeStartedHere) {
    runtimeStartedHere = false;
    ui::StopRuntime();
  }
}

bool AttachRuntime() {
  const ui::CallbackName* table = CombinedCallbackNames();
  if (!table) return false;
  if (ui::RuntimeViewKind() == 0) {
    if (ui::StartRuntime(ui::UI_VIEW_DEFAULT) < 0) return false;
    runtimeStartedHere = true;
  }
  if (ui::AttachLibrary(instanceHandle, table) < 0) {
    if (runtimeStartedHere) {
      runtimeStartedHere = false;
      ui::StopRuntime();
    }
    return false;
  }
  SetPanelModule(instanceHandle);
  return true;
}

// The UI thread ends: its panels go with it.
void UiThreadExit(void*) {
  exitHookInstalled = false;
  DiscardAllPrebuiltPanels();
  DiscardBusyPanel();
  if (standaloneFlag.exchange(0)) DetachRuntime();
  uiThreadId = 0;
  uiWindow = 0;
}

void CloseAllOnUiThread() {
  int count = SessionWindowCount();
  while (count > 0) {
    ui::DiscardPanel(SessionWindowAt(0));
    int now = SessionWindowCount();
    if (now >= count) break;  // the window would not go; do not spin
    count = now;
  }
}

int16_t OpenOnUiThread(const char* resourceName) {
  const char* name = resourceName ? resourceName : "";
  ViSession vi = 0;
  ViStatus status = viOpen(defaultRM.load(), const_cast<ViRsrc>(name),
                           loadConfig ? VI_LOAD_CONFIG : VI_NULL, 0, &vi);
  char text[kMessageBufferSize];
  if (status < VI_SUCCESS) {
    ViChar description[256] = {};
    viStatusDesc(defaultRM.load(), status, description);
    description[sizeof description - 1] = '\0';
    char suffix[kMessageBufferSize];
    std::snprintf(suffix, sizeof suffix, "\"\n\nReturn value: 0x%08lX\nStatus name: %s\n\n%s",
                  static_cast<unsigned long>(static_cast<ViUInt32>(status)), GetStatusName(status),
                  description);
    ComposeWithName(text, sizeof text, "Unable to open session to \"", name, suffix);
    ui::MessagePopup(kMorvenAppName, text);
    openResult = 0;
    return 0;
  }
  if (!HandOverSpareWindow(vi)) {
    ComposeWithName(text, sizeof text, "Unable to create window for \"", name, "\"");
    ui::MessagePopup(kMorvenAppName, text);
    viClose(vi);
    openResult = 0;
    return 0;
  }
  openResult = 1;
  return 1;
}

void MessageHandler(unsigned message, uintptr_t wParam, uintptr_t lParam, void*) {
  if (wParam == REQUEST_OPEN) {
    OpenOnUiThread(reinterpret_cast<const char*>(lParam));
  } else if (wParam == REQUEST_CLOSE_ALL) {
    CloseAllOnUiThread();
  }
}

// Sends a request to the UI thread; false when there is no UI thread that
// listens for it (caller-thread mode, or not started).
bool SendRequest(uintptr_t request, uintptr_t data) {
  unsigned message = registeredMessage.load();
  uintptr_t window = uiWindow.load();
  if (message == 0 || window == 0) return false;
  return ui::SendWindowMessage(window, message, request, data) >= 0;
}

void PollWhilePending(const std::atomic<uint16_t>& word) {
  while (word.load() == kPending) platform::Sleep(kPollMs);
}

void ReleaseHelpOnUiThread(void*) { ReleaseHelpDatabase(); }
void UpdatePrefsOnUiThread(void*) { UpdatePanelPrefs(); }
void QueryOnUiThread(void* result) { *static_cast<int16_t*>(result) = QueryReallyQuit(); }

// Start-up on the thread that becomes the UI thread.
int16_t Initialisation(int16_t standalone) {
  if (standalone && !AttachRuntime()) {
    startupStatus = 0;
    return 0;
  }
  ui::SetSleepPolicy(2);
  if (standalone) {
    const std::string path = PanelModuleDirectory() + "/" + HELP_DATABASE_FILE;
    if (LoadHelpDatabase(path.c_str()) < 0) {
      StartupFailurePopup(kHelpFileFailure);
      DetachRuntime();
      startupStatus = 0;
      return 0;
    }
  }

  ViSession rm = 0;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) {
    StartupFailurePopup(kVisaFailure);
    // Nothing of a failed start stays behind, so that a later start can
    // load the help database again.
    if (standalone) {
      ReleaseHelpDatabase();
      DetachRuntime();
    }
    startupStatus = 0;
    return 0;
  }
  defaultRM = rm;

  int panel = LoadVisaioPanel(0, MAIN);
  if (panel < 0) {
    PanelFileFailure();
    defaultRM = 0;
    viClose(rm);
    if (standalone) {
      ReleaseHelpDatabase();
      DetachRuntime();
    }
    uiThreadId = 0;
    startupStatus = 0;
    return 0;
  }
  mainPanel = panel;
  SetMainPanel(panel);

  uiThreadId = platform::CurrentThreadId();
  uiWindow = ui::GetThreadWindow();
  if (!exitHookInstalled && platform::AtThreadExit(UiThreadExit, nullptr)) exitHookInstalled = true;

  UpdatePanelPrefs();
  standaloneFlag = standalone;
  for (int step = BUILD_WINDOW; step < BUILD_STARTUP_STEPS; ++step) {
    if (!RunBuildStep(step)) break;
  }
  ArmMainTimer();
  return 1;
}

void UiThreadBody(void* arg) {
  auto* self = static_cast<OwnUiThread*>(arg);
  // A runtime the host started moves to this thread; without one, the
  // standalone start-up starts it here.
  if (ui::RuntimeViewKind() != 0 && ui::AdoptUiThread() < 0) {
    startupStatus = 0;
    self->ended = true;
    return;
  }
  if (Initialisation(self->standalone)) {
    unsigned message = 0;
    if (ui::RegisterWindowMessageCallback(kMorvenMessageName, MessageHandler, nullptr, &message) < 0) {
      CloseAllExtResources();
      startupStatus = 0;
    } else {
      registeredMessage = message;
      startupStatus = 1;  // only now may other threads send requests
      ui::RunUserInterface();
      registeredMessage = 0;
      ui::UnregisterWindowMessageCallback(message);
    }
    // The thread's end work, here at the outer level of the thread rather
    // than in its exit hook: the panels go and the runtime stops on the
    // thread its Qt objects belong to, before anyone waiting for this
    // thread goes on. A runtime still here (one the host started, adopted
    // above) can be stopped by no other thread.
    UiThreadExit(nullptr);
    if (ui::IsUiThread()) ui::StopRuntime();
  }
  self->ended = true;
}

void ProcessAttach(platform::Module module) {
  instanceHandle = module;
  RegisterSystemModules();
  RunRegistryProbe();
}

void EndQuit(void*) { ui::QuitUserInterface(0); }

// Ends the own UI thread, if one runs: a thread still in its loop is asked
// to end it (a thread whose runtime stopped ends by itself), and the thread
// is joined once its body has ended, at most kUiThreadEndWaitMs later; one
// that does not end by then (a popup open) is left to itself, never joined.
void EndOwnUiThread() {
  if (OnUiThread()) return;  // exit() called on the UI thread itself: nothing to wait for
  OwnUiThread* record = ownUiThread.exchange(nullptr);
  if (!record) return;
  if (!record->ended.load() && registeredMessage.load() != 0) ui::PostDeferredCall(EndQuit, nullptr);
  for (unsigned waited = 0; !record->ended.load() && waited < kUiThreadEndWaitMs; waited += kPollMs) {
    platform::Sleep(kPollMs);
  }
  if (record->ended.load()) {
    platform::JoinThread(record->thread);
    delete record;
  } else {
    platform::DetachThread(record->thread);  // the record stays: the thread still writes to it
  }
}

// The process's first thread ends (return from main, exit()): its exit
// hooks run before the process's exit handlers, so the own UI thread ends
// here, while everything it tears down (Qt's global objects above all) is
// still there.
void EndOwnUiThreadAtExit(void*) { EndOwnUiThread(); }

// The library goes (unloaded, or the process ends without the first
// thread's exit hooks): the same, if still needed.
void ProcessDetach(platform::Module) { EndOwnUiThread(); }

platform::ProcessHooks processHooks(ProcessAttach, ProcessDetach);

}  // namespace

// ------------------------------------------------ what the module offers

ViSession DefaultResourceManager() { return defaultRM.load(); }

uint64_t UiThreadId() { return uiThreadId.load(); }

int MainPanel() { return mainPanel; }

void RunRegistryProbe() {
  SetUseVisaIdDefault(ProbeUseVisaIdDefault());
}

void ComposeWithName(char* buffer, size_t size, const char* prefix, const char* name,
                     const char* suffix) {
  if (!buffer || size == 0) return;
  static constexpr char kEllipsis[] = "...";
  const size_t prefixLength = std::strlen(prefix);
  const size_t suffixLength = std::strlen(suffix);
  const size_t nameLength = std::strlen(name);
  const size_t room = size - 1;
  size_t fixed = prefixLength + suffixLength;
  size_t keep = nameLength;
  bool shortened = false;
  if (fixed + nameLength > room) {
    shortened = true;
    size_t left = fixed + (sizeof kEllipsis - 1) < room ? room - fixed - (sizeof kEllipsis - 1) : 0;
    keep = left < nameLength ? left : nameLength;
  }
  std::string_view parts[] = {{prefix, prefixLength},
                              {name, keep},
                              {shortened ? kEllipsis : "", shortened ? sizeof kEllipsis - 1 : 0},
                              {suffix, suffixLength}};
  size_t at = 0;
  for (std::string_view part : parts) {
    size_t n = part.size() < room - at ? part.size() : room - at;
    std::memcpy(buffer + at, part.data(), n);
    at += n;
  }
  buffer[at] = '\0';
}

// ------------------------------------------------ the nine exports

extern "C" {

MORVEN_EXPORT int16_t LoadInitialPanels(int16_t standalone, int16_t ownThread) {
  // A second start while the system runs (its resource manager session is
  // open until CloseAllExtResources) is refused and changes nothing.
  if (defaultRM.load() != 0) return 0;
  // An own UI thread of an earlier start: joined when it has ended (its exit
  // hook still runs after its body, and must not meet this start's UI
  // thread, in either mode); one that still runs keeps the UI, and the
  // start is refused.
  if (OwnUiThread* earlier = ownUiThread.load()) {
    if (!earlier->ended.load()) return 0;
    EndOwnUiThread();
  }
  if (!ownThread) {
    int16_t result = Initialisation(standalone);
    startupStatus = static_cast<uint16_t>(result);
    return result;
  }
  auto* record = new (std::nothrow) OwnUiThread;
  if (!record) return 0;
  record->standalone = standalone;
  startupStatus = kPending;
  record->thread = platform::CreateThread(UiThreadBody, record);
  if (!record->thread) {
    delete record;
    startupStatus = 0;
    return 0;
  }
  PollWhilePending(startupStatus);
  uint16_t status = startupStatus.load();
  if (status != 1) {
    // The thread has ended (or is about to); nothing waits for it.
    platform::JoinThread(record->thread);
    delete record;
    return 0;
  }
  ownUiThread = record;
  if (platform::CurrentThreadId() == static_cast<unsigned long>(platform::CurrentProcessId()) &&
      !endHookInstalled.exchange(true) && !platform::AtThreadExit(EndOwnUiThreadAtExit, nullptr)) {
    endHookInstalled = false;
  }
  return 1;
}

MORVEN_EXPORT int16_t OpenVisaSession(const char* resourceName) {
  if (OnUiThread()) return OpenOnUiThread(resourceName);
  openResult = kPending;
  if (!SendRequest(REQUEST_OPEN, reinterpret_cast<uintptr_t>(resourceName))) {
    openResult = 0;
    return 0;
  }
  PollWhilePending(openResult);
  return static_cast<int16_t>(openResult.load());
}

MORVEN_EXPORT void CloseAllWindows(void) {
  if (OnUiThread()) {
    CloseAllOnUiThread();
  } else {
    SendRequest(REQUEST_CLOSE_ALL, 0);
  }
}

MORVEN_EXPORT void UpdatePanelPrefs(void) {
  if (!OnUiThread() && registeredMessage.load() != 0) {
    // Panels and the spare window belong to the UI thread.
    ui::CallOnUiThread(UpdatePrefsOnUiThread, nullptr);
    return;
  }
  _SetDir_(nullptr);
  ReadPanelPrefs(platform::GetModuleSettingsDirectory(PanelModule()).c_str());
  DiscardAllPrebuiltPanels();
  ArmMainTimer();
}

MORVEN_EXPORT int16_t QueryReallyQuit(void) {
  if (!OnUiThread() && registeredMessage.load() != 0) {
    int16_t result = 0;
    ui::CallOnUiThread(QueryOnUiThread, &result);
    return result;
  }
  if (SessionWindowCount() == 0) return 1;
  return ui::ConfirmPopup(kMorvenAppName, kQuitQuestion) == 1 ? 1 : 0;
}

MORVEN_EXPORT void CloseAllExtResources(void) {
  const bool onUiThread = OnUiThread();
  if (onUiThread) {
    CloseAllOnUiThread();
  } else {
    SendRequest(REQUEST_CLOSE_ALL, 0);  // finds nothing to close when none is open
  }
  ViSession rm = defaultRM.exchange(0);
  if (rm != 0) viClose(rm);
  if (standaloneFlag.load()) {
    if (onUiThread || registeredMessage.load() == 0) {
      ReleaseHelpDatabase();
    } else {
      ui::CallOnUiThread(ReleaseHelpOnUiThread, nullptr);
    }
  }
  if (onUiThread && standaloneFlag.exchange(0)) DetachRuntime();
}

MORVEN_EXPORT void InstallWindowHook(MorvenWindowHook hook) { SetWindowHook(hook); }

MORVEN_EXPORT void GetMorvenPathNames(const char** appName, const char** helpFile) {
  if (appName) *appName = kMorvenAppName;
  if (helpFile) *helpFile = kReferenceHelpFile;
}

// This platform has no drives: the whole path becomes the current
// directory. A path longer than kMaxDirectoryPath characters is refused and
// changes nothing.
MORVEN_EXPORT void _SetDir_(const char* path) {
  const std::string directory = path ? std::string(path) : PanelModuleDirectory();
  if (directory.empty()) return;
  platform::SetCurrentDir(directory.c_str(), kMaxDirectoryPath);
}

}  // extern "C"
