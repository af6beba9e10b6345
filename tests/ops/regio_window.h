// SPDX-License-Identifier: MIT
// The register I/O panels of one session window, loaded from visaio.uir and
// wired as the hand-over wires them: the record as callback data of every
// control, the first toggle's id on the In and Peek width toggles, and the
// VXI address spaces in the In, Out and Map lists.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

struct RegioWindow {
  SessionRecord* record = nullptr;
  int in = 0, out = 0, map = 0, unmap = 0, peek = 0, poke = 0;
};

inline int LoadRegioPanel(int number, SessionRecord* record, void* module, int firstWidthToggle) {
  int panel = ui::LoadPanel(0, VISAIO_UIR, number, module);
  EXPECT_GT(panel, 0) << ui::LastResourceError();
  int controls[64];
  int n = ui::ListCtrls(panel, controls, 64);
  for (int i = 0; i < n && i < 64; ++i)
    ui::SetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, record);
  ui::SetPanelAttributePtr(panel, ui::UI_PANEL_CALLBACK_DATA, record);
  if (firstWidthToggle != 0) {
    void* first = reinterpret_cast<void*>(static_cast<intptr_t>(firstWidthToggle));
    for (int i = 0; i < 3; ++i) ui::SetCtrlAttributePtr(panel, firstWidthToggle + i, ui::UI_ATTR_CALLBACK_DATA, first);
  }
  return panel;
}

inline void FillVxiSpaces(int panel, int control) {
  ui::AppendListItem(panel, control, "VI_A16_SPACE", VI_A16_SPACE);
  ui::AppendListItem(panel, control, "VI_A24_SPACE", VI_A24_SPACE);
  ui::AppendListItem(panel, control, "VI_A32_SPACE", VI_A32_SPACE);
}

inline RegioWindow OpenRegioWindow(ViSession session, void* module) {
  RegioWindow w;
  w.record = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
  w.record->labelStyle = 1;
  w.record->session = session;
  w.in = LoadRegioPanel(IN, w.record, module, IN_WIDTH8);
  w.out = LoadRegioPanel(OUT, w.record, module, 0);
  w.map = LoadRegioPanel(MAP, w.record, module, 0);
  w.unmap = LoadRegioPanel(UNMAP, w.record, module, 0);
  w.record->peekPanel = w.peek = LoadRegioPanel(PEEK, w.record, module, PEEK_WIDTH8);
  w.record->pokePanel = w.poke = LoadRegioPanel(POKE, w.record, module, 0);
  FillVxiSpaces(w.in, IN_SPACE);
  FillVxiSpaces(w.out, OUT_SPACE);
  FillVxiSpaces(w.map, MAP_SPACE);
  return w;
}

inline void CloseRegioWindow(RegioWindow& w) {
  for (int panel : {w.in, w.out, w.map, w.unmap, w.peek, w.poke})
    if (panel > 0) ui::DiscardPanel(panel);
  std::free(w.record);
  w = RegioWindow{};
}

// A left click on a toggle as a user gives it: the toggle flips, then its
// callback gets the commit.
inline void ClickToggle(int panel, int control) { ASSERT_GE(ui::SimulateClick(panel, control, 1, 1, 1), 0); }

}  // namespace
