// SPDX-License-Identifier: MIT
// Resource file reader: YAML (yaml-cpp) to the plain description of
// resource.h, with every fault reported as "FILE:LINE: what is wrong".
#include "resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <yaml-cpp/yaml.h>

#include "morven/platform.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "numeric.h"

namespace ui::res {

namespace {
using detail::IsUnsigned64;
using detail::NumericClamp;
using detail::NumericDecimal;
using detail::NumericLess;

// ------------------------------------------------------------ name tables
struct NamedValue {
  const char* name;
  int value;
};

const NamedValue kKinds[] = {
    {"numeric", UI_KIND_NUMERIC}, {"string", UI_KIND_STRING}, {"textbox", UI_KIND_TEXTBOX},
    {"list", UI_KIND_LIST},       {"ring", UI_KIND_RING},     {"toggle", UI_KIND_TOGGLE},
    {"radio", UI_KIND_RADIO},     {"led", UI_KIND_LED},       {"button", UI_KIND_BUTTON},
    {"label", UI_KIND_LABEL},     {"box", UI_KIND_BOX},       {"timer", UI_KIND_TIMER},
    {nullptr, 0},
};

struct DataTypeRow {
  const char* name;
  int value;
  int64_t min;
  int64_t max;
};

const DataTypeRow kDataTypes[] = {
    {"int8", UI_DT_INT8, INT8_MIN, INT8_MAX},
    {"int16", UI_DT_INT16, INT16_MIN, INT16_MAX},
    {"int32", UI_DT_INT32, INT32_MIN, INT32_MAX},
    {"uint8", UI_DT_UINT8, 0, UINT8_MAX},
    {"uint16", UI_DT_UINT16, 0, UINT16_MAX},
    {"uint32", UI_DT_UINT32, 0, UINT32_MAX},
    {"uint64", UI_DT_UINT64, 0, static_cast<int64_t>(UINT64_MAX)},  // bit pattern
    {"string", UI_DT_STRING, 0, 0},
    {nullptr, 0, 0, 0},
};

const NamedValue kFormats[] = {{"decimal", UI_FMT_DECIMAL}, {"hex", UI_FMT_HEX}, {nullptr, 0}};
const NamedValue kModes[] = {{"input", UI_MODE_INPUT}, {"display", UI_MODE_DISPLAY}, {nullptr, 0}};
const NamedValue kFrameStyles[] = {{"window", 0}, {"thin", 1}, {"page", 4}, {nullptr, 0}};

int Lookup(const NamedValue* table, const std::string& name) {
  for (const NamedValue* row = table; row->name; ++row)
    if (name == row->name) return row->value;
  return -1;
}

std::string Choices(const NamedValue* table) {
  std::string out;
  for (const NamedValue* row = table; row->name; ++row) {
    if (!out.empty()) out += ", ";
    out += row->name;
  }
  return out;
}

const DataTypeRow* FindDataType(int value) {
  for (const DataTypeRow* row = kDataTypes; row->name; ++row)
    if (row->value == value) return row;
  return nullptr;
}

bool IsText(int kind) {
  return kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX || kind == UI_KIND_LABEL;
}

// ------------------------------------------------------------ parsing
struct Fault {
  int line;
  std::string what;
};

int LineOf(const YAML::Node& node) { return node.Mark().line >= 0 ? node.Mark().line + 1 : 0; }

[[noreturn]] void Fail(const YAML::Node& node, std::string what) {
  throw Fault{LineOf(node), std::move(what)};
}

std::string Scalar(const YAML::Node& node, const char* key) {
  if (!node.IsScalar()) Fail(node, std::string(key) + ": expected a single value");
  return node.Scalar();
}

int64_t Int(const YAML::Node& node, const char* key, int64_t min, int64_t max) {
  std::string s = Scalar(node, key);
  int64_t v = 0;
  if (!ParseScriptNumber(s, &v)) Fail(node, std::string(key) + ": '" + s + "' is not an integer");
  if (v < min || v > max)
    Fail(node, std::string(key) + ": " + s + " is out of range " + std::to_string(min) + ".." +
                   std::to_string(max));
  return v;
}

// A value of a numeric control's data type in [min, max] of that type's
// order; uint64 takes 0..UINT64_MAX and keeps its bit pattern.
int64_t Number(const YAML::Node& node, const char* key, int dataType, int64_t min, int64_t max) {
  if (!IsUnsigned64(dataType)) return Int(node, key, min, max);
  std::string s = Scalar(node, key);
  uint64_t u = 0;
  if (!ParseScriptUnsigned(s, &u))
    Fail(node, std::string(key) + ": '" + s + "' is not an unsigned 64-bit integer");
  const auto v = static_cast<int64_t>(u);
  if (NumericLess(dataType, v, min) || NumericLess(dataType, max, v))
    Fail(node, std::string(key) + ": " + s + " is out of range " + NumericDecimal(dataType, min) +
                   ".." + NumericDecimal(dataType, max));
  return v;
}

bool Bool(const YAML::Node& node, const char* key) {
  std::string s = Scalar(node, key);
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  Fail(node, std::string(key) + ": '" + s + "' is not true or false");
}

int Color(const YAML::Node& node, const char* key, bool transparentAllowed) {
  std::string s = Scalar(node, key);
  if (transparentAllowed && s == "transparent") return UI_TRANSPARENT;
  int64_t v = 0;
  if (!ParseScriptNumber(s, &v) || v < 0 || v > 0xFFFFFF)
    Fail(node, std::string(key) + ": '" + s + "' is not a colour 0x000000..0xFFFFFF" +
                   (transparentAllowed ? " or transparent" : ""));
  return static_cast<int>(v);
}

int Named(const YAML::Node& node, const char* key, const NamedValue* table) {
  std::string s = Scalar(node, key);
  int v = Lookup(table, s);
  if (v < 0) Fail(node, std::string(key) + ": unknown value '" + s + "' (" + Choices(table) + ")");
  return v;
}

// Edges kept when the panel's size changes: one of left, top, right, bottom
// or a list of them ([left, top, right, bottom] grows both ways).
int Anchor(const YAML::Node& node) {
  static const NamedValue kEdges[] = {{"left", UI_ANCHOR_LEFT},
                                      {"top", UI_ANCHOR_TOP},
                                      {"right", UI_ANCHOR_RIGHT},
                                      {"bottom", UI_ANCHOR_BOTTOM},
                                      {nullptr, 0}};
  if (node.IsScalar()) return Named(node, "anchor", kEdges);
  if (!node.IsSequence() || node.size() == 0) Fail(node, "anchor: expected an edge or a list of edges");
  int bits = 0;
  for (const auto& edge : node) {
    const int bit = Named(edge, "anchor", kEdges);
    if (bits & bit) Fail(edge, "anchor: edge '" + edge.Scalar() + "' given twice");
    bits |= bit;
  }
  return bits;
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

std::string Identifier(const YAML::Node& node, const char* key) {
  std::string s = Scalar(node, key);
  if (!IsIdentifier(s))
    Fail(node, std::string(key) + ": '" + s + "' is not a name (letters, digits, _)");
  return s;
}

// The keys of a mapping, checked against the allowed ones; duplicates and
// unknown keys are faults.
std::map<std::string, YAML::Node> Keys(const YAML::Node& map, const char* what,
                                       const std::set<std::string>& allowed) {
  if (!map.IsMap()) Fail(map, std::string(what) + ": expected a mapping of keys");
  std::map<std::string, YAML::Node> keys;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) Fail(kv.first, std::string(what) + ": keys must be names");
    const std::string& k = kv.first.Scalar();
    if (!allowed.count(k)) Fail(kv.first, std::string("unknown key '") + k + "' in " + what);
    if (!keys.emplace(k, kv.second).second)
      Fail(kv.first, std::string("duplicate key '") + k + "' in " + what);
  }
  return keys;
}

const std::set<std::string> kPanelKeys = {"number", "name",      "title",    "top",
                                          "left",   "height",    "width",    "backColor",
                                          "frameStyle", "titleBar", "callback", "controls",
                                          "sizable", "anchor"};
const std::set<std::string> kControlKeys = {
    "name",   "kind",   "mode",    "label",   "top",       "left",        "height",
    "width",  "dataType", "format", "min",    "max",       "value",       "items",
    "visible", "dimmed", "textColor", "textBgColor", "bold", "font",     "interval",
    "enabled", "callback", "anchor"};

constexpr int64_t kCoordMax = 32767;

// Which keys each kind accepts beyond the common ones.
bool KeyApplies(int kind, const std::string& key) {
  if (key == "dataType" || key == "format" || key == "min" || key == "max")
    return kind == UI_KIND_NUMERIC;
  if (key == "items") return kind == UI_KIND_LIST || kind == UI_KIND_RING;
  if (key == "interval" || key == "enabled") return kind == UI_KIND_TIMER;
  if (key == "value") return kind != UI_KIND_BUTTON && kind != UI_KIND_BOX && kind != UI_KIND_TIMER &&
                             kind != UI_KIND_LABEL;
  if (key == "mode")
    return kind == UI_KIND_NUMERIC || kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX ||
           kind == UI_KIND_LIST || kind == UI_KIND_RING || kind == UI_KIND_TOGGLE ||
           kind == UI_KIND_RADIO;
  return true;
}

ItemDesc ParseItem(const YAML::Node& node) {
  ItemDesc item;
  if (node.IsSequence()) {
    if (node.size() != 2) Fail(node, "item: expected [text, value]");
    item.text = Scalar(node[0], "item text");
    item.value = Int(node[1], "item value", INT64_MIN, INT64_MAX);
    return item;
  }
  auto keys = Keys(node, "item", {"text", "value"});
  if (!keys.count("text")) Fail(node, "item without text");
  if (!keys.count("value")) Fail(node, "item without value");
  item.text = Scalar(keys["text"], "text");
  item.value = Int(keys["value"], "value", INT64_MIN, INT64_MAX);
  return item;
}

ControlDesc ParseControl(const YAML::Node& node, int id) {
  ControlDesc c;
  c.id = id;
  c.line = LineOf(node);
  auto keys = Keys(node, "control", kControlKeys);
  if (!keys.count("kind")) Fail(node, "control without kind");
  {
    const YAML::Node& k = keys["kind"];
    std::string s = Scalar(k, "kind");
    c.kind = Lookup(kKinds, s);
    if (c.kind < 0) Fail(k, "unknown kind '" + s + "' (" + Choices(kKinds) + ")");
  }
  for (const auto& [key, value] : keys)
    if (!KeyApplies(c.kind, key))
      Fail(value, "key '" + key + "' does not apply to a " + KindName(c.kind));

  if (keys.count("name")) c.name = Identifier(keys["name"], "name");
  if (keys.count("label")) c.label = Scalar(keys["label"], "label");
  if (keys.count("top")) c.top = static_cast<int>(Int(keys["top"], "top", -kCoordMax, kCoordMax));
  if (keys.count("left")) c.left = static_cast<int>(Int(keys["left"], "left", -kCoordMax, kCoordMax));
  DefaultSize(c.kind, &c.height, &c.width);
  bool sized = keys.count("height") || keys.count("width");
  if (keys.count("height")) c.height = static_cast<int>(Int(keys["height"], "height", 0, kCoordMax));
  if (keys.count("width")) c.width = static_cast<int>(Int(keys["width"], "width", 0, kCoordMax));
  c.sizeToText = c.kind == UI_KIND_LABEL && !sized;

  c.mode = (c.kind == UI_KIND_LED || c.kind == UI_KIND_LABEL || c.kind == UI_KIND_BOX)
               ? UI_MODE_DISPLAY
               : UI_MODE_INPUT;
  if (keys.count("mode")) c.mode = Named(keys["mode"], "mode", kModes);

  c.dataType = IsText(c.kind) ? UI_DT_STRING : UI_DT_INT32;
  if (keys.count("dataType")) {
    const YAML::Node& n = keys["dataType"];
    std::string s = Scalar(n, "dataType");
    int dt = DataTypeFromName(s);
    if (dt < 0 || dt == UI_DT_STRING)
      Fail(n, "dataType: unknown data type '" + s +
                  "' (int8, int16, int32, uint8, uint16, uint32, uint64)");
    c.dataType = dt;
  }
  const DataTypeRow* range = FindDataType(c.dataType);
  if (c.kind == UI_KIND_NUMERIC) {
    c.minValue = range->min;
    c.maxValue = range->max;
  }
  if (keys.count("format")) c.format = Named(keys["format"], "format", kFormats);
  const int dt = c.dataType;
  if (keys.count("min")) c.minValue = Number(keys["min"], "min", dt, range->min, range->max);
  if (keys.count("max")) c.maxValue = Number(keys["max"], "max", dt, range->min, range->max);
  if (NumericLess(dt, c.maxValue, c.minValue))
    Fail(keys.count("max") ? keys["max"] : keys["min"],
         "min " + NumericDecimal(dt, c.minValue) + " is above max " + NumericDecimal(dt, c.maxValue));

  if (keys.count("items")) {
    const YAML::Node& items = keys["items"];
    if (!items.IsSequence()) Fail(items, "items: expected a list of entries");
    for (const auto& item : items) c.items.push_back(ParseItem(item));
  }

  if (keys.count("value")) {
    const YAML::Node& v = keys["value"];
    if (IsText(c.kind)) {
      c.text = Scalar(v, "value");
    } else if (c.kind == UI_KIND_NUMERIC) {
      c.value = Number(v, "value", dt, c.minValue, c.maxValue);
      c.hasValue = true;
    } else if (c.kind == UI_KIND_LIST || c.kind == UI_KIND_RING) {
      c.value = Int(v, "value", INT64_MIN, INT64_MAX);
      c.hasValue = true;
      bool found = false;
      for (const ItemDesc& item : c.items) found = found || item.value == c.value;
      if (!found) Fail(v, "value " + std::to_string(c.value) + " is not the value of an entry");
    } else {  // toggle, radio, led
      c.value = Bool(v, "value") ? 1 : 0;
      c.hasValue = true;
    }
  }
  if (c.kind == UI_KIND_LABEL) c.text = c.label;
  if (c.kind == UI_KIND_NUMERIC && !c.hasValue) {
    // A numeric control starts at the value nearest to 0 that its range allows.
    c.value = NumericClamp(dt, 0, c.minValue, c.maxValue);
    c.hasValue = true;
  }

  if (keys.count("visible")) c.visible = Bool(keys["visible"], "visible");
  if (keys.count("dimmed")) c.dimmed = Bool(keys["dimmed"], "dimmed");
  if (keys.count("textColor")) c.textColor = Color(keys["textColor"], "textColor", false);
  if (keys.count("textBgColor")) c.textBgColor = Color(keys["textBgColor"], "textBgColor", true);
  if (keys.count("bold")) c.bold = Bool(keys["bold"], "bold");
  if (keys.count("font")) c.font = Scalar(keys["font"], "font");
  if (keys.count("interval"))
    c.interval = static_cast<int>(Int(keys["interval"], "interval", 1, INT32_MAX));
  if (keys.count("enabled")) c.enabled = Bool(keys["enabled"], "enabled");
  if (keys.count("anchor")) c.anchor = Anchor(keys["anchor"]);
  if (keys.count("callback")) {
    c.callback = Identifier(keys["callback"], "callback");
    c.callbackLine = LineOf(keys["callback"]);
  }
  return c;
}

PanelDesc ParsePanel(const YAML::Node& node) {
  PanelDesc p;
  p.line = LineOf(node);
  auto keys = Keys(node, "panel", kPanelKeys);
  if (!keys.count("number")) Fail(node, "panel without number");
  p.number = static_cast<int>(Int(keys["number"], "number", 1, INT32_MAX));
  if (!keys.count("name")) Fail(node, "panel " + std::to_string(p.number) + " without name");
  p.name = Identifier(keys["name"], "name");
  if (keys.count("title")) p.title = Scalar(keys["title"], "title");
  if (keys.count("top")) p.top = static_cast<int>(Int(keys["top"], "top", -kCoordMax, kCoordMax));
  if (keys.count("left")) p.left = static_cast<int>(Int(keys["left"], "left", -kCoordMax, kCoordMax));
  if (keys.count("height")) p.height = static_cast<int>(Int(keys["height"], "height", 0, kCoordMax));
  if (keys.count("width")) p.width = static_cast<int>(Int(keys["width"], "width", 0, kCoordMax));
  if (keys.count("backColor")) p.backColor = Color(keys["backColor"], "backColor", false);
  if (keys.count("frameStyle")) p.frameStyle = Named(keys["frameStyle"], "frameStyle", kFrameStyles);
  if (keys.count("titleBar")) p.titleBarVisible = Bool(keys["titleBar"], "titleBar");
  if (keys.count("sizable")) p.sizable = Bool(keys["sizable"], "sizable");
  if (keys.count("anchor")) p.anchor = Anchor(keys["anchor"]);
  if (keys.count("callback")) {
    p.callback = Identifier(keys["callback"], "callback");
    p.callbackLine = LineOf(keys["callback"]);
  }
  if (keys.count("controls")) {
    const YAML::Node& controls = keys["controls"];
    if (!controls.IsSequence() && !controls.IsNull())
      Fail(controls, "controls: expected a list of controls");
    std::map<std::string, int> names;  // name -> line
    for (const auto& cn : controls) {
      p.controls.push_back(ParseControl(cn, static_cast<int>(p.controls.size()) + 1));
      const ControlDesc& c = p.controls.back();
      if (c.name.empty()) continue;
      auto [it, fresh] = names.emplace(c.name, c.line);
      if (!fresh)
        throw Fault{c.line, "duplicate control name '" + c.name + "' in panel " + p.name +
                                " (first at line " + std::to_string(it->second) + ")"};
    }
  }
  return p;
}

std::shared_ptr<ResourceFile> Parse(const std::string& text, const std::string& name,
                                    std::string* error) {
  auto file = std::make_shared<ResourceFile>();
  file->path = name;
  try {
    YAML::Node root = YAML::Load(text);
    if (root.IsNull()) throw Fault{1, "no panels"};
    auto keys = Keys(root, "the file", {"panels"});
    if (!keys.count("panels")) Fail(root, "no panels");
    const YAML::Node& panels = keys["panels"];
    if (!panels.IsSequence()) Fail(panels, "panels: expected a list of panels");
    std::map<int, int> numbers;          // number -> line
    std::map<std::string, int> names;    // name -> line
    for (const auto& pn : panels) {
      file->panels.push_back(ParsePanel(pn));
      const PanelDesc& p = file->panels.back();
      if (auto [it, fresh] = numbers.emplace(p.number, p.line); !fresh)
        throw Fault{p.line, "duplicate panel number " + std::to_string(p.number) +
                                " (first at line " + std::to_string(it->second) + ")"};
      if (auto [it, fresh] = names.emplace(p.name, p.line); !fresh)
        throw Fault{p.line, "duplicate panel name '" + p.name + "' (first at line " +
                                std::to_string(it->second) + ")"};
    }
    if (file->panels.empty()) Fail(panels, "no panels");
  } catch (const Fault& f) {
    if (error) *error = name + ":" + std::to_string(f.line) + ": " + f.what;
    return nullptr;
  } catch (const YAML::Exception& e) {
    if (error) *error = name + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg;
    return nullptr;
  } catch (const std::bad_alloc&) {
    if (error) *error = name + ": out of memory";
    return nullptr;
  }
  return file;
}

// ------------------------------------------------------------ cache
struct CacheEntry {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  std::shared_ptr<const ResourceFile> file;
};

std::mutex gCacheMutex;
std::map<std::string, CacheEntry> gCache;

bool SameFile(const CacheEntry& e, const struct stat& st) {
  return e.device == st.st_dev && e.inode == st.st_ino && e.size == st.st_size &&
         e.modified.tv_sec == st.st_mtim.tv_sec && e.modified.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

const ControlDesc* PanelDesc::FindControl(const std::string& controlName) const {
  for (const ControlDesc& c : controls)
    if (c.name == controlName) return &c;
  return nullptr;
}

const PanelDesc* ResourceFile::FindPanel(int number) const {
  for (const PanelDesc& p : panels)
    if (p.number == number) return &p;
  return nullptr;
}

std::shared_ptr<const ResourceFile> ParseResourceText(const std::string& text,
                                                      const std::string& name,
                                                      std::string* error) {
  return Parse(text, name, error);
}

namespace {

// The whole of an open resource file, at most kMaxResourceFileBytes; false
// with the reason (the path not included) otherwise.
bool ReadWhole(int fd, std::string* text, std::string* why) {
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (text->size() + static_cast<size_t>(n) > kMaxResourceFileBytes) {
      *why = "larger than the " + std::to_string(kMaxResourceFileBytes) + " bytes a resource file may have";
      return false;
    }
    text->append(block, static_cast<size_t>(n));
  }
}

}  // namespace

std::shared_ptr<const ResourceFile> LoadResourceFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
  {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto it = gCache.find(path);
    if (it != gCache.end() && SameFile(it->second, st)) return it->second.file;
  }
  // Opened as every file a user may have put in its place: its open never
  // waits (a FIFO, a device) and only a regular file is read.
  char reason[160] = "";
  const int fd = platform::OpenRegularFile(path.c_str(), reason, sizeof reason);
  if (fd < 0) return fail(std::string("cannot read: ") + reason);
  std::string text;
  std::string why;
  bool read = false;
  try {
    read = ::fstat(fd, &st) == 0 && ReadWhole(fd, &text, &why);
    if (!read && why.empty()) why = std::string("cannot read: ") + std::strerror(errno);
  } catch (const std::bad_alloc&) {
    why = "cannot read: out of memory";
  }
  ::close(fd);
  if (!read) return fail(why);
  if (text.empty()) return fail("the file is empty");
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    if (error) *error = path + ":" + std::to_string(line) + ": not a text file (a NUL byte)";
    return nullptr;
  }
  std::shared_ptr<const ResourceFile> file = Parse(text, path, error);
  if (!file) return nullptr;
  std::lock_guard<std::mutex> lock(gCacheMutex);
  gCache[path] = CacheEntry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, file};
  return file;
}

void ClearResourceCache() {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  gCache.clear();
}

void DefaultSize(int kind, int* height, int* width) {
  switch (kind) {
    case UI_KIND_NUMERIC: *height = 20; *width = 80; break;
    case UI_KIND_STRING: *height = 20; *width = 160; break;
    case UI_KIND_TEXTBOX: *height = 100; *width = 240; break;
    case UI_KIND_LIST: *height = 80; *width = 160; break;
    case UI_KIND_RING: *height = 20; *width = 160; break;
    case UI_KIND_TOGGLE: *height = 20; *width = 80; break;
    case UI_KIND_RADIO: *height = 16; *width = 100; break;
    case UI_KIND_LED: *height = 16; *width = 16; break;
    case UI_KIND_BUTTON: *height = 24; *width = 80; break;
    case UI_KIND_BOX: *height = 100; *width = 200; break;
    default: *height = 0; *width = 0; break;
  }
}

const char* KindName(int kind) {
  for (const NamedValue* row = kKinds; row->name; ++row)
    if (row->value == kind) return row->name;
  return nullptr;
}

int KindFromName(const std::string& name) { return Lookup(kKinds, name); }

const char* DataTypeName(int dataType) {
  const DataTypeRow* row = FindDataType(dataType);
  return row ? row->name : nullptr;
}

int DataTypeFromName(const std::string& name) {
  for (const DataTypeRow* row = kDataTypes; row->name; ++row)
    if (name == row->name) return row->value;
  return -1;
}

}  // namespace ui::res
