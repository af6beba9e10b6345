// SPDX-License-Identifier: MIT
// The help menus of the status displays, attribute lists and event lists,
// and what their items do: the control's help text, the reference help at
// an attribute, an event or the operation, and the interpretation of a
// completion code.
#include "morven/helpmenu.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "morven/core.h"
#include "morven/help.h"
#include "morven/nametables.h"
#include "morven/platform.h"
#include "morven/record.h"
#include "morven/ui.h"
#include "morven/windowhook.h"

namespace {

// The items, in their order in the menu; "__" marks the mnemonic.
constexpr char kWhatsThis[] = "__What's This?";
constexpr char kAttributeHelp[] = "__Attribute Help";
constexpr char kEventHelp[] = "__Event Help";
constexpr char kInterpretCode[] = "__Interpret Code";
constexpr char kOperationHelp[] = "__Operation Help";
constexpr char kMenuTitle[] = "MORVEN";

// The longest directory the library's directory may be to become current
// (the limit the host's _SetDir_ keeps too).
constexpr size_t kMaxDirectoryPath = 259;

// Longer descriptions are wrapped: a line break at the first blank at or
// after the 51st character of the rest.
constexpr size_t kWrapAbove = 55;
constexpr size_t kWrapStep = 50;

// VISA limits a description to 256 characters. The library's answer is
// taken in a buffer far beyond that, ended by a zero whatever was written,
// and only the part that fits goes into the interpretation.
constexpr size_t kDescriptionSize = 4096;

enum Action { NONE, WHATS_THIS, ATTRIBUTE_HELP, EVENT_HELP, INTERPRET_CODE, OPERATION_HELP };

int64_t ControlValue(int panel, int control) {
  int64_t value = 0;
  ui::GetCtrlVal(panel, control, &value);
  return value;
}

// The reference help at `keyword`; the window hook hears of every showing
// the viewer reports as done.
void ShowReference(const char* keyword) {
  if (ui::ShowHelp(HELP_REFERENCE_FILE, HELP_KEY_COMMAND, keyword) >= 0) CallWindowHook(MORVEN_HOOK_HELP_SHOWN);
}

void WhatsThis(int panel, int control, int x, int y) {
  const char* text = GetHelpText(panel, control);
  if (text) ShowHelpPopup(panel, text, x, y);
}

// The attribute list's current entry, by its VISA name whatever the list
// shows.
void AttributeHelp(int panel, int control) {
  EnterLibraryDirectory();
  const AttributeTableEntry* row = FindAttributeEntry(static_cast<ViAttr>(ControlValue(panel, control)));
  if (row) ShowReference(row->name);
}

void EventHelp(int panel, int control) {
  EnterLibraryDirectory();
  const EventTableEntry* row = FindEventEntry(static_cast<ViEventType>(ControlValue(panel, control)));
  if (row) ShowReference(row->name);
}

void InterpretCode(int panel, int control, void* callbackData, int x, int y) {
  const auto code = static_cast<ViStatus>(ControlValue(panel, control));
  const auto* record = static_cast<const SessionRecord*>(callbackData);
  const ViSession session = record ? record->session : VI_NULL;
  // Its status is not looked at: the built-in texts stand in without a
  // library, and whatever it wrote is shown.
  char description[kDescriptionSize] = {};
  viStatusDesc(session, code, description);
  description[sizeof description - 1] = '\0';
  char text[INTERPRETATION_SIZE];
  ComposeInterpretation(text, code, description);
  ShowHelpPopup(panel, text, x, y);
}

// The operation panel's title is the keyword.
void OperationHelp(int panel) {
  EnterLibraryDirectory();
  char title[256] = "";
  if (ui::GetPanelAttributeText(panel, ui::UI_PANEL_TITLE, title, sizeof title) < 0) return;
  ShowReference(title);
}

}  // namespace

void WrapStatusDescription(char* description) {
  char* p = description;
  while (std::strlen(p) > kWrapAbove) {
    p += kWrapStep;
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') *p = '\n';
  }
}

void ComposeInterpretation(char (&text)[INTERPRETATION_SIZE], ViStatus code, const char* description) {
  int header = std::snprintf(text, sizeof text, "Return value: 0x%08lX\nStatus name: %s\n\n",
                             static_cast<unsigned long>(static_cast<ViUInt32>(code)), GetStatusName(code));
  if (header < 0) header = 0;
  size_t used = static_cast<size_t>(header);
  if (used >= sizeof text) used = sizeof text - 1;
  // The description goes directly after the two lines, cut to what fits.
  const char* from = description ? description : "";
  const size_t room = sizeof text - 1 - used;
  const size_t length = strnlen(from, room);
  std::memcpy(text + used, from, length);
  text[used + length] = '\0';
  WrapStatusDescription(text + used);
}

void EnterLibraryDirectory() {
  const std::string directory = PanelModuleDirectory();
  if (!directory.empty()) platform::SetCurrentDir(directory.c_str(), kMaxDirectoryPath);
}

int RunHelpMenu(int panel, int control, bool offerWhatsThis, bool offerAttributeHelp, bool offerEventHelp,
                bool offerInterpretCode, bool offerOperationHelp, void* callbackData, int x, int y) {
  int64_t height = 0, width = 0;
  ui::GetPanelAttribute(panel, ui::UI_PANEL_HEIGHT, &height);
  ui::GetPanelAttribute(panel, ui::UI_PANEL_WIDTH, &width);

  struct Offer {
    bool offered;
    const char* text;
    Action action;
    int item;
  } offers[] = {
      {offerWhatsThis, kWhatsThis, WHATS_THIS, 0},
      {offerAttributeHelp, kAttributeHelp, ATTRIBUTE_HELP, 0},
      {offerEventHelp, kEventHelp, EVENT_HELP, 0},
      {offerInterpretCode, kInterpretCode, INTERPRET_CODE, 0},
      {offerOperationHelp, kOperationHelp, OPERATION_HELP, 0},
  };
  Action chosen = NONE;
  const int bar = ui::NewMenuBar(0);
  if (bar > 0) {
    const int menu = ui::NewMenu(bar, kMenuTitle);
    for (Offer& offer : offers) {
      if (offer.offered && menu > 0) offer.item = ui::NewMenuItem(bar, menu, offer.text);
    }
    const int item = ui::RunPopupMenu(bar, menu, panel, y, x, 0, 0, static_cast<int>(height),
                                      static_cast<int>(width));
    for (const Offer& offer : offers) {
      if (item > 0 && offer.item == item) chosen = offer.action;
    }
    ui::DiscardMenuBar(bar);
  }
  // The menu is gone from the screen before anything else shows.
  ui::ProcessDrawEvents();

  switch (chosen) {
    case WHATS_THIS: WhatsThis(panel, control, x, y); break;
    case ATTRIBUTE_HELP: AttributeHelp(panel, control); break;
    case EVENT_HELP: EventHelp(panel, control); break;
    case INTERPRET_CODE: InterpretCode(panel, control, callbackData, x, y); break;
    case OPERATION_HELP: OperationHelp(panel); break;
    case NONE: break;
  }
  return 1;
}

int StatusCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event != ui::UI_EVENT_RIGHT_CLICK) return 0;
  return RunHelpMenu(panel, control, true, false, false, true, true, callbackData, eventData2, eventData1);
}

int AttributeCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event != ui::UI_EVENT_RIGHT_CLICK) return 0;
  return RunHelpMenu(panel, control, true, true, false, false, true, callbackData, eventData2, eventData1);
}

int EventCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event != ui::UI_EVENT_RIGHT_CLICK) return 0;
  return RunHelpMenu(panel, control, true, false, true, false, true, callbackData, eventData2, eventData1);
}
