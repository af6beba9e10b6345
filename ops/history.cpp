// SPDX-License-Identifier: MIT
// The Write panel's history: per window, recalled with Up and Down in the
// data field (WriteDataKey), and per resource name across runs in
// "morven.history" beside "morven.ini".
//
// The file: a comment line, then one line an entry, oldest first:
//   RESOURCE<TAB>TEXT
// both in the codec's quoted form (\n \r \t \\ \" \xhh, morven/codec.h), so a line
// holds no control character. Reading is bounded (kMaxFileBytes, lines of at
// most kMaxLineBytes, kMaxResources names, kWriteHistoryKept a name); a line
// that does not parse is skipped, and nothing in the file can make the
// reader fail.
#include "morven/history.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include "morven/codec.h"
#include "morven/core.h"
#include "morven/ops.h"
#include "morven/platform.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "morven/visa.h"
#include "visaio_ids.h"

namespace {

constexpr size_t kMaxFileBytes = 4u << 20;
constexpr size_t kMaxLineBytes = 64u << 10;
constexpr size_t kMaxResources = 1000;
// Resource names are read into VI_ATTR_RSRC_NAME's 256 bytes (ResourceOf).
constexpr size_t kMaxNameBytes = 255;
// Texts longer than this stay in the window's history but are not saved:
// the longest that fits a line the reader takes, every byte escaped
// (\xHH) and the longest name before it.
constexpr size_t kMaxSavedText = (kMaxLineBytes - 1 - 4 * kMaxNameBytes) / 4;
// Windows whose histories are kept; older ones of closed windows go.
constexpr size_t kMaxWindows = 256;

struct WindowHistory {
  const SessionRecord* record = nullptr;
  uint32_t serial = 0;
  std::string resource;
  std::vector<std::string> entries;
  size_t cursor = 0;   // entries.size(): past the newest (the draft shows)
  std::string draft;   // the field's text before the first Up
};

std::map<uint32_t, WindowHistory> windows;  // by record serial
std::map<std::string, std::deque<std::string>> kept;
bool keptRead = false;
std::string fileOverride;

std::string HistoryPath() {
  if (!fileOverride.empty()) return fileOverride;
  const std::string directory = platform::GetModuleSettingsDirectory(PanelModule());
  if (directory.empty()) return {};
  return directory + "/" + WRITE_HISTORY_FILE_NAME;
}

void AddKept(const std::string& resource, const std::string& text) {
  auto it = kept.find(resource);
  if (it == kept.end()) {
    if (kept.size() >= kMaxResources) return;
    it = kept.emplace(resource, std::deque<std::string>()).first;
  }
  std::deque<std::string>& list = it->second;
  if (!list.empty() && list.back() == text) return;
  list.push_back(text);
  while (list.size() > kWriteHistoryKept) list.pop_front();
}

void ParseLine(const std::string& line) {
  if (line.empty() || line[0] == '#' || line.size() > kMaxLineBytes) return;
  const size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) return;
  std::string resource;
  std::string text;
  if (!UndoQuotedEscapes(std::string_view(line).substr(0, tab), &resource) ||
      !UndoQuotedEscapes(std::string_view(line).substr(tab + 1), &text)) return;
  // Only what a save can write back in a line the reader takes: no window
  // has a longer name, and a longer text is never saved.
  if (resource.size() > kMaxNameBytes || text.size() > kMaxSavedText) return;
  AddKept(resource, text);
}

void ReadKept() {
  if (keptRead) return;
  keptRead = true;
  kept.clear();
  const std::string path = HistoryPath();
  if (path.empty()) return;
  // A regular file only: a FIFO or a device never blocks the window.
  const int fd = platform::OpenRegularFile(path.c_str());
  if (fd < 0) return;
  std::string data;
  char buffer[65536];
  while (data.size() < kMaxFileBytes) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes - data.size()));
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  size_t from = 0;
  while (from < data.size()) {
    size_t end = data.find('\n', from);
    // A last line cut by the size bound is dropped.
    if (end == std::string::npos) {
      if (data.size() >= kMaxFileBytes) break;
      end = data.size();
    }
    ParseLine(data.substr(from, end - from));
    from = end + 1;
  }
}

// Saves the kept histories. "" when saved (or there is nowhere to save
// them), else why not, naming the file.
std::string SaveKept() {
  const std::string path = HistoryPath();
  if (path.empty()) return {};
  std::string data = "# Morven write history: RESOURCE<TAB>TEXT, oldest first\n";
  // Each name's lines, oldest first, and the bytes they take.
  struct Lines {
    std::deque<std::string> lines;
    size_t bytes = 0;
  };
  std::map<std::string, Lines> file;
  size_t total = data.size();
  for (const auto& [resource, list] : kept) {
    Lines& own = file[resource];
    for (const std::string& text : list) {
      std::string line;
      AppendQuotedEscapes(&line, resource.data(), resource.size());
      // A line that begins with # is a comment to the reader.
      if (!line.empty() && line[0] == '#') line.replace(0, 1, "\\x23");
      line += '\t';
      AppendQuotedEscapes(&line, text.data(), text.size());
      line += '\n';
      own.bytes += line.size();
      total += line.size();
      own.lines.push_back(std::move(line));
    }
  }
  // The file stays within what the reader reads (past it, the names after
  // the cut would lose all they had): the oldest texts of the names whose
  // texts take the most room go first, from the kept histories too.
  while (total > kMaxFileBytes) {
    auto biggest = std::max_element(file.begin(), file.end(),
                                    [](const auto& a, const auto& b) { return a.second.bytes < b.second.bytes; });
    Lines& own = biggest->second;
    own.bytes -= own.lines.front().size();
    total -= own.lines.front().size();
    own.lines.pop_front();
    kept[biggest->first].pop_front();
  }
  for (const auto& [resource, own] : file) {
    for (const std::string& line : own.lines) data += line;
  }
  // Written whole beside the old file and renamed over it: a reader sees
  // the old history or the new one. A failure loses only this save.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (platform::ReplaceFile(path.c_str(), data.data(), data.size())) return {};
  return "Cannot save the write history " + path + ": " + std::strerror(errno);
}

// A failed save is said on standard error and in the Write panel's message
// line (until a save succeeds); a failure said once is not said again on
// standard error for every write.
void ReportSave(int panel, const std::string& failure) {
  static std::string lastSaid;
  if (!failure.empty() && failure != lastSaid) std::fprintf(stderr, "morven: %s\n", failure.c_str());
  lastSaid = failure;
  if (panel <= 0) return;
  if (!failure.empty()) ui::SetCtrlValText(panel, WRITE_MESSAGE, failure.c_str());
  ui::SetCtrlAttribute(panel, WRITE_MESSAGE, ui::UI_ATTR_VISIBLE, failure.empty() ? 0 : 1);
}

std::string ResourceOf(const SessionRecord* record) {
  char name[256] = {};
  if (record->session == 0 || viGetAttribute(record->session, VI_ATTR_RSRC_NAME, name) < VI_SUCCESS) return {};
  name[sizeof name - 1] = '\0';
  return name;
}

void DropClosedWindows() {
  if (windows.size() < kMaxWindows) return;
  for (auto it = windows.begin(); it != windows.end();) {
    const SessionRecord* r = it->second.record;
    const bool live = IsLiveSessionRecord(r) && r->serial == it->first;
    it = live ? std::next(it) : windows.erase(it);
  }
}

WindowHistory& HistoryOf(const SessionRecord* record) {
  auto it = windows.find(record->serial);
  if (it != windows.end() && it->second.record == record) return it->second;
  DropClosedWindows();
  WindowHistory& h = windows[record->serial];
  h = WindowHistory();
  h.record = record;
  h.serial = record->serial;
  h.resource = ResourceOf(record);
  ReadKept();
  if (!h.resource.empty()) {
    auto found = kept.find(h.resource);
    if (found != kept.end()) h.entries.assign(found->second.begin(), found->second.end());
  }
  h.cursor = h.entries.size();
  return h;
}

std::string FieldText(int panel) {
  size_t length = 0;
  if (ui::GetCtrlValTextLength(panel, WRITE_DATA, &length) < 0) return {};
  std::string text(length + 1, '\0');
  ui::GetCtrlValText(panel, WRITE_DATA, text.data(), text.size());
  text.resize(std::strlen(text.c_str()));
  return text;
}

bool History(ui::ScriptContext& ctx, const ui::ScriptLine& line) {
  if (line.words.size() != 1) return ctx.Fail("usage: history");
  if (ctx.CurrentWindow() == 0) return ctx.Fail("no current session window");
  std::vector<std::string> entries;
  bool found = false;
  const int window = ctx.CurrentWindow();
  ctx.RunOnUiThread([&] {
    void* data = nullptr;
    if (ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &data) < 0 || !data) return;
    auto* record = static_cast<SessionRecord*>(data);
    if (!IsLiveSessionRecord(record)) return;
    found = true;
    entries = WriteHistoryOf(record);
  });
  if (!found) return ctx.Fail("the current window has no session");
  for (const std::string& text : entries) ctx.Print("history: " + ui::QuoteScriptText(text));
  return true;
}

}  // namespace

void RememberWrite(SessionRecord* record, const std::string& text, int panel) {
  if (!record) return;
  WindowHistory& h = HistoryOf(record);
  if (h.entries.empty() || h.entries.back() != text) h.entries.push_back(text);
  h.cursor = h.entries.size();
  h.draft.clear();
  if (h.resource.empty() || text.size() > kMaxSavedText) return;
  // Another run may have saved since: its entries stay.
  keptRead = false;
  ReadKept();
  AddKept(h.resource, text);
  ReportSave(panel, SaveKept());
}

std::vector<std::string> WriteHistoryOf(SessionRecord* record) {
  if (!record) return {};
  return HistoryOf(record).entries;
}

void SetWriteHistoryFile(const std::string& path) {
  fileOverride = path;
  keptRead = false;
  kept.clear();
  windows.clear();
}

int WriteDataKey(int panel, int control, int event, void* callbackData, int eventData1, int) {
  if (event != ui::UI_EVENT_KEYPRESS || control != WRITE_DATA) return 0;
  if (eventData1 != ui::UI_KEY_UP && eventData1 != ui::UI_KEY_DOWN) return 0;
  auto* record = static_cast<SessionRecord*>(callbackData);
  if (!record || !IsLiveSessionRecord(record)) return 0;
  WindowHistory& h = HistoryOf(record);
  if (eventData1 == ui::UI_KEY_UP) {
    if (h.cursor == 0) return 1;
    if (h.cursor == h.entries.size()) h.draft = FieldText(panel);
    --h.cursor;
    ui::SetCtrlValText(panel, WRITE_DATA, h.entries[h.cursor].c_str());
    return 1;
  }
  if (h.cursor >= h.entries.size()) return 1;
  ++h.cursor;
  ui::SetCtrlValText(panel, WRITE_DATA, h.cursor == h.entries.size() ? h.draft.c_str() : h.entries[h.cursor].c_str());
  return 1;
}

const SystemScriptCommand kHistoryScriptCommands[] = {
    {"history", History},
    {nullptr, nullptr},
};
