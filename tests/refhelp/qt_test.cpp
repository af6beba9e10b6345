// SPDX-License-Identifier: MIT
// The built-in help viewer's window in the Qt view (offscreen): real typing
// into its search field, real clicks on its links and buttons, the window's
// close; and a picture of it open at VI_ATTR_TMO_VALUE, checked for text
// that is shown, whole and readable.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include <cmath>
#include <string>
#include <thread>

#include "morven/ui.h"

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:QEvent::type\n";
}

namespace {

template <class F>
void OnUiThread(F body) {
  std::thread t([&] {
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_QT), 0) << ui::LastStartError();
    body();
    ui::StopRuntime();
  });
  t.join();
}

template <class W>
W* Find(const char* name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == QLatin1String(name)) return qobject_cast<W*>(w);
  return nullptr;
}

ui::HelpViewerInfo Info() {
  ui::HelpViewerInfo info{};
  EXPECT_EQ(ui::GetHelpViewerInfo(&info), 0);
  return info;
}

// Opens the viewer at a keyword and waits until its window is on screen.
QWidget* Open(const char* keyword) {
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, keyword), 0);
  ui::ProcessDrawEvents();
  QWidget* window = Find<QWidget>("morvenHelpViewer");
  EXPECT_NE(window, nullptr);
  if (window) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
  }
  return window;
}

// Clicks, as a user does, the first link of the page whose text is `text`.
bool ClickLink(QTextBrowser* browser, const QString& text) {
  for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (!f.charFormat().isAnchor() || f.text() != text) continue;
      QTextCursor c(browser->document());
      c.setPosition(f.position() + f.length() / 2);
      browser->setTextCursor(c);
      browser->ensureCursorVisible();
      QPoint at = browser->cursorRect(c).center();
      QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
      return true;
    }
  }
  return false;
}

double Luminance(QColor c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double Contrast(QColor a, QColor b) {
  double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(RefHelpQt, TypingSearchingAndFollowingLinks) {
  OnUiThread([] {
    QWidget* window = Open("viRead");
    ASSERT_NE(window, nullptr);
    auto* browser = Find<QTextBrowser>("helpText");
    auto* search = Find<QLineEdit>("helpSearch");
    auto* back = Find<QPushButton>("helpBack");
    ASSERT_TRUE(browser && search && back);
    EXPECT_TRUE(browser->toPlainText().startsWith(QStringLiteral("viRead: read data")));
    EXPECT_FALSE(back->isEnabled());

    // A link in the topic's text.
    ASSERT_TRUE(ClickLink(browser, QStringLiteral("VI_ATTR_TERMCHAR_EN")));
    ui::ProcessDrawEvents();
    EXPECT_STREQ(Info().topic, "VI_ATTR_TERMCHAR_EN");
    EXPECT_TRUE(browser->toPlainText().startsWith(QStringLiteral("VI_ATTR_TERMCHAR_EN (Termination Char Enable)")));
    EXPECT_TRUE(back->isEnabled());

    // Typing into the search field lists the topics as the text grows.
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("bau"));
    ui::ProcessDrawEvents();
    EXPECT_STREQ(Info().search, "bau");
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Serial Baud Rate")));
    QTest::keyClicks(search, QStringLiteral("d rate"));
    EXPECT_STREQ(Info().search, "baud rate");
    EXPECT_EQ(Info().results, 1);
    // Enter opens the first topic found.
    QTest::keyClick(search, Qt::Key_Return);
    ui::ProcessDrawEvents();
    EXPECT_STREQ(Info().topic, "VI_ATTR_ASRL_BAUD");
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Default: 9600")));

    // Back to the results, then a result clicked.
    QTest::mouseClick(back, Qt::LeftButton);
    ui::ProcessDrawEvents();
    EXPECT_STREQ(Info().title, "Topics containing \"baud rate\"");
    ASSERT_TRUE(ClickLink(browser, QStringLiteral("VI_ATTR_ASRL_BAUD (Serial Baud Rate)")));
    EXPECT_STREQ(Info().topic, "VI_ATTR_ASRL_BAUD");

    // The topic a search names comes first, before those that hold the word
    // only inside another ("lock" in "block"): Enter opens viLock.
    search->setFocus();
    search->selectAll();
    QTest::keyClicks(search, QStringLiteral("lock"));
    QTest::keyClick(search, Qt::Key_Return);
    ui::ProcessDrawEvents();
    EXPECT_STREQ(Info().topic, "viLock");
    QTest::mouseClick(back, Qt::LeftButton);
    ui::ProcessDrawEvents();

    // Emptying the field, as a user does, returns to the page the search began on.
    search->setFocus();
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_STREQ(Info().search, "");

    // Index, then an entry of it.
    QTest::mouseClick(Find<QPushButton>("helpIndex"), Qt::LeftButton);
    ui::ProcessDrawEvents();
    EXPECT_STREQ(Info().title, "Index");
    ASSERT_TRUE(ClickLink(browser, QStringLiteral("VI_EVENT_SERVICE_REQ (Service Request)")));
    EXPECT_STREQ(Info().topic, "VI_EVENT_SERVICE_REQ");

    // The window's close closes the viewer; a new request opens it again.
    window->close();
    ui::ProcessDrawEvents();
    EXPECT_EQ(Info().open, 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Open("VI_NOT_A_TOPIC"), window);
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("There is no topic \"VI_NOT_A_TOPIC\"")));

    // Esc in it, in the search field as well, closes it too.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Escape);
    ui::ProcessDrawEvents();
    EXPECT_EQ(Info().open, 0) << "Esc left the help viewer open";
    EXPECT_FALSE(window->isVisible());
  });
}

TEST(RefHelpScreenshot, TimeoutTopicIsShownWholeAndReadable) {
  OnUiThread([] {
    QWidget* window = Open("VI_ATTR_TMO_VALUE");
    ASSERT_NE(window, nullptr);
    auto* browser = Find<QTextBrowser>("helpText");
    ASSERT_NE(browser, nullptr);
    ui::ProcessDrawEvents();
    QApplication::processEvents();

    // On the screen, whole.
    QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()) || screen.contains(window->geometry()))
        << "window outside the screen: " << window->x() << "," << window->y() << " " << window->width() << "x"
        << window->height() << " in " << screen.width() << "x" << screen.height();
    // The topic's text, all of it, in the view: nothing to scroll to, either
    // way, unless the screen is too small for the viewer (then shrunk to it).
    QString text = browser->toPlainText();
    for (const char* want : {"VI_ATTR_TMO_VALUE (Timeout Value)", "Type: ViUInt32",
                             "Default: 2000 (two seconds)", "Can be set: yes", "VI_TMO_INFINITE"})
      EXPECT_TRUE(text.contains(QLatin1String(want))) << want;
    const QRect frame = window->frameGeometry();
    const bool shrunk = frame.width() >= screen.width() || frame.height() >= screen.height();
    if (!shrunk) {
      EXPECT_EQ(browser->horizontalScrollBar()->maximum(), 0) << "text wider than the view";
      EXPECT_EQ(browser->verticalScrollBar()->maximum(), 0) << "the topic does not fit the window";
      QRectF page = browser->document()->documentLayout()->frameBoundingRect(browser->document()->rootFrame());
      EXPECT_LE(page.width(), browser->viewport()->width() + 1);
      EXPECT_LE(page.height(), browser->viewport()->height() + 1);
    }

    // Readable: dark text on a light ground, and the buttons' captions whole.
    QPalette pal = browser->palette();
    EXPECT_GE(Contrast(pal.color(QPalette::Text), pal.color(QPalette::Base)), 4.5);
    EXPECT_GE(Contrast(QColor(0x3A, 0x2A, 0x00), QColor(0xFF, 0xF4, 0xC2)), 4.5);  // the note's colours
    for (const char* name : {"helpBack", "helpIndex"}) {
      auto* b = Find<QPushButton>(name);
      ASSERT_NE(b, nullptr);
      QString caption = b->text().remove(QLatin1Char('&'));
      EXPECT_LE(b->fontMetrics().horizontalAdvance(caption) + 8, b->width()) << name;
    }

    // Painted: the title's line holds dark pixels on the page's ground.
    QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(REFHELP_SHOT_DIR "/refhelp-viewer-VI_ATTR_TMO_VALUE.png")));
    QRectF title = browser->document()->documentLayout()->blockBoundingRect(browser->document()->begin());
    QPoint origin = browser->viewport()->mapTo(window, QPoint(0, 0));
    QRect area = title.toRect().translated(origin).intersected(QRect(QPoint(0, 0), shot.size() / shot.devicePixelRatio()));
    ASSERT_FALSE(area.isEmpty());
    QColor ground = pal.color(QPalette::Base);
    int dark = 0;
    const qreal dpr = shot.devicePixelRatio();
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (Contrast(shot.pixelColor(int(x * dpr), int(y * dpr)), ground) > 3.0) ++dark;
    EXPECT_GT(dark, 100) << "the title's line shows no text";
  });
}

}  // namespace
