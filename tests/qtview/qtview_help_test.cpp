// SPDX-License-Identifier: MIT
// The help menus and the help popup in the Qt view, driven by real input:
// a right press on the Read panel's status display (visaio.uir) opens the
// help menu, an item is chosen by its mnemonic key or by a click on it, and
// the popup that follows is looked at on the screen (offscreen platform):
// placed beside the mouse, pale yellow, its text visible, whole and
// readable; it stays while the right button that opened the menu is
// released and closes at the next click (however short) or key.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "morven/help.h"
#include "morven/helpmenu.h"
#include "qt_test_support.h"
#include "morven/ui.h"
#include "visaio_ids.h"

namespace {

using qtsupport::Named;

int Stub(int, int, int, void*, int, int) { return 0; }
const ui::CallbackName kCallbacks[] = {
    {"ExecuteRead", reinterpret_cast<void*>(Stub)},
    {"ExecuteAbort", reinterpret_cast<void*>(Stub)},
    {"StatusCallback", reinterpret_cast<void*>(StatusCallback)},
    {nullptr, nullptr},
};
int g_module;

void OnUiThread(const std::function<void()>& body) { qtsupport::OnUiThread(&g_module, kCallbacks, body); }

// The help popup on `panel` while it is shown: its surface widget, or null.
QWidget* PopupSurface(int panel) {
  int children[2];
  if (ui::ListPanels(panel, children, 2) != 1) return nullptr;
  QWidget* w = Named(QStringLiteral("morven-panel-%1").arg(children[0]));
  return w != nullptr && w->isVisible() ? w : nullptr;
}

// What a look at the screen found.
struct Look {
  bool seen = false;
  QRect popup;     // the popup's surface, in the window's coordinates
  QRect window;    // the window's own rectangle
  QRect text;      // bounding box of the dark (text) pixels inside the popup
  int textPixels = 0;
  QRgb background = 0;
  int labelWidth = 0, labelHeight = 0;  // what the popup's label asked for
};

// Grabs the window and finds the popup's text: pixels clearly darker than
// the pale-yellow background.
Look LookAt(int panel, QWidget* surface) {
  Look look;
  look.seen = true;
  QWidget* top = surface->window();
  const QImage image = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
  look.window = QRect(QPoint(0, 0), image.size() / image.devicePixelRatio());
  look.popup = QRect(surface->mapTo(top, QPoint(0, 0)), surface->size());
  const qreal dpr = image.devicePixelRatio();
  // The device pixels wholly inside the popup (with a fractional scale its
  // edge pixels are shared with what lies around it).
  const QRect inPixels(QPoint(static_cast<int>(std::ceil(look.popup.left() * dpr)),
                              static_cast<int>(std::ceil(look.popup.top() * dpr))),
                       QPoint(static_cast<int>(std::floor((look.popup.right() + 1) * dpr)) - 1,
                              static_cast<int>(std::floor((look.popup.bottom() + 1) * dpr)) - 1));
  look.background = image.pixel(inPixels.left() + 2, inPixels.top() + 2) & 0xFFFFFF;
  int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
  for (int y = inPixels.top(); y <= inPixels.bottom() && y < image.height(); ++y) {
    for (int x = inPixels.left(); x <= inPixels.right() && x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) >= 110) continue;
      ++look.textPixels;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (maxX >= 0) {
    look.text = QRect(QPoint(static_cast<int>(minX / dpr), static_cast<int>(minY / dpr)),
                      QPoint(static_cast<int>(maxX / dpr), static_cast<int>(maxY / dpr)));
  }
  int children[2];
  if (ui::ListPanels(panel, children, 2) == 1) {
    int64_t h = 0, w = 0;
    ui::GetCtrlAttribute(children[0], 1, ui::UI_ATTR_HEIGHT, &h);
    ui::GetCtrlAttribute(children[0], 1, ui::UI_ATTR_WIDTH, &w);
    look.labelHeight = static_cast<int>(h);
    look.labelWidth = static_cast<int>(w);
  }
  const QString name = QStringLiteral("helppopup-%1.png").arg(panel);
  image.save(name);  // left in the test's folder for a look
  return look;
}

// Steps run one after the other from a timer, inside the nested loops of
// the menu and the popup that the right press opened.
struct Script {
  std::vector<std::function<bool()>> steps;  // true: done, go on with the next
  size_t next = 0;
};

void RunSteps(Script& script, QTimer& timer) {
  QObject::connect(&timer, &QTimer::timeout, [&script, &timer] {
    while (script.next < script.steps.size() && script.steps[script.next]()) ++script.next;
    if (script.next >= script.steps.size()) timer.stop();
  });
  timer.start(10);
}

// Never hang: a menu or popup still open after a while is closed (the
// popup by a simulated click, which plays its button states to it).
void Rescue(int panel, bool* rescued) {
  if (QWidget* w = QApplication::activePopupWidget()) {
    w->close();
    *rescued = true;
  }
  if (PopupSurface(panel) != nullptr) {
    ui::SimulateClick(panel, 0, 1, 0, 0);
    *rescued = true;
  }
}

class QtHelp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", "/nonexistent/libvisa-for-tests.so", 1);  // the built-in descriptions
    ASSERT_EQ(LoadHelpDatabase(HELP_DATABASE), 0);
  }
  static void TearDownTestSuite() { ReleaseHelpDatabase(); }
};

// Shows panel READ in an active window with the status at `code`; the
// position of the status display in the window's coordinates.
int ShowRead(ViStatus code, QWindow** window, QPoint* at) {
  const int p = ui::LoadPanel(0, VISAIO_UIR, READ, &g_module);
  EXPECT_GT(p, 0) << ui::LastResourceError();
  ui::SetCtrlVal(p, READ_STATUS, code);
  ui::DisplayPanel(p);
  ui::ProcessDrawEvents();
  QWidget* status = Named(QStringLiteral("morven-ctrl-%1-%2").arg(p).arg(READ_STATUS));
  EXPECT_NE(status, nullptr);
  QWidget* top = status->window();
  top->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(top, 5000));
  *window = top->windowHandle();
  *at = status->mapTo(top, QPoint(10, 8));
  return p;
}

QString LongestLine(const QString& text) {
  const QFontMetrics metrics(QApplication::font());
  QString longest;
  for (const QString& line : text.split('\n'))
    if (metrics.horizontalAdvance(line) > metrics.horizontalAdvance(longest)) longest = line;
  return longest;
}

// The popup shows `text` whole: inside the window, on its pale yellow, with
// every line drawn at a readable size and a margin on every side.
void ExpectWholeAndReadable(const Look& look, const QString& text) {
  const QString longestLine = LongestLine(text);
  const int lines = static_cast<int>(text.count('\n')) + 1;
  ASSERT_TRUE(look.seen);
  // Inside the window, so nothing of it is cut by the window's edge.
  EXPECT_TRUE(look.window.contains(look.popup)) << look.popup.x() << "," << look.popup.y();
  EXPECT_EQ(look.background, static_cast<QRgb>(HELP_POPUP_COLOR));
  // Text is there, inside the popup with a margin on every side.
  EXPECT_GT(look.textPixels, 40 * lines);
  ASSERT_FALSE(look.text.isNull());
  EXPECT_GE(look.text.left() - look.popup.left(), 8);
  EXPECT_GE(look.text.top() - look.popup.top(), 3);
  EXPECT_GE(look.popup.right() - look.text.right(), 3);
  EXPECT_GE(look.popup.bottom() - look.text.bottom(), 2);
  // As wide and as high as the text needs: the longest line and every line
  // are drawn whole, at a readable size.
  const QFontMetrics metrics(QApplication::font());
  EXPECT_GE(look.text.width(), metrics.horizontalAdvance(longestLine) * 8 / 10);
  EXPECT_GE(look.text.height(), metrics.height() * (lines - 1) + metrics.ascent() / 2);
  EXPECT_GE(metrics.height(), 10);
  EXPECT_GE(look.labelWidth, metrics.horizontalAdvance(longestLine));
  EXPECT_GE(look.labelHeight, metrics.height() * lines);
}

TEST_F(QtHelp, RightClickInterpretCodeByItsMnemonicThenTheNextClickCloses) {
  OnUiThread([] {
    QWindow* window = nullptr;
    QPoint at;
    // Without a VISA library the binding's own description applies; it is
    // long enough to be wrapped.
    const int p = ShowRead(VI_ERROR_SYSTEM_ERROR, &window, &at);
    ASSERT_NE(window, nullptr);
    while (ui::TakePopupRecord(nullptr) == 1) {
    }

    std::vector<std::string> items;
    Look look;
    bool openAfterRightRelease = false, openAfterLeftPress = false;
    int wait = 0;
    Script script;
    script.steps = {
        [&] {  // the menu, with its items and mnemonics
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          if (menu == nullptr) return false;
          for (QAction* a : menu->actions()) items.push_back(a->text().toStdString());
          QTest::keyClick(menu, Qt::Key_I);
          return true;
        },
        [&] {  // the popup, looked at while the right button is still down
          QWidget* surface = PopupSurface(p);
          if (surface == nullptr) return false;
          QTest::qWait(50);
          look = LookAt(p, surface);
          QTest::mouseRelease(window, Qt::RightButton, {}, at);
          return true;
        },
        [&] {  // the release of the button that opened the menu leaves it open
          if (++wait < 10) return false;
          openAfterRightRelease = PopupSurface(p) != nullptr;
          QTest::mousePress(window, Qt::LeftButton, {}, QPoint(5, 5));
          return true;
        },
        [&] {  // a press alone does not close it; its release does
          if (++wait < 20) return false;
          openAfterLeftPress = PopupSurface(p) != nullptr;
          QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(5, 5));
          return true;
        },
    };
    QTimer timer;
    RunSteps(script, timer);
    bool rescued = false;
    QTimer::singleShot(10000, [p, &rescued] { Rescue(p, &rescued); });
    QTest::mousePress(window, Qt::RightButton, {}, at);  // returns once the popup has closed

    EXPECT_FALSE(rescued);
    EXPECT_EQ(script.next, script.steps.size());
    EXPECT_EQ(items, (std::vector<std::string>{"&What's This?", "&Interpret Code", "&Operation Help"}));
    EXPECT_TRUE(openAfterRightRelease);
    EXPECT_TRUE(openAfterLeftPress);
    EXPECT_EQ(PopupSurface(p), nullptr);
    ui::PopupRecord record{};
    std::string helpText;
    while (ui::TakePopupRecord(&record) == 1)
      if (record.kind == ui::UI_POPUP_PANEL) helpText = record.text;
    EXPECT_EQ(helpText,
              "Return value: 0xBFFF0000\nStatus name: VI_ERROR_SYSTEM_ERROR\n\n"
              "Unknown system error (miscellaneous error).  Possibly,\nunable to load visa32.dll.");
    // Beside the mouse: at the right press's position, or moved to end 5
    // pixels inside the panel's right edge (702 wide) when it would reach it.
    EXPECT_EQ(look.popup.top(), at.y());
    const int width = look.popup.width();
    EXPECT_EQ(look.popup.left(), at.x() + width >= 702 ? 702 - width - 5 : at.x());
    ExpectWholeAndReadable(look, QString::fromStdString(helpText));
    ui::DiscardPanel(p);
  });
}

TEST_F(QtHelp, WhatsThisChosenWithTheMouseShowsTheHelpTextUntilAKey) {
  OnUiThread([] {
    QWindow* window = nullptr;
    QPoint at;
    const int p = ShowRead(0, &window, &at);
    ASSERT_NE(window, nullptr);
    const std::string expected = GetHelpText(p, READ_STATUS);
    ASSERT_FALSE(expected.empty());

    Look look;
    bool openAfterClicks = false;
    int wait = 0;
    Script script;
    script.steps = {
        [&] {  // release the right button over the status, then click the item
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          if (menu == nullptr) return false;
          QTest::mouseRelease(window, Qt::RightButton, {}, at);
          QAction* whatsThis = menu->actions().value(0);
          if (whatsThis == nullptr) return true;
          const QPoint item = menu->actionGeometry(whatsThis).center();
          QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, item);
          return true;
        },
        [&] {
          QWidget* surface = PopupSurface(p);
          if (surface == nullptr) return false;
          QTest::qWait(50);
          look = LookAt(p, surface);
          return true;
        },
        [&] {  // mouse moves do not close it; a key does
          if (++wait < 10) return false;
          QTest::mouseMove(window, at + QPoint(30, 10));
          openAfterClicks = PopupSurface(p) != nullptr;
          QWidget* focus = QApplication::focusWidget();
          QTest::keyClick(focus != nullptr ? focus : PopupSurface(p)->window(), Qt::Key_A);
          return true;
        },
    };
    QTimer timer;
    RunSteps(script, timer);
    bool rescued = false;
    QTimer::singleShot(10000, [p, &rescued] { Rescue(p, &rescued); });
    while (ui::TakePopupRecord(nullptr) == 1) {
    }
    QTest::mousePress(window, Qt::RightButton, {}, at);

    EXPECT_FALSE(rescued);
    EXPECT_EQ(script.next, script.steps.size());
    EXPECT_TRUE(openAfterClicks);
    EXPECT_EQ(PopupSurface(p), nullptr);
    ui::PopupRecord record{};
    std::string helpText;
    while (ui::TakePopupRecord(&record) == 1)
      if (record.kind == ui::UI_POPUP_PANEL) helpText = record.text;
    EXPECT_EQ(helpText, expected);

    ExpectWholeAndReadable(look, QString::fromStdString(expected));
    ui::DiscardPanel(p);
  });
}

TEST_F(QtHelp, AClickTooShortForTheMouseStateToShowClosesThePopup) {
  OnUiThread([] {
    QWindow* window = nullptr;
    QPoint at;
    const int p = ShowRead(0, &window, &at);
    ASSERT_NE(window, nullptr);
    bool shown = false;
    Script script;
    script.steps = {
        [&] {
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          if (menu == nullptr) return false;
          QTest::mouseRelease(window, Qt::RightButton, {}, at);
          QTest::keyClick(menu, Qt::Key_W);  // What's This?
          return true;
        },
        [&] {  // press and release delivered back to back, between two looks
          if (PopupSurface(p) == nullptr) return false;
          shown = true;
          QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
          return true;
        },
    };
    QTimer timer;
    RunSteps(script, timer);
    bool rescued = false;
    QTimer::singleShot(10000, [p, &rescued] { Rescue(p, &rescued); });
    QTest::mousePress(window, Qt::RightButton, {}, at);

    EXPECT_FALSE(rescued);
    EXPECT_TRUE(shown);
    EXPECT_EQ(PopupSurface(p), nullptr);
    ui::DiscardPanel(p);
  });
}

}  // namespace
