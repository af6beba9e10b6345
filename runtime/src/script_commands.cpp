// SPDX-License-Identifier: MIT
// The runtime's built-in script commands (set, commit, clicks, key, menu,
// answer, get, attr, items, popups, viewer, wait, until, settle) and the
// look-up of the panels and controls they address; each does its model work
// on the UI thread through the runner's context.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "morven/script.h"
#include "numeric.h"
#include "script_builtins.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUntilDefaultMs = 5000;
constexpr int kSettleDefaultMs = 30000;
constexpr int kPollMs = 10;

// The host's condition for `settle` (SetScriptSettleCondition).
std::mutex gSettleMutex;
std::function<bool()>* gSettleCondition = nullptr;

// ------------------------------------------------------------ runtime reads
// Reads a text of any length through `get`, which fills a buffer of the size
// given and returns the text's length (or a negative runtime error).
template <class Get>
std::string ReadWholeText(Get get, int* rc) {
  char small[256];
  *rc = get(small, sizeof small);
  if (*rc < 0) return {};
  if (static_cast<size_t>(*rc) < sizeof small) return small;
  std::string big(static_cast<size_t>(*rc) + 1, '\0');
  *rc = get(big.data(), big.size());
  if (*rc < 0) return {};
  big.resize(std::strlen(big.c_str()));
  return big;
}

std::string ReadPanelText(int panel, int attr, int* rc) {
  return ReadWholeText([&](char* buf, size_t size) { return GetPanelAttributeText(panel, attr, buf, size); }, rc);
}

std::string ReadCtrlText(int panel, int control, int attr, int* rc) {
  return ReadWholeText(
      [&](char* buf, size_t size) { return GetCtrlAttributeText(panel, control, attr, buf, size); }, rc);
}

std::string ReadValueText(int panel, int control, int* rc) {
  size_t length = 0;
  *rc = GetCtrlValTextLength(panel, control, &length);
  if (*rc < 0) return {};
  std::string text(length + 1, '\0');
  *rc = GetCtrlValText(panel, control, text.data(), text.size());
  if (*rc < 0) return {};
  text.resize(std::min(length, static_cast<size_t>(*rc)));
  return text;
}

std::string RuntimeError(int rc) {
  const char* text = ErrorText(rc);
  return text && *text ? std::string(text) : "runtime error " + std::to_string(rc);
}

// ------------------------------------------------------------ targets
struct Target {
  int panel = 0;
  int control = 0;
  int kind = 0;
};

// On the UI thread: PANEL and CONTROL words to handles.
bool Resolve(ScriptContext& ctx, const std::string& panelName, const std::string& controlName,
             Target* t, std::string* error) {
  t->panel = ctx.FindPanel(panelName);
  if (t->panel <= 0) {
    *error = "unknown panel " + panelName;
    return false;
  }
  t->control = FindCtrlByName(t->panel, controlName.c_str());
  if (t->control <= 0) {
    *error = "unknown control " + panelName + "." + controlName;
    return false;
  }
  int64_t kind = 0;
  int rc = GetCtrlAttribute(t->panel, t->control, UI_ATTR_CTRL_KIND, &kind);
  if (rc < 0) {
    *error = panelName + "." + controlName + ": " + RuntimeError(rc);
    return false;
  }
  t->kind = static_cast<int>(kind);
  return true;
}

bool IsTextKind(int kind) {
  return kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX || kind == UI_KIND_LABEL;
}

// ------------------------------------------------------------ attributes
enum AttrType : int { ATTR_INT = 1, ATTR_COLOR, ATTR_TEXT, ATTR_VALUE };

struct AttrRow {
  const char* name;
  int attr;
  int type;
};

const AttrRow kAttrs[] = {
    {"value", 0, ATTR_VALUE},
    {"dimmed", UI_ATTR_DIMMED, ATTR_INT},
    {"visible", UI_ATTR_VISIBLE, ATTR_INT},
    {"textColor", UI_ATTR_TEXT_COLOR, ATTR_COLOR},
    {"textBgColor", UI_ATTR_TEXT_BGCOLOR, ATTR_COLOR},
    {"label", UI_ATTR_LABEL_TEXT, ATTR_TEXT},
    {"top", UI_ATTR_TOP, ATTR_INT},
    {"left", UI_ATTR_LEFT, ATTR_INT},
    {"width", UI_ATTR_WIDTH, ATTR_INT},
    {"height", UI_ATTR_HEIGHT, ATTR_INT},
    {"min", UI_ATTR_MIN_VALUE, ATTR_INT},
    {"max", UI_ATTR_MAX_VALUE, ATTR_INT},
    {"dataType", UI_ATTR_DATA_TYPE, ATTR_INT},
    {"format", UI_ATTR_FORMAT, ATTR_INT},
    {"mode", UI_ATTR_CTRL_MODE, ATTR_INT},
    {"kind", UI_ATTR_CTRL_KIND, ATTR_INT},
    {"zplane", UI_ATTR_ZPLANE_POSITION, ATTR_INT},
    {"interval", UI_ATTR_INTERVAL, ATTR_INT},
    {"enabled", UI_ATTR_ENABLED, ATTR_INT},
    {"bold", UI_ATTR_TEXT_BOLD, ATTR_INT},
    {"font", UI_ATTR_FONT, ATTR_TEXT},
    {"tooltip", UI_ATTR_TOOLTIP, ATTR_TEXT},
    {nullptr, 0, 0},
};

const AttrRow* FindAttr(const std::string& name) {
  for (const AttrRow* row = kAttrs; row->name; ++row)
    if (name == row->name) return row;
  return nullptr;
}

struct AttrValue {
  bool isText = false;
  int64_t number = 0;
  std::string text;
  bool unsigned64 = false;  // number holds the bit pattern of an unsigned 64-bit value
  std::string printed;      // as the transcript shows it
};

// A numeric control of UI_DT_UINT64 (its value, min and max print unsigned).
bool IsUnsigned64Control(const Target& t) {
  int64_t dt = 0;
  return t.kind == UI_KIND_NUMERIC && GetCtrlAttribute(t.panel, t.control, UI_ATTR_DATA_TYPE, &dt) >= 0 &&
         dt == UI_DT_UINT64;
}

std::string PrintColor(int64_t v) {
  if (v < 0 || v > 0xFFFFFF) return std::to_string(v);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(v));
  return buf;
}

// On the UI thread.
bool ReadAttr(const Target& t, const AttrRow& row, AttrValue* out, std::string* error) {
  int rc = 0;
  int type = row.type;
  if (type == ATTR_VALUE) {
    if (IsTextKind(t.kind)) {
      out->isText = true;
      out->text = ReadValueText(t.panel, t.control, &rc);
    } else {
      rc = GetCtrlVal(t.panel, t.control, &out->number);
    }
  } else if (type == ATTR_TEXT) {
    out->isText = true;
    out->text = ReadCtrlText(t.panel, t.control, row.attr, &rc);
  } else {
    rc = GetCtrlAttribute(t.panel, t.control, row.attr, &out->number);
  }
  if (rc < 0) {
    *error = RuntimeError(rc);
    return false;
  }
  out->unsigned64 = !out->isText &&
                    (type == ATTR_VALUE || row.attr == UI_ATTR_MIN_VALUE ||
                     row.attr == UI_ATTR_MAX_VALUE) &&
                    IsUnsigned64Control(t);
  if (out->isText) out->printed = QuoteScriptText(out->text);
  else if (type == ATTR_COLOR) out->printed = PrintColor(out->number);
  else if (out->unsigned64) out->printed = std::to_string(static_cast<uint64_t>(out->number));
  else out->printed = std::to_string(out->number);
  return true;
}

bool OnUi(ScriptContext& ctx, std::string* error, const std::function<void()>& body) {
  if (!ctx.RunOnUiThread(body)) {
    *error = "the UI thread did not run the command";
    return false;
  }
  return error->empty();
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// ------------------------------------------------------------ commands
bool CmdSet(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() < 3) return ctx.Fail("usage: set PANEL CONTROL VALUE");
  const std::string& pn = line.words[1];
  const std::string& cn = line.words[2];
  const std::string value = line.Rest(3);
  std::string error;
  OnUi(ctx, &error, [&] {
    Target t;
    if (!Resolve(ctx, pn, cn, &t, &error)) return;
    const std::string where = "set " + pn + "." + cn + ": ";
    int rc = 0;
    int64_t number = 0;
    switch (t.kind) {
      case UI_KIND_NUMERIC: {
        // 0..UINT64_MAX for a uint64 control; a negative number converts as in C.
        uint64_t u = 0;
        if (IsUnsigned64Control(t) && ParseScriptUnsigned(Trim(value), &u)) {
          rc = SetCtrlVal(t.panel, t.control, static_cast<int64_t>(u));
          break;
        }
        if (!ParseScriptNumber(Trim(value), &number)) {
          error = where + "'" + value + "' is not a number";
          return;
        }
        rc = SetCtrlVal(t.panel, t.control, number);
        break;
      }
      case UI_KIND_TOGGLE:
      case UI_KIND_RADIO:
      case UI_KIND_LED: {
        std::string v = Trim(value);
        if (v != "0" && v != "1") {
          error = where + "'" + value + "' is not 0 or 1";
          return;
        }
        rc = SetCtrlVal(t.panel, t.control, v == "1" ? 1 : 0);
        break;
      }
      case UI_KIND_STRING:
      case UI_KIND_TEXTBOX:
      case UI_KIND_LABEL:
        rc = SetCtrlValText(t.panel, t.control, value.c_str());
        break;
      case UI_KIND_LIST:
      case UI_KIND_RING: {
        int count = 0;
        rc = GetNumListItems(t.panel, t.control, &count);
        if (rc < 0) break;
        std::vector<std::pair<std::string, int64_t>> items;
        for (int i = 0; i < count; ++i) {
          char text[1024];
          int64_t v = 0;
          if (GetListItem(t.panel, t.control, i, text, sizeof text, &v) < 0) continue;
          items.emplace_back(text, v);
        }
        int index = -1;
        const std::string trimmed = Trim(value);
        for (size_t i = 0; i < items.size() && index < 0; ++i)
          if (items[i].first == value) index = static_cast<int>(i);
        for (size_t i = 0; i < items.size() && index < 0; ++i)
          if (items[i].first == trimmed) index = static_cast<int>(i);
        if (index < 0 && ParseScriptNumber(trimmed, &number))
          for (size_t i = 0; i < items.size() && index < 0; ++i)
            if (items[i].second == number) index = static_cast<int>(i);
        if (index < 0) {
          error = where + "no entry with text or value '" + value + "'";
          return;
        }
        rc = SetCtrlIndex(t.panel, t.control, index);
        break;
      }
      default:
        error = where + "this kind of control has no value to set";
        return;
    }
    if (rc < 0) error = where + RuntimeError(rc);
  });
  return error.empty() ? true : ctx.Fail(error);
}

bool CmdCommit(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 3) return ctx.Fail("usage: commit PANEL CONTROL");
  std::string error;
  OnUi(ctx, &error, [&] {
    Target t;
    if (!Resolve(ctx, line.words[1], line.words[2], &t, &error)) return;
    int rc = SimulateCommit(t.panel, t.control);
    if (rc < 0) error = "commit " + line.words[1] + "." + line.words[2] + ": " + RuntimeError(rc);
  });
  return error.empty() ? true : ctx.Fail(error);
}

// button: 1 left, 2 right, 3 a left double click.
bool Click(ScriptContext& ctx, const ScriptLine& line, int button) {
  if (line.words.size() != 3) return ctx.Fail("usage: " + line.words[0] + " PANEL CONTROL");
  std::string error;
  OnUi(ctx, &error, [&] {
    Target t;
    if (!Resolve(ctx, line.words[1], line.words[2], &t, &error)) return;
    int64_t top = 0, left = 0;
    int rc = GetCtrlAttribute(t.panel, t.control, UI_ATTR_TOP, &top);
    if (rc >= 0) rc = GetCtrlAttribute(t.panel, t.control, UI_ATTR_LEFT, &left);
    if (rc >= 0 && button == 3)
      rc = SimulateDoubleClick(t.panel, t.control, static_cast<int>(top), static_cast<int>(left));
    else if (rc >= 0)
      rc = SimulateClick(t.panel, t.control, button, static_cast<int>(top), static_cast<int>(left));
    if (rc < 0)
      error = line.words[0] + " " + line.words[1] + "." + line.words[2] + ": " + RuntimeError(rc);
  });
  return error.empty() ? true : ctx.Fail(error);
}

bool CmdClick(ScriptContext& ctx, const ScriptLine& line) { return Click(ctx, line, 1); }
bool CmdRightClick(ScriptContext& ctx, const ScriptLine& line) { return Click(ctx, line, 2); }
bool CmdDoubleClick(ScriptContext& ctx, const ScriptLine& line) { return Click(ctx, line, 3); }

// key PANEL CONTROL enter|esc|up|down: the key pressed while the control has the focus.
bool CmdKey(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 4) return ctx.Fail("usage: key PANEL CONTROL enter|esc|up|down");
  int key = 0;
  if (line.words[3] == "enter") key = UI_KEY_ENTER;
  if (line.words[3] == "esc") key = UI_KEY_ESCAPE;
  if (line.words[3] == "up") key = UI_KEY_UP;
  if (line.words[3] == "down") key = UI_KEY_DOWN;
  if (key == 0) return ctx.Fail("key: unknown key '" + line.words[3] + "' (enter, esc, up or down)");
  std::string error;
  OnUi(ctx, &error, [&] {
    Target t;
    if (!Resolve(ctx, line.words[1], line.words[2], &t, &error)) return;
    int rc = SimulateKey(t.panel, t.control, key);
    if (rc < 0) error = "key " + line.words[1] + "." + line.words[2] + ": " + RuntimeError(rc);
  });
  return error.empty() ? true : ctx.Fail(error);
}

bool CmdMenu(ScriptContext& ctx, const ScriptLine& line) {
  std::string item = Trim(line.Rest(1));
  if (item.empty()) return ctx.Fail("usage: menu ITEM (or menu -)");
  int rc = QueuePopupAnswer(UI_POPUP_MENU, item.c_str());
  return rc < 0 ? ctx.Fail("menu: " + RuntimeError(rc)) : true;
}

bool CmdAnswer(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 2 || (line.words[1] != "yes" && line.words[1] != "no"))
    return ctx.Fail("usage: answer yes|no");
  int rc = QueuePopupAnswer(UI_POPUP_CONFIRM, line.words[1].c_str());
  return rc < 0 ? ctx.Fail("answer: " + RuntimeError(rc)) : true;
}

// get and attr.
bool PrintAttr(ScriptContext& ctx, const ScriptLine& line, const std::string& attrName,
               bool withName) {
  const AttrRow* row = FindAttr(attrName);
  if (!row) return ctx.Fail("unknown attribute " + attrName);
  std::string error;
  AttrValue value;
  const std::string where = line.words[1] + "." + line.words[2];
  OnUi(ctx, &error, [&] {
    Target t;
    if (!Resolve(ctx, line.words[1], line.words[2], &t, &error)) return;
    if (!ReadAttr(t, *row, &value, &error)) error = line.words[0] + " " + where + ": " + error;
  });
  if (!error.empty()) return ctx.Fail(error);
  ctx.Print(where + (withName ? "." + attrName : std::string()) + " = " + value.printed);
  return true;
}

bool CmdGet(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 3) return ctx.Fail("usage: get PANEL CONTROL");
  return PrintAttr(ctx, line, "value", false);
}

bool CmdAttr(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 4) return ctx.Fail("usage: attr PANEL CONTROL NAME");
  return PrintAttr(ctx, line, line.words[3], true);
}

bool CmdItems(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 3) return ctx.Fail("usage: items PANEL CONTROL");
  std::string error;
  std::vector<std::string> out;
  OnUi(ctx, &error, [&] {
    Target t;
    if (!Resolve(ctx, line.words[1], line.words[2], &t, &error)) return;
    int count = 0;
    int rc = GetNumListItems(t.panel, t.control, &count);
    for (int i = 0; rc >= 0 && i < count; ++i) {
      std::string text(256, '\0');
      int64_t value = 0;
      rc = GetListItem(t.panel, t.control, i, text.data(), text.size(), &value);
      if (rc >= 0 && static_cast<size_t>(rc) >= text.size()) {
        text.assign(static_cast<size_t>(rc) + 1, '\0');
        rc = GetListItem(t.panel, t.control, i, text.data(), text.size(), &value);
      }
      if (rc < 0) break;
      text.resize(std::strlen(text.c_str()));
      out.push_back(QuoteScriptText(text) + " = " + std::to_string(value));
    }
    if (rc < 0) error = "items " + line.words[1] + "." + line.words[2] + ": " + RuntimeError(rc);
  });
  if (!error.empty()) return ctx.Fail(error);
  for (const std::string& s : out) ctx.Print(s);
  return true;
}

// A request to the built-in help viewer: "help viewer: FILE KEYWORD", and
// "-> failed: REASON" after it when the viewer could not open the file.
std::string HelpViewerLine(const std::string& file, const std::string& text) {
  size_t lf = text.find('\n');
  std::string keyword = text.substr(0, lf);
  std::string line = "help viewer: " + EscapeScriptText(file);
  if (!keyword.empty()) line += " " + EscapeScriptText(keyword);
  if (lf != std::string::npos) line += " -> failed: " + EscapeScriptText(text.substr(lf + 1));
  return line;
}

bool CmdPopups(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 1) return ctx.Fail("usage: popups");
  std::string error;
  std::vector<std::string> out;
  OnUi(ctx, &error, [&] {
    auto record = std::make_unique<PopupRecord>();
    while (TakePopupRecord(record.get()) == 1) {
      record->title[sizeof record->title - 1] = '\0';
      record->text[sizeof record->text - 1] = '\0';
      if (record->kind == UI_POPUP_MESSAGE || record->kind == UI_POPUP_CONFIRM)
        out.push_back("popup " + EscapeScriptText(record->title) + ": " +
                      QuoteScriptText(record->text));
      else if (record->kind == UI_POPUP_PANEL)
        out.push_back("help: " + QuoteScriptText(record->text));
      else if (record->kind == UI_POPUP_HELP_VIEWER)
        out.push_back(HelpViewerLine(record->title, record->text));
      // Popup menus are answered by `menu`; they are not listed.
    }
  });
  if (!error.empty()) return ctx.Fail(error);
  for (const std::string& s : out) ctx.Print(s);
  return true;
}

// What the built-in help viewer shows: `viewer: "TITLE"` and, when the asked
// topic was missing, `viewer note: "NOTE"`; `viewer: closed`.
bool CmdViewer(ScriptContext& ctx, const ScriptLine& line) {
  if (line.words.size() != 1) return ctx.Fail("usage: viewer");
  std::string error;
  auto info = std::make_unique<HelpViewerInfo>();
  OnUi(ctx, &error, [&] {
    int rc = GetHelpViewerInfo(info.get());
    if (rc < 0) error = "viewer: " + RuntimeError(rc);
  });
  if (!error.empty()) return ctx.Fail(error);
  if (!info->open) {
    ctx.Print("viewer: closed");
    return true;
  }
  info->title[sizeof info->title - 1] = '\0';
  info->note[sizeof info->note - 1] = '\0';
  ctx.Print(std::string("viewer: ") + QuoteScriptText(info->title));
  if (info->note[0]) ctx.Print(std::string("viewer note: ") + QuoteScriptText(info->note));
  return true;
}

bool ParseMs(const std::string& word, int* ms) {
  int64_t v = 0;
  if (!ParseScriptNumber(word, &v) || v < 0 || v > 24LL * 3600 * 1000) return false;
  *ms = static_cast<int>(v);
  return true;
}

bool CmdWait(ScriptContext& ctx, const ScriptLine& line) {
  int ms = 0;
  if (line.words.size() != 2 || !ParseMs(line.words[1], &ms)) return ctx.Fail("usage: wait MS");
  ctx.Wait(ms);
  return true;
}

bool Matches(const AttrValue& v, const std::string& expected, bool quoted) {
  if (v.printed == expected) return true;
  if (quoted) return false;
  if (v.isText) return v.text == expected;
  if (v.unsigned64) {
    uint64_t u = 0;
    if (ParseScriptUnsigned(expected, &u)) return u == static_cast<uint64_t>(v.number);
  }
  int64_t n = 0;
  return ParseScriptNumber(expected, &n) && n == v.number;
}

bool CmdUntil(ScriptContext& ctx, const ScriptLine& line) {
  const char* usage = "usage: until PANEL CONTROL NAME VALUE [MS]";
  if (line.words.size() < 5) return ctx.Fail(usage);
  const AttrRow* row = FindAttr(line.words[3]);
  if (!row) return ctx.Fail("unknown attribute " + line.words[3]);
  // VALUE is one word, or a quoted text with the escapes values print with.
  std::string rest = line.Rest(4);
  std::string expected;
  std::string after;
  bool quoted = !rest.empty() && rest[0] == '"';
  if (quoted) {
    size_t i = 1;
    while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
    if (i >= rest.size()) return ctx.Fail("until: unterminated quoted value");
    expected = rest.substr(0, i + 1);
    after = rest.substr(i + 1);
  } else {
    size_t end = rest.find_first_of(" \t");
    expected = rest.substr(0, end);
    after = end == std::string::npos ? "" : rest.substr(end);
  }
  int ms = kUntilDefaultMs;
  std::vector<std::string> extra = SplitScriptWords(after);
  if (extra.size() > 1 || (extra.size() == 1 && !ParseMs(extra[0], &ms))) return ctx.Fail(usage);

  const std::string what = line.words[1] + "." + line.words[2] + "." + line.words[3];
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::string last;
  for (;;) {
    std::string error;
    AttrValue value;
    bool read = OnUi(ctx, &error, [&] {
      Target t;
      if (Resolve(ctx, line.words[1], line.words[2], &t, &error)) ReadAttr(t, *row, &value, &error);
    });
    if (read && Matches(value, expected, quoted)) return true;
    if (detail::ScriptsStopped()) return true;  // the run ends before the next command
    last = read ? value.printed : error;
    auto now = Clock::now();
    if (now >= deadline)
      return ctx.Fail("until " + what + " " + expected + ": not reached after " +
                      std::to_string(ms) + " ms (last: " + last + ")");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    ctx.Wait(static_cast<int>(std::min<int64_t>(kPollMs, std::max<int64_t>(left, 1))));
  }
}

bool CmdSettle(ScriptContext& ctx, const ScriptLine& line) {
  int ms = kSettleDefaultMs;
  if (line.words.size() > 2 || (line.words.size() == 2 && !ParseMs(line.words[1], &ms)))
    return ctx.Fail("usage: settle [MS]");
  std::function<bool()> condition;
  {
    std::lock_guard<std::mutex> lock(gSettleMutex);
    if (gSettleCondition) condition = *gSettleCondition;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int pending = 0;
    bool holds = false;
    std::string error;
    if (!OnUi(ctx, &error, [&] {
          pending = PendingDeferredCalls();
          holds = !condition || condition();
        }))
      return ctx.Fail("settle: " + error);
    if (pending <= 0 && holds) return true;
    if (detail::ScriptsStopped()) return true;  // the run ends before the next command
    if (Clock::now() >= deadline)
      return ctx.Fail("settle: still busy after " + std::to_string(ms) + " ms (" +
                      std::to_string(pending) + " deferred calls pending" +
                      (holds ? "" : ", the host's condition does not hold") + ")");
    ctx.Wait(kPollMs);
  }
}

struct BuiltinRow {
  const char* name;
  bool (*command)(ScriptContext&, const ScriptLine&);
};

const BuiltinRow kBuiltins[] = {
    {"set", CmdSet},         {"commit", CmdCommit}, {"click", CmdClick},
    {"rightclick", CmdRightClick}, {"doubleclick", CmdDoubleClick}, {"key", CmdKey},
    {"menu", CmdMenu}, {"answer", CmdAnswer},
    {"get", CmdGet},         {"attr", CmdAttr},     {"items", CmdItems},
    {"popups", CmdPopups},   {"wait", CmdWait},     {"until", CmdUntil},
    {"settle", CmdSettle},   {"viewer", CmdViewer}, {nullptr, nullptr},
};

int SearchPanel(int panel, const std::string& name, int depth) {
  int rc = 0;
  if (ReadPanelText(panel, UI_PANEL_RESOURCE_NAME, &rc) == name && rc >= 0) return panel;
  if (rc < 0 || depth > 64) return 0;
  std::vector<int> children(64);
  int count = ListPanels(panel, children.data(), static_cast<int>(children.size()));
  if (count > static_cast<int>(children.size())) {
    children.resize(static_cast<size_t>(count));
    count = ListPanels(panel, children.data(), count);
  }
  for (int i = 0; i < count && i < static_cast<int>(children.size()); ++i)
    if (int found = SearchPanel(children[static_cast<size_t>(i)], name, depth + 1)) return found;
  return 0;
}

}  // namespace

namespace detail {

BuiltinScriptCommand FindBuiltinScriptCommand(std::string_view name) {
  for (const BuiltinRow* row = kBuiltins; row->name; ++row)
    if (name == row->name) return row->command;
  return nullptr;
}

}  // namespace detail

void SetScriptSettleCondition(std::function<bool()> condition) {
  std::lock_guard<std::mutex> lock(gSettleMutex);
  if (!gSettleCondition) gSettleCondition = new std::function<bool()>;
  *gSettleCondition = std::move(condition);
}

int FindScriptPanel(int window, const std::string& name) {
  if (window > 0)
    if (int found = SearchPanel(window, name, 0)) return found;
  int top = FindPanelByName(0, name.c_str());
  return top > 0 ? top : 0;
}

}  // namespace ui
