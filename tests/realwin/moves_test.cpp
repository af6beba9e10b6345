// SPDX-License-Identifier: MIT
// The Move Out element editor of a real session window (Qt view, offscreen)
// on the simulated VXI0::1::INSTR, used with real mouse and key events: an
// element typed into Value and left for a width toggle, an Index typed, the
// block moved out and read back with Move In.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QTest>

#include <string>

#include "morven/exports.h"
#include "morven/ui.h"
#include "realwin_support.h"

namespace {

using realwin::CtrlWidget;

int64_t Value(int panel, const char* name) {
  int64_t v = -12345;
  ui::GetCtrlVal(panel, ui::FindCtrlByName(panel, name), &v);
  return v;
}

void Press(int panel, const char* button) {
  auto* b = qobject_cast<QAbstractButton*>(CtrlWidget(panel, button));
  ASSERT_NE(b, nullptr) << button;
  QTest::mouseClick(b, Qt::LeftButton);
  ui::ProcessSystemEvents();
}

// Types `text` over what a numeric field holds, as a user does after a click
// into it; no Enter.
void TypeInto(int panel, const char* name, const char* text) {
  auto* spin = qobject_cast<QAbstractSpinBox*>(CtrlWidget(panel, name));
  ASSERT_NE(spin, nullptr) << name;
  QTest::mouseClick(spin, Qt::LeftButton);
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(spin, text);
  ui::ProcessSystemEvents();
}

// Chooses the ring entry with that text; false when there is none.
bool Choose(int panel, const char* ring, const std::string& text) {
  const int control = ui::FindCtrlByName(panel, ring);
  int count = 0;
  ui::GetNumListItems(panel, control, &count);
  for (int row = 0; row < count; ++row) {
    char item[256] = {};
    int64_t value = 0;
    ui::GetListItem(panel, control, row, item, sizeof item, &value);
    if (text == item) return ui::SetCtrlIndex(panel, control, row) >= 0;
  }
  return false;
}

void Enter(int panel, const char* name) {
  QTest::keyClick(CtrlWidget(panel, name), Qt::Key_Return);
  ui::ProcessSystemEvents();
}

class RealMovePages : public ::testing::Test {
 protected:
  void SetUp() override {
    REALWIN_START_OR_SKIP();
    page_ = realwin::OpenSessionPage("VXI0::1::INSTR", "Register I/O", &window_);
    ASSERT_GT(page_, 0);
  }
  void TearDown() override {
    if (window_ > 0) ui::SimulateClose(window_);
    ui::ProcessSystemEvents();
  }
  int window_ = 0, page_ = 0;
};

TEST_F(RealMovePages, ElementsTypedIntoTheEditorAreKeptThroughWidthChangesAndMovedOut) {
  ASSERT_TRUE(realwin::ClickTab(page_, "viMoveOut"));
  const int out = ui::FindPanelByName(page_, "MOVE_OUT");
  ASSERT_GT(out, 0);

  // A24 memory at 0x200, which reads back what was written.
  ASSERT_TRUE(Choose(out, "SPACE", "VI_A24_SPACE"));
  TypeInto(out, "OFFSET", "200");
  Enter(out, "OFFSET");
  TypeInto(out, "COUNT", "3");
  Enter(out, "COUNT");
  EXPECT_EQ(Value(out, "COUNT"), 3);
  EXPECT_TRUE(CtrlWidget(out, "INDEX")->isEnabled());

  TypeInto(out, "VALUE", "CAFE");
  Enter(out, "VALUE");
  TypeInto(out, "INDEX", "1");
  Enter(out, "INDEX");
  EXPECT_EQ(Value(out, "VALUE"), 0) << "element 1 was never written";
  // Typed, then left for the 8-bit toggle without Enter: the element is
  // stored at 16 bits before the bytes are read at 8.
  TypeInto(out, "VALUE", "1234");
  Press(out, "WIDTH8");
  EXPECT_EQ(Value(out, "WIDTH8"), 1);
  EXPECT_EQ(Value(out, "WIDTH16"), 0);
  EXPECT_EQ(Value(out, "VALUE"), 0xCA) << "byte 1: the high byte of 0xCAFE on a little-endian host";
  TypeInto(out, "INDEX", "2");
  Enter(out, "INDEX");
  EXPECT_EQ(Value(out, "VALUE"), 0x34) << "byte 2: the low byte of 0x1234";
  Press(out, "WIDTH16");
  TypeInto(out, "INDEX", "1");
  Enter(out, "INDEX");
  EXPECT_EQ(Value(out, "VALUE"), 0x1234) << "element 1 at 16 bits again";

  Press(out, "EXECUTE");
  EXPECT_EQ(Value(out, "STATUS"), 0);

  ASSERT_TRUE(realwin::ClickTab(page_, "viMoveIn"));
  const int in = ui::FindPanelByName(page_, "MOVE_IN");
  ASSERT_GT(in, 0);
  ASSERT_TRUE(Choose(in, "SPACE", "VI_A24_SPACE"));
  TypeInto(in, "OFFSET", "200");
  Enter(in, "OFFSET");
  TypeInto(in, "COUNT", "3");
  Enter(in, "COUNT");
  Press(in, "EXECUTE");
  EXPECT_EQ(Value(in, "STATUS"), 0);
  EXPECT_EQ(Value(in, "VALUE"), 0xCAFE);
  TypeInto(in, "INDEX", "1");
  Enter(in, "INDEX");
  EXPECT_EQ(Value(in, "VALUE"), 0x1234);
}

}  // namespace

namespace {

// Shuts the system down once the tests have run.
class SystemEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (realwin::Started()) {
      CloseAllExtResources();
      ui::StopRuntime();
    }
  }
};
const ::testing::Environment* const kSystem = ::testing::AddGlobalTestEnvironment(new SystemEnvironment);

}  // namespace
