// SPDX-License-Identifier: MIT
// Session windows in real windows (Qt view, offscreen): a GPIB window on its
// Basic I/O page and a VXI window on its Register I/O page, each operation
// tab in turn. The controls that scripts address must be shown and lie inside
// their panels (and the panels inside the window), in the model and in the
// widgets; no two controls or captions may overlap; and a picture of every
// tab is saved in the build folder (realwin-*.png) for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "morven/exports.h"
#include "morven/ui.h"
#include "realwin_support.h"

namespace {

struct Tab {
  const char* caption;  // VISA identifier captions (the default label style)
  const char* panel;
  std::vector<const char*> controls;  // the ones scripts address that are shown
};

struct WindowCase {
  const char* name;      // test name and picture stem
  const char* resource;  // of the bundled default device file
  const char* page;      // caption of the window's tab
  std::vector<Tab> tabs;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.resource << " on " << c.page; }

const std::vector<WindowCase>& Cases() {
  static const std::vector<WindowCase> cases{
      {"gpib_basic_io",
       "GPIB0::5::INSTR",
       "Basic I/O",
       {{"viRead", "READ", {"COUNT", "ASYNC", "EXECUTE", "RET_COUNT", "STATUS", "DATA"}},
        {"viWrite", "WRITE", {"DATA", "ASYNC", "EXECUTE", "RET_COUNT", "STATUS"}},
        {"viAssertTrigger", "ASSERT_TRIG", {"PROTOCOL", "EXECUTE", "STATUS"}},
        {"viReadSTB", "READ_STB", {"EXECUTE", "STB", "STATUS"}},
        {"viClear", "CLEAR", {"EXECUTE", "STATUS"}},
        {"viGpibControlREN", "CONTROL_REN", {"MODE", "EXECUTE", "STATUS"}}}},
      {"gpib_general",
       "GPIB0::5::INSTR",
       "Template",
       {{"viGetAttribute", "GET_ATTR", {"ATTRIBUTE", "EXECUTE", "STATUS", "NUM_VALUE"}},
        {"viSetAttribute", "SET_ATTR", {"ATTRIBUTE", "EXECUTE", "STATUS", "NEW_VALUE", "CUR_VALUE"}},
        {"viLock", "LOCK", {"SHARED", "EXCLUSIVE", "TIMEOUT", "REQUESTED_KEY", "ACCESS_KEY", "EXECUTE", "STATUS"}},
        {"viUnlock", "UNLOCK", {"EXECUTE", "STATUS"}},
        {"viEventHandler", "HANDLER", {"LOG", "CLEAR_LIST"}},
        {"viEnableEvent", "ENABLE_EVENT", {"EVENT", "QUEUE", "HANDLER", "EXECUTE", "STATUS"}},
        {"viDisableEvent", "DISABLE_EVENT", {"EVENT", "QUEUE", "HANDLER", "EXECUTE", "STATUS"}},
        {"viDiscardEvents", "DISCARD_EVENTS", {"EVENT", "QUEUE", "HANDLER", "EXECUTE", "STATUS"}},
        {"viWaitOnEvent", "WAIT_EVENT", {"EVENT", "TIMEOUT", "RESULT", "EXECUTE", "STATUS"}}}},
      {"vxi_register_io",
       "VXI0::1::INSTR",
       "Register I/O",
       {{"viIn", "IN", {"SPACE", "OFFSET", "WIDTH8", "WIDTH16", "WIDTH32", "VALUE", "EXECUTE", "STATUS"}},
        {"viOut", "OUT", {"SPACE", "OFFSET", "VALUE", "WIDTH8", "WIDTH16", "WIDTH32", "EXECUTE", "STATUS"}},
        {"viMapAddress", "MAP", {"SPACE", "OFFSET", "SIZE", "ADDRESS", "EXECUTE", "STATUS"}},
        {"viUnmapAddress", "UNMAP", {"EXECUTE", "STATUS"}},
        {"viPeek", "PEEK", {"ADDRESS", "WIDTH8", "WIDTH16", "WIDTH32", "VALUE", "EXECUTE"}},
        {"viPoke", "POKE", {"ADDRESS", "VALUE", "WIDTH8", "WIDTH16", "WIDTH32", "EXECUTE"}},
        {"viMoveIn", "MOVE_IN",
         {"SPACE", "OFFSET", "COUNT", "WIDTH8", "WIDTH16", "WIDTH32", "INDEX", "VALUE", "ASYNC", "EXECUTE",
          "STATUS"}},
        {"viMoveOut", "MOVE_OUT",
         {"SPACE", "OFFSET", "COUNT", "WIDTH8", "WIDTH16", "WIDTH32", "INDEX", "VALUE", "ASYNC", "EXECUTE",
          "STATUS"}},
        {"viMemAlloc", "MEM_ALLOC", {"SIZE", "OFFSET", "EXECUTE", "STATUS"}},
        {"viMemFree", "MEM_FREE", {"OFFSET", "EXECUTE", "STATUS"}}}},
  };
  return cases;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// A picture that is all one colour shows nothing.
size_t DistinctColours(const std::string& path) {
  QImage image(QString::fromStdString(path));
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  return colours.size();
}

class RealWindowTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    REALWIN_START_OR_SKIP();
  }
};

TEST_P(RealWindowTest, AddressedControlsShownInsideTheirPanels) {
  const WindowCase& c = GetParam();
  ASSERT_EQ(OpenVisaSession(c.resource), 1) << c.resource;
  const int window = realwin::FindSessionWindow(c.resource);
  ASSERT_GT(window, 0) << "no shown window titled " << c.resource;
  QWidget* top = realwin::WindowWidget(window);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->isVisible());
  EXPECT_TRUE(top->isWindow());

  ASSERT_TRUE(realwin::ClickTab(window, c.page)) << "no tab \"" << c.page << "\" on the window";
  const int page = realwin::ShownPage(window);
  ASSERT_GT(page, 0) << "no page shown after clicking " << c.page;
  ui::ProcessDrawEvents();

  const std::string dir = REALWIN_OUTPUT_DIR;
  // The page as it opens (its first tab), under the case's own name.
  const std::string first = dir + "/realwin-" + c.name + ".png";
  ASSERT_TRUE(realwin::SaveWindowPicture(window, first)) << first;
  EXPECT_GT(DistinctColours(first), 4u) << first << " shows nothing";

  for (const Tab& tab : c.tabs) {
    SCOPED_TRACE(std::string(c.page) + " / " + tab.caption);
    ASSERT_TRUE(realwin::ClickTab(page, tab.caption)) << "no tab " << tab.caption;
    EXPECT_EQ(realwin::ShownPage(window), page) << "the page changed";
    const int panel = ui::FindPanelByName(page, tab.panel);
    ASSERT_GT(panel, 0) << "no panel " << tab.panel << " on the page";
    ui::ProcessDrawEvents();

    std::vector<std::string> problems;
    for (const char* control : tab.controls) {
      std::vector<std::string> p = realwin::ControlProblems(window, panel, control);
      problems.insert(problems.end(), p.begin(), p.end());
    }
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    std::vector<std::string> overlaps = realwin::OverlapProblems(panel);
    EXPECT_TRUE(overlaps.empty()) << Joined(overlaps);

    // The other operation panels of the page are out of sight.
    for (const Tab& other : c.tabs) {
      if (&other == &tab) continue;
      const int hidden = ui::FindPanelByName(page, other.panel);
      int64_t visible = -1;
      ui::GetPanelAttribute(hidden, ui::UI_PANEL_VISIBLE, &visible);
      EXPECT_EQ(visible, 0) << other.panel << " shown behind " << tab.panel;
    }

    std::string stem = tab.panel;
    for (char& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string path = dir + "/realwin-" + c.name + "-" + stem + ".png";
    EXPECT_TRUE(realwin::SaveWindowPicture(window, path)) << path;
  }

  ui::SimulateClose(window);
  ui::ProcessSystemEvents();
  EXPECT_EQ(realwin::FindSessionWindow(c.resource), 0) << "window still shown after close";
}

// The page and operation panels of a window lie inside the window's client
// area, so that no frame or part of a page is cut off at the window's edge.
TEST_P(RealWindowTest, PanelsInsideTheWindow) {
  const WindowCase& c = GetParam();
  ASSERT_EQ(OpenVisaSession(c.resource), 1) << c.resource;
  const int window = realwin::FindSessionWindow(c.resource);
  ASSERT_GT(window, 0);
  ASSERT_TRUE(realwin::ClickTab(window, c.page));
  const int page = realwin::ShownPage(window);
  ASSERT_GT(page, 0);
  std::set<std::string> problems;
  for (const Tab& tab : c.tabs) {
    ASSERT_TRUE(realwin::ClickTab(page, tab.caption)) << tab.caption;
    for (const std::string& p : realwin::PanelChainProblems(window, ui::FindPanelByName(page, tab.panel)))
      problems.insert(p);
  }
  EXPECT_TRUE(problems.empty()) << Joined({problems.begin(), problems.end()});
  ui::SimulateClose(window);
  ui::ProcessSystemEvents();
}

INSTANTIATE_TEST_SUITE_P(realwin, RealWindowTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WindowCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

namespace {

// Shuts the system down once all windows' tests have run.
class SystemEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (realwin::Started()) {
      CloseAllExtResources();
      ui::StopRuntime();
    }
  }
};
const ::testing::Environment* const kSystem =
    ::testing::AddGlobalTestEnvironment(new SystemEnvironment);

}  // namespace
