// SPDX-License-Identifier: MIT
// Session registry: the list of open session windows, the interface class of
// a session, the hand-over of the spare window to a freshly opened session,
// and the window's callback that closes the session when the window goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morven/core.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "morven/visa.h"
#include "prefs.h"

namespace {

// Panels of the session windows that have been handed over and not yet
// discarded, in order of hand-over (a removal moves the last entry into the
// freed place). The array grows by one entry when a registration finds it
// full and never shrinks.
int* sessionWindows = nullptr;
int sessionWindowCount = 0;
int sessionWindowSlots = 0;

constexpr size_t kTitleSize = 256;
constexpr size_t kNameSize = 256;

bool RegisterSessionWindow(int panel) {
  if (sessionWindowCount == sessionWindowSlots) {
    void* grown = std::realloc(sessionWindows, sizeof(int) * static_cast<size_t>(sessionWindowSlots + 1));
    if (grown == nullptr) return false;
    sessionWindows = static_cast<int*>(grown);
    ++sessionWindowSlots;
  }
  sessionWindows[sessionWindowCount++] = panel;
  return true;
}

// true when the panel was in the list.
bool UnregisterSessionWindow(int panel) {
  for (int i = 0; i < sessionWindowCount; ++i) {
    if (sessionWindows[i] == panel) {
      sessionWindows[i] = sessionWindows[sessionWindowCount - 1];
      --sessionWindowCount;
      return true;
    }
  }
  return false;
}

// The window title: the resource name, and with showSession the session in
// parentheses. A name too long for the title is cut so that the session part
// still shows in full.
void ComposeTitle(char* title, size_t size, const char* name, ViSession session) {
  if (showSession) {
    char suffix[32];
    int suffixLength = std::snprintf(suffix, sizeof suffix, " (Session 0x%08lX)", static_cast<unsigned long>(session));
    if (suffixLength < 0) suffixLength = 0;
    size_t room = size - 1 > static_cast<size_t>(suffixLength) ? size - 1 - static_cast<size_t>(suffixLength) : 0;
    size_t nameLength = std::strlen(name);
    if (nameLength > room) nameLength = room;
    std::snprintf(title, size, "%.*s%s", static_cast<int>(nameLength), name, suffix);
  } else {
    std::snprintf(title, size, "%s", name);
  }
}

}  // namespace

int SessionWindowCount() {
  return sessionWindowCount;
}

int SessionWindowAt(int index) {
  if (index < 0 || index >= sessionWindowCount) return 0;
  return sessionWindows[index];
}

uint16_t ClassifyInterface(ViSession session) {
  ViUInt16 type = 0;
  if (viGetAttribute(session, VI_ATTR_INTF_TYPE, &type) < 0) return INTF_ANY;
  switch (type) {
    case VI_INTF_GPIB:
      return INTF_GPIB;
    case VI_INTF_VXI:
    case VI_INTF_GPIB_VXI: {
      bool vxi = type == VI_INTF_VXI;
      bool highLa = false;
      if (vxi) {
        // A logical address that cannot be read is not taken as above 255:
        // the ID register decides.
        ViInt16 la = 0;
        highLa = viGetAttribute(session, VI_ATTR_VXI_LA, &la) >= 0 && la > 255;
      }
      ViUInt16 memSpace = 0;
      if (viGetAttribute(session, VI_ATTR_MEM_SPACE, &memSpace) < 0)
        return vxi ? INTF_VXI_NO_MEM : INTF_GPIB_VXI_NO_MEM;
      if (highLa) return INTF_VXI_HIGH_LA;
      ViUInt16 id = 0;
      bool message = viIn16(session, VI_A16_SPACE, 0, &id) < 0 || (id & 0xC000) == 0x8000;
      if (vxi) return message ? INTF_VXI_MSG : INTF_VXI_REG;
      return message ? INTF_GPIB_VXI_MSG : INTF_GPIB_VXI_REG;
    }
    case VI_INTF_ASRL:
      return INTF_ASRL;
    case VI_INTF_PXI:
      return INTF_PXI;
    default:
      return INTF_ANY;
  }
}

namespace {

// Each new window is placed a little below and right of the one before, from
// the position the resource gives the window, so that windows opened one
// after another do not hide each other exactly.
void CascadeWindow(int window) {
  constexpr int kStep = 24;
  constexpr int kPlaces = 8;
  int64_t top = 0;
  int64_t left = 0;
  if (ui::GetPanelAttribute(window, ui::UI_PANEL_TOP, &top) < 0 ||
      ui::GetPanelAttribute(window, ui::UI_PANEL_LEFT, &left) < 0)
    return;
  int offset = ((SessionWindowCount() - 1) % kPlaces) * kStep;
  ui::SetPanelPos(window, static_cast<int>(top) + offset, static_cast<int>(left) + offset);
}

}  // namespace

int16_t HandOverSpareWindow(ViSession session) {
  if (!CompleteSpareWindow()) return 0;
  int window = SpareWindowPanel();
  void* data = nullptr;
  if (window <= 0 || ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &data) < 0 || data == nullptr)
    return 0;
  if (!RegisterSessionWindow(window)) return 0;
  auto* record = static_cast<SessionRecord*>(data);
  record->session = session;

  ConfigureHandOver(record, ClassifyInterface(session));

  char name[kNameSize] = {};
  if (viGetAttribute(session, VI_ATTR_RSRC_NAME, name) < 0) name[0] = '\0';
  name[kNameSize - 1] = '\0';
  char title[kTitleSize];
  ComposeTitle(title, sizeof title, name, session);
  ui::SetPanelAttributeText(window, ui::UI_PANEL_TITLE, title);
  CascadeWindow(window);
  ui::DisplayPanel(window);

  ReleaseSpareWindow();
  ArmMainTimer();
  return 1;
}

int SessionCallback(int panel, int event, void* callbackData, int eventData1, int eventData2) {
  switch (event) {
    case ui::UI_EVENT_CLOSE:
      ui::DiscardPanel(panel);
      break;
    case ui::UI_EVENT_DISCARD: {
      auto* record = static_cast<SessionRecord*>(callbackData);
      if (record == nullptr || !IsLiveSessionRecord(record)) break;
      if (panel == SpareWindowPanel()) ReleaseSpareWindow();
      if (UnregisterSessionWindow(panel) && sessionWindowCount == 0) CallWindowHook(MORVEN_HOOK_LAST_WINDOW_CLOSED);
      if (record->session != 0) viClose(record->session);
      FreeSessionRecord(record);
      break;
    }
    default:
      break;
  }
  return 0;
}

int CloseCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  return 0;
}
