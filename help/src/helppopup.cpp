// SPDX-License-Identifier: MIT
// The help popup: a text in a small pale-yellow panel beside the mouse,
// shown until the user's next click or key.
#include <algorithm>
#include <cstdint>

#include "morven/help.h"
#include "morven/ui.h"

namespace {

// How often the wait looks at the mouse; events are served all the time.
constexpr int kPollMs = 10;
// Label position inside the popup and the margins it leaves.
constexpr int kLabelTop = 5;
constexpr int kLabelLeft = 15;
constexpr int kExtraHeight = 10;
constexpr int kExtraWidth = 20;
// Distance a moved popup keeps from the panel's right or bottom edge.
constexpr int kEdgeGap = 5;

enum ButtonState { NOT_SEEN, UP, DOWN };

ButtonState StateOf(int down) { return down ? DOWN : UP; }

// Where the popup starts along one axis: at the mouse, or moved so that it
// ends kEdgeGap inside the far edge when it would reach that edge; never
// before the near edge (a popup larger than its panel shows its start).
int PlaceAlong(int mouse, int size, int extent) {
  int at = mouse;
  if (mouse + size >= extent) at = extent - size - kEdgeGap;
  return std::max(0, at);
}

// Waits until a button pressed while the popup is shown is released, or a
// key is pressed. The right button that chose the menu item may still be
// down when the popup appears: its release does not count. A left button
// already down does count (its release closes the popup). A click too short
// for the mouse state to show between two looks still counts: the runtime's
// press count has moved and no button is down. A popup that something else
// discarded meanwhile (its window closed) ends the wait too.
void WaitForClosingInput(int popup) {
  uint32_t keysBefore = 0, pressesBefore = 0;
  const bool countsKnown = ui::GetInputCounts(&keysBefore, &pressesBefore) >= 0;
  ButtonState left = NOT_SEEN, right = NOT_SEEN;
  int leftDown = 0, rightDown = 0;
  int rc = ui::GetGlobalMouseState(&leftDown, &rightDown, nullptr, nullptr);
  for (;;) {
    if (rc < 0) return;
    if (!(rightDown && right == NOT_SEEN)) {
      if (left == DOWN && !leftDown) return;
      left = StateOf(leftDown);
      if (right == DOWN && !rightDown) return;
      right = StateOf(rightDown);
    }
    if (ui::RunEventsFor(kPollMs) < 0) return;
    int64_t visible = 0;
    if (ui::GetPanelAttribute(popup, ui::UI_PANEL_VISIBLE, &visible) < 0) return;
    uint32_t keys = 0, presses = 0;
    const bool counted = countsKnown && ui::GetInputCounts(&keys, &presses) >= 0;
    if (counted && keys != keysBefore) return;
    rc = ui::GetGlobalMouseState(&leftDown, &rightDown, nullptr, nullptr);
    if (rc >= 0 && counted && presses != pressesBefore && !leftDown && !rightDown) return;
  }
}

}  // namespace

void ShowHelpPopup(int panel, const char* text, int x, int y) {
  int64_t panelHeight = 0, panelWidth = 0;
  ui::GetPanelAttribute(panel, ui::UI_PANEL_HEIGHT, &panelHeight);
  ui::GetPanelAttribute(panel, ui::UI_PANEL_WIDTH, &panelWidth);

  const int popup = ui::NewPanel(panel, "", 0, 0, 0, 0);
  if (popup < 0) return;
  ui::SetPanelAttribute(popup, ui::UI_PANEL_TITLEBAR_VISIBLE, 0);
  ui::SetPanelAttribute(popup, ui::UI_PANEL_BACKCOLOR, HELP_POPUP_COLOR);
  ui::SetPanelAttribute(popup, ui::UI_PANEL_FRAME_STYLE, 1);  // a thin line

  const int label = ui::NewCtrl(popup, ui::UI_KIND_LABEL, "", kLabelTop, kLabelLeft);
  if (label > 0) {
    ui::SetCtrlAttribute(popup, label, ui::UI_ATTR_TEXT_BGCOLOR, ui::UI_TRANSPARENT);
    ui::SetCtrlAttributeText(popup, label, ui::UI_ATTR_FONT, "CRDialog");
    ui::SetCtrlAttribute(popup, label, ui::UI_ATTR_TEXT_BOLD, 0);
    ui::SetCtrlValText(popup, label, text ? text : "");
  }
  // The label has sized itself to the text; the popup fits around it.
  int64_t labelHeight = 0, labelWidth = 0;
  ui::GetCtrlAttribute(popup, label, ui::UI_ATTR_HEIGHT, &labelHeight);
  ui::GetCtrlAttribute(popup, label, ui::UI_ATTR_WIDTH, &labelWidth);
  const int height = static_cast<int>(labelHeight) + kExtraHeight;
  const int width = static_cast<int>(labelWidth) + kExtraWidth;
  ui::SetPanelAttribute(popup, ui::UI_PANEL_HEIGHT, height);
  ui::SetPanelAttribute(popup, ui::UI_PANEL_WIDTH, width);
  ui::SetPanelPos(popup, PlaceAlong(y, height, static_cast<int>(panelHeight)),
                  PlaceAlong(x, width, static_cast<int>(panelWidth)));
  ui::DisplayPanel(popup);

  WaitForClosingInput(popup);
  ui::DiscardPanel(popup);
}
