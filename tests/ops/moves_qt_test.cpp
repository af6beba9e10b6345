// SPDX-License-Identifier: MIT
// The Move Out element editor in the Qt view (offscreen), as a person uses
// it: numbers typed into Count, Index and Value and ended with Enter, width
// toggles clicked with the mouse. Real input events on the real widgets; the
// runtime runs on a thread of its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "morven/moves.h"
#include "morven/ops.h"
#include "qt_test_support.h"
#include "morven/ui.h"
#include "visaio_ids.h"

// Records are live for as long as this test says.
bool IsLiveSessionRecord(const SessionRecord*) { return true; }

namespace {

using qtsupport::CtrlWidget;

int g_module;

void OnUiThread(const std::function<void()>& body) { qtsupport::OnUiThread(&g_module, kOpsCallbackNames, body); }

// A number typed over what the field shows, ended with Enter.
void Type(int panel, int control, const char* text) {
  QLineEdit* edit = CtrlWidget(panel, control)->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

void ClickToggle(int panel, int control) {
  QTest::mouseClick(CtrlWidget(panel, control), Qt::LeftButton, {}, QPoint(4, 4));
}

// What the Value field shows.
std::string Shown(int panel, int control) {
  ui::ProcessDrawEvents();
  return CtrlWidget(panel, control)->findChild<QLineEdit*>()->text().toStdString();
}

std::vector<bool> Toggles(int panel) {
  ui::ProcessDrawEvents();
  std::vector<bool> on;
  for (int c : {MOVE_OUT_WIDTH8, MOVE_OUT_WIDTH16, MOVE_OUT_WIDTH32})
    on.push_back(qobject_cast<QAbstractButton*>(CtrlWidget(panel, c))->isChecked());
  return on;
}

TEST(MovesQt, TypedElementsReadBackAtEveryWidth) {
  OnUiThread([] {
    auto* record = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    record->moveOutWidth = 16;
    const int p = ui::LoadPanel(0, VISAIO_UIR, MOVE_OUT, &g_module);
    ASSERT_GT(p, 0) << ui::LastResourceError();
    for (int c : {MOVE_OUT_COUNT, MOVE_OUT_INDEX, MOVE_OUT_VALUE, MOVE_OUT_WIDTH8, MOVE_OUT_WIDTH16, MOVE_OUT_WIDTH32})
      ui::SetCtrlAttributePtr(p, c, ui::UI_ATTR_CALLBACK_DATA, record);
    ui::DisplayPanel(p);
    ui::ProcessDrawEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("morven-panel-%1").arg(p)) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w, 5000));
      }

    ClickToggle(p, MOVE_OUT_WIDTH8);
    EXPECT_EQ(Toggles(p), (std::vector<bool>{true, false, false}));
    Type(p, MOVE_OUT_COUNT, "4");
    EXPECT_TRUE(CtrlWidget(p, MOVE_OUT_INDEX)->isEnabled());
    const char* const values[] = {"1", "2", "3", "4"};
    for (int i = 0; i < 4; ++i) {
      Type(p, MOVE_OUT_INDEX, std::to_string(i).c_str());
      Type(p, MOVE_OUT_VALUE, values[i]);
    }
    Type(p, MOVE_OUT_INDEX, "0");
    EXPECT_EQ(Shown(p, MOVE_OUT_VALUE), "1");
    // The same bytes at 16 bits (little-endian host), then at 8 again.
    ClickToggle(p, MOVE_OUT_WIDTH16);
    EXPECT_EQ(Toggles(p), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(Shown(p, MOVE_OUT_VALUE), "201");
    ClickToggle(p, MOVE_OUT_WIDTH16);  // clicking the toggle that is on leaves it on
    EXPECT_EQ(Toggles(p), (std::vector<bool>{false, true, false}));
    ClickToggle(p, MOVE_OUT_WIDTH8);
    EXPECT_EQ(Shown(p, MOVE_OUT_VALUE), "1");
    // At 8 bits Value takes at most 255.
    Type(p, MOVE_OUT_VALUE, "1FF");
    EXPECT_EQ(record->moveOutBuffer[0], 0xFF);

    // One element: Index is dimmed.
    Type(p, MOVE_OUT_COUNT, "1");
    ui::ProcessDrawEvents();
    EXPECT_FALSE(CtrlWidget(p, MOVE_OUT_INDEX)->isEnabled());
    ui::DiscardPanel(p);
    std::free(record->moveOutBuffer);
    std::free(record);
  });
}

}  // namespace
