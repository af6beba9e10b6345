// SPDX-License-Identifier: MIT
// The Qt view against the model: what the widgets show, and that real input
// on them comes back as the model's events. Every test runs the runtime on a
// thread of its own (not the process's first), as a library that owns its
// UI thread does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morven/ui.h"

// Under ThreadSanitizer: Qt is not built with it, and its worker threads
// (image conversion while painting) hand memory over through Qt's own
// futex-based locks, which the sanitizer cannot see. Ignore the memory
// functions Qt's libraries and GLib (Qt's event loop, whose memory slices
// pass between threads) call, and an event posted from another thread,
// whose type is read through Qt's queue; our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:QEvent::type\n";
}

namespace {

struct Event {
  int panel, control, event, data1, data2;
};
std::vector<Event> g_events;  // touched on the UI thread only
int g_swallow = 0;            // event whose callback answers 1

int RecordCtrl(int panel, int control, int event, void*, int d1, int d2) {
  if (event == ui::UI_EVENT_DISCARD || event == ui::UI_EVENT_GOT_FOCUS) return 0;
  g_events.push_back({panel, control, event, d1, d2});
  return event == g_swallow ? 1 : 0;
}
int RecordPanel(int panel, int event, void*, int d1, int d2) {
  if (event == ui::UI_EVENT_DISCARD) return 0;
  g_events.push_back({panel, 0, event, d1, d2});
  return 0;
}

std::vector<int> Kinds() {
  std::vector<int> k;
  for (const Event& e : g_events) k.push_back(e.event);
  return k;
}

QWidget* Named(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name && !w->isHidden()) return w;
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}
QWidget* CtrlWidget(int panel, int control) {
  return Named(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
}
QWidget* PanelWidget(int panel) { return Named(QStringLiteral("morven-panel-%1").arg(panel)); }

int64_t CtrlAttr(int panel, int control, int attr) {
  int64_t v = -999;
  ui::GetCtrlAttribute(panel, control, attr, &v);
  return v;
}

// Runs body on a new thread that starts the Qt view, and stops it after.
template <class F>
void OnUiThread(F body) {
  std::thread t([&] {
    g_events.clear();
    g_swallow = 0;
    const int r = ui::StartRuntime(ui::UI_VIEW_QT);
    ASSERT_EQ(r, 0) << ui::LastStartError();
    body();
    ui::StopRuntime();
  });
  t.join();
}

// A top-level panel, shown and exposed.
int ShownPanel(const char* title, int height = 240, int width = 360) {
  const int p = ui::NewPanel(0, title, 60, 80, height, width);
  ui::InstallPanelCallback(p, RecordPanel, nullptr);
  ui::DisplayPanel(p);
  ui::ProcessDrawEvents();
  if (QWidget* w = PanelWidget(p)) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w, 5000));
  }
  return p;
}

int Ctrl(int panel, int kind, const char* label, int top, int left) {
  const int c = ui::NewCtrl(panel, kind, label, top, left);
  ui::InstallCtrlCallback(panel, c, RecordCtrl, nullptr);
  return c;
}

TEST(QtViewMirror, GeometryColoursVisibilityAndDimming) {
  OnUiThread([] {
    const int p = ShownPanel("Mirror");
    ui::SetPanelAttribute(p, ui::UI_PANEL_BACKCOLOR, 0x336699);
    const int label = Ctrl(p, ui::UI_KIND_LABEL, "Caption text", 10, 20);
    ui::SetCtrlAttribute(p, label, ui::UI_ATTR_TEXT_COLOR, 0xFF0000);
    ui::SetCtrlAttribute(p, label, ui::UI_ATTR_TEXT_BGCOLOR, 0x00FF00);
    const int num = Ctrl(p, ui::UI_KIND_NUMERIC, "Count", 60, 30);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_WIDTH, 90);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_HEIGHT, 22);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT16);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_FORMAT, ui::UI_FMT_HEX);
    ui::SetCtrlVal(p, num, 0xBEEF);
    const int btn = Ctrl(p, ui::UI_KIND_BUTTON, "__Execute", 100, 30);
    ui::ProcessDrawEvents();

    QWidget* panelW = PanelWidget(p);
    ASSERT_NE(panelW, nullptr);
    EXPECT_EQ(panelW->windowTitle(), "Mirror");
    EXPECT_EQ(panelW->size(), QSize(360, 240));
    EXPECT_EQ(panelW->palette().color(QPalette::Window), QColor(0x33, 0x66, 0x99));

    QWidget* labelW = CtrlWidget(p, label);
    ASSERT_NE(labelW, nullptr);
    EXPECT_EQ(labelW->geometry(),
              QRect(20, 10, int(CtrlAttr(p, label, ui::UI_ATTR_WIDTH)),
                    int(CtrlAttr(p, label, ui::UI_ATTR_HEIGHT))));
    EXPECT_EQ(labelW->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(labelW->autoFillBackground());
    EXPECT_EQ(labelW->palette().color(QPalette::Window), QColor(0, 255, 0));
    // The natural size leaves the whole text visible.
    const QFontMetrics fm(labelW->font());
    EXPECT_GE(labelW->width(), fm.horizontalAdvance("Caption text") + 2);
    EXPECT_GE(labelW->height(), fm.height());
    ui::SetCtrlAttribute(p, label, ui::UI_ATTR_TEXT_BGCOLOR, ui::UI_TRANSPARENT);
    EXPECT_FALSE(labelW->autoFillBackground());

    QWidget* numW = CtrlWidget(p, num);
    ASSERT_NE(numW, nullptr);
    EXPECT_EQ(numW->geometry(), QRect(30, 60, 90, 22));
    ASSERT_NE(numW->findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(numW->findChild<QLineEdit*>()->text(), "BEEF");
    EXPECT_NE(Named(QStringLiteral("morven-caption-%1-%2").arg(p).arg(num)), nullptr);

    auto* btnW = qobject_cast<QAbstractButton*>(CtrlWidget(p, btn));
    ASSERT_NE(btnW, nullptr);
    EXPECT_EQ(btnW->text(), "&Execute");

    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_VISIBLE, 0);
    EXPECT_TRUE(numW->isHidden());
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_VISIBLE, 1);
    EXPECT_FALSE(numW->isHidden());
    ui::SetCtrlAttribute(p, btn, ui::UI_ATTR_DIMMED, 1);
    EXPECT_FALSE(btnW->isEnabled());
    EXPECT_TRUE(numW->isEnabled());
    ui::SetCtrlAttribute(p, btn, ui::UI_ATTR_DIMMED, 0);
    ui::SetPanelAttribute(p, ui::UI_PANEL_DIMMED, 1);
    EXPECT_FALSE(btnW->isEnabled());
    EXPECT_FALSE(numW->isEnabled());
    ui::SetPanelAttribute(p, ui::UI_PANEL_DIMMED, 0);
    EXPECT_TRUE(btnW->isEnabled());

    ui::SetCtrlAttribute(p, btn, ui::UI_ATTR_TOP, 150);
    ui::SetCtrlAttribute(p, btn, ui::UI_ATTR_LEFT, 200);
    EXPECT_EQ(btnW->pos(), QPoint(200, 150));
    ui::HidePanel(p);
    EXPECT_TRUE(panelW->isHidden());
  });
}

// WCAG contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dimmed control still says what it is: its caption and texts stand out
// from the background they are drawn on, also after the panel's colour
// changes, and still look dimmed.
TEST(QtViewMirror, DimmedTextStaysReadable) {
  OnUiThread([] {
    const int p = ShownPanel("Dimmed");
    const int kinds[] = {ui::UI_KIND_NUMERIC, ui::UI_KIND_STRING, ui::UI_KIND_BUTTON, ui::UI_KIND_TOGGLE,
                         ui::UI_KIND_LABEL};
    std::vector<int> controls;
    int top = 30;
    for (int kind : kinds) {
      controls.push_back(Ctrl(p, kind, "Requested key", top, 20));
      top += 40;
    }
    for (int c : controls) ui::SetCtrlAttribute(p, c, ui::UI_ATTR_DIMMED, 1);
    for (int back : {0xC0C0C0, 0x99FFFF, 0xCCCCCC}) {
      ui::SetPanelAttribute(p, ui::UI_PANEL_BACKCOLOR, back);
      ui::ProcessDrawEvents();
      const QColor panelBack = PanelWidget(p)->palette().color(QPalette::Window);
      for (int c : controls) {
        std::vector<QWidget*> parts{CtrlWidget(p, c)};
        if (QWidget* caption = Named(QStringLiteral("morven-caption-%1-%2").arg(p).arg(c))) parts.push_back(caption);
        for (QWidget* w : parts) {
          ASSERT_NE(w, nullptr);
          ASSERT_FALSE(w->isEnabled());
          const QPalette& pal = w->palette();
          const std::pair<QPalette::ColorRole, QColor> roles[] = {
              {QPalette::WindowText, panelBack},
              {QPalette::Text, pal.color(QPalette::Disabled, QPalette::Base)},
              {QPalette::ButtonText, pal.color(QPalette::Disabled, QPalette::Button)},
          };
          for (const auto& [role, on] : roles) {
            const QColor dimmed = pal.color(QPalette::Disabled, role);
            EXPECT_GE(Contrast(dimmed, on), 2.0)
                << w->objectName().toStdString() << " role " << role << ": " << dimmed.name().toStdString()
                << " on " << on.name().toStdString();
            EXPECT_NE(dimmed, pal.color(QPalette::Active, role)) << w->objectName().toStdString();
          }
        }
      }
    }
  });
}

TEST(QtViewMirror, DrawingOrderAndChildPanels) {
  OnUiThread([] {
    const int p = ShownPanel("Order");
    // Two boxes overlapping at (50, 50); the later one starts in front.
    const int back = Ctrl(p, ui::UI_KIND_BOX, "", 20, 20);
    const int front = Ctrl(p, ui::UI_KIND_BOX, "", 40, 40);
    ui::ProcessDrawEvents();
    QWidget* surface = PanelWidget(p);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->childAt(50, 50), CtrlWidget(p, front));
    ui::SetCtrlAttribute(p, back, ui::UI_ATTR_ZPLANE_POSITION, 0);
    EXPECT_EQ(surface->childAt(50, 50), CtrlWidget(p, back));
    ui::SetCtrlAttribute(p, back, ui::UI_ATTR_ZPLANE_POSITION, 1);
    EXPECT_EQ(surface->childAt(50, 50), CtrlWidget(p, front));

    // A child panel with the page look sits at its position, in front of
    // the parent's controls, with its own background.
    const int child = ui::NewPanel(p, "", 30, 35, 80, 120);
    ui::SetPanelAttribute(child, ui::UI_PANEL_FRAME_STYLE, 4);
    ui::SetPanelAttribute(child, ui::UI_PANEL_TITLEBAR_VISIBLE, 0);
    ui::SetPanelAttribute(child, ui::UI_PANEL_BACKCOLOR, 0xFFFFDC);
    ui::DisplayPanel(child);
    ui::ProcessDrawEvents();
    QWidget* childW = PanelWidget(child);
    ASSERT_NE(childW, nullptr);
    EXPECT_EQ(childW->mapTo(surface, QPoint(0, 0)), QPoint(35, 30));
    EXPECT_EQ(childW->size(), QSize(120, 80));
    QWidget* hit = surface->childAt(50, 50);
    EXPECT_TRUE(hit == childW || childW->isAncestorOf(hit));
    const int inChild = Ctrl(child, ui::UI_KIND_LABEL, "inside", 5, 6);
    ui::ProcessDrawEvents();
    EXPECT_EQ(CtrlWidget(child, inChild)->mapTo(surface, QPoint(0, 0)), QPoint(41, 35));
    ui::SetPanelPos(child, 100, 150);
    EXPECT_EQ(childW->mapTo(surface, QPoint(0, 0)), QPoint(150, 100));
    ui::HidePanel(child);
    EXPECT_FALSE(childW->isVisible());
    ui::DiscardPanel(child);
    ui::ProcessDrawEvents();
    EXPECT_EQ(PanelWidget(child), nullptr);
  });
}

TEST(QtViewInput, RealClicksBecomeModelEvents) {
  OnUiThread([] {
    const int p = ShownPanel("Clicks");
    const int btn = Ctrl(p, ui::UI_KIND_BUTTON, "Go", 20, 20);
    const int tog = Ctrl(p, ui::UI_KIND_TOGGLE, "Async", 60, 20);
    const int label = Ctrl(p, ui::UI_KIND_LABEL, "Tab caption", 100, 40);
    const int box = Ctrl(p, ui::UI_KIND_BOX, "", 140, 30);
    ui::ProcessDrawEvents();

    // Button: left click, then the commit.
    QTest::mouseClick(CtrlWidget(p, btn), Qt::LeftButton, {}, QPoint(7, 5));
    ASSERT_EQ(Kinds(), (std::vector<int>{ui::UI_EVENT_LEFT_CLICK, ui::UI_EVENT_COMMIT}));
    EXPECT_EQ(g_events[0].data1, 25);  // y in panel coordinates
    EXPECT_EQ(g_events[0].data2, 27);  // x

    // A swallowed click does nothing else.
    g_events.clear();
    g_swallow = ui::UI_EVENT_LEFT_CLICK;
    QTest::mouseClick(CtrlWidget(p, btn), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(Kinds(), (std::vector<int>{ui::UI_EVENT_LEFT_CLICK}));
    g_swallow = 0;

    // Toggle: the model flips it and commits; the widget shows the model.
    g_events.clear();
    QTest::mouseClick(CtrlWidget(p, tog), Qt::LeftButton, {}, QPoint(4, 4));
    int64_t v = 0;
    ui::GetCtrlVal(p, tog, &v);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(CtrlWidget(p, tog))->isChecked());
    EXPECT_EQ(Kinds().back(), ui::UI_EVENT_COMMIT);

    // Labels and boxes report clicks too (a tab control is made of them).
    g_events.clear();
    QTest::mouseClick(CtrlWidget(p, label), Qt::LeftButton, {}, QPoint(3, 2));
    QTest::mouseClick(CtrlWidget(p, box), Qt::RightButton, {}, QPoint(1, 1));
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].control, label);
    EXPECT_EQ(g_events[0].event, ui::UI_EVENT_LEFT_CLICK);
    EXPECT_EQ(g_events[0].data1, 102);
    EXPECT_EQ(g_events[0].data2, 43);
    EXPECT_EQ(g_events[1].control, box);
    EXPECT_EQ(g_events[1].event, ui::UI_EVENT_RIGHT_CLICK);
    EXPECT_EQ(g_events[1].data1, 141);
    EXPECT_EQ(g_events[1].data2, 31);

    // The panel's own area: the panel callback, without a control.
    g_events.clear();
    QTest::mouseClick(PanelWidget(p), Qt::LeftButton, {}, QPoint(300, 200));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].control, 0);
    EXPECT_EQ(g_events[0].event, ui::UI_EVENT_LEFT_CLICK);
    EXPECT_EQ(g_events[0].data1, 200);
    EXPECT_EQ(g_events[0].data2, 300);

    // A dimmed control gets nothing.
    g_events.clear();
    ui::SetCtrlAttribute(p, btn, ui::UI_ATTR_DIMMED, 1);
    QTest::mouseClick(CtrlWidget(p, btn), Qt::LeftButton, {}, QPoint(7, 5));
    EXPECT_TRUE(g_events.empty());
  });
}

// A Quit button: its callback ends the loop at once, though nothing else
// wakes the view's wait (a post from another thread after 3 s is the bound).
std::atomic<bool> g_boundHit{false};
int QuitOnCommit(int, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) ui::QuitUserInterface(5);
  return 0;
}
void BoundQuit(void*) {
  g_boundHit = true;
  ui::QuitUserInterface(-1);
}

TEST(QtViewLoop, QuitFromAClickEndsTheLoopAtOnce) {
  OnUiThread([] {
    const int p = ShownPanel("Quit");
    const int btn = ui::NewCtrl(p, ui::UI_KIND_BUTTON, "Quit", 20, 20);
    ui::InstallCtrlCallback(p, btn, QuitOnCommit, nullptr);
    ui::ProcessDrawEvents();
    g_boundHit = false;
    std::atomic<bool> returned{false};
    std::thread bound([&returned] {
      for (int waited = 0; !returned.load() && waited < 3000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!returned.load()) ui::PostDeferredCall(BoundQuit, nullptr);
    });
    QWidget* button = CtrlWidget(p, btn);
    QTimer::singleShot(50, button, [button] { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); });
    EXPECT_EQ(ui::RunUserInterface(), 5);
    returned = true;
    bound.join();
    EXPECT_FALSE(g_boundHit.load());
  });
}

TEST(QtViewInput, RightClickInChildPanelReportsItsCoordinates) {
  OnUiThread([] {
    const int p = ShownPanel("Child click");
    const int child = ui::NewPanel(p, "", 50, 60, 150, 250);
    ui::SetPanelAttribute(child, ui::UI_PANEL_FRAME_STYLE, 4);
    ui::SetPanelAttribute(child, ui::UI_PANEL_TITLEBAR_VISIBLE, 0);
    ui::DisplayPanel(child);
    const int num = Ctrl(child, ui::UI_KIND_NUMERIC, "", 30, 40);
    ui::SetCtrlAttribute(child, num, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);
    ui::ProcessDrawEvents();
    // The click lands on the field's inner line edit, as a real one would.
    QWidget* numW = CtrlWidget(child, num);
    ASSERT_NE(numW, nullptr);
    QLineEdit* inner = numW->findChild<QLineEdit*>();
    ASSERT_NE(inner, nullptr);
    const QPoint at(6, 5);
    const QPoint expected = inner->mapTo(numW, at) + QPoint(40, 30);
    QTest::mouseClick(inner, Qt::RightButton, {}, at);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].panel, child);
    EXPECT_EQ(g_events[0].event, ui::UI_EVENT_RIGHT_CLICK);
    EXPECT_EQ(g_events[0].data1, expected.y());
    EXPECT_EQ(g_events[0].data2, expected.x());
  });
}

TEST(QtViewInput, EntriesSetTheValueThenCommit) {
  OnUiThread([] {
    const int p = ShownPanel("Entries");
    const int num = Ctrl(p, ui::UI_KIND_NUMERIC, "", 20, 20);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT8);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_FORMAT, ui::UI_FMT_HEX);
    const int str = Ctrl(p, ui::UI_KIND_STRING, "", 60, 20);
    const int ring = Ctrl(p, ui::UI_KIND_RING, "", 100, 20);
    ui::AppendListItem(p, ring, "one", 1);
    ui::AppendListItem(p, ring, "two", 2);
    ui::ProcessDrawEvents();

    QLineEdit* numEdit = CtrlWidget(p, num)->findChild<QLineEdit*>();
    numEdit->setFocus();
    numEdit->selectAll();
    QTest::keyClicks(numEdit, "7f");
    QTest::keyClick(numEdit, Qt::Key_Return);
    int64_t v = 0;
    ui::GetCtrlVal(p, num, &v);
    EXPECT_EQ(v, 0x7F);
    // Enter is a key event of the control and of its panel, then the commit.
    const std::vector<int> enterThenCommit{ui::UI_EVENT_KEYPRESS, ui::UI_EVENT_KEYPRESS, ui::UI_EVENT_COMMIT};
    EXPECT_EQ(Kinds(), enterThenCommit);

    g_events.clear();
    auto* strEdit = static_cast<QLineEdit*>(CtrlWidget(p, str));
    strEdit->setFocus();
    QTest::keyClicks(strEdit, "*IDN?");
    char buf[32] = {};
    ui::GetCtrlValText(p, str, buf, sizeof buf);
    EXPECT_STREQ(buf, "*IDN?");  // the model has the text before any commit
    EXPECT_TRUE(g_events.empty());
    QTest::keyClick(strEdit, Qt::Key_Return);
    EXPECT_EQ(Kinds(), enterThenCommit);

    // A choice from the ring's list.
    g_events.clear();
    auto* combo = static_cast<QComboBox*>(CtrlWidget(p, ring));
    ASSERT_EQ(combo->count(), 2);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    ui::GetCtrlVal(p, ring, &v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(Kinds(), (std::vector<int>{ui::UI_EVENT_COMMIT}));
  });
}

// A 64-bit address typed in hex reaches the model whole, and the widgets
// show the whole value (no sign, no truncation at 32 or 63 bits).
TEST(QtViewInput, Unsigned64HexEntryKeepsTheWholeValue) {
  OnUiThread([] {
    const int p = ShownPanel("Addresses");
    const int num = Ctrl(p, ui::UI_KIND_NUMERIC, "", 20, 20);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT64);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_FORMAT, ui::UI_FMT_HEX);
    ui::SetCtrlAttribute(p, num, ui::UI_ATTR_WIDTH, 200);
    const int shown = Ctrl(p, ui::UI_KIND_NUMERIC, "", 60, 20);
    ui::SetCtrlAttribute(p, shown, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT64);
    ui::SetCtrlAttribute(p, shown, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);
    ui::SetCtrlAttribute(p, shown, ui::UI_ATTR_WIDTH, 200);
    ui::ProcessDrawEvents();

    QLineEdit* edit = CtrlWidget(p, num)->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    struct Case {
      const char* typed;
      uint64_t value;
      const char* text;
    } cases[] = {
        {"7fffb0001000", 0x7FFFB0001000u, "7FFFB0001000"},
        {"FFFFFFFFFFFFFFFF", UINT64_MAX, "FFFFFFFFFFFFFFFF"},
        {"8000000000000000", 0x8000000000000000u, "8000000000000000"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, c.typed);
      QTest::keyClick(edit, Qt::Key_Return);
      int64_t v = 0;
      ui::GetCtrlVal(p, num, &v);
      EXPECT_EQ(static_cast<uint64_t>(v), c.value);
      EXPECT_EQ(edit->text().toStdString(), c.text);
    }
    // The arrow steps across 2^63 without a sign.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Down);
    int64_t v = 0;
    ui::GetCtrlVal(p, num, &v);
    EXPECT_EQ(static_cast<uint64_t>(v), 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(edit->text().toStdString(), "7FFFFFFFFFFFFFFF");
    // A seventeenth digit is more than the type holds: the widget refuses it.
    edit->selectAll();
    QTest::keyClicks(edit, "10000000000000000");
    EXPECT_EQ(edit->text().toStdString(), "1000000000000000");
    QTest::keyClick(edit, Qt::Key_Return);
    ui::GetCtrlVal(p, num, &v);
    EXPECT_EQ(static_cast<uint64_t>(v), 0x1000000000000000u);

    ui::SetCtrlVal(p, shown, -1);
    ui::ProcessDrawEvents();
    QLineEdit* shownEdit = CtrlWidget(p, shown)->findChild<QLineEdit*>();
    EXPECT_EQ(shownEdit->text().toStdString(), "18446744073709551615");
  });
}

TEST(QtViewInput, TitleBarCloseGoesToThePanelCallback) {
  OnUiThread([] {
    const int p = ShownPanel("Closing");
    QWidget* w = PanelWidget(p);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->windowHandle(), nullptr);
    // What the window system sends when its close button is pressed.
    QCloseEvent close;
    QCoreApplication::sendEvent(w->windowHandle(), &close);
    ui::ProcessSystemEvents();
    EXPECT_EQ(Kinds(), (std::vector<int>{ui::UI_EVENT_CLOSE}));
    int64_t visible = 0;
    EXPECT_EQ(ui::GetPanelAttribute(p, ui::UI_PANEL_VISIBLE, &visible), 0);
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(w->isVisible());

    // A callback that discards its panel on close: the window goes.
    ui::InstallPanelCallback(
        p,
        [](int panel, int event, void*, int, int) {
          if (event == ui::UI_EVENT_CLOSE) ui::DiscardPanel(panel);
          return 0;
        },
        nullptr);
    QCloseEvent again;
    QCoreApplication::sendEvent(w->windowHandle(), &again);
    ui::ProcessSystemEvents();
    EXPECT_EQ(ui::GetPanelAttribute(p, ui::UI_PANEL_VISIBLE, &visible), ui::UI_ERR_BAD_PANEL);
    EXPECT_EQ(PanelWidget(p), nullptr);
  });
}

// Work posted from other threads while the UI thread sits in QMenu::exec.
std::atomic<int> g_sendsAnswered{0};
struct MenuProbe {
  bool menuWasOpen = false;
  bool onUiThread = false;
  QRect menuGeometry;
};
MenuProbe g_probe;

TEST(QtViewLoop, DeferredCallsAndSendsRunWhileAMenuIsOpen) {
  OnUiThread([] {
    const int p = ShownPanel("Menu", 300, 400);
    unsigned msg = 0;
    ASSERT_EQ(ui::RegisterWindowMessageCallback(
                  "qtview test message",
                  [](unsigned, uintptr_t, uintptr_t, void*) { ++g_sendsAnswered; }, nullptr, &msg),
              0);
    const uintptr_t window = ui::GetThreadWindow();
    const int bar = ui::NewMenuBar(0);
    const int menu = ui::NewMenu(bar, "Help");
    ui::NewMenuItem(bar, menu, "What's __This?");
    const int interpret = ui::NewMenuItem(bar, menu, "__Interpret Status");
    g_probe = MenuProbe{};
    g_sendsAnswered = 0;

    std::thread other([window, msg] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ui::SendWindowMessage(window, msg, 1, 2);  // returns once handled
      ui::PostDeferredCall(
          [](void*) {
            QWidget* popup = QApplication::activePopupWidget();
            g_probe.menuWasOpen = popup != nullptr;
            g_probe.onUiThread = ui::IsUiThread();
            if (popup != nullptr) {
              g_probe.menuGeometry = popup->geometry();
              QTest::keyClick(popup, Qt::Key_I);  // the mnemonic of "Interpret Status"
            }
          },
          nullptr);
    });
    // Never hang: close any popup after a while.
    QTimer::singleShot(5000, [] {
      if (QWidget* w = QApplication::activePopupWidget()) w->close();
    });
    // Asked at (250, 350) of the panel, kept within its area.
    const int chosen = ui::RunPopupMenu(bar, menu, p, 250, 350, 0, 0, 300, 400);
    other.join();
    EXPECT_EQ(g_sendsAnswered.load(), 1);
    EXPECT_TRUE(g_probe.menuWasOpen);
    EXPECT_TRUE(g_probe.onUiThread);
    EXPECT_EQ(chosen, interpret);
    const QRect area(PanelWidget(p)->mapToGlobal(QPoint(0, 0)), QSize(400, 300));
    EXPECT_TRUE(area.contains(g_probe.menuGeometry)) << g_probe.menuGeometry.x() << ","
                                                     << g_probe.menuGeometry.y();
  });
}

// A deferred call that opens a menu: calls posted meanwhile run inside it.
struct NestedProbe {
  int bar = 0, menu = 0, panel = 0;
  int result = -1;
  bool innerRan = false, innerSawMenu = false;
  int innerTries = 0;
};
NestedProbe g_nested;

TEST(QtViewLoop, DeferredCallInsideAMenuOfADeferredCall) {
  OnUiThread([] {
    g_nested = NestedProbe{};
    g_nested.panel = ShownPanel("Nested");
    g_nested.bar = ui::NewMenuBar(0);
    g_nested.menu = ui::NewMenu(g_nested.bar, "");
    ui::NewMenuItem(g_nested.bar, g_nested.menu, "__Copy");
    // Bounds for a loaded machine (a sanitizer build among parallel tests):
    // the run ends as soon as the inner call has seen the menu.
    QTimer::singleShot(25000, [] {
      if (QWidget* w = QApplication::activePopupWidget()) w->close();
    });
    std::thread other([] {
      ui::PostDeferredCall(
          [](void*) {
            g_nested.result = ui::RunPopupMenu(g_nested.bar, g_nested.menu, g_nested.panel, 10,
                                               10, 0, 0, 0, 0);
          },
          nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Inside the menu's loop; on a loaded machine the menu may not show
      // yet when the call first runs: it posts itself again (a bounded
      // number of times) until it does.
      static void (*const inner)(void*) = [](void*) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr && ++g_nested.innerTries < 4000) {
          ui::PostDeferredCall(inner, nullptr);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return;
        }
        g_nested.innerRan = true;
        g_nested.innerSawMenu = popup != nullptr;
        if (popup != nullptr) QTest::keyClick(popup, Qt::Key_Escape);
      };
      ui::PostDeferredCall(inner, nullptr);
    });
    for (int i = 0; i < 600 && g_nested.result < 0; ++i) ui::RunEventsFor(50);
    other.join();
    EXPECT_TRUE(g_nested.innerRan);
    EXPECT_TRUE(g_nested.innerSawMenu);
    EXPECT_EQ(g_nested.result, 0);  // closed unanswered
  });
}

TEST(QtViewText, TextBoxAppendsOnlyTheNewPart) {
  OnUiThread([] {
    const int p = ShownPanel("Text");
    const int box = Ctrl(p, ui::UI_KIND_TEXTBOX, "", 20, 20);
    ui::ProcessDrawEvents();
    auto* edit = static_cast<QPlainTextEdit*>(CtrlWidget(p, box));
    ASSERT_NE(edit, nullptr);
    int removedChars = 0;
    QObject::connect(edit->document(), &QTextDocument::contentsChange,
                     [&](int, int removed, int) { removedChars += removed; });
    std::string expected;
    const std::string piece = "line of text \xC3\xA9\n";  // a two-byte character
    for (int i = 0; i < 2000; ++i) {
      // Cut some pieces inside the two-byte character.
      const size_t cut = (i % 3 == 0) ? piece.size() - 2 : piece.size();
      ui::AppendTextBox(p, box, piece.data(), cut);
      expected.append(piece, 0, cut);
      if (cut != piece.size()) {
        ui::AppendTextBox(p, box, piece.data() + cut, piece.size() - cut);
        expected.append(piece, cut, std::string::npos);
      }
      if (i % 100 == 0) ui::ProcessSystemEvents();
    }
    ui::ProcessDrawEvents();
    EXPECT_EQ(removedChars, 0);
    EXPECT_EQ(edit->toPlainText().toStdString(), expected);
    ui::ResetTextBox(p, box);
    ui::ProcessDrawEvents();
    EXPECT_TRUE(edit->toPlainText().isEmpty());
    ui::AppendTextBox(p, box, "after reset", 11);
    ui::ProcessDrawEvents();
    EXPECT_EQ(edit->toPlainText(), "after reset");
  });
}

// Every event but discards, focus included.
int RecordAll(int panel, int control, int event, void*, int d1, int d2) {
  if (event != ui::UI_EVENT_DISCARD) g_events.push_back({panel, control, event, d1, d2});
  return 0;
}

// A shown panel whose window is active, so that it has the keyboard focus.
int ActivePanel(const char* title) {
  const int p = ShownPanel(title);
  QWidget* w = PanelWidget(p);
  w->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(w, 5000));
  return p;
}

TEST(QtViewWindows, TopLevelWindowHasTheModelsFixedSizeAndNoMaximise) {
  OnUiThread([] {
    const int p = ShownPanel("Fixed", 200, 300);
    QWidget* w = PanelWidget(p);
    ASSERT_NE(w, nullptr);
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));  // else the system's default buttons
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_EQ(w->minimumSize(), QSize(300, 200));
    EXPECT_EQ(w->maximumSize(), QSize(300, 200));
    ui::SetPanelAttribute(p, ui::UI_PANEL_WIDTH, 420);
    ui::SetPanelAttribute(p, ui::UI_PANEL_HEIGHT, 150);
    EXPECT_EQ(w->minimumSize(), QSize(420, 150));
    EXPECT_EQ(w->maximumSize(), QSize(420, 150));
    EXPECT_EQ(w->size(), QSize(420, 150));
    // The buttons stay as they are when the title bar goes and comes back.
    ui::SetPanelAttribute(p, ui::UI_PANEL_TITLEBAR_VISIBLE, 0);
    ui::SetPanelAttribute(p, ui::UI_PANEL_TITLEBAR_VISIBLE, 1);
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  });
}

// The window system moves a window (the user drags it): the model's
// position follows, in client-area coordinates as the view sets them, and
// the window stays where it was put.
TEST(QtViewWindows, AMovedWindowMovesThePanel) {
  OnUiThread([] {
    const int p = ShownPanel("Moved");
    QWidget* w = PanelWidget(p);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->geometry().topLeft(), QPoint(80, 60));
    w->windowHandle()->setPosition(QPoint(230, 170));  // what a drag ends in
    for (int i = 0; i < 50 && w->geometry().topLeft() != QPoint(230, 170); ++i) ui::RunEventsFor(10);
    ui::ProcessSystemEvents();
    EXPECT_EQ(w->geometry().topLeft(), QPoint(230, 170));
    int64_t top = 0, left = 0;
    ui::GetPanelAttribute(p, ui::UI_PANEL_TOP, &top);
    ui::GetPanelAttribute(p, ui::UI_PANEL_LEFT, &left);
    EXPECT_EQ(top, 170);
    EXPECT_EQ(left, 230);
    // The model still moves the window.
    ui::SetPanelPos(p, 40, 50);
    ui::ProcessSystemEvents();
    EXPECT_EQ(w->geometry().topLeft(), QPoint(50, 40));
    ui::GetPanelAttribute(p, ui::UI_PANEL_TOP, &top);
    EXPECT_EQ(top, 40);
  });
}

// Keyboard focus moves give UI_EVENT_GOT_FOCUS once; a click that moved
// the focus gives it once, as the model does, not once more from the view.
TEST(QtViewInput, FocusMovesGiveGotFocusOnce) {
  OnUiThread([] {
    const int p = ActivePanel("Focus");
    const int a = ui::NewCtrl(p, ui::UI_KIND_STRING, "", 20, 20);
    const int b = ui::NewCtrl(p, ui::UI_KIND_NUMERIC, "", 60, 20);
    const int c = ui::NewCtrl(p, ui::UI_KIND_BUTTON, "Go", 100, 20);
    const int shown = ui::NewCtrl(p, ui::UI_KIND_STRING, "", 140, 20);
    ui::SetCtrlAttribute(p, shown, ui::UI_ATTR_CTRL_MODE, ui::UI_MODE_DISPLAY);
    for (int id : {a, b, c, shown}) ui::InstallCtrlCallback(p, id, RecordAll, nullptr);
    ui::ProcessDrawEvents();
    auto focusEvents = [] {
      std::vector<int> got;
      for (const Event& e : g_events)
        if (e.event == ui::UI_EVENT_GOT_FOCUS) got.push_back(e.control);
      return got;
    };
    auto settle = [] {
      for (int i = 0; i < 5; ++i) ui::ProcessSystemEvents();
    };

    // A click on the field: the model's left click, then its focus event.
    QTest::mouseClick(CtrlWidget(p, a), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    ASSERT_EQ(Kinds(), (std::vector<int>{ui::UI_EVENT_LEFT_CLICK, ui::UI_EVENT_GOT_FOCUS}));
    EXPECT_EQ(g_events[1].control, a);

    // Tab to the numeric field, then to the button.
    g_events.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    EXPECT_EQ(focusEvents(), (std::vector<int>{b}));
    g_events.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    EXPECT_EQ(focusEvents(), (std::vector<int>{c}));

    // A click on the button that has the focus: no focus event.
    g_events.clear();
    QTest::mouseClick(CtrlWidget(p, c), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(Kinds(), (std::vector<int>{ui::UI_EVENT_LEFT_CLICK, ui::UI_EVENT_COMMIT}));

    // Back-tab, then a click back on the field: one event each.
    g_events.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    settle();
    QTest::mouseClick(CtrlWidget(p, a), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(focusEvents(), (std::vector<int>{b, a}));

    // A display-only field is no input: focus on it is no event.
    g_events.clear();
    CtrlWidget(p, shown)->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(focusEvents().empty());
  });
}

// A string field commits on Enter with event data 1 = 1, also without an
// edit, and on leaving it after an edit with 0; never twice for one Enter.
TEST(QtViewInput, StringCommitSaysWhetherEnterMadeIt) {
  OnUiThread([] {
    const int p = ActivePanel("Enter");
    const int str = ui::NewCtrl(p, ui::UI_KIND_STRING, "", 20, 20);
    const int other = ui::NewCtrl(p, ui::UI_KIND_STRING, "", 60, 20);
    ui::InstallCtrlCallback(p, str, RecordCtrl, nullptr);
    ui::ProcessDrawEvents();
    auto* edit = static_cast<QLineEdit*>(CtrlWidget(p, str));
    edit->setFocus();
    auto commits = [] {
      std::vector<int> data;
      for (const Event& e : g_events)
        if (e.event == ui::UI_EVENT_COMMIT) data.push_back(e.data1);
      return data;
    };
    QTest::keyClicks(edit, "GPIB0::5::INSTR");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(commits(), (std::vector<int>{1}));
    g_events.clear();
    QTest::keyClick(edit, Qt::Key_Enter);  // no edit since: still Enter's commit
    EXPECT_EQ(commits(), (std::vector<int>{1}));
    g_events.clear();
    CtrlWidget(p, other)->setFocus();  // leaving without an edit: nothing
    EXPECT_TRUE(commits().empty());
    edit->setFocus();
    QTest::keyClicks(edit, "x");
    CtrlWidget(p, other)->setFocus();  // leaving after an edit
    EXPECT_EQ(commits(), (std::vector<int>{0}));
    // Scripts and SimulateCommit: 0, as before.
    g_events.clear();
    ui::SimulateCommit(p, str);
    EXPECT_EQ(commits(), (std::vector<int>{0}));
  });
}

// A double click on a list entry: the clicks of its presses, then one
// UI_EVENT_DOUBLE_CLICK at the mouse. Enter and Esc go to the control with
// the focus and then its panel; one that a callback swallows goes no
// further, any other stays the widget's (a string field's Enter commits).
TEST(QtViewInput, DoubleClicksAndKeysBecomeModelEvents) {
  OnUiThread([] {
    const int p = ActivePanel("Keys");
    const int list = Ctrl(p, ui::UI_KIND_LIST, "", 20, 20);
    const int str = Ctrl(p, ui::UI_KIND_STRING, "", 150, 20);
    for (int i = 0; i < 3; ++i) ui::AppendListItem(p, list, ("entry " + std::to_string(i)).c_str(), i);
    ui::ProcessDrawEvents();
    auto* lw = qobject_cast<QAbstractItemView*>(CtrlWidget(p, list));
    ASSERT_NE(lw, nullptr);
    const QRect second = lw->visualRect(lw->model()->index(1, 0));
    QTest::mouseDClick(lw->viewport(), Qt::LeftButton, {}, second.center());
    std::vector<int> kinds = Kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), ui::UI_EVENT_LEFT_CLICK);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ui::UI_EVENT_DOUBLE_CLICK), 1);
    const auto dbl = std::find_if(g_events.begin(), g_events.end(),
                                  [](const Event& e) { return e.event == ui::UI_EVENT_DOUBLE_CLICK; });
    EXPECT_EQ(dbl->control, list);
    const QPoint at = lw->viewport()->mapTo(PanelWidget(p), second.center());
    EXPECT_EQ(dbl->data1, at.y());
    EXPECT_EQ(dbl->data2, at.x());
    int index = -1;
    ui::GetCtrlIndex(p, list, &index);
    EXPECT_EQ(index, 1);  // the first press chose the entry

    // Enter in the list: the list's callback, then the panel's.
    lw->setFocus();
    g_events.clear();
    QTest::keyClick(lw, Qt::Key_Return);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].control, list);
    EXPECT_EQ(g_events[0].event, ui::UI_EVENT_KEYPRESS);
    EXPECT_EQ(g_events[0].data1, ui::UI_KEY_ENTER);
    EXPECT_EQ(g_events[1].control, 0);
    EXPECT_EQ(g_events[1].event, ui::UI_EVENT_KEYPRESS);
    // Swallowed by the control: the panel hears nothing.
    g_events.clear();
    g_swallow = ui::UI_EVENT_KEYPRESS;
    QTest::keyClick(lw, Qt::Key_Enter);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].control, list);
    g_swallow = 0;

    // Esc in a string field, then Enter there: the key events, and Enter's
    // commit (data 1 = 1) as before. Other keys are no events.
    auto* edit = static_cast<QLineEdit*>(CtrlWidget(p, str));
    edit->setFocus();
    g_events.clear();
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_Return);
    std::vector<std::pair<int, int>> got;
    for (const Event& e : g_events) got.emplace_back(e.control, e.event);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{str, ui::UI_EVENT_KEYPRESS},
                                                     {0, ui::UI_EVENT_KEYPRESS},
                                                     {str, ui::UI_EVENT_KEYPRESS},
                                                     {0, ui::UI_EVENT_KEYPRESS},
                                                     {str, ui::UI_EVENT_COMMIT}}));
    EXPECT_EQ(g_events[0].data1, ui::UI_KEY_ESCAPE);
    EXPECT_EQ(g_events[2].data1, ui::UI_KEY_ENTER);
    EXPECT_EQ(g_events[4].data1, 1);
  });
}

// The list box's rows as drawn: the background colour at the left edge of
// row `row`'s band in a picture of the viewport (the selection is filled).
QColor RowBackground(QAbstractItemView* view, int row) {
  const QImage shot = view->viewport()->grab().toImage();
  const QRect r = view->visualRect(view->model()->index(row, 0));
  return shot.pixelColor(2, r.center().y() * shot.height() / view->viewport()->height());
}

// The rightmost dark (text) pixel in row `row`'s band of the viewport; -1: none.
int LastTextPixel(QAbstractItemView* view, int row) {
  const QImage shot = view->viewport()->grab().toImage().scaled(view->viewport()->size());
  const QRect r = view->visualRect(view->model()->index(row, 0)).intersected(shot.rect());
  int last = -1;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (qGray(shot.pixel(x, y)) < 100) last = std::max(last, x);
  return last;
}

int ClearOnCommit(int panel, int, int event, void* data, int, int) {
  if (event == ui::UI_EVENT_COMMIT) ui::ClearListCtrl(panel, *static_cast<int*>(data));
  return 0;
}

// What a person does with a log of 100,000 lines: keys move through it and
// keep the chosen line in sight; after scrolling, a click chooses the line
// under the mouse; the horizontal bar reaches the end of a line far wider
// than the box; Clear empties the box, and the next lines come in as new.
TEST(QtViewList, ALongListScrollsChoosesAndClears) {
  OnUiThread([] {
    const int p = ActivePanel("Log");
    int list = Ctrl(p, ui::UI_KIND_LIST, "", 20, 20);
    ui::SetCtrlAttribute(p, list, ui::UI_ATTR_WIDTH, 220);
    ui::SetCtrlAttribute(p, list, ui::UI_ATTR_HEIGHT, 180);
    const int clear = ui::NewCtrl(p, ui::UI_KIND_BUTTON, "Clear", 20, 260);
    ui::InstallCtrlCallback(p, clear, ClearOnCommit, &list);
    constexpr int kRows = 100000;
    constexpr int kWide = kRows - 3;
    const std::string wide = "wide " + std::string(300, 'W') + " END";
    for (int i = 0; i < kRows; ++i)
      ui::AppendListItem(p, list, i == kWide ? wide.c_str() : ("line " + std::to_string(i)).c_str(), i);
    ui::ProcessDrawEvents();
    ui::ProcessSystemEvents();  // the scroll bars show
    auto* view = qobject_cast<QAbstractItemView*>(CtrlWidget(p, list));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->model()->rowCount(), kRows);
    EXPECT_EQ(view->model()->index(kWide, 0).data().toString().toStdString(), wide);
    auto index = [&] {
      int i = -1;
      ui::GetCtrlIndex(p, list, &i);
      return i;
    };
    auto inSight = [&](int row) {  // the whole height of the row
      const QRect r = view->visualRect(view->model()->index(row, 0));
      return r.top() >= 0 && r.bottom() < view->viewport()->height();
    };

    view->setFocus();
    const int page = view->viewport()->height() / view->visualRect(view->model()->index(0, 0)).height();
    struct Key {
      Qt::Key key;
      int row;
    };
    const Key keys[] = {{Qt::Key_End, kRows - 1}, {Qt::Key_Home, 0}, {Qt::Key_Down, 1},
                        {Qt::Key_PageDown, 1 + page}, {Qt::Key_Up, page}};
    for (const Key& k : keys) {
      g_events.clear();
      QTest::keyClick(view, k.key);
      EXPECT_EQ(index(), k.row) << "key " << k.key;
      EXPECT_TRUE(inSight(k.row)) << "key " << k.key;
      const std::vector<int> kinds = Kinds();
      EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ui::UI_EVENT_COMMIT), 1) << "key " << k.key;
    }

    // The wheel scrolls the box; a click then chooses the line under it.
    QScrollBar* vbar = view->verticalScrollBar();
    const QPoint mid = view->viewport()->rect().center();
    for (int notch = 0; notch < 20; ++notch) {
      QWheelEvent wheel(mid, view->viewport()->mapToGlobal(mid), QPoint(), QPoint(0, -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(view->viewport(), &wheel);
    }
    ASSERT_GT(vbar->value(), page);
    const int top = vbar->value();
    const QModelIndex under = view->indexAt(QPoint(10, 2 * view->visualRect(view->model()->index(0, 0)).height() + 3));
    ASSERT_TRUE(under.isValid());
    EXPECT_EQ(under.row(), top + 2);
    const QRect chosen = view->visualRect(under);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, chosen.center());
    EXPECT_EQ(index(), top + 2);
    EXPECT_EQ(vbar->value(), top);  // a click does not move the box
    const QColor base = view->palette().color(QPalette::Base);
    EXPECT_NE(RowBackground(view, top + 2), base);
    EXPECT_EQ(RowBackground(view, top + 1), base);
    EXPECT_EQ(RowBackground(view, top + 3), base);

    // The wide line: End brings it in sight; it runs past the right edge
    // until the horizontal bar is at its end, then ends in sight.
    QTest::keyClick(view, Qt::Key_End);
    ASSERT_TRUE(inSight(kWide));
    QScrollBar* hbar = view->horizontalScrollBar();
    ASSERT_TRUE(hbar->isVisible());
    const int width = view->viewport()->width();
    EXPECT_GE(LastTextPixel(view, kWide), width - 2);
    for (int click = 0; click < 200 && hbar->value() < hbar->maximum(); ++click) {
      QStyleOptionSlider opt;
      opt.initFrom(hbar);
      opt.orientation = Qt::Horizontal;
      opt.minimum = hbar->minimum();
      opt.maximum = hbar->maximum();
      opt.sliderPosition = opt.sliderValue = hbar->value();
      opt.pageStep = hbar->pageStep();
      opt.singleStep = hbar->singleStep();
      const QRect addPage = hbar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage, hbar);
      ASSERT_FALSE(addPage.isEmpty());
      QTest::mouseClick(hbar, Qt::LeftButton, {}, addPage.center());
    }
    ASSERT_EQ(hbar->value(), hbar->maximum());
    const int end = LastTextPixel(view, kWide);
    const int charWidth = view->fontMetrics().horizontalAdvance('W');
    EXPECT_LT(end, width - 2) << "the line is cut at the right edge";
    EXPECT_GT(end, width - 4 * charWidth) << "the box scrolls far past the line's end";
    EXPECT_EQ(LastTextPixel(view, kWide - 1), -1);  // short lines are out of sight to the left

    // Clear (a real click on the button): no rows, nothing to scroll.
    QTest::mouseClick(CtrlWidget(p, clear), Qt::LeftButton);
    ui::ProcessDrawEvents();
    ui::ProcessSystemEvents();
    EXPECT_FALSE(vbar->isVisible());
    EXPECT_FALSE(hbar->isVisible());
    EXPECT_EQ(view->model()->rowCount(), 0);
    EXPECT_EQ(vbar->maximum(), 0);
    EXPECT_EQ(hbar->maximum(), 0);
    EXPECT_EQ(index(), -1);
    for (int i = 0; i < 3; ++i) ui::AppendListItem(p, list, ("new " + std::to_string(i)).c_str(), i);
    ui::ProcessDrawEvents();
    ASSERT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), "new 0");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    EXPECT_EQ(index(), 1);

    // The model's text colour draws the rows; a dimmed list takes no click.
    ui::SetCtrlAttribute(p, list, ui::UI_ATTR_TEXT_COLOR, 0xFF0000);
    const QImage shot = view->viewport()->grab().toImage().scaled(view->viewport()->size());
    const QRect first = view->visualRect(view->model()->index(0, 0)).intersected(shot.rect());
    int red = 0;
    for (int y = first.top(); y <= first.bottom(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
      }
    EXPECT_GT(red, 5);
    ui::SetCtrlAttribute(p, list, ui::UI_ATTR_DIMMED, 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(2, 0)).center());
    EXPECT_EQ(index(), 1);
  });
}

// With no display to open the view says so instead of ending the process.
TEST(QtViewStart, NoDisplayIsAnErrorWithAReason) {
  struct Case {
    const char* platform;  // nullptr: unset
    const char* display;
    const char* reasonPart;
  };
  const Case cases[] = {
      {nullptr, nullptr, "DISPLAY"},
      {"xcb", ":97", "cannot connect"},
      {"nosuchplatform", nullptr, "not installed"},
  };
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string("\x01");
  };
  const std::string oldPlatform = keep("QT_QPA_PLATFORM"), oldDisplay = keep("DISPLAY"),
                    oldWayland = keep("WAYLAND_DISPLAY");
  auto restore = [](const char* name, const std::string& v) {
    if (v == "\x01") unsetenv(name); else setenv(name, v.c_str(), 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform ? c.platform : "(unset)");
    if (c.platform) setenv("QT_QPA_PLATFORM", c.platform, 1); else unsetenv("QT_QPA_PLATFORM");
    if (c.display) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::thread t([&] {
      EXPECT_EQ(ui::StartRuntime(ui::UI_VIEW_QT), ui::UI_ERR_NO_DISPLAY);
      EXPECT_NE(std::string(ui::LastStartError()).find(c.reasonPart), std::string::npos)
          << ui::LastStartError();
      EXPECT_EQ(ui::RuntimeViewKind(), 0);
    });
    t.join();
  }
  restore("QT_QPA_PLATFORM", oldPlatform);
  restore("DISPLAY", oldDisplay);
  restore("WAYLAND_DISPLAY", oldWayland);
}

}  // namespace
