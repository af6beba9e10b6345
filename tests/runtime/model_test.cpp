// SPDX-License-Identifier: MIT
// The panel model under the headless view: discarding, drawing order, text
// metrics, numeric coercion, lists, text boxes, input events, popups,
// resources and callback tables, thread checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "morven/ui.h"

namespace {

std::vector<std::string> g_events;

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ui::PopupRecord r;
    while (ui::TakePopupRecord(&r)) {
    }
  }
  void TearDown() override { ui::StopRuntime(); }
};

std::string Text(int panel, int control) {
  size_t n = 0;
  EXPECT_EQ(ui::GetCtrlValTextLength(panel, control, &n), 0);
  std::string s(n, '\0');
  ui::GetCtrlValText(panel, control, s.data(), n + 1);
  return s;
}

int RecordControl(int panel, int control, int event, void* data, int d1, int d2) {
  g_events.push_back(std::string(static_cast<const char*>(data)) + ":" + std::to_string(event) +
                     ":" + std::to_string(d1) + "," + std::to_string(d2));
  return 0;
}
int RecordPanel(int panel, int event, void* data, int, int) {
  g_events.push_back(std::string(static_cast<const char*>(data)) + ":" + std::to_string(event));
  return 0;
}

// ---------------------------------------------------------------- discard

TEST_F(Headless, DiscardReachesChildrenThenControlsThenPanel) {
  int top = ui::NewPanel(0, "top", 0, 0, 100, 100);
  int child = ui::NewPanel(top, "child", 0, 0, 50, 50);
  int grandchild = ui::NewPanel(child, "grandchild", 0, 0, 10, 10);
  ASSERT_GT(grandchild, 0);
  int a = ui::NewCtrl(top, ui::UI_KIND_BUTTON, "a", 0, 0);
  int b = ui::NewCtrl(top, ui::UI_KIND_LABEL, "b", 0, 0);
  int c = ui::NewCtrl(child, ui::UI_KIND_BOX, "", 0, 0);
  ui::InstallCtrlCallback(top, a, RecordControl, const_cast<char*>("a"));
  ui::InstallCtrlCallback(top, b, RecordControl, const_cast<char*>("b"));
  ui::InstallCtrlCallback(child, c, RecordControl, const_cast<char*>("c"));
  ui::InstallPanelCallback(top, RecordPanel, const_cast<char*>("top"));
  ui::InstallPanelCallback(child, RecordPanel, const_cast<char*>("child"));
  ui::InstallPanelCallback(grandchild, RecordPanel, const_cast<char*>("grandchild"));

  ASSERT_EQ(ui::DiscardPanel(top), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"grandchild:7", "c:7:0,0", "child:7", "a:7:0,0",
                                                "b:7:0,0", "top:7"}));
  int64_t v;
  EXPECT_EQ(ui::GetPanelAttribute(top, ui::UI_PANEL_WIDTH, &v), ui::UI_ERR_BAD_PANEL);
  EXPECT_EQ(ui::GetPanelAttribute(grandchild, ui::UI_PANEL_WIDTH, &v), ui::UI_ERR_BAD_PANEL);
  EXPECT_EQ(ui::ListPanels(0, nullptr, 0), 0);
}

// A discard callback that discards its own panel and a neighbour control.
int g_selfPanel = 0;
int DiscardAgain(int panel, int control, int event, void*, int, int) {
  if (event == ui::UI_EVENT_DISCARD) {
    ui::DiscardCtrl(panel, control);      // itself, again
    ui::DiscardCtrl(panel, control + 1);  // the next one
    ui::DiscardPanel(g_selfPanel);        // its panel, again
  }
  return 0;
}

TEST_F(Headless, DiscardCallbacksMayDiscardAgain) {
  g_selfPanel = ui::NewPanel(0, "p", 0, 0, 10, 10);
  int a = ui::NewCtrl(g_selfPanel, ui::UI_KIND_BOX, "", 0, 0);
  int b = ui::NewCtrl(g_selfPanel, ui::UI_KIND_BOX, "", 0, 0);
  ui::InstallCtrlCallback(g_selfPanel, a, DiscardAgain, nullptr);
  ui::InstallCtrlCallback(g_selfPanel, b, RecordControl, const_cast<char*>("b"));
  EXPECT_EQ(ui::DiscardPanel(g_selfPanel), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"b:7:0,0"}));
  EXPECT_EQ(ui::DisplayPanel(g_selfPanel), ui::UI_ERR_BAD_PANEL);
}

// ---------------------------------------------------------------- drawing order, metrics

TEST_F(Headless, NewControlsComeToTheFrontAndZPlaneMovesThem) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int a = ui::NewCtrl(p, ui::UI_KIND_BOX, "", 0, 0);
  int b = ui::NewCtrl(p, ui::UI_KIND_BOX, "", 0, 0);
  int c = ui::NewCtrl(p, ui::UI_KIND_LABEL, "x", 0, 0);
  int order[3];
  ASSERT_EQ(ui::ListCtrls(p, order, 3), 3);
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{c, b, a}));

  // To the back (position = count - 1), then a position past the end.
  ASSERT_EQ(ui::SetCtrlAttribute(p, c, ui::UI_ATTR_ZPLANE_POSITION, 2), 0);
  ui::ListCtrls(p, order, 3);
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{b, a, c}));
  ASSERT_EQ(ui::SetCtrlAttribute(p, b, ui::UI_ATTR_ZPLANE_POSITION, 99), 0);
  ui::ListCtrls(p, order, 3);
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{a, c, b}));
  int64_t pos;
  ui::GetCtrlAttribute(p, c, ui::UI_ATTR_ZPLANE_POSITION, &pos);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(ui::SetCtrlAttribute(p, a, ui::UI_ATTR_ZPLANE_POSITION, -1), ui::UI_ERR_BAD_VALUE);

  ui::DiscardCtrl(p, c);
  EXPECT_EQ(ui::ListCtrls(p, order, 3), 2);
  EXPECT_EQ(std::vector<int>(order, order + 2), (std::vector<int>{a, b}));
}

// The metrics a host sizes its controls by: a text in a control's font and
// a list's row; names and kinds they do not apply to are refused.
TEST_F(Headless, TextInAFontAndListRowsAreMeasured) {
  int h = -1, w = -1;
  ASSERT_EQ(ui::GetTextSizeInFont("CRFixed", "Hello", &h, &w), 0);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(w, 35);
  EXPECT_EQ(ui::GetTextSizeInFont("CRDialog", "Hello", nullptr, &w), 0);
  EXPECT_EQ(ui::GetTextSizeInFont("Comic Sans", "Hello", &h, &w), ui::UI_ERR_BAD_VALUE);
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int list = ui::NewCtrl(p, ui::UI_KIND_LIST, "", 0, 0);
  int ring = ui::NewCtrl(p, ui::UI_KIND_RING, "", 30, 0);
  int row = -1;
  ASSERT_EQ(ui::GetListRowHeight(p, list, &row), 0);
  EXPECT_EQ(row, 13);
  EXPECT_EQ(ui::GetListRowHeight(p, ring, &row), ui::UI_ERR_WRONG_KIND);
  EXPECT_EQ(ui::GetListRowHeight(p, 99, &row), ui::UI_ERR_BAD_CONTROL);
  EXPECT_EQ(ui::GetListRowHeight(p, list, nullptr), ui::UI_ERR_BAD_VALUE);
}

TEST_F(Headless, LabelsTakeTheirNaturalSizeFromTheMetrics) {
  struct Case {
    const char* text;
    int height, width;
  } cases[] = {
      {"", 13, 0}, {"Hello", 13, 35}, {" Read ", 13, 42}, {"ab\ncdef", 26, 28}, {"x\n", 26, 7},
  };
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int h = -1, w = -1;
    ASSERT_EQ(ui::GetTextSize(c.text, &h, &w), 0);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(w, c.width);
    int label = ui::NewCtrl(p, ui::UI_KIND_LABEL, c.text, 5, 6);
    int top, left;
    ui::GetCtrlBoundingRect(p, label, &top, &left, &h, &w);
    EXPECT_EQ(top, 5);
    EXPECT_EQ(left, 6);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(w, c.width);
  }
  // A label follows its text until its size is set.
  int label = ui::NewCtrl(p, ui::UI_KIND_LABEL, "", 0, 0);
  ui::SetCtrlValText(p, label, "four");
  int64_t w, h, sized;
  ui::GetCtrlAttribute(p, label, ui::UI_ATTR_WIDTH, &w);
  EXPECT_EQ(w, 28);
  ui::SetCtrlAttribute(p, label, ui::UI_ATTR_HEIGHT, 18);
  ui::GetCtrlAttribute(p, label, ui::UI_ATTR_SIZE_TO_TEXT, &sized);
  EXPECT_EQ(sized, 0);
  ui::SetCtrlValText(p, label, "a much longer text");
  ui::GetCtrlAttribute(p, label, ui::UI_ATTR_WIDTH, &w);
  ui::GetCtrlAttribute(p, label, ui::UI_ATTR_HEIGHT, &h);
  EXPECT_EQ(w, 28);
  EXPECT_EQ(h, 18);
  char buf[32];
  EXPECT_EQ(ui::GetCtrlAttributeText(p, label, ui::UI_ATTR_LABEL_TEXT, buf, sizeof buf), 18);
  EXPECT_STREQ(buf, "a much longer text");
}

// ---------------------------------------------------------------- values

TEST_F(Headless, NumericValuesAreCoercedToTypeAndRange) {
  struct Case {
    int dataType;
    int64_t min, max;  // 0, 0: the type's range
    int64_t set;
    int64_t expect;
  } cases[] = {
      {ui::UI_DT_UINT8, 0, 0, 255, 255},
      {ui::UI_DT_UINT8, 0, 0, 256, 0},         // converted as an 8-bit argument
      {ui::UI_DT_UINT8, 0, 0, -1, 255},
      {ui::UI_DT_INT8, 0, 0, 200, -56},
      {ui::UI_DT_INT16, 0, 0, 0x18000, -32768},
      {ui::UI_DT_UINT16, 0, 0, 65535, 65535},
      {ui::UI_DT_INT32, 0, 0, 0xBFFF0015, -1073807339},
      {ui::UI_DT_UINT32, 0, 0, 0xFFFFFFFF, 4294967295},
      {ui::UI_DT_UINT32, 0, 0, -1, 4294967295},
      {ui::UI_DT_UINT32, 1, 100, 0, 1},        // then into [min, max]
      {ui::UI_DT_UINT32, 1, 100, 1000, 100},
      {ui::UI_DT_INT16, -10, 10, -11, -10},
      {ui::UI_DT_UINT8, 0, 200, 250, 200},
      // uint64 values are bit patterns: -1 is UINT64_MAX, and ranges
      // compare unsigned (INT64_MIN is 2^63, above 5).
      {ui::UI_DT_UINT64, 0, 0, -1, -1},
      {ui::UI_DT_UINT64, 0, 0, INT64_MIN, INT64_MIN},
      {ui::UI_DT_UINT64, INT64_MIN, -2, 5, INT64_MIN},
      {ui::UI_DT_UINT64, INT64_MIN, -2, -1, -2},
      {ui::UI_DT_UINT64, 1, INT64_MAX, -1, INT64_MAX},
  };
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.dataType << " set " << c.set);
    int n = ui::NewCtrl(p, ui::UI_KIND_NUMERIC, "", 0, 0);
    ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, c.dataType), 0);
    if (c.min || c.max) {
      ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MIN_VALUE, c.min), 0);
      ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MAX_VALUE, c.max), 0);
    }
    ASSERT_EQ(ui::SetCtrlVal(p, n, c.set), 0);
    int64_t v = 0;
    ASSERT_EQ(ui::GetCtrlVal(p, n, &v), 0);
    EXPECT_EQ(v, c.expect);
  }
}

TEST_F(Headless, NumericTextEntryFormatsAndRangeChanges) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int n = ui::NewCtrl(p, ui::UI_KIND_NUMERIC, "", 0, 0);
  ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT8);
  int64_t v;
  // An entry is clamped, not wrapped.
  ASSERT_EQ(ui::SetCtrlValText(p, n, "300"), 0);
  ui::GetCtrlVal(p, n, &v);
  EXPECT_EQ(v, 255);
  ASSERT_EQ(ui::SetCtrlValText(p, n, "0x1f"), 0);
  EXPECT_EQ(Text(p, n), "31");
  EXPECT_EQ(ui::SetCtrlValText(p, n, "12abc"), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SetCtrlValText(p, n, ""), ui::UI_ERR_BAD_VALUE);
  ui::SetCtrlAttribute(p, n, ui::UI_ATTR_FORMAT, ui::UI_FMT_HEX);
  EXPECT_EQ(Text(p, n), "1F");
  // Widening the type opens the range to the new type's.
  ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT32);
  ui::SetCtrlVal(p, n, 0xDEADBEEF);
  EXPECT_EQ(Text(p, n), "DEADBEEF");
  ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_INT16);
  ui::SetCtrlVal(p, n, -2);
  EXPECT_EQ(Text(p, n), "FFFE");
  // Narrowing the maximum pulls the value in; limits outside the type fail.
  ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT16);
  ui::SetCtrlVal(p, n, 60000);
  ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MAX_VALUE, 255), 0);
  ui::GetCtrlVal(p, n, &v);
  EXPECT_EQ(v, 255);
  EXPECT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MAX_VALUE, 70000), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MIN_VALUE, 300), ui::UI_ERR_BAD_VALUE);
}

TEST_F(Headless, Unsigned64EntriesTakeTheWholeRange) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int n = ui::NewCtrl(p, ui::UI_KIND_NUMERIC, "", 0, 0);
  ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT64), 0);
  int64_t v = 0;
  ui::GetCtrlAttribute(p, n, ui::UI_ATTR_MAX_VALUE, &v);
  EXPECT_EQ(static_cast<uint64_t>(v), UINT64_MAX);
  struct Case {
    int format;
    const char* typed;
    uint64_t value;  // after the entry
    const char* shown;
  } cases[] = {
      {ui::UI_FMT_DECIMAL, "18446744073709551615", UINT64_MAX, "18446744073709551615"},
      {ui::UI_FMT_DECIMAL, "0x8000000000000000", 0x8000000000000000u, "9223372036854775808"},
      {ui::UI_FMT_DECIMAL, "-5", 0, "0"},  // below the minimum
      {ui::UI_FMT_HEX, "FFFFFFFFFFFFFFFF", UINT64_MAX, "FFFFFFFFFFFFFFFF"},
      {ui::UI_FMT_HEX, "7fffb0001000", 0x7FFFB0001000u, "7FFFB0001000"},
      {ui::UI_FMT_HEX, "0xDEADBEEFCAFEF00D", 0xDEADBEEFCAFEF00Du, "DEADBEEFCAFEF00D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui::SetCtrlAttribute(p, n, ui::UI_ATTR_FORMAT, c.format);
    ASSERT_EQ(ui::SetCtrlValText(p, n, c.typed), 0);
    ui::GetCtrlVal(p, n, &v);
    EXPECT_EQ(static_cast<uint64_t>(v), c.value);
    EXPECT_EQ(Text(p, n), c.shown);
  }
  // One past UINT64_MAX is no number; the value stays.
  EXPECT_EQ(ui::SetCtrlValText(p, n, "0x10000000000000000"), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(Text(p, n), "DEADBEEFCAFEF00D");
  // Limits in the unsigned order: 2^63 as minimum lies above 5.
  ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MIN_VALUE, INT64_MIN), 0);
  EXPECT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_MAX_VALUE, 5), ui::UI_ERR_BAD_VALUE);
  ui::SetCtrlVal(p, n, 5);
  ui::GetCtrlVal(p, n, &v);
  EXPECT_EQ(v, INT64_MIN);
  // Narrowing to 32 bits keeps the low bits, as a C conversion does.
  ui::SetCtrlVal(p, n, -1);
  ASSERT_EQ(ui::SetCtrlAttribute(p, n, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT32), 0);
  ui::GetCtrlVal(p, n, &v);
  EXPECT_EQ(v, 0xFFFFFFFF);
}

TEST_F(Headless, ListsSelectByValueAndText) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int ring = ui::NewCtrl(p, ui::UI_KIND_RING, "", 0, 0);
  int index = 99;
  ui::GetCtrlIndex(p, ring, &index);
  EXPECT_EQ(index, -1);
  int64_t v;
  EXPECT_EQ(ui::GetCtrlVal(p, ring, &v), ui::UI_ERR_BAD_INDEX);
  ui::AppendListItem(p, ring, "VI_A16_SPACE", 1);
  ui::AppendListItem(p, ring, "VI_A24_SPACE", 2);
  ui::AppendListItem(p, ring, "VI_A24_SPACE again", 2);
  ui::GetCtrlIndex(p, ring, &index);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(ui::SetCtrlVal(p, ring, 2), 0);
  ui::GetCtrlIndex(p, ring, &index);
  EXPECT_EQ(index, 1);  // the first entry with the value
  EXPECT_EQ(ui::SetCtrlVal(p, ring, 7), ui::UI_ERR_BAD_VALUE);
  ASSERT_EQ(ui::SetCtrlValText(p, ring, "VI_A24_SPACE again"), 0);
  EXPECT_EQ(Text(p, ring), "VI_A24_SPACE again");
  char text[8];
  EXPECT_EQ(ui::GetListItem(p, ring, 0, text, sizeof text, &v), 12);
  EXPECT_STREQ(text, "VI_A16_");  // shortened; the result tells the full length
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ui::SetCtrlIndex(p, ring, 3), ui::UI_ERR_BAD_INDEX);
  ui::ClearListCtrl(p, ring);
  int count = -1;
  ui::GetNumListItems(p, ring, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ui::AppendListItem(p, ui::NewCtrl(p, ui::UI_KIND_BUTTON, "", 0, 0), "x", 1),
            ui::UI_ERR_WRONG_KIND);
}

// The entries are packed into shared blocks: appends across block ends, a
// text larger than a block, empty texts, replacements shorter and longer
// than the old text (the room left behind reclaimed once it is large) and a
// clear must all leave every entry as a plain list of strings would.
TEST_F(Headless, ListEntriesStayWholeThroughAppendsReplacesAndClears) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int list = ui::NewCtrl(p, ui::UI_KIND_LIST, "", 0, 0);
  std::vector<std::pair<std::string, int64_t>> expected;
  auto check = [&](const char* when) {
    int count = -1;
    ASSERT_EQ(ui::GetNumListItems(p, list, &count), 0);
    ASSERT_EQ(count, static_cast<int>(expected.size())) << when;
    std::vector<char> text;
    for (size_t i = 0; i < expected.size(); ++i) {
      text.assign(expected[i].first.size() + 1, 'x');
      int64_t v = -1;
      ASSERT_EQ(ui::GetListItem(p, list, static_cast<int>(i), text.data(), text.size(), &v),
                static_cast<int>(expected[i].first.size()));
      ASSERT_EQ(std::string(text.data()), expected[i].first) << when << ", entry " << i;
      ASSERT_EQ(v, expected[i].second) << when << ", entry " << i;
    }
  };
  auto append = [&](std::string text, int64_t v) {
    ASSERT_EQ(ui::AppendListItem(p, list, text.c_str(), v), 0);
    expected.emplace_back(std::move(text), v);
  };
  auto replace = [&](size_t i, std::string text, int64_t v) {
    ASSERT_EQ(ui::ReplaceListItem(p, list, static_cast<int>(i), text.c_str(), v), 0);
    expected[i] = {std::move(text), v};
  };
  // Lines of 1 to 97 characters past several 64 KiB blocks, an empty one,
  // and one of 200,000 characters between them.
  for (int i = 0; i < 3000; ++i) append(std::string(static_cast<size_t>(1 + i % 97), char('a' + i % 26)), i);
  append("", -1);
  append(std::string(200000, 'L'), INT64_MAX);
  for (int i = 0; i < 3000; ++i) append("line " + std::to_string(i), -i);
  check("appended");
  replace(5, "s", 1);                             // shorter
  replace(3001, std::string(70000, 'M'), 2);       // longer than a block
  replace(0, "", 3);                              // empty
  replace(expected.size() - 1, "the last one, longer than before", 4);
  check("replaced");
  // Enough longer replacements that their old room outgrows the texts in use.
  for (size_t grow = 1; grow <= 8; ++grow) replace(3001, std::string(200000 + grow, char('0' + grow)), 5);
  for (int round = 0; round < 40; ++round)
    for (size_t i = 3002; i < expected.size(); i += 7)
      replace(i, expected[i].first + std::string(static_cast<size_t>(round % 5 + 1), '+'), round);
  check("reclaimed");
  EXPECT_EQ(ui::SetCtrlValText(p, list, expected[3010].first.c_str()), 0);
  int index = -1;
  ui::GetCtrlIndex(p, list, &index);
  EXPECT_EQ(index, 3010);
  ASSERT_EQ(ui::ClearListCtrl(p, list), 0);
  expected.clear();
  check("cleared");
  append("after the clear", 9);
  check("used again");
}

TEST_F(Headless, TextBoxHoldsMegabytes) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int box = ui::NewCtrl(p, ui::UI_KIND_TEXTBOX, "", 0, 0);
  std::string piece = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\\n\n";
  const size_t pieces = 8 * 1024 * 1024 / piece.size();
  for (size_t i = 0; i < pieces; ++i)
    ASSERT_EQ(ui::AppendTextBox(p, box, piece.data(), piece.size()), 0);
  size_t length = 0;
  ASSERT_EQ(ui::GetTextBoxLength(p, box, &length), 0);
  EXPECT_EQ(length, pieces * piece.size());
  std::string all = Text(p, box);
  EXPECT_EQ(all.substr(all.size() - piece.size()), piece);
  EXPECT_EQ(ui::ScrollTextBoxToTop(p, box), 0);
  ASSERT_EQ(ui::ResetTextBox(p, box), 0);
  ui::GetTextBoxLength(p, box, &length);
  EXPECT_EQ(length, 0u);
  ui::AppendTextBox(p, box, "a\0b", 3);  // the given length counts, not a terminator
  ui::GetTextBoxLength(p, box, &length);
  EXPECT_EQ(length, 3u);
}

// ---------------------------------------------------------------- input events

int g_result = 0;
int ClickRecorder(int panel, int control, int event, void* data, int d1, int d2) {
  RecordControl(panel, control, event, data, d1, d2);
  return event == ui::UI_EVENT_LEFT_CLICK || event == ui::UI_EVENT_RIGHT_CLICK ? g_result : 0;
}

TEST_F(Headless, ClicksCarryPositionsAndCanBeSwallowed) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int t = ui::NewCtrl(p, ui::UI_KIND_TOGGLE, "", 0, 0);
  ui::InstallCtrlCallback(p, t, ClickRecorder, const_cast<char*>("t"));
  int64_t v;

  g_result = 0;
  EXPECT_EQ(ui::SimulateClick(p, t, 2, 30, 40), 0);  // right: y, x
  EXPECT_EQ(g_events, (std::vector<std::string>{"t:3:30,40"}));
  g_events.clear();
  EXPECT_EQ(ui::SimulateClick(p, t, 1, 5, 6), 0);  // left: click, focus, flip, commit
  EXPECT_EQ(g_events, (std::vector<std::string>{"t:2:5,6", "t:4:0,0", "t:1:0,0"}));
  ui::GetCtrlVal(p, t, &v);
  EXPECT_EQ(v, 1);

  g_events.clear();
  g_result = 1;
  EXPECT_EQ(ui::SimulateClick(p, t, 1, 5, 6), 1);  // swallowed: no flip, no commit
  EXPECT_EQ(g_events, (std::vector<std::string>{"t:2:5,6"}));
  ui::GetCtrlVal(p, t, &v);
  EXPECT_EQ(v, 1);

  g_events.clear();
  g_result = 0;
  ui::SetCtrlAttribute(p, t, ui::UI_ATTR_DIMMED, 1);
  EXPECT_EQ(ui::SimulateClick(p, t, 1, 5, 6), 0);
  EXPECT_EQ(ui::SimulateCommit(p, t), 0);
  EXPECT_TRUE(g_events.empty());
  ui::SetCtrlAttribute(p, t, ui::UI_ATTR_DIMMED, 0);
  EXPECT_EQ(ui::SimulateCommit(p, t), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"t:1:0,0"}));

  ui::InstallPanelCallback(p, RecordPanel, const_cast<char*>("p"));
  g_events.clear();
  EXPECT_EQ(ui::SimulateClose(p), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"p:5"}));
  int64_t visible = 0;
  EXPECT_EQ(ui::GetPanelAttribute(p, ui::UI_PANEL_VISIBLE, &visible), 0);  // still there
  EXPECT_EQ(ui::SimulateClick(p, 999, 1, 0, 0), ui::UI_ERR_BAD_CONTROL);
}

// Reads the mouse as a help popup does until the click after the opening
// right click has ended (bounded).
int WaitForClosingClick() {
  int reads = 0;
  int left, right, x, y;
  bool leftSeen = false, rightSeen = false, leftWas = false, rightWas = false;
  ui::GetGlobalMouseState(&left, &right, &x, &y);
  ++reads;
  while (reads < 100) {
    if (!(right && !rightSeen)) {
      if (leftSeen && leftWas && !left) break;
      leftWas = left;
      leftSeen = true;
      if (rightSeen && rightWas && !right) break;
      rightWas = right;
      rightSeen = true;
    }
    ui::ProcessSystemEvents();
    ui::GetGlobalMouseState(&left, &right, &x, &y);
    ++reads;
  }
  return reads;
}

// A simulated double click is the two clicks and then the double click; a
// key goes to the control, then to its panel unless the control swallows it.
int g_swallowKey = 0;
int KeyControl(int panel, int control, int event, void* data, int d1, int d2) {
  RecordControl(panel, control, event, data, d1, d2);
  return event == ui::UI_EVENT_KEYPRESS && d1 == g_swallowKey ? 1 : 0;
}
int DiscardOnEsc(int panel, int event, void* data, int d1, int d2) {
  RecordPanel(panel, event, data, d1, d2);
  if (event == ui::UI_EVENT_KEYPRESS && d1 == ui::UI_KEY_ESCAPE) {
    ui::DiscardPanel(panel);
    return 1;
  }
  return 0;
}

TEST_F(Headless, DoubleClicksAndKeys) {
  const int p = ui::NewPanel(0, "p", 0, 0, 200, 200);
  const int list = ui::NewCtrl(p, ui::UI_KIND_LIST, "", 10, 10);
  ui::InstallCtrlCallback(p, list, KeyControl, const_cast<char*>("list"));
  ui::InstallPanelCallback(p, DiscardOnEsc, const_cast<char*>("panel"));
  const std::string dbl = std::to_string(ui::UI_EVENT_DOUBLE_CLICK);
  const std::string key = std::to_string(ui::UI_EVENT_KEYPRESS);
  const std::string click = std::to_string(ui::UI_EVENT_LEFT_CLICK);
  const std::string focus = std::to_string(ui::UI_EVENT_GOT_FOCUS);

  EXPECT_EQ(ui::SimulateDoubleClick(p, list, 12, 15), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"list:" + click + ":12,15", "list:" + focus + ":0,0",
                                                "list:" + click + ":12,15", "list:" + dbl + ":12,15"}));
  g_events.clear();
  EXPECT_EQ(ui::SimulateDoubleClick(p, 0, 150, 100), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"panel:" + click, "panel:" + click, "panel:" + dbl}));

  g_events.clear();
  EXPECT_EQ(ui::SimulateKey(p, list, ui::UI_KEY_ENTER), 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"list:" + key + ":13,0", "panel:" + key}));
  g_events.clear();
  g_swallowKey = ui::UI_KEY_ENTER;
  EXPECT_EQ(ui::SimulateKey(p, list, ui::UI_KEY_ENTER), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"list:" + key + ":13,0"}));
  g_swallowKey = 0;
  EXPECT_EQ(ui::SimulateKey(p, list, 'a'), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SimulateKey(p, 99, ui::UI_KEY_ENTER), ui::UI_ERR_BAD_CONTROL);
  ui::SetPanelAttribute(p, ui::UI_PANEL_DIMMED, 1);
  g_events.clear();
  EXPECT_EQ(ui::SimulateKey(p, list, ui::UI_KEY_ENTER), 0);
  EXPECT_EQ(ui::SimulateDoubleClick(p, list, 12, 15), 0);
  EXPECT_TRUE(g_events.empty());
  ui::SetPanelAttribute(p, ui::UI_PANEL_DIMMED, 0);

  // The panel's callback may discard the panel on the key.
  EXPECT_EQ(ui::SimulateKey(p, list, ui::UI_KEY_ESCAPE), 1);
  int64_t width = 0;
  EXPECT_EQ(ui::GetPanelAttribute(p, ui::UI_PANEL_WIDTH, &width), ui::UI_ERR_BAD_PANEL);
}

TEST_F(Headless, MouseAfterARightClickPlaysAClosingClick) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  ui::SetPanelPos(p, 100, 200);
  int box = ui::NewCtrl(p, ui::UI_KIND_BOX, "", 0, 0);
  ui::SimulateClick(p, box, 2, 10, 20);
  int l, r, x, y;
  std::vector<int> states;
  for (int i = 0; i < 5; ++i) {
    ui::GetGlobalMouseState(&l, &r, &x, &y);
    states.push_back(l | r << 1);
  }
  EXPECT_EQ(states, (std::vector<int>{2, 0, 1, 0, 0}));
  EXPECT_EQ(x, 220);
  EXPECT_EQ(y, 110);

  ui::SimulateClick(p, box, 2, 10, 20);
  EXPECT_EQ(WaitForClosingClick(), 4);
  ui::SimulateClick(p, box, 1, 10, 20);
  EXPECT_LT(WaitForClosingClick(), 100);
}

// ---------------------------------------------------------------- popups

TEST_F(Headless, PopupsAreRecordedAndAnsweredFromTheQueue) {
  ui::PopupRecord r;
  EXPECT_EQ(ui::MessagePopup("MORVEN", "Unable to initialize the VISA library."), 0);
  EXPECT_EQ(ui::ConfirmPopup("MORVEN", "Quit?"), ui::UI_ERR_NO_ANSWER);
  ui::QueuePopupAnswer(ui::UI_POPUP_CONFIRM, "yes");
  ui::QueuePopupAnswer(ui::UI_POPUP_CONFIRM, "no");
  EXPECT_EQ(ui::ConfirmPopup("MORVEN", "Quit?"), 1);
  EXPECT_EQ(ui::ConfirmPopup("MORVEN", "Quit?"), 0);

  int bar = ui::NewMenuBar(0);
  int menu = ui::NewMenu(bar, "MORVEN");
  int what = ui::NewMenuItem(bar, menu, "__What's This?");
  int interp = ui::NewMenuItem(bar, menu, "__Interpret Code");
  ui::QueuePopupAnswer(ui::UI_POPUP_MENU, "Interpret Code");
  ui::QueuePopupAnswer(ui::UI_POPUP_MENU, "-");
  ui::QueuePopupAnswer(ui::UI_POPUP_MENU, "What's This?");
  EXPECT_EQ(ui::RunPopupMenu(bar, menu, 0, 0, 0, 0, 0, 100, 100), interp);
  EXPECT_EQ(ui::RunPopupMenu(bar, menu, 0, 0, 0, 0, 0, 100, 100), 0);
  EXPECT_EQ(ui::RunPopupMenu(bar, menu, 0, 0, 0, 0, 0, 100, 100), what);
  EXPECT_EQ(ui::RunPopupMenu(bar, menu + 100, 0, 0, 0, 0, 0, 100, 100), ui::UI_ERR_BAD_MENU);
  EXPECT_EQ(ui::DiscardMenuBar(bar), 0);
  EXPECT_EQ(ui::RunPopupMenu(bar, menu, 0, 0, 0, 0, 0, 100, 100), ui::UI_ERR_BAD_MENU);

  // A panel made at run time shows as a popup with its label texts.
  int main = ui::NewPanel(0, "main", 0, 0, 100, 100);
  int help = ui::NewPanel(main, "", 0, 0, 0, 0);
  int label = ui::NewCtrl(help, ui::UI_KIND_LABEL, "", 5, 15);
  ui::SetCtrlValText(help, label, "Status\nof the operation");
  ui::DisplayPanel(help);

  std::vector<std::string> seen;
  while (ui::TakePopupRecord(&r))
    seen.push_back(std::to_string(r.kind) + " " + r.title + ": " + r.text);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "1 MORVEN: Unable to initialize the VISA library.", "2 MORVEN: Quit?",
                      "2 MORVEN: Quit?", "2 MORVEN: Quit?",
                      "3 MORVEN: What's This?\nInterpret Code",
                      "3 MORVEN: What's This?\nInterpret Code",
                      "3 MORVEN: What's This?\nInterpret Code", "4 : Status\nof the operation"}));
}

// ---------------------------------------------------------------- resources

int g_mainPanelEvents = 0;
int MainPanelCallback(int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_DISCARD) ++g_mainPanelEvents;
  return 0;
}
int ValueCallback(int panel, int control, int event, void* data, int d1, int d2) {
  if (event == ui::UI_EVENT_COMMIT) g_events.push_back("commit " + std::to_string(control));
  return 0;
}
const ui::CallbackName kCallbacks[] = {
    {"MainPanelCallback", reinterpret_cast<void*>(MainPanelCallback)},
    {"ValueCallback", reinterpret_cast<void*>(ValueCallback)},
    {nullptr, nullptr},
};
int g_module;

TEST_F(Headless, LoadPanelBindsCallbacksThroughTheModuleTables) {
  const char* file = RUNTIME_TEST_DIR "/fixture.uir";
  // Before any table offers the names, the load fails and says where.
  EXPECT_EQ(ui::LoadPanel(0, file, 1), ui::UI_ERR_UNKNOWN_CALLBACK);
  EXPECT_NE(std::strstr(ui::LastResourceError(), "fixture.uir:8:"), nullptr)
      << ui::LastResourceError();
  EXPECT_NE(std::strstr(ui::LastResourceError(), "MainPanelCallback"), nullptr);

  ASSERT_EQ(ui::AttachLibrary(&g_module, kCallbacks), 0);
  EXPECT_TRUE(ui::IsLibraryAttached(&g_module));
  int p = ui::LoadPanel(0, file, 1, &g_module);
  ASSERT_GT(p, 0) << ui::LastResourceError();
  int other = 0;
  EXPECT_EQ(ui::LoadPanel(0, file, 1, &other), ui::UI_ERR_UNKNOWN_CALLBACK);  // not its table
  int q = ui::LoadPanel(p, file, 1);  // the default module sees every table
  ASSERT_GT(q, 0);
  EXPECT_EQ(ui::FindPanelByName(0, "MAIN"), p);
  EXPECT_EQ(ui::FindPanelByName(p, "MAIN"), q);

  int value = ui::FindCtrlByName(p, "VALUE");
  int go = ui::FindCtrlByName(p, "GO");
  ASSERT_GT(value, 0);
  EXPECT_EQ(ui::FindCtrlByName(p, "NOPE"), 0);
  int64_t v;
  ui::GetCtrlVal(p, value, &v);
  EXPECT_EQ(v, 7);
  ui::SetCtrlVal(p, value, 250);
  ui::GetCtrlVal(p, value, &v);
  EXPECT_EQ(v, 200);
  char title[16];
  ui::GetPanelAttributeText(p, ui::UI_PANEL_TITLE, title, sizeof title);
  EXPECT_STREQ(title, "Main");
  int64_t n;
  ui::GetPanelAttribute(p, ui::UI_PANEL_NUM_CONTROLS, &n);
  EXPECT_EQ(n, 3);
  int order[3];
  ui::ListCtrls(p, order, 3);
  int h, w;
  ui::GetCtrlBoundingRect(p, order[0], nullptr, nullptr, &h, &w);  // the label, in front
  EXPECT_EQ(h, 26);
  EXPECT_EQ(w, 70);
  ui::SimulateClick(p, go, 1, 0, 0);
  EXPECT_EQ(g_events, (std::vector<std::string>{"commit " + std::to_string(go)}));

  EXPECT_EQ(ui::LoadPanel(0, file, 3), ui::UI_ERR_NO_SUCH_RESOURCE);
  EXPECT_EQ(ui::LoadPanel(0, file, 2), ui::UI_ERR_UNKNOWN_CALLBACK);
  EXPECT_EQ(ui::LoadPanel(0, "no-such-file.uir", 1), ui::UI_ERR_BAD_RESOURCE);
  EXPECT_EQ(ui::LoadPanel(999, file, 1), ui::UI_ERR_BAD_PANEL);

  g_mainPanelEvents = 0;
  ui::DiscardPanel(p);
  EXPECT_EQ(g_mainPanelEvents, 2);
  EXPECT_EQ(ui::DetachLibrary(&g_module), 0);
  EXPECT_EQ(ui::DetachLibrary(&g_module), ui::UI_ERR_NOT_ATTACHED);
  EXPECT_EQ(ui::LoadPanel(0, file, 1), ui::UI_ERR_UNKNOWN_CALLBACK);
}

// ---------------------------------------------------------------- attributes, threads

TEST_F(Headless, AttributesCheckKindsAndValues) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int label = ui::NewCtrl(p, ui::UI_KIND_LABEL, "x", 0, 0);
  int timer = ui::NewCtrl(p, ui::UI_KIND_TIMER, "", 0, 0);
  EXPECT_EQ(ui::SetCtrlAttribute(p, label, ui::UI_ATTR_INTERVAL, 10), ui::UI_ERR_BAD_ATTRIBUTE);
  EXPECT_EQ(ui::SetCtrlAttribute(p, label, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_INT8),
            ui::UI_ERR_BAD_ATTRIBUTE);
  EXPECT_EQ(ui::SetCtrlAttribute(p, timer, ui::UI_ATTR_INTERVAL, 0), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SetCtrlAttribute(p, label, ui::UI_ATTR_TEXT_COLOR, 0x1000000), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SetCtrlAttribute(p, label, ui::UI_ATTR_TEXT_BGCOLOR, ui::UI_TRANSPARENT), 0);
  EXPECT_EQ(ui::SetCtrlVal(p, timer, 1), ui::UI_ERR_WRONG_KIND);
  EXPECT_EQ(ui::SetPanelAttribute(p, ui::UI_PANEL_NUM_CONTROLS, 1), ui::UI_ERR_BAD_ATTRIBUTE);
  EXPECT_EQ(ui::SetPanelAttribute(p, ui::UI_PANEL_FRAME_STYLE, 4), 0);
  EXPECT_EQ(ui::SetPanelAttribute(p, ui::UI_PANEL_FRAME_STYLE, 3), ui::UI_ERR_BAD_VALUE);
  int data = 0;
  ui::SetCtrlAttributePtr(p, label, ui::UI_ATTR_CALLBACK_DATA, &data);
  void* ptr = nullptr;
  ui::GetCtrlAttributePtr(p, label, ui::UI_ATTR_CALLBACK_DATA, &ptr);
  EXPECT_EQ(ptr, &data);
  int64_t kind;
  ui::GetCtrlAttribute(p, timer, ui::UI_ATTR_CTRL_KIND, &kind);
  EXPECT_EQ(kind, ui::UI_KIND_TIMER);
  EXPECT_EQ(ui::GetCtrlAttribute(p, 12345, ui::UI_ATTR_TOP, &kind), ui::UI_ERR_BAD_CONTROL);
}

// Tooltips: text on any kind, empty by default, replaced, reported at its
// full length when the caller's buffer is short; numeric calls refuse it.
TEST_F(Headless, ControlsCarryATooltipText) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int num = ui::NewCtrl(p, ui::UI_KIND_NUMERIC, "Status", 0, 0);
  char buf[64] = "?";
  EXPECT_EQ(ui::GetCtrlAttributeText(p, num, ui::UI_ATTR_TOOLTIP, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  const char* tip = "VI_ERROR_TMO: Timeout expired before operation completed.";
  EXPECT_EQ(ui::SetCtrlAttributeText(p, num, ui::UI_ATTR_TOOLTIP, tip), 0);
  EXPECT_EQ(ui::GetCtrlAttributeText(p, num, ui::UI_ATTR_TOOLTIP, buf, sizeof buf),
            static_cast<int>(std::strlen(tip)));
  EXPECT_STREQ(buf, tip);
  char small[13];
  EXPECT_EQ(ui::GetCtrlAttributeText(p, num, ui::UI_ATTR_TOOLTIP, small, sizeof small),
            static_cast<int>(std::strlen(tip)));
  EXPECT_STREQ(small, "VI_ERROR_TMO");
  EXPECT_EQ(ui::SetCtrlAttributeText(p, num, ui::UI_ATTR_TOOLTIP, nullptr), 0);
  EXPECT_EQ(ui::GetCtrlAttributeText(p, num, ui::UI_ATTR_TOOLTIP, buf, sizeof buf), 0);
  EXPECT_EQ(ui::SetCtrlAttribute(p, num, ui::UI_ATTR_TOOLTIP, 1), ui::UI_ERR_BAD_ATTRIBUTE);
}

TEST_F(Headless, OtherThreadsGetWrongThread) {
  int p = ui::NewPanel(0, "p", 0, 0, 100, 100);
  int n = ui::NewCtrl(p, ui::UI_KIND_NUMERIC, "", 0, 0);
  int results[4] = {};
  bool isUi = true;
  uintptr_t window = 1;
  std::thread t([&] {
    results[0] = ui::SetCtrlVal(p, n, 5);
    results[1] = ui::NewPanel(0, "x", 0, 0, 1, 1);
    results[2] = ui::DiscardPanel(p);
    results[3] = ui::RunEventsFor(1);
    isUi = ui::IsUiThread();
    window = ui::GetThreadWindow();
  });
  t.join();
  for (int r : results) EXPECT_EQ(r, ui::UI_ERR_WRONG_THREAD);
  EXPECT_FALSE(isUi);
  EXPECT_EQ(window, 0u);
  EXPECT_TRUE(ui::IsUiThread());
  EXPECT_NE(ui::GetThreadWindow(), 0u);
  int64_t v = -1;
  ui::GetCtrlVal(p, n, &v);
  EXPECT_EQ(v, 0);
}

TEST(Runtime, NotStartedAndLibraryErrorMode) {
  EXPECT_EQ(ui::NewPanel(0, "x", 0, 0, 1, 1), ui::UI_ERR_NOT_STARTED);
  EXPECT_EQ(ui::RuntimeViewKind(), 0);
  int before = ui::GetBreakOnLibraryErrors();
  EXPECT_EQ(ui::SetBreakOnLibraryErrors(0), before);
  EXPECT_EQ(ui::SetBreakOnLibraryErrors(1), 0);
  EXPECT_EQ(ui::GetBreakOnLibraryErrors(), 1);
  ui::SetBreakOnLibraryErrors(before);
  EXPECT_STREQ(ui::ErrorText(ui::UI_ERR_WRONG_THREAD), "called off the UI thread");
  EXPECT_STREQ(ui::ErrorText(12345), "");
}

TEST(Runtime, ViewChoiceAndNoDisplay) {
  // Asked for Qt with no display to open: a clear message, no crash.
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(ui::StartRuntime(ui::UI_VIEW_QT), ui::UI_ERR_NO_DISPLAY);
  EXPECT_STRNE(ui::LastStartError(), "");
  EXPECT_EQ(ui::RuntimeViewKind(), 0);
  EXPECT_EQ(ui::NewPanel(0, "x", 0, 0, 1, 1), ui::UI_ERR_NOT_STARTED);

  setenv("MORVEN_HEADLESS", "1", 1);
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_DEFAULT), 0);
  EXPECT_EQ(ui::RuntimeViewKind(), ui::UI_VIEW_HEADLESS);
  EXPECT_GT(ui::NewPanel(0, "x", 0, 0, 1, 1), 0);
  EXPECT_EQ(ui::StopRuntime(), 0);
  EXPECT_EQ(ui::RuntimeViewKind(), 0);
}

int g_helpCalls = 0;
int FakeViewer(const char* file, int command, const char* keyword) {
  ++g_helpCalls;
  return std::strcmp(keyword, "VI_ATTR_TMO_VALUE") == 0 && command == 0x0101 ? 1 : -1;
}

TEST_F(Headless, HelpViewerReportsSuccessOrFailure) {
  ui::SetHelpViewer(nullptr);
  EXPECT_EQ(ui::ShowHelp("CR-visa.hlp", 0x0101, "x"), ui::UI_ERR_HELP_VIEWER);
  ui::SetHelpViewer(FakeViewer);
  EXPECT_GE(ui::ShowHelp("CR-visa.hlp", 0x0101, "VI_ATTR_TMO_VALUE"), 0);
  EXPECT_EQ(ui::ShowHelp("CR-visa.hlp", 0x0101, "VI_ATTR_NONE"), ui::UI_ERR_HELP_VIEWER);
  EXPECT_EQ(g_helpCalls, 2);
}

}  // namespace

// ---------------------------------------------------------------- sizes and anchors

namespace {

struct Rect {
  int64_t top, left, height, width;
  bool operator==(const Rect&) const = default;
};

Rect CtrlRect(int panel, int control) {
  Rect r{};
  ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_TOP, &r.top);
  ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_LEFT, &r.left);
  ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_HEIGHT, &r.height);
  ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_WIDTH, &r.width);
  return r;
}

Rect PanelRect(int panel) {
  Rect r{};
  ui::GetPanelAttribute(panel, ui::UI_PANEL_TOP, &r.top);
  ui::GetPanelAttribute(panel, ui::UI_PANEL_LEFT, &r.left);
  ui::GetPanelAttribute(panel, ui::UI_PANEL_HEIGHT, &r.height);
  ui::GetPanelAttribute(panel, ui::UI_PANEL_WIDTH, &r.width);
  return r;
}

}  // namespace

// A panel 200 x 300 grows by 50 x 100 (a user's resize, then a script's
// size): every anchor moves or stretches its control by the change, and a
// child panel anchored to all edges takes its own anchored controls along.
TEST_F(Headless, AnchoredControlsAndChildPanelsFollowThePanelsSize) {
  const int p = ui::NewPanel(0, "Sizable", 10, 10, 200, 300);
  ASSERT_GT(p, 0);
  ASSERT_EQ(ui::SetPanelAttribute(p, ui::UI_PANEL_SIZABLE, 1), 0);
  ASSERT_EQ(ui::SetPanelAttribute(p, ui::UI_PANEL_MIN_HEIGHT, 200), 0);
  ASSERT_EQ(ui::SetPanelAttribute(p, ui::UI_PANEL_MIN_WIDTH, 300), 0);
  struct Case {
    int anchor;
    Rect grown;  // from (20, 30, 40, 50) after +50 high, +100 wide
  };
  const Case cases[] = {
      {ui::UI_ANCHOR_DEFAULT, {20, 30, 40, 50}},
      {ui::UI_ANCHOR_TOP | ui::UI_ANCHOR_RIGHT, {20, 130, 40, 50}},
      {ui::UI_ANCHOR_LEFT | ui::UI_ANCHOR_BOTTOM, {70, 30, 40, 50}},
      {ui::UI_ANCHOR_RIGHT | ui::UI_ANCHOR_BOTTOM, {70, 130, 40, 50}},
      {ui::UI_ANCHOR_ALL, {20, 30, 90, 150}},
      {ui::UI_ANCHOR_LEFT | ui::UI_ANCHOR_RIGHT | ui::UI_ANCHOR_BOTTOM, {70, 30, 40, 150}},
      {ui::UI_ANCHOR_BOTTOM, {70, 30, 40, 50}},  // neither left nor right: stays across
  };
  std::vector<int> controls;
  for (const Case& c : cases) {
    const int id = ui::NewCtrl(p, ui::UI_KIND_TEXTBOX, "", 20, 30);
    ASSERT_GT(id, 0);
    ui::SetCtrlAttribute(p, id, ui::UI_ATTR_HEIGHT, 40);
    ui::SetCtrlAttribute(p, id, ui::UI_ATTR_WIDTH, 50);
    ASSERT_EQ(ui::SetCtrlAttribute(p, id, ui::UI_ATTR_ANCHOR, c.anchor), 0);
    int64_t anchor = 0;
    ui::GetCtrlAttribute(p, id, ui::UI_ATTR_ANCHOR, &anchor);
    EXPECT_EQ(anchor, c.anchor);
    controls.push_back(id);
  }
  const int child = ui::NewPanel(p, "", 5, 5, 190, 290);
  ASSERT_EQ(ui::SetPanelAttribute(child, ui::UI_PANEL_ANCHOR, ui::UI_ANCHOR_ALL), 0);
  const int inner = ui::NewCtrl(child, ui::UI_KIND_BUTTON, "Go", 10, 200);
  ui::SetCtrlAttribute(child, inner, ui::UI_ATTR_ANCHOR, ui::UI_ANCHOR_TOP | ui::UI_ANCHOR_RIGHT);

  ASSERT_EQ(ui::SimulateResize(p, 250, 400), 0);
  EXPECT_EQ(PanelRect(p), (Rect{10, 10, 250, 400}));
  for (size_t i = 0; i < controls.size(); ++i) EXPECT_EQ(CtrlRect(p, controls[i]), cases[i].grown) << "case " << i;
  EXPECT_EQ(PanelRect(child), (Rect{5, 5, 240, 390}));
  EXPECT_EQ(CtrlRect(child, inner).left, 300);

  // Back to the first size by a script: every control where it started.
  ui::SetPanelAttribute(p, ui::UI_PANEL_WIDTH, 300);
  ui::SetPanelAttribute(p, ui::UI_PANEL_HEIGHT, 200);
  for (int id : controls) EXPECT_EQ(CtrlRect(p, id), (Rect{20, 30, 40, 50}));
  EXPECT_EQ(CtrlRect(child, inner).left, 200);

  // A resize below the minimum stops at it; sizes never go below 0.
  ASSERT_EQ(ui::SimulateResize(p, 10, 20), 0);
  EXPECT_EQ(PanelRect(p), (Rect{10, 10, 200, 300}));
  ui::SetPanelAttribute(p, ui::UI_PANEL_WIDTH, 0);
  EXPECT_EQ(CtrlRect(p, controls[4]).width, 0);
  // Only the window system's resize of a sizable top-level panel.
  EXPECT_EQ(ui::SimulateResize(child, 300, 300), ui::UI_ERR_BAD_VALUE);
  ui::SetPanelAttribute(p, ui::UI_PANEL_SIZABLE, 0);
  EXPECT_EQ(ui::SimulateResize(p, 300, 300), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SetCtrlAttribute(p, controls[0], ui::UI_ATTR_ANCHOR, 16), ui::UI_ERR_BAD_VALUE);
}
