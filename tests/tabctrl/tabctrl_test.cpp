// SPDX-License-Identifier: MIT
// The tab control on the headless runtime: geometry of raised and lowered
// tabs, rows, drawing order, clicks, and what it refuses.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morven/ui.h"
#include "tabctrl.h"

namespace {

struct Rect {
  int top, left, height, width;
  bool operator==(const Rect&) const = default;
};

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{top " << r.top << ", left " << r.left << ", height " << r.height << ", width "
      << r.width << "}";
}

class TabCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    panel = ui::NewPanel(0, "tabs", 20, 20, 400, 500);
    ASSERT_GT(panel, 0);
    ASSERT_GE(ui::SetPanelAttribute(panel, ui::UI_PANEL_BACKCOLOR, 0x99FFFF), 0);
  }
  void TearDown() override { ui::StopRuntime(); }

  int Child() {
    int child = ui::NewPanel(panel, "page", 0, 0, 100, 100);
    EXPECT_GT(child, 0);
    ui::DisplayPanel(child);
    return child;
  }

  static TabGroup* Group(int pnl, int frame) {
    void* data = nullptr;
    EXPECT_GE(ui::GetCtrlAttributePtr(pnl, frame, ui::UI_ATTR_CALLBACK_DATA, &data), 0);
    return static_cast<TabGroup*>(data);
  }
  TabPage* Page(int frame, int position) {
    return ListGetItemAs<TabPage>(Group(panel, frame)->pages, position);
  }

  Rect CtrlRect(int control) {
    int64_t top = 0, left = 0, height = 0, width = 0;
    ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_TOP, &top);
    ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_LEFT, &left);
    ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_HEIGHT, &height);
    ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_WIDTH, &width);
    return {int(top), int(left), int(height), int(width)};
  }
  Rect PanelRect(int pnl) {
    int64_t top = 0, left = 0, height = 0, width = 0;
    ui::GetPanelAttribute(pnl, ui::UI_PANEL_TOP, &top);
    ui::GetPanelAttribute(pnl, ui::UI_PANEL_LEFT, &left);
    ui::GetPanelAttribute(pnl, ui::UI_PANEL_HEIGHT, &height);
    ui::GetPanelAttribute(pnl, ui::UI_PANEL_WIDTH, &width);
    return {int(top), int(left), int(height), int(width)};
  }
  int64_t PanelAttr(int pnl, int attr) {
    int64_t v = -1;
    ui::GetPanelAttribute(pnl, attr, &v);
    return v;
  }
  int64_t CtrlAttr(int control, int attr) {
    int64_t v = -1;
    ui::GetCtrlAttribute(panel, control, attr, &v);
    return v;
  }
  std::vector<int> DrawingOrder() {
    std::vector<int> ids(64);
    int n = ui::ListCtrls(panel, ids.data(), int(ids.size()));
    ids.resize(size_t(n));
    return ids;
  }

  static void TextSize(const char* text, int* h0, int* w0) {
    ASSERT_GE(ui::GetTextSize(text, h0, w0), 0);
  }

  int panel = 0;
};

TEST_F(TabCtrl, FirstPageIsRaisedActiveAndFillsTheFrame) {
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_GT(frame, 0);
  ASSERT_EQ(SetTabGroupTextColor(panel, frame, 0x0000FF), 0);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 480), 0);
  const int child = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " First ", child), 0);

  int h0 = 0, w0 = 0;
  TextSize(" First ", &h0, &w0);
  ASSERT_GT(h0, 0);
  const TabPage* page = Page(frame, 1);
  EXPECT_EQ(page->signature, TAB_PAGE_SIGNATURE);
  EXPECT_EQ(Group(panel, frame)->activeIndex, 1);
  EXPECT_EQ(page->tabHeight, h0 + 5);
  EXPECT_EQ(page->tabWidth, w0 + 6);
  EXPECT_EQ(CtrlRect(page->label), (Rect{62, 12, h0 + 5, w0 + 2}));
  EXPECT_EQ(CtrlRect(page->outline), (Rect{60, 10, h0 + 7, w0 + 6}));
  EXPECT_EQ(CtrlAttr(page->label, ui::UI_ATTR_TEXT_COLOR), 0x0000FF);
  EXPECT_EQ(CtrlAttr(page->label, ui::UI_ATTR_TEXT_BGCOLOR), 0x99FFFF);
  EXPECT_EQ(CtrlAttr(page->label, ui::UI_ATTR_CTRL_KIND), ui::UI_KIND_LABEL);
  EXPECT_EQ(CtrlAttr(page->outline, ui::UI_ATTR_CTRL_KIND), ui::UI_KIND_BOX);

  // The frame moved down by the tab's height and kept its size.
  EXPECT_EQ(CtrlRect(frame), (Rect{60 + h0 + 5, 10, 300, 480}));
  // The child panel sits inside the frame, 2 pixels in on every side.
  EXPECT_EQ(PanelRect(child), (Rect{60 + h0 + 5 + 2, 12, 296, 476}));
  EXPECT_EQ(PanelAttr(child, ui::UI_PANEL_VISIBLE), 1);
  EXPECT_EQ(PanelAttr(child, ui::UI_PANEL_FRAME_STYLE), 4);
  EXPECT_EQ(PanelAttr(child, ui::UI_PANEL_TITLEBAR_VISIBLE), 0);
}

TEST_F(TabCtrl, LaterPagesAreAddedLoweredNextToThePrevious) {
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 0), 0);
  const int c1 = Child(), c2 = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " First ", c1), 0);
  // The caption copies the panel's colour at the moment the page is added.
  ui::SetPanelAttribute(panel, ui::UI_PANEL_BACKCOLOR, 0xCCCCCC);
  ASSERT_EQ(AddTabPage(panel, frame, " Second page ", c2), 0);

  int h1 = 0, w1 = 0, h2 = 0, w2 = 0;
  TextSize(" First ", &h1, &w1);
  TextSize(" Second page ", &h2, &w2);
  const int x = 10 + (w1 + 6) - 2;
  const TabPage* second = Page(frame, 2);
  EXPECT_FALSE(second->raised);
  EXPECT_EQ(CtrlRect(second->outline), (Rect{62, x, h2 + 5, w2 + 4}));
  EXPECT_EQ(CtrlRect(second->label), (Rect{64, x + 2, h2 + 3, w2}));
  EXPECT_EQ(CtrlAttr(second->label, ui::UI_ATTR_TEXT_COLOR), 0);
  EXPECT_EQ(CtrlAttr(second->label, ui::UI_ATTR_TEXT_BGCOLOR), 0xCCCCCC);
  EXPECT_EQ(PanelAttr(c2, ui::UI_PANEL_VISIBLE), 0);
  EXPECT_EQ(PanelAttr(c1, ui::UI_PANEL_VISIBLE), 1);
  // The frame keeps the place the first tab gave it.
  EXPECT_EQ(CtrlAttr(frame, ui::UI_ATTR_TOP), 60 + h1 + 5);
  EXPECT_EQ(Group(panel, frame)->nextLeft, x + (w2 + 6) - 2);
}

// Rows: where each tab's outline (raised geometry) lands. Panel widths are
// given relative to the width of a tab "Tab" so the cases hold for any text
// metrics.
struct RowCase {
  const char* name;
  int panelWidthInTabs;  // panel width = n * tab width + extra
  int extra;
  std::vector<std::string> captions;  // "|" starts a new row before the next tab
  std::vector<std::pair<int, int>> expected;  // (row, slot): row 0 is the first, slot counts tabs of "Tab"
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class TabRows : public TabCtrl, public ::testing::WithParamInterface<RowCase> {};

TEST_P(TabRows, PlacesTabs) {
  const RowCase& c = GetParam();
  int h0 = 0, w0 = 0;
  TextSize("Tab", &h0, &w0);
  const int tw = w0 + 6, th = h0 + 5;
  ui::SetPanelAttribute(panel, ui::UI_PANEL_WIDTH, c.panelWidthInTabs * tw + c.extra);
  const int top = 200, left = 4;
  const int frame = NewTabGroup(panel, top, left);
  ASSERT_GT(frame, 0);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 100, 0), 0);
  alarm(20);  // a row loop that never ends fails the test instead of hanging it
  for (const std::string& caption : c.captions) {
    if (caption == "|") {
      ASSERT_EQ(StartNewTabRow(panel, frame), 0);
      continue;
    }
    ASSERT_EQ(AddTabPage(panel, frame, caption.c_str(), Child()), 0) << caption;
  }
  alarm(0);
  const int n = ListNumItems(Group(panel, frame)->pages);
  ASSERT_EQ(size_t(n), c.expected.size());
  for (int i = 1; i <= n; ++i) {
    const TabPage* page = Page(frame, i);
    const auto [row, slot] = c.expected[size_t(i) - 1];
    EXPECT_EQ(page->outlineTop, top - row * th) << "tab " << i;
    int64_t outlineLeft = -1;
    ui::GetCtrlAttribute(panel, page->outline, ui::UI_ATTR_LEFT, &outlineLeft);
    EXPECT_EQ(outlineLeft, left + slot * (tw - 2)) << "tab " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TabRows,
    ::testing::Values(
        // Three tabs end at left + 3tw - 4; the third fits when that is below W - 5.
        RowCase{"ThirdFits", 3, 6, {"Tab", "Tab", "Tab"}, {{0, 0}, {0, 1}, {0, 2}}},
        RowCase{"ThirdReachesTheEdge", 3, 5, {"Tab", "Tab", "Tab"}, {{0, 0}, {0, 1}, {1, 0}}},
        RowCase{"NewRowAsked", 10, 0, {"Tab", "Tab", "|", "Tab", "Tab"},
                {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        RowCase{"NewRowBeforeAnyTabMovesNothing", 10, 0, {"|", "Tab", "Tab"}, {{0, 0}, {0, 1}}},
        RowCase{"TwoNewRowsInARow", 10, 0, {"Tab", "|", "|", "Tab"}, {{0, 0}, {2, 0}}},
        RowCase{"WrapTwice", 2, 5, {"Tab", "Tab", "Tab", "Tab"}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}}),
    [](const ::testing::TestParamInfo<RowCase>& p) { return std::string(p.param.name); });

// Rows that would start above the top of the panel: the whole tab control
// moves down so that the topmost row starts at 0, and the page frame keeps its
// bottom edge. Lengths are a * tab height + b, so the cases hold for any text
// metrics; the frame is 100 high and 300 wide at left 4.
struct Length {
  int tabHeights, pixels;
  int Of(int th) const { return tabHeights * th + pixels; }
};

struct OverflowCase {
  const char* name;
  Length top;                          // of the tab control
  int panelWidthInTabs;                // panel width = n * tab width + 5: n - 1 tabs fit a row
  std::vector<std::string> captions;   // "|" starts a new row before the next tab;
                                       // tabs are numbered in order: "Tab1", "Tab2", ...
  std::vector<int> rows;               // row of each tab; 0 is the first
  Length shift;                        // how far everything moved down
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class TabRowsAbove : public TabCtrl, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(TabRowsAbove, MoveTheTabControlDown) {
  const OverflowCase& c = GetParam();
  int h0 = 0, w0 = 0;
  TextSize("Tab0", &h0, &w0);
  const int tw = w0 + 6, th = h0 + 5;
  ui::SetPanelAttribute(panel, ui::UI_PANEL_WIDTH, c.panelWidthInTabs * tw + 5);
  const int top = c.top.Of(th), left = 4, shift = c.shift.Of(th);
  const int frame = NewTabGroup(panel, top, left);
  ASSERT_GT(frame, 0);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 100, 300), 0);
  std::vector<int> children;
  alarm(20);
  for (const std::string& caption : c.captions) {
    if (caption == "|") {
      ASSERT_EQ(StartNewTabRow(panel, frame), 0);
      continue;
    }
    // Captions differ (a click activates the first page of its caption) and
    // are as wide as "Tab0" (digits share one width).
    const std::string numbered = caption + std::to_string(children.size() + 1);
    children.push_back(Child());
    ASSERT_EQ(AddTabPage(panel, frame, numbered.c_str(), children.back()), 0) << numbered;
  }
  alarm(0);
  const int n = ListNumItems(Group(panel, frame)->pages);
  ASSERT_EQ(size_t(n), c.rows.size());

  EXPECT_EQ(Group(panel, frame)->top, top + shift);
  const Rect frameRect{top + shift + th, left, 100 - shift, 300};
  EXPECT_EQ(CtrlRect(frame), frameRect);
  for (int i = 1; i <= n; ++i) {
    const TabPage* page = Page(frame, i);
    const int rowTop = top + shift - c.rows[size_t(i) - 1] * th;
    EXPECT_GE(rowTop, 0) << "tab " << i;
    EXPECT_EQ(page->outlineTop, rowTop) << "tab " << i;
    EXPECT_EQ(page->labelTop, rowTop + 2) << "tab " << i;
    const int lowered = i == 1 ? 0 : 2;  // the first page is the active one
    EXPECT_EQ(CtrlRect(page->outline).top, rowTop + lowered) << "tab " << i;
    EXPECT_EQ(CtrlRect(page->label).top, rowTop + 2 + lowered) << "tab " << i;
  }
  const Rect inside{frameRect.top + 2, left + 2, frameRect.height - 4, frameRect.width - 4};
  EXPECT_EQ(PanelRect(children[0]), inside);
  EXPECT_EQ(PanelAttr(children[0], ui::UI_PANEL_VISIBLE), 1);

  // Each tab, the topmost row's included, is clicked where it now is and
  // brings its page into the frame, raised.
  for (int i = n; i >= 1; --i) {
    const TabPage* page = Page(frame, i);
    ASSERT_GE(ui::SimulateClick(panel, page->label, 1, page->labelTop + 3, left + 5), 0);
    EXPECT_EQ(Group(panel, frame)->activeIndex, i);
    EXPECT_EQ(CtrlRect(page->outline).top, page->outlineTop) << "tab " << i;
    EXPECT_EQ(PanelRect(children[size_t(i) - 1]), inside) << "tab " << i;
    for (int j = 1; j <= n; ++j)
      EXPECT_EQ(PanelAttr(children[size_t(j) - 1], ui::UI_PANEL_VISIBLE), j == i ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TabRowsAbove,
    ::testing::Values(
        OverflowCase{"FourRowsFitFromThreeTabHeights", {3, 0}, 10,
                     {"Tab", "|", "Tab", "|", "Tab", "|", "Tab"}, {0, 1, 2, 3}, {0, 0}},
        OverflowCase{"OneRowAtTopZero", {0, 0}, 10, {"|", "Tab", "Tab"}, {0, 0}, {0, 0}},
        OverflowCase{"OneRowAskedTooMany", {1, 12}, 10, {"Tab", "|", "Tab", "|", "Tab"},
                     {0, 1, 2}, {1, -12}},
        OverflowCase{"TwoRowsAskedTooMany", {1, 12}, 10,
                     {"Tab", "Tab", "|", "Tab", "|", "Tab", "|", "Tab", "Tab"},
                     {0, 0, 1, 2, 3, 3}, {2, -12}},
        OverflowCase{"OneRowWrappedTooMany", {1, 3}, 2, {"Tab", "Tab", "Tab"}, {0, 1, 2},
                     {1, -3}},
        OverflowCase{"WrappedThenAskedTwoTooMany", {1, 3}, 2, {"Tab", "Tab", "|", "Tab", "Tab"},
                     {0, 1, 2, 3}, {2, -3}}),
    [](const ::testing::TestParamInfo<OverflowCase>& p) { return std::string(p.param.name); });

TEST_F(TabCtrl, TabWiderThanTheRowGetsARowOfItsOwn) {
  int h0 = 0, w0 = 0;
  TextSize("Tab", &h0, &w0);
  const std::string wide(40, 'W');
  int hw = 0, ww = 0;
  TextSize(wide.c_str(), &hw, &ww);
  // The panel is narrower than the wide tab alone.
  ui::SetPanelAttribute(panel, ui::UI_PANEL_WIDTH, ww);
  const int frame = NewTabGroup(panel, 200, 0);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 100, 0), 0);
  alarm(20);
  ASSERT_EQ(AddTabPage(panel, frame, wide.c_str(), Child()), 0);  // first in its row: stays
  ASSERT_EQ(AddTabPage(panel, frame, "Tab", Child()), 0);
  ASSERT_EQ(AddTabPage(panel, frame, wide.c_str(), Child()), 0);  // after a tab: a new row
  ASSERT_EQ(AddTabPage(panel, frame, "Tab", Child()), 0);
  alarm(0);
  const int th = h0 + 5, thw = hw + 5;
  EXPECT_EQ(Page(frame, 1)->outlineTop, 200);
  EXPECT_EQ(Page(frame, 2)->outlineTop, 200 - th);
  EXPECT_EQ(Page(frame, 3)->outlineTop, 200 - th - thw);
  EXPECT_EQ(Page(frame, 4)->outlineTop, 200 - th - thw - th);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(CtrlAttr(Page(frame, i)->outline, ui::UI_ATTR_LEFT), 0);
}

TEST_F(TabCtrl, DrawingOrderFollowsTheActivePage) {
  const int before = ui::NewCtrl(panel, ui::UI_KIND_LABEL, "other", 5, 5);
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 0), 0);
  const int c1 = Child(), c2 = Child(), c3 = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " One ", c1), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Two ", c2), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Three ", c3), 0);
  const TabPage *p1 = Page(frame, 1), *p2 = Page(frame, 2), *p3 = Page(frame, 3);

  EXPECT_EQ(DrawingOrder(), (std::vector<int>{before, p1->label, frame, p1->outline, p3->label,
                                               p3->outline, p2->label, p2->outline}));

  ASSERT_GE(ui::SimulateClick(panel, p2->label, 1, p2->labelTop + 1, 30), 0);
  EXPECT_EQ(DrawingOrder(), (std::vector<int>{before, p2->label, frame, p2->outline, p3->label,
                                               p3->outline, p1->label, p1->outline}));
  EXPECT_EQ(CtrlAttr(frame, ui::UI_ATTR_ZPLANE_POSITION), 2);
}

TEST_F(TabCtrl, ClickOnATabActivatesItsPage) {
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupTextColor(panel, frame, 0xFF0000), 0);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 400), 0);
  const int c1 = Child(), c2 = Child(), c3 = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " One ", c1), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Two ", c2), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Three ", c3), 0);
  TabPage *p1 = Page(frame, 1), *p3 = Page(frame, 3);
  const Rect raised3{p3->outlineTop, int(CtrlAttr(p3->outline, ui::UI_ATTR_LEFT)), p3->outlineHeight,
                     p3->outlineWidth};
  const Rect raised1 = CtrlRect(p1->outline);

  // A click on the outline works as one on the caption.
  ASSERT_GE(ui::SimulateClick(panel, p3->outline, 1, p3->outlineTop + 1, raised3.left + 1), 0);
  EXPECT_EQ(Group(panel, frame)->activeIndex, 3);
  EXPECT_EQ(CtrlRect(p3->outline), raised3);
  EXPECT_EQ(CtrlRect(p3->label).top, p3->labelTop);
  EXPECT_EQ(CtrlAttr(p3->label, ui::UI_ATTR_TEXT_COLOR), 0xFF0000);
  EXPECT_EQ(CtrlRect(p1->outline),
            (Rect{raised1.top + 2, raised1.left, raised1.height - 2, raised1.width - 2}));
  EXPECT_EQ(CtrlAttr(p1->label, ui::UI_ATTR_TEXT_COLOR), 0);
  EXPECT_EQ(PanelAttr(c3, ui::UI_PANEL_VISIBLE), 1);
  EXPECT_EQ(PanelAttr(c1, ui::UI_PANEL_VISIBLE), 0);
  EXPECT_EQ(PanelAttr(c2, ui::UI_PANEL_VISIBLE), 0);
  const int frameTop = int(CtrlAttr(frame, ui::UI_ATTR_TOP));
  EXPECT_EQ(PanelRect(c3), (Rect{frameTop + 2, 12, 296, 396}));

  // A right click changes nothing.
  ASSERT_GE(ui::SimulateClick(panel, p1->label, 2, p1->labelTop + 3, 15), 0);
  EXPECT_EQ(Group(panel, frame)->activeIndex, 3);
}

TEST_F(TabCtrl, ClickOnTheActiveTabRunsNoLayout) {
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 0), 0);
  const int c1 = Child(), c2 = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " One ", c1), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Two ", c2), 0);
  // Disturb what a layout pass would put right again.
  ui::HidePanel(c1);
  ui::SetCtrlAttribute(panel, frame, ui::UI_ATTR_ZPLANE_POSITION, 0);
  const TabPage* p1 = Page(frame, 1);
  ASSERT_GE(ui::SimulateClick(panel, p1->label, 1, p1->labelTop + 1, 15), 0);
  EXPECT_EQ(PanelAttr(c1, ui::UI_PANEL_VISIBLE), 0);
  EXPECT_EQ(CtrlAttr(frame, ui::UI_ATTR_ZPLANE_POSITION), 0);
}

TEST_F(TabCtrl, SameCaptionActivatesTheFirstOfThem) {
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 0), 0);
  const int c1 = Child(), c2 = Child(), c3 = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " Other ", c1), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Same ", c2), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Same ", c3), 0);
  const TabPage* p3 = Page(frame, 3);
  ASSERT_GE(ui::SimulateClick(panel, p3->label, 1, p3->labelTop + 1, 100), 0);
  EXPECT_EQ(Group(panel, frame)->activeIndex, 2);
  EXPECT_EQ(PanelAttr(c2, ui::UI_PANEL_VISIBLE), 1);
  EXPECT_EQ(PanelAttr(c3, ui::UI_PANEL_VISIBLE), 0);
}

TEST_F(TabCtrl, ControlWithoutTabGroupIsRefused) {
  const int box = ui::NewCtrl(panel, ui::UI_KIND_BOX, "", 10, 10);
  int other = 7;
  const int withData = ui::NewCtrl(panel, ui::UI_KIND_BOX, "", 10, 10);
  ui::InstallCtrlCallback(panel, withData, TabClickCallback, &other);
  const int child = Child();
  for (int control : {box, withData}) {
    EXPECT_EQ(SetTabGroupTextColor(panel, control, 0xFF), TAB_ERR_NOT_TAB_GROUP);
    EXPECT_EQ(SetTabGroupSize(panel, control, 10, 10), TAB_ERR_NOT_TAB_GROUP);
    EXPECT_EQ(AddTabPage(panel, control, "x", child), TAB_ERR_NOT_TAB_GROUP);
    EXPECT_EQ(StartNewTabRow(panel, control), TAB_ERR_NOT_TAB_GROUP);
    EXPECT_EQ(ActivateTabPage(panel, control, "x"), TAB_ERR_NOT_TAB_GROUP);
  }
  EXPECT_EQ(PanelAttr(child, ui::UI_PANEL_VISIBLE), 1);  // nothing changed
  // A control or panel that does not exist gives the runtime's own error.
  EXPECT_EQ(StartNewTabRow(panel, 999), ui::UI_ERR_BAD_CONTROL);
  EXPECT_EQ(StartNewTabRow(9999, box), ui::UI_ERR_BAD_PANEL);
  EXPECT_LT(NewTabGroup(9999, 0, 0), 0);
}

TEST_F(TabCtrl, DiscardingTheFrameRemovesTheTabsAndKeepsTheChildPanels) {
  const int64_t controlsBefore = PanelAttr(panel, ui::UI_PANEL_NUM_CONTROLS);
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 0), 0);
  const int c1 = Child(), c2 = Child();
  ASSERT_EQ(AddTabPage(panel, frame, " One ", c1), 0);
  ASSERT_EQ(AddTabPage(panel, frame, " Two ", c2), 0);
  EXPECT_EQ(PanelAttr(panel, ui::UI_PANEL_NUM_CONTROLS), controlsBefore + 5);

  ui::SetBreakOnLibraryErrors(1);
  ASSERT_GE(ui::DiscardCtrl(panel, frame), 0);
  EXPECT_EQ(PanelAttr(panel, ui::UI_PANEL_NUM_CONTROLS), controlsBefore);
  EXPECT_EQ(ui::GetBreakOnLibraryErrors(), 1);
  EXPECT_EQ(PanelAttr(c1, ui::UI_PANEL_VISIBLE), 1);
  EXPECT_EQ(PanelAttr(c2, ui::UI_PANEL_VISIBLE), 0);
}

TEST_F(TabCtrl, DiscardingThePanelFreesEverything) {
  // Run under the sanitizers: nothing leaks and nothing is used after free.
  const int frame = NewTabGroup(panel, 60, 10);
  ASSERT_EQ(SetTabGroupSize(panel, frame, 300, 0), 0);
  for (const char* caption : {" One ", " Two ", " Three "})
    ASSERT_EQ(AddTabPage(panel, frame, caption, Child()), 0);
  ui::SetBreakOnLibraryErrors(0);
  EXPECT_GE(ui::DiscardPanel(panel), 0);
  EXPECT_EQ(ui::GetBreakOnLibraryErrors(), 0);
}

TEST_F(TabCtrl, CaptionLongerThanTheCompareBufferIsRefused) {
  const int frame = NewTabGroup(panel, 60, 10);
  const std::string caption(TAB_CAPTION_MAX + 1, 'c');
  EXPECT_EQ(AddTabPage(panel, frame, caption.c_str(), Child()), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ListNumItems(Group(panel, frame)->pages), 0);
  EXPECT_EQ(AddTabPage(panel, frame, caption.substr(1).c_str(), Child()), 0);
}


// The page keys on two rows of tabs, an outer one on the window and an
// inner one on its first page: Ctrl+Tab-like steps go round the row nearest
// the focus (the tab with the focus, else the row whose page holds it), a
// mnemonic reaches a tab of either row, nearest row first, and tabs sharing
// a letter are reached in turn; each switch is the tab's own click.
TEST(TabCtrlKeys, PageKeysStepAlongTheNearestRowAndMnemonicsReachEveryRow) {
  ASSERT_GE(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  const int window = ui::NewPanel(0, "window", 20, 20, 400, 600);
  ui::DisplayPanel(window);
  const int outer = NewTabGroup(window, 3, 0);
  ASSERT_GT(outer, 0);
  ASSERT_GE(SetTabGroupSize(window, outer, 380, 600), 0);
  auto page = [](int parent) {
    const int p = ui::NewPanel(parent, "page", 0, 0, 300, 500);
    ui::DisplayPanel(p);
    return p;
  };
  const int general = page(window), basic = page(window);
  ASSERT_GE(AddTabPage(window, outer, " Template", general), 0);
  ASSERT_GE(AddTabPage(window, outer, " Basic I/O", basic), 0);
  const int inner = NewTabGroup(general, 30, 3);
  ASSERT_GE(SetTabGroupSize(general, inner, 250, 480), 0);
  const int open = page(general), close = page(general), lock = page(general), clear = page(general);
  ASSERT_GE(AddTabPage(general, inner, "viOpen", open), 0);
  ASSERT_GE(AddTabPage(general, inner, "viClose", close), 0);
  ASSERT_GE(AddTabPage(general, inner, "viLock", lock), 0);
  ASSERT_GE(AddTabPage(general, inner, "Clear", clear), 0);
  const int field = ui::NewCtrl(close, ui::UI_KIND_STRING, "field", 10, 10);
  ASSERT_GT(field, 0);

  auto shown = [](int p) {
    int64_t v = 0;
    ui::GetPanelAttribute(p, ui::UI_PANEL_VISIBLE, &v);
    return v != 0;
  };
  auto tabOf = [&](int holder, int child) {
    std::vector<int> ids(64);
    ids.resize(size_t(ui::ListCtrls(holder, ids.data(), int(ids.size()))));
    for (int id : ids) {
      int64_t p = 0;
      if (ui::GetCtrlAttribute(holder, id, ui::UI_ATTR_PAGE_TAB, &p) >= 0 && p == child) return id;
    }
    return 0;
  };
  ASSERT_TRUE(shown(general) && shown(open) && !shown(basic));

  // From inside a page: its own row. From a tab: the tab's row, wrapping.
  struct Step {
    int panel, control, key, shownAfter;
  } steps[] = {
      {open, 0, ui::UI_KEY_NEXT_PAGE, close},
      {close, field, ui::UI_KEY_NEXT_PAGE, lock},
      {lock, 0, ui::UI_KEY_PREV_PAGE, close},
      {general, tabOf(general, close), ui::UI_KEY_PREV_PAGE, open},
      {general, tabOf(general, open), ui::UI_KEY_PREV_PAGE, clear},
      {window, tabOf(window, general), ui::UI_KEY_NEXT_PAGE, basic},
      {window, tabOf(window, basic), ui::UI_KEY_NEXT_PAGE, general},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ui::SimulateKey(s.panel, s.control, s.key), 1) << "key " << s.key << " on " << s.panel;
    EXPECT_TRUE(shown(s.shownAfter)) << "key " << s.key << " on " << s.panel;
  }
  ASSERT_TRUE(shown(general) && shown(clear));
  ASSERT_EQ(ui::SimulateKey(clear, 0, ui::UI_KEY_NEXT_PAGE), 1);
  ASSERT_TRUE(shown(open));

  // Mnemonics: "vi" names by the letter after it; the inner row first from
  // inside it; a shared letter goes round its tabs (and on to the outer row).
  const int C = ui::UI_KEY_MNEMONIC | 'C';
  EXPECT_EQ(ui::SimulateKey(open, 0, C), 1);
  EXPECT_TRUE(shown(close));
  EXPECT_EQ(ui::SimulateKey(general, tabOf(general, close), C), 1);
  EXPECT_TRUE(shown(clear));
  EXPECT_EQ(ui::SimulateKey(open, 0, ui::UI_KEY_MNEMONIC | 'L'), 1);
  EXPECT_TRUE(shown(lock));
  EXPECT_EQ(ui::SimulateKey(lock, 0, ui::UI_KEY_MNEMONIC | 'B'), 1);
  EXPECT_TRUE(shown(basic) && !shown(general));
  EXPECT_EQ(ui::SimulateKey(basic, 0, ui::UI_KEY_MNEMONIC | 'T'), 1);
  EXPECT_TRUE(shown(general));
  EXPECT_EQ(ui::SimulateKey(open, 0, ui::UI_KEY_MNEMONIC | 'Z'), 0) << "no tab has it";
  EXPECT_EQ(ui::SimulateKey(open, 0, ui::UI_KEY_MNEMONIC | '#'), ui::UI_ERR_BAD_VALUE);

  // A dimmed tab is passed over; a panel outside any tab row has no page keys.
  ASSERT_GE(ui::SetCtrlAttribute(general, tabOf(general, lock), ui::UI_ATTR_DIMMED, 1), 0);
  EXPECT_EQ(ui::SimulateKey(general, tabOf(general, close), ui::UI_KEY_NEXT_PAGE), 1);
  EXPECT_TRUE(shown(clear) || shown(open)) << "stepped over viLock";
  EXPECT_FALSE(shown(lock));
  const int lone = ui::NewPanel(0, "lone", 0, 0, 100, 100);
  ui::DisplayPanel(lone);
  EXPECT_EQ(ui::SimulateKey(lone, 0, ui::UI_KEY_NEXT_PAGE), 0);
  // Only labels are tabs.
  EXPECT_EQ(ui::SetCtrlAttribute(close, field, ui::UI_ATTR_PAGE_TAB, open), ui::UI_ERR_BAD_ATTRIBUTE);
  ui::StopRuntime();
}

}  // namespace
