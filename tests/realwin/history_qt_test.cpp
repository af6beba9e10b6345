// SPDX-License-Identifier: MIT
// The Write panel's history in a real session window (Qt view, offscreen):
// text typed into the data field and sent with the Execute button, then
// recalled with the Up and Down keys, as a user does it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <string>

#include "morven/exports.h"
#include "morven/ui.h"
#include "realwin_support.h"

// Fontconfig keeps its caches until FcFini, which Qt never calls (as
// lsan.supp says for the script tests).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using realwin::CtrlWidget;

std::string ModelText(int panel, const char* name) {
  const int control = ui::FindCtrlByName(panel, name);
  char text[256] = {};
  ui::GetCtrlValText(panel, control, text, sizeof text);
  return text;
}

TEST(RealWindowHistory, UpAndDownInTheDataFieldRecallTheWindowsWrites) {
  REALWIN_START_OR_SKIP();
  const char* resource = "GPIB0::12::INSTR";
  int window = 0;
  const int page = realwin::OpenSessionPage(resource, "Basic I/O", &window);
  ASSERT_GT(page, 0);
  ASSERT_TRUE(realwin::ClickTab(page, "viWrite"));
  const int write = ui::FindPanelByName(page, "WRITE");
  ASSERT_GT(write, 0);
  ui::ProcessDrawEvents();
  auto* field = qobject_cast<QLineEdit*>(CtrlWidget(write, "DATA"));
  QWidget* execute = CtrlWidget(write, "EXECUTE");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(execute, nullptr);
  QWidget* top = realwin::WindowWidget(window);
  ASSERT_NE(top, nullptr);
  top->activateWindow();
  field->setFocus();
  ui::ProcessSystemEvents();

  auto type = [&](const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    ui::ProcessSystemEvents();
  };
  auto key = [&](Qt::Key k) {
    QTest::keyClick(field, k);
    ui::ProcessSystemEvents();
    EXPECT_EQ(field->text().toStdString(), ModelText(write, "DATA")) << "the view and the model differ";
    return field->text().toStdString();
  };
  for (const char* text : {"MEAS:VOLT?\\n", "*RST\\n"}) {
    type(QString::fromLatin1(text));
    QTest::mouseClick(execute, Qt::LeftButton);
    ui::ProcessSystemEvents();
  }
  type(QStringLiteral("draft"));
  EXPECT_EQ(key(Qt::Key_Up), "*RST\\n");
  EXPECT_EQ(key(Qt::Key_Up), "MEAS:VOLT?\\n");
  EXPECT_EQ(key(Qt::Key_Down), "*RST\\n");
  EXPECT_EQ(key(Qt::Key_Down), "draft");
  // The recalled text is sent as typed text is.
  EXPECT_EQ(key(Qt::Key_Up), "*RST\\n");
  QTest::mouseClick(execute, Qt::LeftButton);
  ui::ProcessSystemEvents();
  int64_t sent = -1;
  ui::GetCtrlVal(write, ui::FindCtrlByName(write, "RET_COUNT"), &sent);
  EXPECT_EQ(sent, 5);  // "*RST" and a line feed

  ui::SimulateClose(window);
  ui::ProcessSystemEvents();
}

}  // namespace
