// SPDX-License-Identifier: MIT
// Map and Peek as a user does them in the Qt view (offscreen): real clicks
// on the Execute buttons and width toggles, a 64-bit address typed into
// Peek's Address field, over libmorvenvisa.so's register-based
// VXI0::2::INSTR (A32: 0x00010203 at 0, 0x04050607 at 4).
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "panel_util.h"
#include "qt_test_support.h"
#include "regio_window.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

int g_module;

using qtsupport::CtrlWidget;

void Show(int panel) {
  ui::DisplayPanel(panel);
  ui::ProcessDrawEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != QStringLiteral("morven-panel-%1").arg(panel)) continue;
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w, 5000));
  }
}

void Click(int panel, int control) {
  QWidget* w = CtrlWidget(panel, control);
  ASSERT_NE(w, nullptr) << control;
  QTest::mouseClick(w, Qt::LeftButton);
  ui::ProcessSystemEvents();
}

TEST(RegioQt, APeekAtATypedAddressInTheMappedWindow) {
  std::thread t([] {
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_QT), 0) << ui::LastStartError();
    ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);
    setenv("MORVEN_VISA_LIBRARY", SIM_VISA_LIBRARY, 1);
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "VXI0::2::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    RegioWindow w = OpenRegioWindow(vi, &g_module);
    g_liveRecords.insert(w.record);

    Show(w.map);
    ui::SetCtrlVal(w.map, MAP_SPACE, VI_A32_SPACE);
    ui::SetCtrlVal(w.map, MAP_SIZE, 0x100);
    Click(w.map, MAP_EXECUTE);
    EXPECT_EQ(Val(w.map, MAP_STATUS), VI_SUCCESS);
    const auto base = static_cast<uint64_t>(Val(w.map, MAP_ADDRESS));
    ASSERT_NE(base, 0u);
    auto* shown = CtrlWidget(w.map, MAP_ADDRESS)->findChild<QLineEdit*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QString::number(base, 16).toUpper());

    Show(w.peek);
    auto* address = CtrlWidget(w.peek, PEEK_ADDRESS)->findChild<QLineEdit*>();
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->text(), QString::number(base, 16).toUpper()) << "Map handed its address over";
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, QString::number(base + 4, 16));
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(static_cast<uint64_t>(Val(w.peek, PEEK_ADDRESS)), base + 4);
    Click(w.peek, PEEK_WIDTH32);
    Click(w.peek, PEEK_WIDTH32);  // a second click leaves it on
    EXPECT_EQ(Val(w.peek, PEEK_WIDTH32), 1);
    EXPECT_EQ(Val(w.peek, PEEK_WIDTH16), 0);
    Click(w.peek, PEEK_EXECUTE);
    EXPECT_EQ(Val(w.peek, PEEK_VALUE), 0x04050607);
    EXPECT_EQ(CtrlWidget(w.peek, PEEK_VALUE)->findChild<QLineEdit*>()->text().toStdString(), "4050607");

    Show(w.unmap);
    Click(w.unmap, UNMAP_EXECUTE);
    EXPECT_EQ(Val(w.unmap, UNMAP_STATUS), VI_SUCCESS);
    EXPECT_FALSE(CtrlWidget(w.peek, PEEK_EXECUTE)->isEnabled());

    g_liveRecords.erase(w.record);
    viClose(vi);
    viClose(rm);
    CloseRegioWindow(w);
    ui::StopRuntime();
  });
  t.join();
}

}  // namespace
