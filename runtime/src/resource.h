// SPDX-License-Identifier: MIT
// Resource files: panels by number, their controls and the callback names
// they bind, read from our YAML format (docs/resource-format.md).
//
// LoadResourceFile parses and validates a whole file once and keeps the
// result by path; later loads of the same unchanged file return the cached
// description. Every fault is reported as "FILE:LINE: what is wrong".
//
// The description is plain data with every default filled in, so the model
// can build panels from it without looking at YAML. Callback names are kept
// as text with their line numbers; binding them is the caller's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ui::res {

// One entry of a list or ring.
struct ItemDesc {
  std::string text;
  int64_t value = 0;
};

struct ControlDesc {
  int id = 0;        // 1, 2, ... in file order within its panel
  int line = 0;      // line of the control's entry in the file
  std::string name;  // resource name; "" for unnamed decorations
  int kind = 0;      // UI_KIND_
  int mode = 0;      // UI_MODE_INPUT / UI_MODE_DISPLAY
  std::string label; // label text; for UI_KIND_LABEL the label's text itself
  int top = 0;
  int left = 0;
  int height = 0;    // filled with the kind's default size when absent,
  int width = 0;     // except for labels with sizeToText
  bool sizeToText = false;  // labels without height and width: size by text metrics
  int dataType = 0;  // UI_DT_ (UI_DT_STRING for text kinds)
  int format = 0;    // UI_FMT_
  int64_t minValue = 0;  // defaults: the data type's range
  int64_t maxValue = 0;
  // Initial value: numeric kinds, toggles, radios, LEDs use `value`; lists
  // and rings select the first entry with `value` when hasValue (else their
  // first entry); text kinds (string, textbox, label) use `text`.
  bool hasValue = false;
  int64_t value = 0;
  std::string text;
  std::vector<ItemDesc> items;  // lists and rings
  bool visible = true;
  bool dimmed = false;
  int textColor = 0x000000;     // 0xRRGGBB
  int textBgColor = -1;         // 0xRRGGBB or UI_TRANSPARENT (-1)
  bool bold = false;
  std::string font;             // "" = the view's default font
  int interval = 1000;          // timers: period in ms
  bool enabled = true;          // timers: armed when loaded
  int anchor = 3;               // UI_ANCHOR_ bits: edges kept when the panel's size changes
  std::string callback;         // "" when none
  int callbackLine = 0;         // line of the callback name
};

struct PanelDesc {
  int number = 0;     // the panel number LoadPanel asks for (> 0)
  int line = 0;       // line of the panel's entry in the file
  std::string name;   // resource name (required, unique in the file)
  std::string title;
  int top = 0;
  int left = 0;
  int height = 300;
  int width = 400;
  int backColor = 0xC0C0C0;  // 0xRRGGBB
  int frameStyle = 0;        // the UI_PANEL_FRAME_STYLE values: 0 window, 1 thin, 4 page
  bool titleBarVisible = true;
  bool sizable = false;      // the user may resize the window, down to its size here
  int anchor = 3;            // child panels: UI_ANCHOR_ bits
  std::string callback;      // panel callback name; "" when none
  int callbackLine = 0;
  std::vector<ControlDesc> controls;  // file order; controls[i].id == i + 1

  const ControlDesc* FindControl(const std::string& controlName) const;  // nullptr when none
};

struct ResourceFile {
  std::string path;               // as given to LoadResourceFile
  std::vector<PanelDesc> panels;  // file order

  const PanelDesc* FindPanel(int number) const;  // nullptr when none
};

// A resource file larger than this is refused unread (visaio.uir has 30 kB).
inline constexpr size_t kMaxResourceFileBytes = 4u << 20;

// Parses, validates and caches `path`. nullptr on failure, with *error (when
// error is not null) set to "FILE:LINE: what is wrong", or "FILE: why" when
// the file cannot be read at all: only a regular file is opened (its open
// never waits), of at most kMaxResourceFileBytes, neither empty nor holding a
// NUL byte. A file that changed on disk (size or modification time) since it
// was cached is read again. Any thread.
std::shared_ptr<const ResourceFile> LoadResourceFile(const std::string& path, std::string* error);

// Parses text as the contents of a file called `name` (no caching).
std::shared_ptr<const ResourceFile> ParseResourceText(const std::string& text,
                                                      const std::string& name,
                                                      std::string* error);

// Forgets every cached file (tests).
void ClearResourceCache();

// Names used in the file for kinds, data types and formats; nullptr/-1 when
// unknown.
const char* KindName(int kind);
int KindFromName(const std::string& name);
const char* DataTypeName(int dataType);
int DataTypeFromName(const std::string& name);

// Default size of a control of each kind, for the file's controls and for
// NewCtrl; 0 x 0 for a kind without one (labels size to their text).
void DefaultSize(int kind, int* height, int* width);

}  // namespace ui::res
