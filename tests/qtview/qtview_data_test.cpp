// SPDX-License-Identifier: MIT
// The data boxes of the session panels in the Qt view, on the panels of
// visaio.uir: long texts typed, pasted and shown whole, copies of what a
// text box shows, the fixed-pitch font, and tooltips. Real key events on the
// real widgets (offscreen platform); the runtime runs on a thread of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "qt_test_support.h"
#include "morven/ui.h"
#include "visaio_ids.h"

namespace {

using qtsupport::CtrlWidget;

int Stub(int, int, int, void*, int, int) { return 0; }
// The callbacks the Read, Write and event handler panels bind.
const ui::CallbackName kCallbacks[] = {
    {"ExecuteRead", reinterpret_cast<void*>(Stub)},
    {"ExecuteWrite", reinterpret_cast<void*>(Stub)},
    {"WriteDataKey", reinterpret_cast<void*>(Stub)},
    {"ExecuteAbort", reinterpret_cast<void*>(Stub)},
    {"ExecuteClearList", reinterpret_cast<void*>(Stub)},
    {"StatusCallback", reinterpret_cast<void*>(Stub)},
    {nullptr, nullptr},
};
int g_module;

void OnUiThread(const std::function<void()>& body) { qtsupport::OnUiThread(&g_module, kCallbacks, body); }

// A panel of visaio.uir, shown in an active window (keyboard focus).
int ShownPanel(int number) {
  const int p = ui::LoadPanel(0, VISAIO_UIR, number, &g_module);
  EXPECT_GT(p, 0) << ui::LastResourceError();
  ui::DisplayPanel(p);
  ui::ProcessDrawEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != QStringLiteral("morven-panel-%1").arg(p)) continue;
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w, 5000));
  }
  return p;
}

std::string Text(int panel, int control) {
  size_t n = 0;
  ui::GetCtrlValTextLength(panel, control, &n);
  std::string s(n, '\0');
  ui::GetCtrlValText(panel, control, s.data(), n + 1);
  return s;
}

template <class F>
bool RunUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ui::RunEventsFor(2);
  }
  return true;
}

// Compares long texts without printing them whole.
void ExpectText(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(actual == expected) << "first difference at " << (diff.first - actual.begin());
}

std::string Letters(size_t n, char first) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

// Qt's own limit of a line edit is 32767 characters: the Write data field
// must take any length, set by the model, typed and pasted.
TEST(QtViewData, WriteDataFieldHoldsTextOfAnyLength) {
  OnUiThread([] {
    const int p = ShownPanel(WRITE);
    auto* edit = qobject_cast<QLineEdit*>(CtrlWidget(p, WRITE_DATA));
    ASSERT_NE(edit, nullptr);
    const std::string set = Letters(100000, 'a');
    ui::SetCtrlValText(p, WRITE_DATA, set.c_str());
    ui::ProcessDrawEvents();
    EXPECT_EQ(edit->text().size(), 100000);

    // Typed at the end and, after Home, a character deleted at the start.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, 'Z');
    ExpectText(Text(p, WRITE_DATA), set + "Z");
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    ExpectText(Text(p, WRITE_DATA), set.substr(1) + "Z");

    // Pasted over everything, then pasted again at the end.
    const std::string pasted = Letters(100000, 'A');
    QGuiApplication::clipboard()->setText(QString::fromStdString(pasted));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    ExpectText(Text(p, WRITE_DATA), pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    ExpectText(Text(p, WRITE_DATA), pasted + pasted);
    EXPECT_EQ(edit->text().size(), 200000);
  });
}

// A read of a megabyte without line breaks: shown (in display-only pieces)
// by the event loop alone, kept at the top where the read scrolled it, and
// copied back exactly, the whole of it and a selection across the pieces.
TEST(QtViewData, LongLineIsShownAndCopiedExactly) {
  OnUiThread([] {
    const int p = ShownPanel(READ);
    auto* box = qobject_cast<QPlainTextEdit*>(CtrlWidget(p, READ_DATA));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isReadOnly());
    // Letters with a four-byte character (two UTF-16 units) every 337
    // characters, so that some fall on a piece's edge; after the first
    // 20000 characters carriage returns, a CR LF and a line feed.
    std::string text;
    for (size_t i = 0; text.size() < (1u << 20); ++i) {
      if (i % 337 == 336) {
        text += "\xF0\x9F\x98\x80";
      } else {
        text += static_cast<char>('a' + i % 26);
      }
      if (i == 20000) text += "\r\n";
      if (i == 30000) text += "\r";
      if (i == 40000) text += "\n";
    }
    const QString exact = QString::fromStdString(text);
    ui::ResetTextBox(p, READ_DATA);
    for (size_t done = 0; done < text.size(); done += 75)
      ui::AppendTextBox(p, READ_DATA, text.data() + done, std::min<size_t>(75, text.size() - done));
    ui::ScrollTextBoxToTop(p, READ_DATA);
    ASSERT_TRUE(RunUntil([&] { return box->document()->characterCount() - 1 >= exact.size(); }));
    EXPECT_GT(box->document()->blockCount(), 1000) << "long lines are shown in pieces";
    ExpectText(Text(p, READ_DATA), text);  // the model keeps the text as it is
    EXPECT_EQ(box->verticalScrollBar()->value(), 0);

    box->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), exact.size());
    EXPECT_TRUE(copied == exact);

    // A selection from inside the first piece over several more (pieces are
    // some thousand characters long): the display breaks are left out.
    QTextCursor cursor(box->document());
    cursor.setPosition(100);
    cursor.setPosition(3100, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    const QString part = QGuiApplication::clipboard()->text();
    EXPECT_GE(part.size(), 3000 - 6);
    EXPECT_LT(part.size(), 3000);
    EXPECT_TRUE(part == exact.mid(100, part.size()));
  });
}

// The widths of a sample of characters of FONT, as laid out (a font whose
// glyphs all have one advance shows one width).
std::set<qreal> Advances(const QFont& font) {
  const QFontMetricsF metrics(font);
  std::set<qreal> widths;
  for (QChar c : QStringLiteral(" 0123456789ABCDEFXabcdefx.,:;'\\\"|!iIlmMW_@#%&*()[]{}<>~"))
    widths.insert(metrics.horizontalAdvance(c));
  return widths;
}

// Data boxes use the font the resource file names, "CRFixed": the system's
// fixed font (whatever family fontconfig resolves it to), every glyph of one
// advance, at the dialog font's size; the other controls keep the dialog
// font, whose glyphs differ in width.
TEST(QtViewData, DataBoxesUseAFixedPitchFont) {
  OnUiThread([] {
    const int read = ShownPanel(READ);
    const int write = ShownPanel(WRITE);
    const int handler = ShownPanel(HANDLER);
    const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    const struct {
      int panel, control;
    } boxes[] = {{read, READ_DATA}, {write, WRITE_DATA}, {handler, HANDLER_LOG}};
    for (const auto& box : boxes) {
      char font[32] = "";
      ui::GetCtrlAttributeText(box.panel, box.control, ui::UI_ATTR_FONT, font, sizeof font);
      EXPECT_STREQ(font, "CRFixed");
      QWidget* w = CtrlWidget(box.panel, box.control);
      ASSERT_NE(w, nullptr);
      const std::string name = w->objectName().toStdString();
      EXPECT_EQ(QFontInfo(w->font()).family(), fixed) << name;
      EXPECT_EQ(Advances(w->font()).size(), 1u) << name << " " << QFontInfo(w->font()).family().toStdString();
      EXPECT_EQ(QFontInfo(w->font()).pointSizeF(), QFontInfo(QApplication::font()).pointSizeF()) << name;
    }
    const QFont status = CtrlWidget(read, READ_STATUS)->font();
    EXPECT_EQ(QFontInfo(status).family(), QFontInfo(QApplication::font()).family());
    EXPECT_GT(Advances(status).size(), 1u);
  });
}

// A control's tooltip is the model's: shown by a real tooltip event on the
// widget (here on the numeric's inner line edit, where the pointer rests).
TEST(QtViewData, StatusTooltipComesFromTheModel) {
  OnUiThread([] {
    const int p = ShownPanel(READ);
    QWidget* status = CtrlWidget(p, READ_STATUS);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->toolTip().isEmpty());
    const char* tip = "VI_ERROR_TMO: Timeout expired before operation completed.";
    ui::SetCtrlAttributeText(p, READ_STATUS, ui::UI_ATTR_TOOLTIP, tip);
    EXPECT_EQ(status->toolTip(), tip);
    QWidget* inner = status->findChild<QLineEdit*>();
    ASSERT_NE(inner, nullptr);
    const QPoint at = inner->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, inner->mapToGlobal(at));
    QApplication::sendEvent(inner, &event);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), tip);
    QToolTip::hideText();
    ui::SetCtrlAttributeText(p, READ_STATUS, ui::UI_ATTR_TOOLTIP, "");
    EXPECT_TRUE(status->toolTip().isEmpty());
  });
}

}  // namespace
