// SPDX-License-Identifier: MIT
// The attribute pages of a real session window (Qt view, offscreen) on the
// simulated GPIB0::5::INSTR, used with real mouse and key events on the real
// widgets: an attribute clicked in the list, Execute pressed, the value read
// off the widget that shows it; on Set Attribute, the value controls that a
// choice brings up, a new value typed and written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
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

// Clicks the list row with that text, scrolled into view first, as a user
// does with the mouse. False when the list has no such row.
bool ClickRow(int panel, const char* list, const std::string& text) {
  auto* view = qobject_cast<QAbstractItemView*>(CtrlWidget(panel, list));
  if (view == nullptr) return false;
  const int control = ui::FindCtrlByName(panel, list);
  int count = 0;
  ui::GetNumListItems(panel, control, &count);
  for (int row = 0; row < count; ++row) {
    char item[256] = {};
    int64_t value = 0;
    ui::GetListItem(panel, control, row, item, sizeof item, &value);
    if (text != item) continue;
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    ui::ProcessSystemEvents();
    int selected = -1;
    ui::GetCtrlIndex(panel, control, &selected);
    return selected == row;
  }
  return false;
}

void Press(int panel, const char* button) {
  auto* b = qobject_cast<QAbstractButton*>(CtrlWidget(panel, button));
  ASSERT_NE(b, nullptr) << button;
  QTest::mouseClick(b, Qt::LeftButton);
  ui::ProcessSystemEvents();
}

QString Shown(int panel, const char* name) {
  QWidget* w = CtrlWidget(panel, name);
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  return QStringLiteral("<no text widget>");
}

class RealAttributePages : public ::testing::Test {
 protected:
  void SetUp() override {
    REALWIN_START_OR_SKIP();
    page_ = realwin::OpenSessionPage("GPIB0::5::INSTR", "Template", &window_);
    ASSERT_GT(page_, 0);
  }
  void TearDown() override {
    if (window_ > 0) ui::SimulateClose(window_);
    ui::ProcessSystemEvents();
  }
  int window_ = 0, page_ = 0;
};

TEST_F(RealAttributePages, AttributeClickedAndExecutePressedShowsItsValue) {
  ASSERT_TRUE(realwin::ClickTab(page_, "viGetAttribute"));
  const int get = ui::FindPanelByName(page_, "GET_ATTR");
  ASSERT_GT(get, 0);

  ASSERT_TRUE(ClickRow(get, "ATTRIBUTE", "VI_ATTR_TMO_VALUE"));
  Press(get, "EXECUTE");
  EXPECT_EQ(Value(get, "STATUS"), 0);
  EXPECT_EQ(Value(get, "NUM_VALUE"), 2000);
  EXPECT_TRUE(CtrlWidget(get, "NUM_VALUE")->isVisible());
  EXPECT_EQ(Shown(get, "NUM_VALUE"), QStringLiteral("2000")) << "decimal, as the table says";
  EXPECT_FALSE(CtrlWidget(get, "TEXT_VALUE")->isVisible());

  ASSERT_TRUE(ClickRow(get, "ATTRIBUTE", "VI_ATTR_RSRC_NAME"));
  Press(get, "EXECUTE");
  EXPECT_TRUE(CtrlWidget(get, "TEXT_VALUE")->isVisible());
  EXPECT_FALSE(CtrlWidget(get, "NUM_VALUE")->isVisible());
  EXPECT_EQ(Shown(get, "TEXT_VALUE"), QStringLiteral("GPIB0::5::INSTR"));

  ASSERT_TRUE(ClickRow(get, "ATTRIBUTE", "VI_ATTR_GPIB_REN_STATE"));
  Press(get, "EXECUTE");
  EXPECT_EQ(Value(get, "STATUS"), 0);
  EXPECT_TRUE(CtrlWidget(get, "BOOL_VALUE")->isVisible());
  EXPECT_FALSE(CtrlWidget(get, "TEXT_VALUE")->isVisible());
}

TEST_F(RealAttributePages, SetAttributeBringsUpTheControlsOfTheChoiceAndWritesWhatIsTyped) {
  ASSERT_TRUE(realwin::ClickTab(page_, "viSetAttribute"));
  const int set = ui::FindPanelByName(page_, "SET_ATTR");
  ASSERT_GT(set, 0);

  ASSERT_TRUE(ClickRow(set, "ATTRIBUTE", "VI_ATTR_SEND_END_EN"));
  EXPECT_TRUE(CtrlWidget(set, "NEW_BOOL")->isVisible());
  EXPECT_TRUE(CtrlWidget(set, "CUR_BOOL")->isVisible());
  EXPECT_FALSE(CtrlWidget(set, "NEW_VALUE")->isVisible());

  ASSERT_TRUE(ClickRow(set, "ATTRIBUTE", "VI_ATTR_TMO_VALUE"));
  EXPECT_FALSE(CtrlWidget(set, "NEW_BOOL")->isVisible());
  QWidget* input = CtrlWidget(set, "NEW_VALUE");
  ASSERT_TRUE(input->isVisible());
  EXPECT_EQ(Shown(set, "CUR_VALUE"), QStringLiteral("2000"));

  input->setFocus();
  QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(input, "5000");
  QTest::keyClick(input, Qt::Key_Return);
  ui::ProcessSystemEvents();
  EXPECT_EQ(Value(set, "NEW_VALUE"), 5000);
  Press(set, "EXECUTE");
  EXPECT_EQ(Value(set, "STATUS"), 0);
  EXPECT_EQ(Shown(set, "CUR_VALUE"), QStringLiteral("5000"));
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
