// SPDX-License-Identifier: MIT
// Pages a window has not shown yet in the Qt view: their widgets are made
// when the page first shows, and everything the model set on them before
// (values, texts, entries, colours, dimming, visibility, geometry, captions)
// is what they show then; what needs a widget of such a page before (the row
// height of its list) gets one; a page never shown goes cleanly; a text is
// measured anew once the application's font changes. The runtime runs on a
// thread of its own, as in qtview_test.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "morven/ui.h"
#include "qt_test_support.h"

namespace {

using qtsupport::CtrlWidget;
using qtsupport::Named;

QWidget* CaptionWidget(int panel, int control) {
  return Named(QStringLiteral("morven-caption-%1-%2").arg(panel).arg(control));
}
QWidget* PanelWidget(int panel) { return Named(QStringLiteral("morven-panel-%1").arg(panel)); }

void OnUiThread(const std::function<void()>& body) { qtsupport::OnUiThread(nullptr, nullptr, body); }

// A window shown, with a page (a child panel) that is not.
struct Window {
  int window = 0;
  int page = 0;
};
Window WindowWithHiddenPage() {
  Window w;
  w.window = ui::NewPanel(0, "Pages", 60, 80, 300, 420);
  w.page = ui::NewPanel(w.window, "", 20, 10, 260, 400);
  ui::DisplayPanel(w.window);
  ui::ProcessDrawEvents();
  if (QWidget* top = PanelWidget(w.window)) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(top, 5000));
  }
  return w;
}

struct PageCase {
  const char* what;
  int kind;
  const char* label;
  std::function<void(int panel, int control)> set;     // while the page was never shown
  std::function<void(QWidget* w, QWidget* caption)> check;  // once it is
};

TEST(QtViewPages, WhatTheModelSetOnAPageNotShownYetShowsWhenItIs) {
  OnUiThread([] {
    const Window w = WindowWithHiddenPage();
    // A page inside the page, displayed while its parent is hidden: it
    // shows with its parent.
    const int inner = ui::NewPanel(w.page, "", 150, 10, 100, 380);
    ui::DisplayPanel(inner);
    const int innerField = ui::NewCtrl(inner, ui::UI_KIND_STRING, "Inner", 30, 10);
    ui::SetCtrlValText(inner, innerField, "inside");

    const std::vector<PageCase> cases = {
        {"numeric value", ui::UI_KIND_NUMERIC, "Count", [](int p, int c) { ui::SetCtrlVal(p, c, 1234); },
         [](QWidget* x, QWidget*) { EXPECT_EQ(qobject_cast<QAbstractSpinBox*>(x)->text(), "1234"); }},
        {"string text", ui::UI_KIND_STRING, "Name", [](int p, int c) { ui::SetCtrlValText(p, c, "hello"); },
         [](QWidget* x, QWidget*) { EXPECT_EQ(qobject_cast<QLineEdit*>(x)->text(), "hello"); }},
        {"label text", ui::UI_KIND_LABEL, "Before",
         [](int p, int c) { ui::SetCtrlAttributeText(p, c, ui::UI_ATTR_LABEL_TEXT, "After"); },
         [](QWidget* x, QWidget*) { EXPECT_EQ(qobject_cast<QLabel*>(x)->text(), "After"); }},
        {"toggle on", ui::UI_KIND_TOGGLE, "Flag", [](int p, int c) { ui::SetCtrlVal(p, c, 1); },
         [](QWidget* x, QWidget*) { EXPECT_TRUE(qobject_cast<QAbstractButton*>(x)->isChecked()); }},
        {"button dimmed", ui::UI_KIND_BUTTON, "Go", [](int p, int c) { ui::SetCtrlAttribute(p, c, ui::UI_ATTR_DIMMED, 1); },
         [](QWidget* x, QWidget*) { EXPECT_FALSE(x->isEnabled()); }},
        {"field hidden", ui::UI_KIND_STRING, "Hidden",
         [](int p, int c) { ui::SetCtrlAttribute(p, c, ui::UI_ATTR_VISIBLE, 0); },
         [](QWidget* x, QWidget* caption) {
           EXPECT_FALSE(x->isVisible());
           if (caption != nullptr) {
             EXPECT_FALSE(caption->isVisible());
           }
         }},
        {"label colours", ui::UI_KIND_LABEL, "Red on yellow",
         [](int p, int c) {
           ui::SetCtrlAttribute(p, c, ui::UI_ATTR_TEXT_COLOR, 0xFF0000);
           ui::SetCtrlAttribute(p, c, ui::UI_ATTR_TEXT_BGCOLOR, 0xFFFF00);
         },
         [](QWidget* x, QWidget*) {
           EXPECT_EQ(x->palette().color(QPalette::Active, QPalette::WindowText), QColor(0xFF0000));
           EXPECT_EQ(x->palette().color(QPalette::Active, QPalette::Window), QColor(0xFFFF00));
           EXPECT_TRUE(x->autoFillBackground());
         }},
        {"list entries and choice", ui::UI_KIND_LIST, "Entries",
         [](int p, int c) {
           ui::AppendListItem(p, c, "first", 1);
           ui::AppendListItem(p, c, "second", 2);
           ui::SetCtrlIndex(p, c, 1);
         },
         [](QWidget* x, QWidget*) {
           auto* view = qobject_cast<QAbstractItemView*>(x);
           EXPECT_EQ(view->model()->rowCount(), 2);
           EXPECT_EQ(view->currentIndex().row(), 1);
           EXPECT_EQ(view->model()->index(1, 0).data().toString(), "second");
         }},
        {"text box text", ui::UI_KIND_TEXTBOX, "Log",
         [](int p, int c) { ui::AppendTextBox(p, c, "line one\nline two", 17); },
         [](QWidget* x, QWidget*) {
           EXPECT_EQ(qobject_cast<QPlainTextEdit*>(x)->toPlainText(), "line one\nline two");
         }},
        {"caption set later", ui::UI_KIND_NUMERIC, "",
         [](int p, int c) { ui::SetCtrlAttributeText(p, c, ui::UI_ATTR_LABEL_TEXT, "Late caption"); },
         [](QWidget*, QWidget* caption) {
           ASSERT_NE(caption, nullptr);
           EXPECT_EQ(qobject_cast<QLabel*>(caption)->text(), "Late caption");
           EXPECT_TRUE(caption->isVisible());
         }},
        {"moved", ui::UI_KIND_BUTTON, "Moved",
         [](int p, int c) {
           ui::SetCtrlAttribute(p, c, ui::UI_ATTR_LEFT, 333);
           ui::SetCtrlAttribute(p, c, ui::UI_ATTR_TOP, 111);
         },
         [](QWidget* x, QWidget*) { EXPECT_EQ(x->pos(), QPoint(333, 111)); }},
    };
    std::vector<int> controls;
    int left = 10, top = 30;
    for (const PageCase& c : cases) {
      controls.push_back(ui::NewCtrl(w.page, c.kind, c.label, top, left));
      left += 120;
      if (left > 300) left = 10, top += 40;
    }
    ui::ProcessDrawEvents();
    for (size_t i = 0; i < cases.size(); ++i) {
      // Else the page was built before it showed, and nothing here is tried.
      ASSERT_EQ(CtrlWidget(w.page, controls[i]), nullptr) << cases[i].what;
      cases[i].set(w.page, controls[i]);
    }
    ASSERT_EQ(CtrlWidget(inner, innerField), nullptr);

    ui::DisplayPanel(w.page);
    ui::ProcessDrawEvents();
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      QWidget* widget = CtrlWidget(w.page, controls[i]);
      ASSERT_NE(widget, nullptr);
      if (std::string(cases[i].what) != "field hidden") {
        EXPECT_TRUE(widget->isVisible());
      }
      cases[i].check(widget, CaptionWidget(w.page, controls[i]));
    }
    auto* innerEdit = qobject_cast<QLineEdit*>(CtrlWidget(inner, innerField));
    ASSERT_NE(innerEdit, nullptr) << "the inner page did not show with its parent";
    EXPECT_TRUE(innerEdit->isVisible());
    EXPECT_EQ(innerEdit->text(), "inside");

    // Built once, a page follows the model as any other.
    ui::SetCtrlAttribute(w.page, controls[4], ui::UI_ATTR_DIMMED, 0);
    EXPECT_TRUE(CtrlWidget(w.page, controls[4])->isEnabled());
    const int unlabelled = ui::NewCtrl(w.page, ui::UI_KIND_NUMERIC, "", 200, 250);
    ui::SetCtrlAttribute(w.page, unlabelled, ui::UI_ATTR_DIMMED, 1);
    ASSERT_EQ(CaptionWidget(w.page, unlabelled), nullptr);
    ui::SetCtrlAttributeText(w.page, unlabelled, ui::UI_ATTR_LABEL_TEXT, "Caption at last");
    QWidget* lateCaption = CaptionWidget(w.page, unlabelled);
    ASSERT_NE(lateCaption, nullptr);
    EXPECT_TRUE(lateCaption->isVisible());
    EXPECT_FALSE(lateCaption->isEnabled()) << "a caption made late is dimmed with its control";
    ui::HidePanel(w.page);
    ui::SetCtrlValText(w.page, controls[1], "while hidden again");
    ui::DisplayPanel(w.page);
    EXPECT_EQ(qobject_cast<QLineEdit*>(CtrlWidget(w.page, controls[1]))->text(), "while hidden again");
    ui::DiscardPanel(w.window);
  });
}

// The row height of a list on a page never shown is the one it has when
// shown; pages never shown, and windows whose pages never showed, go
// without leaving anything behind.
TEST(QtViewPages, ARowHeightBeforeThePageShowsAndPagesThatNeverShowed) {
  OnUiThread([] {
    const Window w = WindowWithHiddenPage();
    const int list = ui::NewCtrl(w.page, ui::UI_KIND_LIST, "Entries", 30, 10);
    ui::AppendListItem(w.page, list, "a row", 0);
    int before = 0;
    ASSERT_EQ(ui::GetListRowHeight(w.page, list, &before), 0);
    EXPECT_GT(before, 0);
    ui::DisplayPanel(w.page);
    ui::ProcessDrawEvents();
    int shown = 0;
    ASSERT_EQ(ui::GetListRowHeight(w.page, list, &shown), 0);
    EXPECT_EQ(before, shown);
    QWidget* listWidget = CtrlWidget(w.page, list);
    ASSERT_NE(listWidget, nullptr);
    EXPECT_TRUE(listWidget->isVisible());

    const Window other = WindowWithHiddenPage();
    const int never = ui::NewPanel(other.page, "", 10, 10, 50, 50);
    ui::NewCtrl(never, ui::UI_KIND_BUTTON, "Never", 5, 5);
    const int field = ui::NewCtrl(other.page, ui::UI_KIND_STRING, "Field", 30, 10);
    ui::DiscardCtrl(other.page, field);
    ui::DiscardPanel(never);
    ui::DiscardPanel(other.window);
    ui::DiscardPanel(w.window);
    ui::ProcessDrawEvents();
    for (int panel : {w.window, w.page, other.window, other.page, never})
      EXPECT_EQ(PanelWidget(panel), nullptr) << panel;
  });
}

// Texts are measured once per font; a new application font measures them
// anew (a label sized to its text follows the font it is drawn in).
TEST(QtViewPages, TextsAreMeasuredAnewAfterTheFontChanges) {
  OnUiThread([] {
    const char* text = "A text to measure";
    int height = 0, width = 0;
    ASSERT_EQ(ui::GetTextSize(text, &height, &width), 0);
    const QFont original = QApplication::font();
    QFont larger = original;
    if (original.pointSizeF() > 0) larger.setPointSizeF(original.pointSizeF() * 3);
    else larger.setPixelSize(original.pixelSize() * 3);
    QApplication::setFont(larger);
    int largerHeight = 0, largerWidth = 0;
    ui::GetTextSize(text, &largerHeight, &largerWidth);
    QApplication::setFont(original);
    int again = 0, againWidth = 0;
    ui::GetTextSize(text, &again, &againWidth);
    EXPECT_GT(largerWidth, width);
    EXPECT_GT(largerHeight, height);
    EXPECT_EQ(againWidth, width);
    EXPECT_EQ(again, height);
  });
}

}  // namespace
