// SPDX-License-Identifier: MIT
// The built-in help viewer: the model of its one window (file, page, search,
// history), the viewer function installed at the start, and the calls that
// read it and give it a user's input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "refhelp.h"
#include "state.h"

namespace ui {
namespace detail {
namespace {

struct Viewer {
  HelpViewerModel model;
  refhelp::Document doc;
};

Viewer& TheViewer() {
  static Viewer v;
  return v;
}

void Changed() {
  Viewer& v = TheViewer();
  ++v.model.serial;
  if (Ui().view) Ui().view->HelpViewerChanged();
}

// Reads a regular file of at most the format's size limit. The open never
// waits (a FIFO is refused, not waited on).
bool ReadHelpFile(const char* path, std::string* bytes, std::string* reason) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *reason = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > refhelp::kMaxFileSize) {
    *reason = "file larger than 16 MiB";
  } else {
    bytes->clear();
    char buffer[65536];
    ok = true;
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *reason = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes->append(buffer, static_cast<size_t>(n));
      if (bytes->size() > refhelp::kMaxFileSize) {
        *reason = "file larger than 16 MiB";
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

void Show(int page) {
  HelpViewerModel& m = TheViewer().model;
  m.page = page;
  Changed();
}

// Goes to a page from the one shown, remembering the one shown for Back.
void GoTo(int page) {
  HelpViewerModel& m = TheViewer().model;
  m.note.clear();
  if (m.page != page) m.back.push_back(m.page);
  if (m.back.size() > 100) m.back.erase(m.back.begin());
  Show(page);
}

int Open(const char* file, int command, const char* keyword) {
  std::string name = file ? file : "";
  std::string word = keyword && command == UI_HELP_KEY ? keyword : "";
  std::string bytes, reason;
  refhelp::Document doc;
  bool ok = !name.empty() && ReadHelpFile(name.c_str(), &bytes, &reason);
  if (name.empty()) reason = "no file named";
  if (ok) {
    ok = refhelp::ReadCompiled(bytes, &doc, &reason);
  }
  RecordPopup(UI_POPUP_HELP_VIEWER, name, ok ? word : word + "\n" + reason);
  if (!ok) return -1;
  Viewer& v = TheViewer();
  v.doc = std::move(doc);
  HelpViewerModel& m = v.model;
  m.open = true;
  m.file = name;
  m.keyword = word;
  m.search.clear();
  m.results.clear();
  m.back.clear();
  m.note.clear();
  m.beforeSearch = HELP_PAGE_INDEX;
  int topic = HELP_PAGE_INDEX;
  if (!Trimmed(word.c_str()).empty()) {
    topic = refhelp::FindKeyword(v.doc, word);
    if (topic < 0) {
      topic = HELP_PAGE_INDEX;
      m.note = "There is no topic \"" + Trimmed(word.c_str()) + "\" in this help file; its index is shown instead.";
    }
  }
  Show(topic);
  return 0;
}

}  // namespace

const HelpViewerModel& HelpViewerState() { return TheViewer().model; }
const refhelp::Document& HelpViewerDocument() { return TheViewer().doc; }

std::string HelpViewerTitle() {
  const Viewer& v = TheViewer();
  const HelpViewerModel& m = v.model;
  if (!m.open) return "";
  if (m.page == HELP_PAGE_SEARCH) return "Topics containing \"" + Trimmed(m.search.c_str()) + "\"";
  if (m.page == HELP_PAGE_INDEX) return "Index";
  return v.doc.topics[static_cast<size_t>(m.page)].title;
}

std::vector<HelpViewerLink> HelpViewerLinks() {
  const Viewer& v = TheViewer();
  const HelpViewerModel& m = v.model;
  std::vector<HelpViewerLink> links;
  if (!m.open) return links;
  if (m.page == HELP_PAGE_SEARCH) {
    for (int t : m.results) links.push_back({t, v.doc.topics[static_cast<size_t>(t)].title});
  } else if (m.page == HELP_PAGE_INDEX) {
    for (size_t t = 0; t < v.doc.topics.size(); ++t)
      links.push_back({static_cast<int>(t), v.doc.topics[t].title});
  } else {
    for (const refhelp::Block& b : refhelp::Blocks(v.doc.topics[static_cast<size_t>(m.page)].body))
      for (const refhelp::Run& r : b.runs)
        if (r.link >= 0) links.push_back({r.link, r.text});
  }
  return links;
}

static int InputHelpSearchImpl(const std::string& text) {
  HelpViewerModel& m = TheViewer().model;
  if (!m.open) return UI_ERR_BAD_VALUE;
  bool wasSearching = m.page == HELP_PAGE_SEARCH;
  m.search = text;
  if (Trimmed(text.c_str()).empty()) {
    m.results.clear();
    if (wasSearching) Show(m.beforeSearch);
    else Changed();
    return 0;
  }
  m.results = refhelp::Search(TheViewer().doc, text);
  if (!wasSearching) {
    m.beforeSearch = m.page;
    m.note.clear();
  }
  Show(HELP_PAGE_SEARCH);
  return 0;
}

static int InputHelpLinkImpl(int topic) {
  HelpViewerModel& m = TheViewer().model;
  if (!m.open) return UI_ERR_BAD_VALUE;
  bool found = false;
  for (const HelpViewerLink& l : HelpViewerLinks())
    if (l.topic == topic) found = true;
  if (!found) return UI_ERR_BAD_VALUE;
  GoTo(topic);
  return 0;
}

static int InputHelpIndexImpl() {
  HelpViewerModel& m = TheViewer().model;
  if (!m.open) return UI_ERR_BAD_VALUE;
  GoTo(HELP_PAGE_INDEX);
  return 0;
}

static int InputHelpBackImpl() {
  HelpViewerModel& m = TheViewer().model;
  if (!m.open) return UI_ERR_BAD_VALUE;
  if (m.back.empty()) return 0;
  int page = m.back.back();
  m.back.pop_back();
  m.note.clear();
  if (page == HELP_PAGE_SEARCH) {
    if (Trimmed(m.search.c_str()).empty()) page = m.beforeSearch;
    else m.results = refhelp::Search(TheViewer().doc, m.search);
  }
  Show(page);
  return 0;
}

static int InputHelpCloseImpl() {
  Viewer& v = TheViewer();
  if (!v.model.open) return 0;
  uint64_t serial = v.model.serial;
  v.model = HelpViewerModel();
  v.model.serial = serial;
  v.doc = refhelp::Document();
  Changed();
  return 0;
}

int InputHelpSearch(const std::string& text) {
  return UiCall("InputHelpSearch", [&]() -> int { return InputHelpSearchImpl(text); });
}
int InputHelpLink(int topic) {
  return UiCall("InputHelpLink", [&]() -> int { return InputHelpLinkImpl(topic); });
}
int InputHelpIndex() {
  return UiCall("InputHelpIndex", [&]() -> int { return InputHelpIndexImpl(); });
}
int InputHelpBack() {
  return UiCall("InputHelpBack", [&]() -> int { return InputHelpBackImpl(); });
}
int InputHelpClose() {
  return UiCall("InputHelpClose", [&]() -> int { return InputHelpCloseImpl(); });
}

void ResetHelpViewer() {
  Viewer& v = TheViewer();
  v.model = HelpViewerModel();
  v.doc = refhelp::Document();
}

}  // namespace detail

using namespace detail;

int BuiltInHelpViewer(const char* file, int command, const char* keyword) {
  return UiCall(__func__, [&]() -> int {
    switch (command) {
      case UI_HELP_KEY:
      case UI_HELP_CONTENTS:
      case UI_HELP_FINDER:
        return Open(file, command, keyword);
      case UI_HELP_QUIT:
        return InputHelpCloseImpl();
      default:
        return -1;
    }
  });
}

int GetHelpViewerInfo(HelpViewerInfo* info) {
  return UiCall(__func__, [&]() -> int {
    if (!info) return UI_ERR_BAD_VALUE;
    *info = HelpViewerInfo{};
    const HelpViewerModel& m = HelpViewerState();
    const refhelp::Document& doc = HelpViewerDocument();
    info->open = m.open ? 1 : 0;
    auto put = [](char* dst, size_t size, const std::string& s) {
      std::snprintf(dst, size, "%s", s.c_str());
    };
    put(info->file, sizeof info->file, m.file);
    put(info->keyword, sizeof info->keyword, m.keyword);
    put(info->topic, sizeof info->topic, m.open && m.page >= 0 ? doc.topics[static_cast<size_t>(m.page)].key : "");
    put(info->title, sizeof info->title, HelpViewerTitle());
    put(info->note, sizeof info->note, m.note);
    put(info->search, sizeof info->search, m.search);
    info->results = static_cast<int>(m.results.size());
    info->links = static_cast<int>(HelpViewerLinks().size());
    return 0;
  });
}

int SimulateHelpSearch(const char* text) {
  return UiCall(__func__, [&]() -> int { return InputHelpSearch(text ? text : ""); });
}

int SimulateHelpLink(const char* keyword) {
  return UiCall(__func__, [&]() -> int {
    if (!HelpViewerState().open) return UI_ERR_BAD_VALUE;
    int topic = refhelp::FindKeyword(HelpViewerDocument(), keyword ? keyword : "");
    return topic < 0 ? UI_ERR_BAD_VALUE : InputHelpLink(topic);
  });
}

int SimulateHelpIndex() {
  return UiCall(__func__, [] { return InputHelpIndex(); });
}

int SimulateHelpBack() {
  return UiCall(__func__, [] { return InputHelpBack(); });
}

int SimulateHelpClose() {
  return UiCall(__func__, [] { return InputHelpClose(); });
}

}  // namespace ui
