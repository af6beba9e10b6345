// SPDX-License-Identifier: MIT
// The main window of the host: the list of VISA resources, open by name,
// refresh, preferences and quit (resources/morven-host.uir).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app.h"
#include "colour_text.h"
#include "identify.h"
#include "keys.h"
#include "morven/exports.h"
#include "morven/platform.h"
#include "morven/ui.h"
#include "morven/visa.h"
#include "morven_host_ids.h"
#include "tracewin.h"

namespace {

constexpr char kHostResourceFile[] = "morven-host.uir";
// The resource opened last from the main window, selected at the next start.
constexpr char kLastResourceFile[] = "morven.last";

int hostPanel = 0;
int prefsPanel = 0;
std::atomic<bool> quitDone{false};
bool ownUiThread = false;

// ---------------------------------------------------------------- resource list
// The host asks the VISA library for the resources itself, through the
// system's VISA binding (the host calls of libmorven.so): the library the
// system loads, by the same loader, traced with the system's calls.

// The VISA library's own description of a status ("" when it has none).
std::string StatusDescription(ViStatus status) {
  ViChar desc[VI_FIND_BUFLEN] = {};
  if (System().visa.viStatusDesc(VI_NULL, status, desc) < VI_SUCCESS) return "";
  desc[sizeof desc - 1] = '\0';
  return desc;
}

// Opens a resource manager session of the host's own; on failure *why says
// why in the VISA library's words (for a bad device file: the file, the line
// and the fault), or the loader's when the library does not load.
bool OpenHostRm(ViSession* rm, std::string* why) {
  char reason[512] = {};
  if (System().loadVisaLibrary(reason, sizeof reason) < VI_SUCCESS) {
    *why = reason;
    return false;
  }
  const ViStatus status = System().visa.viOpenDefaultRM(rm);
  if (status >= VI_SUCCESS) return true;
  char code[64];
  std::snprintf(code, sizeof code, "viOpenDefaultRM returned 0x%08X", static_cast<unsigned>(status));
  const std::string desc = StatusDescription(status);
  *why = desc.empty() ? std::string(code) : desc;
  return false;
}

// Why the VISA library of the last search did not start ("" when it did).
std::string visaFailure;

std::vector<std::string> FindResources() {
  std::vector<std::string> names;
  ViSession rm = 0;
  visaFailure.clear();
  if (!OpenHostRm(&rm, &visaFailure)) return names;
  // Every resource class alike: INSTR, SOCKET, RAW, BACKPLANE, ...
  ViFindList list = 0;
  ViUInt32 count = 0;
  ViChar name[VI_FIND_BUFLEN] = {};
  if (System().visa.viFindRsrc(rm, "?*", &list, &count, name) >= VI_SUCCESS) {
    for (ViUInt32 i = 0; i < count; ++i) {
      name[VI_FIND_BUFLEN - 1] = '\0';
      names.emplace_back(name);
      if (i + 1 < count && System().visa.viFindNext(list, name) < VI_SUCCESS) break;
    }
    System().visa.viClose(list);
  }
  System().visa.viClose(rm);
  return names;
}

// The notice under the list: which VISA library stands in, and whether the
// last search found nothing. The window widens to show the whole of it (a
// path can be long).
void ShowNotice(bool noResources) {
  std::string text = visaNotice;
  if (const size_t cut = text.find("; "); cut != std::string::npos) text.replace(cut, 2, ";\n");
  if (!visaFailure.empty()) {
    text += std::string(text.empty() ? "" : "\n") + "The VISA library did not start: " + visaFailure;
  }
  if (noResources) text += std::string(text.empty() ? "" : "\n") + "No VISA resources found.";
  ui::SetCtrlValText(hostPanel, HOST_NOTICE, text.c_str());
  int64_t left = 0, width = 0, panelWidth = 0;
  ui::GetCtrlAttribute(hostPanel, HOST_NOTICE, ui::UI_ATTR_LEFT, &left);
  ui::GetCtrlAttribute(hostPanel, HOST_NOTICE, ui::UI_ATTR_WIDTH, &width);
  ui::GetPanelAttribute(hostPanel, ui::UI_PANEL_WIDTH, &panelWidth);
  if (left + width + 10 > panelWidth) ui::SetPanelAttribute(hostPanel, ui::UI_PANEL_WIDTH, left + width + 10);
}

// ---------------------------------------------------------------- identify
// The listed names (an entry's value is its index here) and, once Identify
// ran, what each answered ("" not asked).
std::vector<std::string> listedNames;
std::vector<std::string> identities;
bool identified = false;

// The worker's state: one worker at a time; its results wait in `done`
// until the UI thread takes them (DrainIdentify, posted after each).
struct IdentifyDone {
  uint64_t generation;
  size_t index;
  std::string text;
};
struct IdentifyJob {
  uint64_t generation;
  std::vector<std::pair<size_t, std::string>> names;
};
std::mutex identifyMutex;
std::vector<IdentifyDone> identifyDone;
std::atomic<bool> identifyCancel{false};
std::atomic<uint64_t> identifyGeneration{0};
platform::Thread* identifyThread = nullptr;
size_t identifyTotal = 0;    // names asked
size_t identifyCount = 0;    // answers come back
size_t identifySkipped = 0;  // names listed but not asked (not message-based)
bool identifyRunning = false;

// The list grows to show this many rows at the most; the height the
// resource file gives it is the least.
constexpr size_t kListRowsShown = 20;
constexpr int64_t kListFrame = 6;  // the list's frame, above and below its rows
int64_t listBaseHeight = 0;

// The font the list's entries are drawn in: fixed-pitch once Identify adds
// its column.
const char* ListFont() { return identified ? "CRFixed" : ""; }

// The entry's text: the name, and the answer in a second column.
std::string EntryText(size_t i) {
  if (!identified) return listedNames[i];
  size_t width = 0;
  for (const std::string& n : listedNames) width = std::max(width, n.size());
  std::string text = listedNames[i];
  text.append(width + 3 - text.size(), ' ');
  return text + (identities[i].empty() ? "-" : identities[i]);
}

// The list, the button column beside it and the panel, wide enough for the
// two columns as the view draws them in the fixed-pitch font: the longest
// entry, the row's margins and a vertical scroll bar (a horizontal one
// would cover the last row).
void WidenForIdentities() {
  size_t longest = 0;
  for (size_t i = 1; i < listedNames.size(); ++i)
    if (EntryText(i).size() > EntryText(longest).size()) longest = i;
  int textWidth = 0;
  if (!listedNames.empty()) ui::GetTextSizeInFont(ListFont(), EntryText(longest).c_str(), nullptr, &textWidth);
  int64_t listWidth = 0, panelWidth = 0;
  ui::GetCtrlAttribute(hostPanel, HOST_RESOURCES, ui::UI_ATTR_WIDTH, &listWidth);
  const int64_t wanted = std::min<int64_t>(1100, int64_t{textWidth} + 48);
  if (wanted <= listWidth) return;
  // The list grows with the panel's width and the buttons beside it keep to
  // its right edge (their anchors in morven-host.uir).
  ui::GetPanelAttribute(hostPanel, ui::UI_PANEL_WIDTH, &panelWidth);
  ui::SetPanelAttribute(hostPanel, ui::UI_PANEL_WIDTH, panelWidth + wanted - listWidth);
}

// The list tall enough for its rows (up to kListRowsShown) in its font as
// the view draws it: the panel grows by what the list lacks, and the list
// with it, the controls below it keeping to the bottom (their anchors). A
// list the user made taller by resizing the window stays as it is.
void FitListHeight() {
  int rowHeight = 0;
  if (ui::GetListRowHeight(hostPanel, HOST_RESOURCES, &rowHeight) < 0 || rowHeight <= 0) return;
  const auto rows = static_cast<int64_t>(std::min(listedNames.size(), kListRowsShown));
  const int64_t wanted = std::max<int64_t>(listBaseHeight, rows * rowHeight + kListFrame);
  int64_t height = 0, panelHeight = 0;
  ui::GetCtrlAttribute(hostPanel, HOST_RESOURCES, ui::UI_ATTR_HEIGHT, &height);
  if (wanted <= height) return;
  ui::GetPanelAttribute(hostPanel, ui::UI_PANEL_HEIGHT, &panelHeight);
  ui::SetPanelAttribute(hostPanel, ui::UI_PANEL_HEIGHT, panelHeight + wanted - height);
}

void FillList(int selected) {
  ui::ClearListCtrl(hostPanel, HOST_RESOURCES);
  for (size_t i = 0; i < listedNames.size(); ++i)
    ui::AppendListItem(hostPanel, HOST_RESOURCES, EntryText(i).c_str(), static_cast<int64_t>(i));
  if (selected >= 0) ui::SetCtrlIndex(hostPanel, HOST_RESOURCES, selected);
}

// The entry's text anew, in place: the list stays where the user scrolled
// it, with the entry chosen (a refill while Identify runs made the list
// jump back to the chosen entry at every answer).
void ShowEntry(size_t i) {
  ui::ReplaceListItem(hostPanel, HOST_RESOURCES, static_cast<int>(i), EntryText(i).c_str(), static_cast<int64_t>(i));
}

// "3 of 14 asked", "All 14 asked"; with the names not asked counted after
// them, so that the figures add up to the names listed.
void ShowIdentifyProgress() {
  std::string text = identifyRunning ? std::to_string(identifyCount) + " of " + std::to_string(identifyTotal) + " asked"
                                     : "All " + std::to_string(identifyTotal) + " asked";
  if (identifySkipped > 0) text += ", " + std::to_string(identifySkipped) + " not message-based";
  ui::SetCtrlValText(hostPanel, HOST_IDENTIFY_STATUS, text.c_str());
}

// UI thread: the results the worker left.
void DrainIdentify(void*) {
  std::vector<IdentifyDone> done;
  {
    std::lock_guard<std::mutex> lock(identifyMutex);
    done.swap(identifyDone);
  }
  if (hostPanel <= 0) return;
  std::vector<size_t> changed;
  for (const IdentifyDone& d : done) {
    if (d.generation != identifyGeneration.load()) continue;
    if (d.index == SIZE_MAX) {
      identifyRunning = false;
      continue;
    }
    if (d.index < identities.size()) {
      identities[d.index] = d.text;
      ++identifyCount;
      changed.push_back(d.index);
    }
  }
  if (!changed.empty()) {
    WidenForIdentities();
    for (size_t i : changed) ShowEntry(i);
  }
  ShowIdentifyProgress();
  if (!identifyRunning && identifyThread) {
    platform::JoinThread(identifyThread);
    identifyThread = nullptr;
  }
}

void IdentifyBody(void* arg) {
  auto* job = static_cast<IdentifyJob*>(arg);
  for (const auto& [index, name] : job->names) {
    if (identifyCancel.load()) break;
    const std::string text = IdentifyText(IdentifyResource(name));
    {
      std::lock_guard<std::mutex> lock(identifyMutex);
      identifyDone.push_back({job->generation, index, text});
    }
    ui::PostDeferredCall(DrainIdentify, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(identifyMutex);
    identifyDone.push_back({job->generation, SIZE_MAX, {}});
  }
  ui::PostDeferredCall(DrainIdentify, nullptr);
  delete job;
}

// Stops a running worker and waits for it (each step ends within its
// time-out).
void StopIdentify() {
  if (!identifyThread) return;
  identifyCancel = true;
  platform::JoinThread(identifyThread);
  identifyThread = nullptr;
  identifyCancel = false;
  identifyRunning = false;
  identifyGeneration.fetch_add(1);
}

void StartIdentify() {
  if (identifyRunning) return;
  if (identifyThread) {
    platform::JoinThread(identifyThread);
    identifyThread = nullptr;
  }
  auto* job = new IdentifyJob;
  job->generation = identifyGeneration.fetch_add(1) + 1;
  identities.assign(listedNames.size(), std::string());
  for (size_t i = 0; i < listedNames.size(); ++i) {
    if (IsMessageBasedName(listedNames[i])) {
      job->names.emplace_back(i, listedNames[i]);
    } else {
      identities[i] = "(not message-based)";
    }
  }
  identified = true;
  identifyTotal = job->names.size();
  identifySkipped = listedNames.size() - identifyTotal;
  identifyCount = 0;
  identifyRunning = true;
  ui::SetCtrlAttributeText(hostPanel, HOST_RESOURCES, ui::UI_ATTR_FONT, ListFont());
  WidenForIdentities();
  FitListHeight();
  for (size_t i = 0; i < listedNames.size(); ++i) ShowEntry(i);
  ShowIdentifyProgress();
  identifyThread = platform::CreateThread(IdentifyBody, job);
  if (!identifyThread) {
    delete job;
    identifyRunning = false;
    ui::SetCtrlValText(hostPanel, HOST_IDENTIFY_STATUS, "Identify: cannot start its thread.");
  }
}

// Fills the list anew; the entry named `select` is selected again when the
// library still lists it.
void RefreshResources(const std::string& select) {
  // What Identify found belongs to the old list.
  StopIdentify();
  identifyGeneration.fetch_add(1);
  identified = false;
  ui::SetCtrlValText(hostPanel, HOST_IDENTIFY_STATUS, "");
  listedNames = FindResources();
  identities.assign(listedNames.size(), std::string());
  int selected = -1;
  for (size_t i = 0; i < listedNames.size(); ++i) {
    if (listedNames[i] == select && selected < 0) selected = static_cast<int>(i);
  }
  ui::SetCtrlAttributeText(hostPanel, HOST_RESOURCES, ui::UI_ATTR_FONT, ListFont());
  FitListHeight();
  FillList(selected);
  ShowNotice(listedNames.empty());
}

std::string LastResourcePath() {
  const std::string directory = SettingsDirectory();
  return directory.empty() ? "" : directory + "/" + kLastResourceFile;
}

constexpr char kNoSettingsFolder[] = "no folder for the settings (the user has no home folder)";


// Installed, the user's settings directory may not exist yet.
void MakeSettingsDirectory() {
  std::error_code error;
  std::filesystem::create_directories(SettingsDirectory(), error);
}

// The resource opened last: the first line of morven.last ("" when there is
// none). Read as any file from the user is: a regular file only, never
// waited on, at most a resource name's length.
std::string ReadLastResource() {
  const int fd = platform::OpenRegularFile(LastResourcePath().c_str());
  if (fd < 0) return "";
  char text[VI_FIND_BUFLEN] = {};
  size_t got = 0;
  while (got < sizeof text - 1) {
    const ssize_t n = read(fd, text + got, sizeof text - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  std::string name(text, got);
  if (const size_t end = name.find_first_of("\r\n"); end != std::string::npos) name.resize(end);
  return name;
}

void WriteLastResource(const std::string& name) {
  const std::string text = name + "\n";
  if (LastResourcePath().empty()) {
    std::fprintf(stderr, "morven: cannot write %s: %s\n", kLastResourceFile, kNoSettingsFolder);
    return;
  }
  MakeSettingsDirectory();
  if (!platform::ReplaceFile(LastResourcePath().c_str(), text.data(), text.size())) {
    std::fprintf(stderr, "morven: cannot write %s: %s\n", LastResourcePath().c_str(), std::strerror(errno));
  }
}

void OpenNamed(const std::string& name) {
  if (name.empty()) return;
  if (OpenVisaSession(name.c_str()) == 1) WriteLastResource(name);
}

std::string SelectedResource() {
  int index = -1;
  if (ui::GetCtrlIndex(hostPanel, HOST_RESOURCES, &index) < 0 || index < 0) return "";
  char text[4096] = {};
  int64_t value = 0;
  if (ui::GetListItem(hostPanel, HOST_RESOURCES, index, text, sizeof text, &value) < 0) return "";
  if (value < 0 || static_cast<size_t>(value) >= listedNames.size()) return "";
  return listedNames[static_cast<size_t>(value)];
}

// The host's own panels go first: in own-thread mode CloseAllExtResources
// stops the runtime (once this click's handling is over), and after it no
// panel call does anything.
void DoQuit(bool ask = true) {
  if (ask && !QueryReallyQuit()) return;
  if (quitDone) return;
  if (prefsPanel) ui::DiscardPanel(prefsPanel);
  prefsPanel = 0;
  StopIdentify();
  ui::HidePanel(hostPanel);
  ui::QuitUserInterface(0);
  CloseAllExtResources();
  quitDone = true;
}

// A quit signal: the session windows close as Quit answered Yes closes them,
// then Quit's own steps run without the question.
void QuitWithoutAsking(void*) {
  CloseAllWindows();
  DoQuit(false);
}

// ---------------------------------------------------------------- preferences
// The dialog's controls, one per preference; the file's reader and writer
// are the system's (the host calls of morven/hostcalls.h).
struct PrefControl {
  int index;            // MorvenPrefIndex
  int control;
  const char* caption;  // colours (text fields of hex digits); nullptr for switches
};

const PrefControl kPrefControls[] = {
    {MORVEN_PREF_GROUP_COLOR, PREFS_GROUP_COLOR, "Window colour"},
    {MORVEN_PREF_OPER_COLOR, PREFS_OPER_COLOR, "Page colour"},
    {MORVEN_PREF_TEXT_COLOR, PREFS_TEXT_COLOR, "Active tab text colour"},
    {MORVEN_PREF_USE_VISA_ID, PREFS_USE_VISA_ID, nullptr},
    {MORVEN_PREF_SHOW_SESSION, PREFS_SHOW_SESSION, nullptr},
    {MORVEN_PREF_LOAD_CONFIG, PREFS_LOAD_CONFIG, nullptr},
    {0, 0, nullptr},
};

std::string PrefsPath() {
  char path[4096] = {};
  System().prefsFilePath(SettingsDirectory().c_str(), path, sizeof path);
  return path;
}
std::string HostResourcePath() { return DataDirectory() + "/" + kHostResourceFile; }

void ShowPrefs() {
  if (prefsPanel > 0) {
    ui::DisplayPanel(prefsPanel);
    return;
  }
  prefsPanel = ui::LoadPanel(0, HostResourcePath().c_str(), PREFS, platform::ModuleOfAddress(reinterpret_cast<const void*>(&ShowPrefs)));
  if (prefsPanel < 0) {
    prefsPanel = 0;
    ui::MessagePopup("Morven", ui::LastResourceError());
    return;
  }
  // The useVisaId default is the registry probe's, as the system decides it.
  int32_t values[MORVEN_PREF_COUNT];
  System().readPrefsFile(SettingsDirectory().c_str(), values);
  for (const PrefControl* pref = kPrefControls; pref->control; ++pref) {
    const int32_t value = values[pref->index];
    if (pref->caption) {
      ui::SetCtrlValText(prefsPanel, pref->control, ColourText(value).c_str());
    } else {
      ui::SetCtrlVal(prefsPanel, pref->control, value != 0);
    }
  }
  ui::DisplayPanel(prefsPanel);
}

// The dialog's values, colours read from their hex digits. False with the
// caption of the first colour that is no colour.
bool ReadPrefs(int32_t values[MORVEN_PREF_COUNT], std::string* badCaption) {
  for (const PrefControl* pref = kPrefControls; pref->control; ++pref) {
    if (pref->caption) {
      char text[64] = {};
      int32_t rgb = 0;
      ui::GetCtrlValText(prefsPanel, pref->control, text, sizeof text);
      if (!ParseColourText(text, &rgb)) {
        *badCaption = pref->caption;
        return false;
      }
      values[pref->index] = rgb;
    } else {
      int64_t on = 0;
      ui::GetCtrlVal(prefsPanel, pref->control, &on);
      values[pref->index] = on != 0;
    }
  }
  return true;
}

void ClosePrefs() {
  if (prefsPanel) ui::DiscardPanel(prefsPanel);
  prefsPanel = 0;
}

// ---------------------------------------------------------------- callbacks
int HostPanelCallback(int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_CLOSE) DoQuit();
  return 0;
}

int OpenCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) OpenNamed(SelectedResource());
  return 0;
}

int RefreshCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) RefreshResources(SelectedResource());
  return 0;
}

// A double click on an entry, or Enter while the list has the focus, opens
// the selected resource, as Open does.
int ResourceListCallback(int, int, int event, void*, int data1, int) {
  if (event == ui::UI_EVENT_DOUBLE_CLICK || (event == ui::UI_EVENT_KEYPRESS && data1 == ui::UI_KEY_ENTER)) {
    OpenNamed(SelectedResource());
    return 1;
  }
  return 0;
}

int PrefsCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) ShowPrefs();
  return 0;
}

int TraceCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT && !OpenTraceWindow())
    ui::MessagePopup("Morven", "The trace window needs the Qt view (morven without --headless).");
  return 0;
}

int IdentifyCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) StartIdentify();
  return 0;
}

int QuitCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) DoQuit();
  return 0;
}

void OpenTypedName() {
  char name[VI_FIND_BUFLEN] = {};
  ui::GetCtrlValText(hostPanel, HOST_NAME, name, sizeof name);
  OpenNamed(name);
}

int OpenNameCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) OpenTypedName();
  return 0;
}

// The name field opens on Enter only (event data 1 = 1, docs/qt-view.md):
// its commit on losing the focus after an edit opens nothing, so that
// going on to press Open by name, or clicking elsewhere, opens no session.
int NameFieldCallback(int, int, int event, void*, int enter, int) {
  if (event == ui::UI_EVENT_COMMIT && enter == 1) OpenTypedName();
  return 0;
}

// Closing the dialog, or Esc anywhere in it, is Cancel.
int PrefsPanelCallback(int, int event, void*, int data1, int) {
  if (event == ui::UI_EVENT_CLOSE) ClosePrefs();
  if (event == ui::UI_EVENT_KEYPRESS && data1 == ui::UI_KEY_ESCAPE) {
    ClosePrefs();
    return 1;
  }
  return 0;
}

int PrefsOkCallback(int, int, int event, void*, int, int) {
  if (event != ui::UI_EVENT_COMMIT) return 0;
  int32_t values[MORVEN_PREF_COUNT] = {};
  std::string bad;
  if (!ReadPrefs(values, &bad)) {
    ui::MessagePopup("Morven", (bad + ": give the colour as six hex digits RRGGBB, for example 99FFFF.").c_str());
    return 0;
  }
  const std::string directory = SettingsDirectory();
  errno = 0;
  if (!directory.empty()) MakeSettingsDirectory();
  if (directory.empty() || !System().writePrefsFile(directory.c_str(), values)) {
    const std::string why = directory.empty() ? kNoSettingsFolder : std::strerror(errno ? errno : EIO);
    const std::string text = "Unable to write " + (directory.empty() ? std::string("morven.ini") : PrefsPath()) +
                             ": " + why;
    std::fprintf(stderr, "morven: %s\n", text.c_str());
    ui::MessagePopup("Morven", text.c_str());
    return 0;
  }
  ClosePrefs();
  UpdatePanelPrefs();
  return 0;
}

int PrefsCancelCallback(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) ClosePrefs();
  return 0;
}

template <class F>
void* Entry(F function) {
  return reinterpret_cast<void*>(function);
}

const ui::CallbackName kHostCallbackNames[] = {
    {"HostPanelCallback", Entry(HostPanelCallback)},
    {"OpenCallback", Entry(OpenCallback)},
    {"RefreshCallback", Entry(RefreshCallback)},
    {"ResourceListCallback", Entry(ResourceListCallback)},
    {"PrefsCallback", Entry(PrefsCallback)},
    {"QuitCallback", Entry(QuitCallback)},
    {"TraceCallback", Entry(TraceCallback)},
    {"IdentifyCallback", Entry(IdentifyCallback)},
    {"OpenNameCallback", Entry(OpenNameCallback)},
    {"NameFieldCallback", Entry(NameFieldCallback)},
    {"PrefsPanelCallback", Entry(PrefsPanelCallback)},
    {"PrefsOkCallback", Entry(PrefsOkCallback)},
    {"PrefsCancelCallback", Entry(PrefsCancelCallback)},
    {nullptr, nullptr},
};

// UI thread: shows the main window.
void BuildMainWindow(void* result) {
  const int status = ShowMainWindow();
  *static_cast<int*>(result) = status < 0 ? status : 0;
}

}  // namespace

int ShowMainWindow() {
  platform::Module self = platform::ModuleOfAddress(reinterpret_cast<const void*>(&BuildMainWindow));
  int status = ui::AttachLibrary(self, kHostCallbackNames);
  if (status >= 0) status = hostPanel = ui::LoadPanel(0, HostResourcePath().c_str(), HOST, self);
  if (status < 0) {
    hostPanel = 0;
    // Which file and why, on standard error and in a popup before the exit.
    const std::string why = ui::LastResourceError();
    std::fprintf(stderr, "morven: cannot load the main window: %s\n", why.c_str());
    ui::MessagePopup("Morven", ("Unable to load the main window.\n" + why + "\nMorven will exit.").c_str());
    return status;
  }
  ui::GetCtrlAttribute(hostPanel, HOST_RESOURCES, ui::UI_ATTR_HEIGHT, &listBaseHeight);
  RefreshResources(ReadLastResource());
  // A quit signal from here on closes the window as Quit does. It is set
  // before the window shows, on the UI thread: whoever sees the window may
  // signal, and the quit it posts runs after this build has returned.
  SetQuitOnSignal(QuitMainWindowOnSignal);
  ui::DisplayPanel(hostPanel);
  InstallTraceShortcut(hostPanel);
  InstallWindowKeys(hostPanel, [] { DoQuit(); });
  return hostPanel;
}

std::string VisaStartFailure() {
  ViSession rm = 0;
  std::string why;
  if (!OpenHostRm(&rm, &why)) return why;
  System().visa.viClose(rm);
  return "";
}

void QuitMainWindowOnSignal() {
  if (ui::PostDeferredCall(QuitWithoutAsking, nullptr) < 0) _exit(0);
}

int RunMainWindow(bool ownThread) {
  ownUiThread = ownThread;
  int built = -1;
  ui::CallOnUiThread(BuildMainWindow, &built);
  if (built < 0) {
    if (ownThread) {
      ui::CallOnUiThread([](void*) { CloseAllExtResources(); }, nullptr);
      ui::PostDeferredCall([](void*) { ui::QuitUserInterface(0); }, nullptr);
    } else {
      CloseAllExtResources();
    }
    return 3;
  }
  if (ownThread) {
    // The library's UI thread runs the loop; this thread waits for the quit.
    while (!quitDone.load()) platform::Sleep(20);
  } else {
    ui::RunUserInterface();
  }
  return 0;
}
