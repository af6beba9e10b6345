// SPDX-License-Identifier: MIT
// Draws a sample panel with every control kind, a tab control made of
// labels and boxes the way the session window makes it, and a help-style
// popup, and saves a picture of the window: qtview_sample OUT.png
#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

#include "morven/ui.h"

namespace {

QWidget* PanelWidget(int panel) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QStringLiteral("morven-panel-%1").arg(panel)) return w;
  return nullptr;
}

void Size(int p, int c, int height, int width) {
  ui::SetCtrlAttribute(p, c, ui::UI_ATTR_HEIGHT, height);
  ui::SetCtrlAttribute(p, c, ui::UI_ATTR_WIDTH, width);
}

void Place(int p, int c, int top, int left, int height, int width) {
  ui::SetCtrlAttribute(p, c, ui::UI_ATTR_TOP, top);
  ui::SetCtrlAttribute(p, c, ui::UI_ATTR_LEFT, left);
  Size(p, c, height, width);
}

struct Tab {
  int caption = 0, outline = 0;
};

// Tabs left to right from (top, left); the first is active. Returns the
// page frame's top.
int TabRow(int p, int top, int left, int frameHeight, int frameWidth,
           const std::vector<const char*>& captions, int* frameOut) {
  const int frame = ui::NewCtrl(p, ui::UI_KIND_BOX, "", top, left);
  std::vector<Tab> tabs;
  int x = left, firstHeight = 0;
  for (size_t i = 0; i < captions.size(); ++i) {
    int h0 = 0, w0 = 0;
    ui::GetTextSize(captions[i], &h0, &w0);
    if (i == 0) firstHeight = h0 + 5;
    Tab t;
    t.caption = ui::NewCtrl(p, ui::UI_KIND_LABEL, captions[i], top + 2, x + 2);
    t.outline = ui::NewCtrl(p, ui::UI_KIND_BOX, "", top, x);
    ui::SetCtrlAttribute(p, t.caption, ui::UI_ATTR_TEXT_BGCOLOR, 0xD4D0C8);
    if (i == 0) {
      Place(p, t.caption, top + 2, x + 2, h0 + 5, w0 + 2);
      Place(p, t.outline, top, x, h0 + 7, w0 + 6);
    } else {
      Place(p, t.caption, top + 4, x + 2, h0 + 3, w0);
      Place(p, t.outline, top + 2, x, h0 + 5, w0 + 4);
    }
    tabs.push_back(t);
    x += w0 + 6 - 2;
  }
  Place(p, frame, top + firstHeight, left, frameHeight, frameWidth);
  // Front to back: active caption, frame, active outline, then the other
  // tabs, later ones nearer the front, each caption before its outline.
  std::vector<int> order{tabs[0].caption, frame, tabs[0].outline};
  for (size_t i = tabs.size(); i-- > 1;) {
    order.push_back(tabs[i].caption);
    order.push_back(tabs[i].outline);
  }
  for (size_t i = order.size(); i-- > 0;) ui::SetCtrlAttribute(p, order[i], ui::UI_ATTR_ZPLANE_POSITION, 0);
  *frameOut = frame;
  return top + firstHeight;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : "qtview-sample.png";
  if (ui::StartRuntime(ui::UI_VIEW_QT, argc, argv) != 0) {
    std::fprintf(stderr, "qtview_sample: %s\n", ui::LastStartError());
    return 1;
  }
  const int p = ui::NewPanel(0, "GPIB0::5::INSTR", 40, 40, 470, 660);
  ui::SetPanelAttribute(p, ui::UI_PANEL_BACKCOLOR, 0xD4D0C8);
  int frame = 0;
  const int frameTop =
      TabRow(p, 12, 10, 440, 640, {" Basic I/O ", " Register I/O ", " General "}, &frame);

  const int page = ui::NewPanel(p, "", frameTop + 2, 12, 436, 636);
  ui::SetPanelAttribute(page, ui::UI_PANEL_FRAME_STYLE, 4);
  ui::SetPanelAttribute(page, ui::UI_PANEL_TITLEBAR_VISIBLE, 0);
  ui::SetPanelAttribute(page, ui::UI_PANEL_BACKCOLOR, 0xD4D0C8);

  const int count = ui::NewCtrl(page, ui::UI_KIND_NUMERIC, "Count", 30, 16);
  ui::SetCtrlAttribute(page, count, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT32);
  ui::SetCtrlVal(page, count, 1024);
  const int addr = ui::NewCtrl(page, ui::UI_KIND_NUMERIC, "Address (hex)", 30, 120);
  ui::SetCtrlAttribute(page, addr, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT32);
  ui::SetCtrlAttribute(page, addr, ui::UI_ATTR_FORMAT, ui::UI_FMT_HEX);
  ui::SetCtrlAttribute(page, addr, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);
  ui::SetCtrlVal(page, addr, 0xC0DE0000);
  const int status = ui::NewCtrl(page, ui::UI_KIND_NUMERIC, "Status", 30, 224);
  ui::SetCtrlAttribute(page, status, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);
  ui::SetCtrlAttribute(page, status, ui::UI_ATTR_TEXT_COLOR, 0xFF0000);
  Size(page, status, 20, 110);
  ui::SetCtrlVal(page, status, -1073807339);

  const int cmd = ui::NewCtrl(page, ui::UI_KIND_STRING, "Command", 80, 16);
  Size(page, cmd, 20, 318);
  ui::SetCtrlValText(page, cmd, "*IDN?\\n");
  const int data = ui::NewCtrl(page, ui::UI_KIND_TEXTBOX, "Data", 126, 16);
  Size(page, data, 120, 318);
  const char* text = "MORVEN,SIM-DMM,0,1.0\\n\n+1.234567E+00\n+2.345678E+00\n";
  ui::AppendTextBox(page, data, text, std::string(text).size());
  ui::SetCtrlAttribute(page, data, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);

  const int attrs = ui::NewCtrl(page, ui::UI_KIND_LIST, "Attributes", 30, 360);
  Size(page, attrs, 110, 250);
  for (const char* a : {"VI_ATTR_TMO_VALUE", "VI_ATTR_TERMCHAR", "VI_ATTR_TERMCHAR_EN",
                        "VI_ATTR_SEND_END_EN", "VI_ATTR_IO_PROT"})
    ui::AppendListItem(page, attrs, a, 0);
  ui::SetCtrlIndex(page, attrs, 1);
  const int mode = ui::NewCtrl(page, ui::UI_KIND_RING, "Mode", 166, 360);
  Size(page, mode, 22, 250);
  ui::AppendListItem(page, mode, "VI_GPIB_REN_DEASSERT", 0);
  ui::AppendListItem(page, mode, "VI_GPIB_REN_ASSERT", 1);
  ui::SetCtrlIndex(page, mode, 1);

  const int group = ui::NewCtrl(page, ui::UI_KIND_BOX, "Width", 276, 16);
  Place(page, group, 276, 16, 56, 200);
  const int w8 = ui::NewCtrl(page, ui::UI_KIND_TOGGLE, "8", 294, 28);
  const int w16 = ui::NewCtrl(page, ui::UI_KIND_TOGGLE, "16", 294, 88);
  const int w32 = ui::NewCtrl(page, ui::UI_KIND_TOGGLE, "32", 294, 148);
  for (int c : {w8, w16, w32}) Size(page, c, 20, 56);
  ui::SetCtrlVal(page, w16, 1);
  const int shared = ui::NewCtrl(page, ui::UI_KIND_RADIO, "Shared", 284, 236);
  const int exclusive = ui::NewCtrl(page, ui::UI_KIND_RADIO, "Exclusive", 306, 236);
  ui::SetCtrlVal(page, exclusive, 1);
  (void)shared;
  const int led = ui::NewCtrl(page, ui::UI_KIND_LED, "Mapped", 286, 360);
  Size(page, led, 18, 90);
  ui::SetCtrlVal(page, led, 1);
  const int led2 = ui::NewCtrl(page, ui::UI_KIND_LED, "Busy", 310, 360);
  Size(page, led2, 18, 90);

  const int exec = ui::NewCtrl(page, ui::UI_KIND_BUTTON, "__Execute", 356, 16);
  Size(page, exec, 26, 96);
  const int abort = ui::NewCtrl(page, ui::UI_KIND_BUTTON, "__Abort", 356, 124);
  Size(page, abort, 26, 96);
  ui::SetCtrlAttribute(page, abort, ui::UI_ATTR_DIMMED, 1);
  const int note = ui::NewCtrl(page, ui::UI_KIND_LABEL, "Return count:", 362, 240);
  const int bold = ui::NewCtrl(page, ui::UI_KIND_LABEL, "25 bytes", 362, 330);
  ui::SetCtrlAttribute(page, bold, ui::UI_ATTR_TEXT_BOLD, 1);
  (void)note;
  ui::NewCtrl(page, ui::UI_KIND_TIMER, "", 0, 0);

  // A help popup as the help module makes it.
  const int help = ui::NewPanel(page, "", 0, 0, 0, 0);
  ui::SetPanelAttribute(help, ui::UI_PANEL_TITLEBAR_VISIBLE, 0);
  ui::SetPanelAttribute(help, ui::UI_PANEL_FRAME_STYLE, 1);
  ui::SetPanelAttribute(help, ui::UI_PANEL_BACKCOLOR, 0xFFFFDC);
  const int helpText = ui::NewCtrl(help, ui::UI_KIND_LABEL, "", 5, 15);
  ui::SetCtrlAttribute(help, helpText, ui::UI_ATTR_TEXT_BGCOLOR, ui::UI_TRANSPARENT);
  ui::SetCtrlAttributeText(help, helpText, ui::UI_ATTR_FONT, "CRDialog");
  ui::SetCtrlValText(help, helpText,
                     "VI_ERROR_TMO (0xBFFF0015)\nTimeout expired before operation completed.");
  int64_t h = 0, w = 0;
  ui::GetCtrlAttribute(help, helpText, ui::UI_ATTR_HEIGHT, &h);
  ui::GetCtrlAttribute(help, helpText, ui::UI_ATTR_WIDTH, &w);
  ui::SetPanelAttribute(help, ui::UI_PANEL_HEIGHT, h + 10);
  ui::SetPanelAttribute(help, ui::UI_PANEL_WIDTH, w + 20);
  ui::SetPanelPos(help, 330, 300);

  ui::DisplayPanel(p);
  ui::DisplayPanel(page);
  ui::DisplayPanel(help);
  ui::RunEventsFor(200);
  ui::ProcessDrawEvents();
  QWidget* window = PanelWidget(p);
  const bool saved = window != nullptr && window->grab().save(QString::fromLocal8Bit(out));
  ui::StopRuntime();
  if (!saved) {
    std::fprintf(stderr, "qtview_sample: could not save %s\n", out);
    return 1;
  }
  std::printf("%s\n", out);
  return 0;
}
