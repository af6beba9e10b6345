// SPDX-License-Identifier: MIT
#include "tabctrl.h"

#include <cstring>
#include <new>

#include "morven/ui.h"

namespace {

// While discarding, failures of the runtime are expected (a control may be
// going already); the runtime's stop-on-library-error mode is switched off for
// that time and restored afterwards.
class QuietLibraryErrors {
 public:
  QuietLibraryErrors() : previous_(ui::SetBreakOnLibraryErrors(0)) {}
  ~QuietLibraryErrors() {
    if (previous_ >= 0) ui::SetBreakOnLibraryErrors(previous_);
  }
  QuietLibraryErrors(const QuietLibraryErrors&) = delete;
  QuietLibraryErrors& operator=(const QuietLibraryErrors&) = delete;

 private:
  int previous_;
};

// Discards a control with its callback removed first; errors ignored (the
// caller holds a QuietLibraryErrors).
void DiscardCtrlQuietly(int panel, int control) {
  if (control <= 0) return;
  ui::InstallCtrlCallback(panel, control, nullptr, nullptr);
  ui::DiscardCtrl(panel, control);
}

void* DiscardCallbackAddress() { return reinterpret_cast<void*>(&TabGroupDiscardCallback); }

// The TabGroup of a page frame control: the frame carries the discard callback
// of the tab control and the record as its callback data.
int FetchTabGroup(int panel, int frame, TabGroup** group) {
  void* function = nullptr;
  int status = ui::GetCtrlAttributePtr(panel, frame, ui::UI_ATTR_CALLBACK_FUNCTION, &function);
  if (status < 0) return status;
  void* data = nullptr;
  status = ui::GetCtrlAttributePtr(panel, frame, ui::UI_ATTR_CALLBACK_DATA, &data);
  if (status < 0) return status;
  if (function != DiscardCallbackAddress() || data == nullptr) return TAB_ERR_NOT_TAB_GROUP;
  auto* record = static_cast<TabGroup*>(data);
  if (record->signature != TAB_GROUP_SIGNATURE) return TAB_ERR_NOT_TAB_GROUP;
  *group = record;
  return 0;
}

int ReadCaption(int panel, int label, char (&caption)[TAB_CAPTION_MAX + 1]) {
  caption[0] = '\0';
  int status = ui::GetCtrlValText(panel, label, caption, sizeof caption);
  return status < 0 ? status : 0;
}

int ZPosition(int panel, int control) {
  int64_t position = -1;
  if (ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_ZPLANE_POSITION, &position) < 0) return -1;
  return static_cast<int>(position);
}

// Drawing order positions count from the front (0). Moving a control to a
// position takes it out of the order and puts it back at that position.
void PlaceDirectlyBehind(int panel, int control, int reference) {
  int ref = ZPosition(panel, reference);
  int own = ZPosition(panel, control);
  if (ref < 0 || own < 0) return;
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_ZPLANE_POSITION, own < ref ? ref : ref + 1);
}

void PlaceDirectlyInFront(int panel, int control, int reference) {
  int ref = ZPosition(panel, reference);
  int own = ZPosition(panel, control);
  if (ref < 0 || own < 0) return;
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_ZPLANE_POSITION, own < ref ? ref - 1 : ref);
}

int GetCtrlInt(int panel, int control, int attr, int* value) {
  int64_t v = 0;
  int status = ui::GetCtrlAttribute(panel, control, attr, &v);
  if (status < 0) return status;
  *value = static_cast<int>(v);
  return 0;
}

// Creates the caption and outline of a page at (next top, next left) and
// gives them their raised geometry, callbacks and the child panel its page
// look. On failure the controls made so far stay recorded in the page for the
// caller to discard.
int BuildTab(TabGroup* group, TabPage* page, const char* caption) {
  const int panel = group->panel;
  int status;
  int id = ui::NewCtrl(panel, ui::UI_KIND_LABEL, caption, group->nextTop + 2, group->nextLeft + 2);
  if (id < 0) return id;
  page->label = id;
  id = ui::NewCtrl(panel, ui::UI_KIND_BOX, "", group->nextTop, group->nextLeft);
  if (id < 0) return id;
  page->outline = id;

  int64_t background = 0;
  if ((status = ui::GetPanelAttribute(panel, ui::UI_PANEL_BACKCOLOR, &background)) < 0) return status;
  if ((status = ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_TEXT_BGCOLOR, background)) < 0)
    return status;
  // The caption keeps the size computed below, whatever its text does later.
  if ((status = ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_SIZE_TO_TEXT, 0)) < 0)
    return status;

  int naturalHeight = 0, naturalWidth = 0;
  if ((status = GetCtrlInt(panel, page->label, ui::UI_ATTR_HEIGHT, &naturalHeight)) < 0) return status;
  page->tabHeight = naturalHeight + 5;
  if ((status = ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_HEIGHT, naturalHeight + 5)) < 0)
    return status;
  if ((status = ui::SetCtrlAttribute(panel, page->outline, ui::UI_ATTR_HEIGHT, naturalHeight + 7)) < 0)
    return status;
  if ((status = GetCtrlInt(panel, page->label, ui::UI_ATTR_WIDTH, &naturalWidth)) < 0) return status;
  if ((status = ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_WIDTH, naturalWidth + 2)) < 0)
    return status;
  page->tabWidth = naturalWidth + 6;
  if ((status = ui::SetCtrlAttribute(panel, page->outline, ui::UI_ATTR_WIDTH, naturalWidth + 6)) < 0)
    return status;

  if ((status = ui::InstallCtrlCallback(panel, page->label, TabClickCallback, page)) < 0) return status;
  // The runtime's page keys (Ctrl+Tab, a mnemonic) click the caption.
  if ((status = ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_PAGE_TAB, page->childPanel)) < 0)
    return status;
  if ((status = ui::InstallCtrlCallback(panel, page->outline, TabClickCallback, page)) < 0) return status;

  if ((status = GetCtrlInt(panel, page->outline, ui::UI_ATTR_TOP, &page->outlineTop)) < 0) return status;
  if ((status = GetCtrlInt(panel, page->outline, ui::UI_ATTR_HEIGHT, &page->outlineHeight)) < 0)
    return status;
  if ((status = GetCtrlInt(panel, page->outline, ui::UI_ATTR_WIDTH, &page->outlineWidth)) < 0)
    return status;
  if ((status = GetCtrlInt(panel, page->label, ui::UI_ATTR_TOP, &page->labelTop)) < 0) return status;
  if ((status = GetCtrlInt(panel, page->label, ui::UI_ATTR_HEIGHT, &page->labelHeight)) < 0) return status;
  if ((status = GetCtrlInt(panel, page->label, ui::UI_ATTR_WIDTH, &page->labelWidth)) < 0) return status;
  page->raised = true;

  if ((status = ui::SetPanelAttribute(page->childPanel, ui::UI_PANEL_TITLEBAR_VISIBLE, 0)) < 0)
    return status;
  if ((status = ui::SetPanelAttribute(page->childPanel, ui::UI_PANEL_FRAME_STYLE, 4)) < 0) return status;
  // Pages grow and shrink with the page frame, the hidden ones too.
  if ((status = ui::SetPanelAttribute(page->childPanel, ui::UI_PANEL_ANCHOR, ui::UI_ANCHOR_ALL)) < 0) return status;
  return 0;
}

void DiscardPage(TabPage* page) {
  {
    QuietLibraryErrors quiet;
    DiscardCtrlQuietly(page->panel, page->label);
    DiscardCtrlQuietly(page->panel, page->outline);
  }
  page->signature = 0;
  delete page;
}

void SetCtrlGeometry(int panel, int control, int top, int height, int width) {
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_TOP, top);
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_HEIGHT, height);
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_WIDTH, width);
}

// A row that starts above the top of the panel could be neither seen nor
// clicked. The whole tab control moves down by amount instead: its top, every
// tab placed so far (with its stored raised geometry), and the page frame's top
// edge, while the frame's bottom edge stays where it is. The layout pass then
// puts the active child panel into the smaller frame.
void MoveTabGroupDown(TabGroup* group, int amount) {
  const int panel = group->panel;
  group->top += amount;
  group->nextTop += amount;

  int frameTop = 0, frameHeight = 0;
  if (GetCtrlInt(panel, group->frame, ui::UI_ATTR_TOP, &frameTop) >= 0 &&
      GetCtrlInt(panel, group->frame, ui::UI_ATTR_HEIGHT, &frameHeight) >= 0) {
    ui::SetCtrlAttribute(panel, group->frame, ui::UI_ATTR_TOP, frameTop + amount);
    ui::SetCtrlAttribute(panel, group->frame, ui::UI_ATTR_HEIGHT,
                         frameHeight > amount ? frameHeight - amount : 0);
  }

  const int count = ListNumItems(group->pages);
  for (int i = 1; i <= count; ++i) {
    auto* page = ListGetItemAs<TabPage>(group->pages, i);
    page->outlineTop += amount;
    page->labelTop += amount;
    // A lowered tab sits 2 pixels below its raised geometry.
    const int lowered = page->raised ? 0 : 2;
    ui::SetCtrlAttribute(panel, page->outline, ui::UI_ATTR_TOP, page->outlineTop + lowered);
    ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_TOP, page->labelTop + lowered);
  }
  LayoutTabGroup(group);
}

}  // namespace

int NewTabGroup(int panel, int top, int left) {
  auto* group = new (std::nothrow) TabGroup{};
  if (!group) return TAB_ERR_OUT_OF_MEMORY;
  group->signature = TAB_GROUP_SIGNATURE;
  group->panel = panel;

  int status = ui::NewCtrl(panel, ui::UI_KIND_BOX, "", top, left);
  if (status < 0) {
    delete group;
    return status;
  }
  const int frame = status;
  group->frame = frame;
  status = ui::InstallCtrlCallback(panel, frame, TabGroupDiscardCallback, group);
  if (status >= 0) status = ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_TOP, top);
  if (status >= 0) status = ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_LEFT, left);
  // The page frame follows the panel's size (a resized window).
  if (status >= 0) status = ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_ANCHOR, ui::UI_ANCHOR_ALL);
  if (status >= 0) {
    group->top = top;
    group->left = left;
    group->nextLeft = left;
    group->nextTop = top;
    group->activeIndex = 0;
    group->pages = ListCreate();
    if (!group->pages) status = TAB_ERR_OUT_OF_MEMORY;
  }
  if (status < 0) {
    {
      QuietLibraryErrors quiet;
      DiscardCtrlQuietly(panel, frame);
    }
    ListDispose(group->pages);
    delete group;
    return status;
  }
  return frame;
}

int SetTabGroupTextColor(int panel, int frame, int color) {
  TabGroup* group = nullptr;
  int status = FetchTabGroup(panel, frame, &group);
  if (status < 0) return status;
  group->activeTextColor = color;
  return 0;
}

int SetTabGroupSize(int panel, int frame, int height, int width) {
  TabGroup* group = nullptr;
  int status = FetchTabGroup(panel, frame, &group);
  if (status < 0) return status;
  status = ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_HEIGHT, height);
  if (status < 0) return status;
  if (width != 0) {
    status = ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_WIDTH, width);
    if (status < 0) return status;
  }
  return 0;
}

int StartNewTabRow(int panel, int frame) {
  TabGroup* group = nullptr;
  int status = FetchTabGroup(panel, frame, &group);
  if (status < 0) return status;
  group->nextLeft = group->left;
  group->nextTop -= group->lastTabHeight;
  if (group->lastTabHeight > 0 && group->nextTop < 0) MoveTabGroupDown(group, -group->nextTop);
  return 0;
}

int AddTabPage(int panel, int frame, const char* caption, int childPanel) {
  TabPage* page = nullptr;
  TabGroup* group = nullptr;
  for (;;) {
    int status = FetchTabGroup(panel, frame, &group);
    if (status < 0) return status;
    // Captions are compared through a buffer of TAB_CAPTION_MAX characters.
    if (!caption || std::strlen(caption) > TAB_CAPTION_MAX) return ui::UI_ERR_BAD_VALUE;
    status = ui::HidePanel(childPanel);
    if (status < 0) return status;

    page = new (std::nothrow) TabPage{};
    if (!page) return TAB_ERR_OUT_OF_MEMORY;
    page->signature = TAB_PAGE_SIGNATURE;
    page->panel = panel;
    page->childPanel = childPanel;
    page->group = group;
    if (BuildTab(group, page, caption) < 0) {
      DiscardPage(page);
      return TAB_ERR_OUT_OF_MEMORY;
    }

    int64_t panelWidth = 0;
    status = ui::GetPanelAttribute(panel, ui::UI_PANEL_WIDTH, &panelWidth);
    if (status < 0) {
      DiscardPage(page);
      return status;
    }
    // A tab that does not fit its row starts a new row above. A tab wider
    // than a whole row is placed at the start of its own row all the same.
    const bool fits = group->nextLeft + page->tabWidth < panelWidth - 5;
    if (fits || group->nextLeft == group->left) break;
    const int tabHeight = page->tabHeight;
    DiscardPage(page);
    page = nullptr;
    group->nextLeft = group->left;
    group->nextTop -= tabHeight;
    if (group->nextTop < 0) MoveTabGroupDown(group, -group->nextTop);
  }

  group->lastTabHeight = page->tabHeight;
  if (ListAppendItem(group->pages, page) < 0) {
    DiscardPage(page);
    return TAB_ERR_OUT_OF_MEMORY;
  }
  if (ListNumItems(group->pages) == 1) {
    ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_TEXT_COLOR, group->activeTextColor);
    ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_TOP, group->top + page->tabHeight);
    ActivateTabPage(panel, frame, caption);
  }
  group->nextLeft += page->tabWidth - 2;
  LayoutTabGroup(group);
  return 0;
}

int ActivateTabPage(int panel, int frame, const char* caption) {
  TabGroup* group = nullptr;
  int status = FetchTabGroup(panel, frame, &group);
  if (status < 0) return status;
  if (!caption) return ui::UI_ERR_BAD_VALUE;
  const int oldIndex = group->activeIndex;
  group->activeIndex = 0;
  const int count = ListNumItems(group->pages);
  for (int i = 1; i <= count; ++i) {
    auto* page = ListGetItemAs<TabPage>(group->pages, i);
    char text[TAB_CAPTION_MAX + 1];
    status = ReadCaption(panel, page->label, text);
    if (status < 0) {
      group->activeIndex = oldIndex;
      return status;
    }
    if (std::strcmp(text, caption) == 0) {
      group->activeIndex = i;
      break;
    }
  }
  if (group->activeIndex != oldIndex) LayoutTabGroup(group);
  return 0;
}

int LayoutTabGroup(TabGroup* group) {
  if (!group || group->signature != TAB_GROUP_SIGNATURE) return TAB_ERR_NOT_TAB_GROUP;
  const int panel = group->panel;
  const int frame = group->frame;

  int64_t numControls = 0;
  if (ui::GetPanelAttribute(panel, ui::UI_PANEL_NUM_CONTROLS, &numControls) >= 0 && numControls > 0)
    ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_ZPLANE_POSITION, numControls - 1);

  int activeOutline = 0;
  int childToShow = 0;
  const int count = ListNumItems(group->pages);
  for (int i = 1; i <= count; ++i) {
    auto* page = ListGetItemAs<TabPage>(group->pages, i);
    const bool active = i == group->activeIndex;

    PlaceDirectlyBehind(panel, page->outline, frame);
    if (active) {
      PlaceDirectlyInFront(panel, page->label, frame);
      activeOutline = page->outline;
      int top = 0, left = 0, height = 0, width = 0;
      if (ui::GetCtrlBoundingRect(panel, frame, &top, &left, &height, &width) >= 0) {
        ui::SetPanelPos(page->childPanel, top + 2, left + 2);
        ui::SetPanelAttribute(page->childPanel, ui::UI_PANEL_WIDTH, width - 4);
        ui::SetPanelAttribute(page->childPanel, ui::UI_PANEL_HEIGHT, height - 4);
      }
      childToShow = page->childPanel;
    } else {
      PlaceDirectlyBehind(panel, page->label, frame);
      ui::HidePanel(page->childPanel);
    }

    if (active && !page->raised) {
      page->raised = true;
      SetCtrlGeometry(panel, page->outline, page->outlineTop, page->outlineHeight, page->outlineWidth);
      SetCtrlGeometry(panel, page->label, page->labelTop, page->labelHeight, page->labelWidth);
      ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_TEXT_COLOR, group->activeTextColor);
    } else if (!active && page->raised) {
      page->raised = false;
      SetCtrlGeometry(panel, page->outline, page->outlineTop + 2, page->outlineHeight - 2,
                      page->outlineWidth - 2);
      SetCtrlGeometry(panel, page->label, page->labelTop + 2, page->labelHeight - 2,
                      page->labelWidth - 2);
      ui::SetCtrlAttribute(panel, page->label, ui::UI_ATTR_TEXT_COLOR, 0);
    }
  }

  if (activeOutline) PlaceDirectlyBehind(panel, activeOutline, frame);
  if (childToShow) {
    ui::ProcessDrawEvents();
    ui::DisplayPanel(childToShow);
  }
  return 0;
}

int TabClickCallback(int panel, int control, int event, void* callbackData, int eventData1,
                     int eventData2) {
  if (event != ui::UI_EVENT_LEFT_CLICK || !callbackData) return 0;
  auto* page = static_cast<TabPage*>(callbackData);
  if (page->signature != TAB_PAGE_SIGNATURE || !page->group) return 0;
  char caption[TAB_CAPTION_MAX + 1];
  if (ReadCaption(page->panel, page->label, caption) < 0) return 0;
  ActivateTabPage(page->panel, page->group->frame, caption);
  return 0;
}

int TabGroupDiscardCallback(int panel, int control, int event, void* callbackData, int eventData1,
                            int eventData2) {
  if (event != ui::UI_EVENT_DISCARD || !callbackData) return 0;
  auto* group = static_cast<TabGroup*>(callbackData);
  if (group->signature != TAB_GROUP_SIGNATURE) return 0;
  QuietLibraryErrors quiet;
  for (int i = ListNumItems(group->pages); i >= 1; --i) {
    void* item = nullptr;
    ListRemoveItem(group->pages, i, &item);
    auto* page = static_cast<TabPage*>(item);
    DiscardCtrlQuietly(page->panel, page->label);
    DiscardCtrlQuietly(page->panel, page->outline);
    page->signature = 0;
    delete page;
  }
  ListDispose(group->pages);
  group->pages = nullptr;
  DiscardCtrlQuietly(group->panel, group->frame);
  group->signature = 0;
  delete group;
  return 0;
}
