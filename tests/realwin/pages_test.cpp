// SPDX-License-Identifier: MIT
// A real session window (Qt view, offscreen) on the simulated
// GPIB0::5::INSTR whose pages get their widgets when first shown: what a
// script set on a page never shown is there when a user opens the page with
// a real click on its tabs, and a user with the keyboard alone reaches the
// fields of a page never shown (Ctrl+Tab to it, Tab into it).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

#include "morven/exports.h"
#include "morven/ui.h"
#include "realwin_support.h"

// Fontconfig keeps its caches until FcFini, which Qt never calls (as
// lsan.supp says for the script tests).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QWidget* Named(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

std::vector<int> Children(int parent) {
  const int count = ui::ListPanels(parent, nullptr, 0);
  std::vector<int> panels(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) ui::ListPanels(parent, panels.data(), count);
  return panels;
}

// The page of the window that holds the operation panel `name`, and that
// panel.
bool FindOperation(int window, const char* name, int* page, int* panel) {
  for (int p : Children(window)) {
    const int op = ui::FindPanelByName(p, name);
    if (op > 0) {
      *page = p;
      *panel = op;
      return true;
    }
  }
  return false;
}

// The widget of the tab captioned `caption` (blanks trimmed) on `panel`.
QWidget* TabWidget(int panel, const std::string& caption) {
  const int count = ui::ListCtrls(panel, nullptr, 0);
  std::vector<int> controls(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) ui::ListCtrls(panel, controls.data(), count);
  for (int control : controls) {
    int64_t page = 0;
    if (ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_PAGE_TAB, &page) < 0 || page == 0) continue;
    char text[256] = {};
    ui::GetCtrlValText(panel, control, text, sizeof text);
    std::string t = text;
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    if (t == caption) return Named(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
  }
  return nullptr;
}

int64_t Shown(int panel) {
  int64_t visible = 0;
  ui::GetPanelAttribute(panel, ui::UI_PANEL_VISIBLE, &visible);
  return visible;
}

class RealPages : public ::testing::Test {
 protected:
  void SetUp() override {
    REALWIN_START_OR_SKIP();
    ASSERT_EQ(OpenVisaSession("GPIB0::5::INSTR"), 1);
    ui::ProcessDrawEvents();
    window_ = realwin::FindSessionWindow("GPIB0::5::INSTR");
    ASSERT_GT(window_, 0);
    top_ = realwin::WindowWidget(window_);
    ASSERT_NE(top_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top_, 5000));
    ASSERT_TRUE(FindOperation(window_, "WRITE", &page_, &write_));
    // Else the page was shown at the open, and nothing here is tried.
    ASSERT_EQ(Shown(page_), 0) << "the Basic I/O page is shown at the open";
    ASSERT_EQ(realwin::CtrlWidget(write_, "DATA"), nullptr) << "the Write panel has widgets before it showed";
  }
  void TearDown() override {
    if (window_ > 0) ui::SimulateClose(window_);
    ui::ProcessSystemEvents();
  }
  int window_ = 0, page_ = 0, write_ = 0;
  QWidget* top_ = nullptr;
};

TEST_F(RealPages, WhatWasSetOnAPageNeverShownIsThereWhenItsTabsAreClicked) {
  const int data = ui::FindCtrlByName(write_, "DATA");
  const int execute = ui::FindCtrlByName(write_, "EXECUTE");
  const int abort = ui::FindCtrlByName(write_, "ABORT");
  ASSERT_EQ(ui::SetCtrlValText(write_, data, "*RST\\n"), 0);
  ASSERT_EQ(ui::SetCtrlAttributeText(write_, data, ui::UI_ATTR_LABEL_TEXT, "Data to reset with"), 0);
  ASSERT_EQ(ui::SetCtrlAttribute(write_, execute, ui::UI_ATTR_DIMMED, 1), 0);
  ASSERT_EQ(ui::SetCtrlAttribute(write_, abort, ui::UI_ATTR_VISIBLE, 1), 0);

  for (const char* tab : {"Basic I/O", "viWrite"}) {
    QWidget* w = TabWidget(tab == std::string("viWrite") ? page_ : window_, tab);
    ASSERT_NE(w, nullptr) << tab;
    ASSERT_TRUE(w->isVisible()) << tab;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    ui::ProcessSystemEvents();
  }
  ui::ProcessDrawEvents();
  ASSERT_EQ(Shown(write_), 1);
  EXPECT_EQ(realwin::ShownPage(window_), page_);

  auto* field = qobject_cast<QLineEdit*>(realwin::CtrlWidget(write_, "DATA"));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(field->text(), QStringLiteral("*RST\\n"));
  auto* caption = qobject_cast<QLabel*>(Named(QStringLiteral("morven-caption-%1-%2").arg(write_).arg(data)));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), QStringLiteral("Data to reset with"));
  QWidget* executeWidget = realwin::CtrlWidget(write_, "EXECUTE");
  ASSERT_NE(executeWidget, nullptr);
  EXPECT_TRUE(executeWidget->isVisible());
  EXPECT_FALSE(executeWidget->isEnabled());
  QWidget* abortWidget = realwin::CtrlWidget(write_, "ABORT");
  ASSERT_NE(abortWidget, nullptr);
  EXPECT_TRUE(abortWidget->isVisible());
  for (const std::string& p : realwin::ControlProblems(window_, write_, "DATA")) ADD_FAILURE() << p;

  // Typed into, the field is the model's as on any page.
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("X"));
  char text[64] = {};
  ui::GetCtrlValText(write_, data, text, sizeof text);
  EXPECT_STREQ(text, "*RST\\nX");
}

TEST_F(RealPages, TheKeyboardAloneReachesTheFieldsOfAPageNeverShown) {
  top_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(top_, 5000));
  // From the tabs of the window's row: Ctrl+Tab until the Basic I/O page
  // shows, the focus on its tab.
  QWidget* first = TabWidget(window_, "Template");
  ASSERT_NE(first, nullptr);
  first->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 4 && Shown(page_) == 0; ++i) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    ui::ProcessSystemEvents();
  }
  ASSERT_EQ(Shown(page_), 1) << "Ctrl+Tab never showed the Basic I/O page";
  // Tab goes on into the page shown: a field of one of its operation panels
  // takes the focus, a widget made as the page showed.
  bool reached = false;
  for (int i = 0; i < 40 && !reached; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "the focus went nowhere";
    QTest::keyClick(focus, Qt::Key_Tab);
    ui::ProcessSystemEvents();
    for (QWidget* w = QApplication::focusWidget(); w != nullptr && !reached; w = w->parentWidget()) {
      const QStringList parts = w->objectName().split(QLatin1Char('-'));
      if (parts.size() != 4 || parts[1] != QLatin1String("ctrl")) continue;
      const int panel = parts[2].toInt();
      int64_t kind = 0;
      ui::GetCtrlAttribute(panel, parts[3].toInt(), ui::UI_ATTR_CTRL_KIND, &kind);
      int64_t parent = 0;
      ui::GetPanelAttribute(panel, ui::UI_PANEL_PARENT, &parent);
      reached = parent == page_ && kind != ui::UI_KIND_LABEL && w->isVisible();
    }
  }
  EXPECT_TRUE(reached) << "Tab never reached a field of the page";
}

}  // namespace
