// SPDX-License-Identifier: MIT
// Tab control built from plain runtime controls: a box that frames the page
// area (the page frame), and per page a caption label with a box drawn behind
// it (the tab outline). Each page's content is a child panel of the panel that
// holds the tab control. A tab control is addressed by its panel and the id of
// its page frame; its state hangs on the controls as callback data. Rows grow
// upwards from the top given to NewTabGroup; a row that would start above the
// top of the panel moves the whole tab control down instead, the page frame
// keeping its bottom edge. The page frame and the pages are anchored to all
// four edges of the panel (UI_ATTR_ANCHOR, UI_PANEL_ANCHOR): they follow
// its size when it changes.
#pragma once

#include <cstdint>

#include "Toolbox.h"
#include "morven/errors.h"

enum : int {
  TAB_ERR_NOT_TAB_GROUP = MORVEN_ERR_NOT_TAB_GROUP,  // the control carries no TabGroup
  TAB_ERR_OUT_OF_MEMORY = MORVEN_ERR_OUT_OF_MEMORY,
};

inline constexpr uint32_t TAB_GROUP_SIGNATURE = 0x53475250;  // 'SGRP'
inline constexpr uint32_t TAB_PAGE_SIGNATURE = 0x53484554;   // 'SHET'
inline constexpr int TAB_CAPTION_MAX = 255;

struct TabGroup {
  uint32_t signature;
  int panel;
  int frame;
  int top;
  int left;
  int nextLeft;
  int activeIndex;  // 1-based position in pages; 0 when none is active
  int nextTop;
  int lastTabHeight;
  int activeTextColor;  // 0xRRGGBB
  ListType pages;       // of TabPage*, in the order they were added
};

struct TabPage {
  uint32_t signature;
  int panel;
  int label;
  int outline;
  int tabHeight;
  int tabWidth;
  bool raised;
  int outlineTop, outlineHeight, outlineWidth;
  int labelTop, labelHeight, labelWidth;
  int childPanel;
  TabGroup* group;
};

// Results: 0 (or a control id) on success, a negative error otherwise.
int NewTabGroup(int panel, int top, int left);
int SetTabGroupTextColor(int panel, int frame, int color);
int SetTabGroupSize(int panel, int frame, int height, int width);
int AddTabPage(int panel, int frame, const char* caption, int childPanel);
int StartNewTabRow(int panel, int frame);

// Internal to the tab control; visible for the callbacks and for tests.
int ActivateTabPage(int panel, int frame, const char* caption);
int LayoutTabGroup(TabGroup* group);
int TabClickCallback(int panel, int control, int event, void* callbackData, int eventData1,
                     int eventData2);
int TabGroupDiscardCallback(int panel, int control, int event, void* callbackData,
                            int eventData1, int eventData2);
