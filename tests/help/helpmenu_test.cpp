// SPDX-License-Identifier: MIT
// The help menus over the headless runtime: right clicks on a status
// display, an attribute list and an event list (tests/help/menus.uir), the
// items they offer, the help popup's text and place, the reference help
// asked of a recording viewer, the window hook, and the status
// interpretation over the fake VISA library's descriptions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakevisa.h"
#include "morven/core.h"
#include "morven/help.h"
#include "morven/helpmenu.h"
#include "morven/nametables.h"
#include "morven/record.h"
#include "morven/ui.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the fake library's description
std::string g_description;
bool g_terminate = true;  // false: the description is written without its zero
ViSession g_descSession = 0;

ViStatus Describe(ViObject vi, ViStatus, ViChar desc[]) {
  g_descSession = vi;
  std::memcpy(desc, g_description.data(), g_description.size());
  if (g_terminate) desc[g_description.size()] = '\0';
  return VI_SUCCESS;
}

// ---------------------------------------------------------------- the viewer and the hook
struct ViewerCall {
  std::string file;
  int command;
  std::string keyword;
};
std::vector<ViewerCall> g_viewerCalls;
int g_viewerResult = 0;
std::vector<int> g_hookCodes;

int RecordingViewer(const char* file, int command, const char* keyword) {
  g_viewerCalls.push_back({file ? file : "", command, keyword ? keyword : ""});
  return g_viewerResult;
}

void RecordHook(int32_t code) { g_hookCodes.push_back(code); }

const ui::CallbackName kCallbacks[] = {
    {"StatusCallback", reinterpret_cast<void*>(StatusCallback)},
    {"AttributeCallback", reinterpret_cast<void*>(AttributeCallback)},
    {"EventCallback", reinterpret_cast<void*>(EventCallback)},
    {nullptr, nullptr},
};
int g_module;

// ---------------------------------------------------------------- a help database
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bytes of a database with these topics (docs/help-database.md).
std::string DatabaseOf(const std::vector<std::pair<std::string, std::string>>& topics) {
  std::string names;
  for (const auto& [name, text] : topics) names += static_cast<char>(name.size()) + name;
  names += '\0';
  std::string bytes = std::string("SI95") + std::string(60, '\0');
  Put32(bytes, 4, static_cast<uint32_t>(topics.size()));
  Put32(bytes, 8, static_cast<uint32_t>(names.size()));
  Put32(bytes, 12, 7);
  bytes += names;
  const size_t arrays = bytes.size();
  bytes += std::string(8 * topics.size(), '\0');
  for (size_t i = 0; i < topics.size(); ++i) {
    Put32(bytes, arrays + 4 * i, static_cast<uint32_t>(bytes.size()));
    Put32(bytes, arrays + 4 * (topics.size() + i), static_cast<uint32_t>(topics[i].second.size()));
    bytes += topics[i].second;
  }
  return bytes;
}

const char kStatusTopic[] = "The completion code.";
const char kEventTopic[] = "The event type.\nPick one.";

// ---------------------------------------------------------------- popups
struct Popups {
  std::vector<std::string> menus;  // title, then the items, joined by '\n'
  std::vector<std::string> helps;  // help popup texts
};

Popups TakePopups() {
  Popups p;
  auto record = std::make_unique<ui::PopupRecord>();
  while (ui::TakePopupRecord(record.get()) == 1) {
    if (record->kind == ui::UI_POPUP_MENU) p.menus.push_back(std::string(record->title) + "\n" + record->text);
    if (record->kind == ui::UI_POPUP_PANEL) p.helps.push_back(record->text);
  }
  return p;
}

class HelpMenus : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_module, kCallbacks), 0);
    FakeVisaBehaviour fake;
    fake.viStatusDesc = Describe;
    FakeVisaUse(fake);
    ui::SetHelpViewer(RecordingViewer);
    SetWindowHook(RecordHook);
  }
  static void TearDownTestSuite() {
    SetWindowHook(nullptr);
    FakeVisaUse(FakeVisaBehaviour{});
    ui::StopRuntime();
  }

  void SetUp() override {
    database_ = fs::temp_directory_path() / ("helpmenu_test_" + std::to_string(getpid()) + ".hlp");
    std::ofstream(database_, std::ios::binary)
        << DatabaseOf({{"READ_STATUS", kStatusTopic}, {"DISABLE_EVENT_EVENT", kEventTopic}});
    ASSERT_EQ(LoadHelpDatabase(database_.c_str()), 0);
    read_ = Load(1);
    attributes_ = Load(2);
    events_ = Load(3);
    record_.session = 0x1234;
    ui::SetCtrlAttributePtr(read_, 1, ui::UI_ATTR_CALLBACK_DATA, &record_);
    g_description = "Timeout expired before operation completed.";
    g_terminate = true;
    g_viewerCalls.clear();
    g_viewerResult = 0;
    g_hookCodes.clear();
    TakePopups();
  }
  void TearDown() override {
    for (int p : {read_, attributes_, events_}) ui::DiscardPanel(p);
    ReleaseHelpDatabase();
    fs::remove(database_);
  }

  static int Load(int number) {
    const int panel = ui::LoadPanel(0, HELP_MENUS_UIR, number, &g_module);
    EXPECT_GT(panel, 0) << ui::LastResourceError();
    return panel;
  }

  // A right click at (x, y) with `item` as the answer to the menu it opens.
  static int RightClickChoosing(int panel, int control, const char* item, int x = 40, int y = 60) {
    ui::QueuePopupAnswer(ui::UI_POPUP_MENU, item);
    return ui::SimulateClick(panel, control, 2, y, x);
  }

  std::string Interpret(ViStatus code) {
    ui::SetCtrlVal(read_, 1, code);
    EXPECT_EQ(RightClickChoosing(read_, 1, "Interpret Code"), 1);
    Popups p = TakePopups();
    EXPECT_EQ(p.helps.size(), 1U);
    return p.helps.empty() ? "" : p.helps[0];
  }

  fs::path database_;
  SessionRecord record_{};
  int read_ = 0, attributes_ = 0, events_ = 0;
};

// ---------------------------------------------------------------- the menus

TEST_F(HelpMenus, EachControlOffersItsItemsInOrderAndClosingTheMenuChangesNothing) {
  ui::AppendListItem(attributes_, 1, "VI_ATTR_TMO_VALUE", VI_ATTR_TMO_VALUE);
  ui::AppendListItem(events_, 1, "VI_ALL_ENABLED_EVENTS", VI_ALL_ENABLED_EVENTS);
  struct Case {
    int* panel;
    const char* menu;
  } cases[] = {
      {&read_, "MORVEN\nWhat's This?\nInterpret Code\nOperation Help"},
      {&attributes_, "MORVEN\nWhat's This?\nAttribute Help\nOperation Help"},
      {&events_, "MORVEN\nWhat's This?\nEvent Help\nOperation Help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    EXPECT_EQ(RightClickChoosing(*c.panel, 1, "-"), 1);  // the click is consumed
    Popups p = TakePopups();
    ASSERT_EQ(p.menus.size(), 1U);
    EXPECT_EQ(p.menus[0], c.menu);
    EXPECT_TRUE(p.helps.empty());
  }
  EXPECT_TRUE(g_viewerCalls.empty());
  EXPECT_TRUE(g_hookCodes.empty());
}

TEST_F(HelpMenus, EventsOtherThanTheRightClickOpenNothing) {
  using Callback = int (*)(int, int, int, void*, int, int);
  const Callback callbacks[] = {StatusCallback, AttributeCallback, EventCallback};
  const int events[] = {ui::UI_EVENT_COMMIT, ui::UI_EVENT_LEFT_CLICK, ui::UI_EVENT_GOT_FOCUS,
                        ui::UI_EVENT_DOUBLE_CLICK, ui::UI_EVENT_KEYPRESS, ui::UI_EVENT_DISCARD};
  for (Callback cb : callbacks) {
    for (int event : events) EXPECT_EQ(cb(read_, 1, event, &record_, 10, 10), 0) << event;
  }
  EXPECT_EQ(ui::SimulateClick(read_, 1, 1, 5, 5), 0);  // a left click on the display
  EXPECT_TRUE(TakePopups().menus.empty());
}

// ---------------------------------------------------------------- Interpret Code

TEST_F(HelpMenus, InterpretCodeShowsTheCodeItsNameAndTheLibrarysDescription) {
  struct Case {
    ViStatus code;
    const char* description;
    const char* text;
  } cases[] = {
      {static_cast<ViStatus>(0xBFFF0015), "Timeout expired before operation completed.",
       "Return value: 0xBFFF0015\nStatus name: VI_ERROR_TMO\n\nTimeout expired before operation completed."},
      {0, "Operation completed successfully.",
       "Return value: 0x00000000\nStatus name: VI_SUCCESS\n\nOperation completed successfully."},
      {0x12345678, "Unknown status value.",
       "Return value: 0x12345678\nStatus name: <Unknown>\n\nUnknown status value."},
      // Only the description is wrapped; the first blank at or after its
      // 51st character becomes a line break.
      {static_cast<ViStatus>(0xBFFF0015),
       "The time-out period expired before the operation could complete in time.",
       "Return value: 0xBFFF0015\nStatus name: VI_ERROR_TMO\n\n"
       "The time-out period expired before the operation could\ncomplete in time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g_description = c.description;
    EXPECT_EQ(Interpret(c.code), c.text);
  }
  // Asked on the window's session; neither the viewer nor the hook hears of it.
  EXPECT_EQ(g_descSession, 0x1234U);
  EXPECT_TRUE(g_viewerCalls.empty());
  EXPECT_TRUE(g_hookCodes.empty());
}

TEST_F(HelpMenus, DescriptionsWrapAtTheFirstBlankAtOrAfterTheFiftyFirstCharacter) {
  const std::string a50(50, 'a'), a49(49, 'a'), b30(30, 'b');
  struct Case {
    std::string description;
    std::string wrapped;
  } cases[] = {
      {std::string(55, 'x'), std::string(55, 'x')},                     // 55 characters: as it is
      {std::string(40, 'x') + " " + std::string(14, 'y'), std::string(40, 'x') + " " + std::string(14, 'y')},
      {a50 + " " + b30, a50 + "\n" + b30},                               // the 51st is a blank
      {a49 + " cd " + b30, a49 + " cd\n" + b30},                         // a blank before it does not count
      {std::string(40, 'x') + " " + std::string(40, 'y'),                // no blank after it: never broken
       std::string(40, 'x') + " " + std::string(40, 'y')},
      {std::string(120, 'z'), std::string(120, 'z')},
      // The next measurement starts at the line break.
      {a50 + " " + std::string(48, 'c') + " " + std::string(10, 'd') + " " + std::string(10, 'e'),
       a50 + "\n" + std::string(48, 'c') + " " + std::string(10, 'd') + "\n" + std::string(10, 'e')},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::string buffer = c.description;
    WrapStatusDescription(buffer.data());
    EXPECT_EQ(buffer, c.wrapped);
  }
}

TEST_F(HelpMenus, ADescriptionFarBeyondVisasLimitIsCutToTheInterpretationsBuffer) {
  // Written with and without its terminator; nothing goes past either buffer.
  std::string words;
  while (words.size() < 1500) words += "overlong ";
  for (bool terminate : {true, false}) {
    SCOPED_TRACE(terminate);
    g_description = words;
    g_terminate = terminate;
    const std::string text = Interpret(static_cast<ViStatus>(0xBFFF0015));
    EXPECT_EQ(text.size(), INTERPRETATION_SIZE - 1);
    EXPECT_EQ(text.rfind("Return value: 0xBFFF0015\nStatus name: VI_ERROR_TMO\n\noverlong overlong", 0), 0U);
  }
  char text[INTERPRETATION_SIZE];
  ComposeInterpretation(text, VI_ERROR_TMO, words.c_str());
  EXPECT_EQ(std::strlen(text), INTERPRETATION_SIZE - 1);
}

// ---------------------------------------------------------------- What's This?

TEST_F(HelpMenus, WhatsThisShowsTheControlsOwnTextOrNothing) {
  EXPECT_EQ(RightClickChoosing(read_, 1, "What's This?"), 1);
  EXPECT_EQ(TakePopups().helps, std::vector<std::string>{kStatusTopic});
  EXPECT_EQ(RightClickChoosing(events_, 1, "What's This?"), 1);
  EXPECT_EQ(TakePopups().helps, std::vector<std::string>{kEventTopic});
  // No topic of its own (the panel has none either): nothing, no message.
  EXPECT_EQ(RightClickChoosing(attributes_, 1, "What's This?"), 1);
  EXPECT_TRUE(TakePopups().helps.empty());
  // Without a database (not started standalone) nothing either.
  ReleaseHelpDatabase();
  EXPECT_EQ(RightClickChoosing(read_, 1, "What's This?"), 1);
  EXPECT_TRUE(TakePopups().helps.empty());
  EXPECT_TRUE(g_hookCodes.empty());
}

// ---------------------------------------------------------------- the popup

// The popup's place and look, read while it is shown (a deferred call runs
// inside its wait).
struct Seen {
  int panel = 0;
  int count = 0;
  int64_t top = -1, left = -1, height = 0, width = 0, color = 0, titleBar = -1;
};
Seen g_seen;

void LookAtPopup(void*) {
  int children[4];
  g_seen.count = ui::ListPanels(g_seen.panel, children, 4);
  if (g_seen.count != 1) return;
  ui::GetPanelAttribute(children[0], ui::UI_PANEL_TOP, &g_seen.top);
  ui::GetPanelAttribute(children[0], ui::UI_PANEL_LEFT, &g_seen.left);
  ui::GetPanelAttribute(children[0], ui::UI_PANEL_HEIGHT, &g_seen.height);
  ui::GetPanelAttribute(children[0], ui::UI_PANEL_WIDTH, &g_seen.width);
  ui::GetPanelAttribute(children[0], ui::UI_PANEL_BACKCOLOR, &g_seen.color);
  ui::GetPanelAttribute(children[0], ui::UI_PANEL_TITLEBAR_VISIBLE, &g_seen.titleBar);
}

TEST_F(HelpMenus, ThePopupStartsAtTheMouseAndKeepsInsideTheRightAndBottomEdges) {
  // "The completion code." measures 20 x 7 = 140 by 13 in the headless
  // metrics: the popup is 160 wide and 23 high; the panel is 702 x 454.
  struct Case {
    int x, y;
    int64_t left, top;
  } cases[] = {
      {100, 80, 100, 80},
      {541, 430, 541, 430},  // ends one pixel short of both edges
      {542, 431, 702 - 160 - 5, 454 - 23 - 5},  // would end on them: moved 5 inside
      {690, 450, 702 - 160 - 5, 454 - 23 - 5},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    g_seen = Seen{};
    g_seen.panel = read_;
    ui::PostDeferredCall(LookAtPopup, nullptr);
    EXPECT_EQ(RightClickChoosing(read_, 1, "What's This?", c.x, c.y), 1);
    EXPECT_EQ(g_seen.count, 1);
    EXPECT_EQ(g_seen.left, c.left);
    EXPECT_EQ(g_seen.top, c.top);
    EXPECT_EQ(g_seen.width, 160);
    EXPECT_EQ(g_seen.height, 23);
    EXPECT_EQ(g_seen.color, HELP_POPUP_COLOR);
    EXPECT_EQ(g_seen.titleBar, 0);
    // Gone once the closing click has been released.
    EXPECT_EQ(ui::ListPanels(read_, nullptr, 0), 0);
  }
}

TEST_F(HelpMenus, APopupLargerThanItsPanelShowsItsStart) {
  const int small = ui::NewPanel(0, "small", 0, 0, 20, 100);
  g_seen = Seen{};
  g_seen.panel = small;
  ui::PostDeferredCall(LookAtPopup, nullptr);
  ui::SimulateClick(small, 0, 1, 10, 50);  // the mouse's next states: a left release
  ShowHelpPopup(small, "A text much wider than the panel it is shown on", 50, 10);
  EXPECT_EQ(g_seen.count, 1);
  EXPECT_EQ(g_seen.left, 0);
  EXPECT_EQ(g_seen.top, 0);
  ui::DiscardPanel(small);
}

// A key closes the popup as a click does; the mouse stays untouched.
int g_keyPanel;
bool g_popupWhileWaiting;
void PressEscape(void*) {
  g_popupWhileWaiting = ui::ListPanels(g_keyPanel, nullptr, 0) == 1;
  ui::SimulateKey(g_keyPanel, 0, ui::UI_KEY_ESCAPE);
}

TEST_F(HelpMenus, TheNextKeyClosesThePopup) {
  for (int i = 0; i < 4; ++i) ui::GetGlobalMouseState(nullptr, nullptr, nullptr, nullptr);  // no click left
  g_keyPanel = read_;
  g_popupWhileWaiting = false;
  ui::PostDeferredCall(PressEscape, nullptr);
  ShowHelpPopup(read_, "Press a key", 10, 10);  // no click left to play: only the key ends it
  EXPECT_TRUE(g_popupWhileWaiting);
  EXPECT_EQ(ui::ListPanels(read_, nullptr, 0), 0);
  EXPECT_EQ(TakePopups().helps, std::vector<std::string>{"Press a key"});
}

// ---------------------------------------------------------------- reference help and the hook

TEST_F(HelpMenus, AttributeHelpAsksForTheVisaNameInEitherLabelStyle) {
  // The descriptive style's list shows descriptions; the value is the id.
  const AttributeTableEntry* tmo = FindAttributeEntry(VI_ATTR_TMO_VALUE);
  ASSERT_NE(tmo, nullptr);
  ui::AppendListItem(attributes_, 1, FindAttributeEntry(VI_ATTR_RSRC_NAME)->description, VI_ATTR_RSRC_NAME);
  ui::AppendListItem(attributes_, 1, tmo->description, VI_ATTR_TMO_VALUE);
  ui::AppendListItem(attributes_, 1, "VI_ATTR_TMO_VALUE", VI_ATTR_TMO_VALUE);
  ui::AppendListItem(attributes_, 1, "not an attribute", 0x12345);

  ASSERT_EQ(chdir("/"), 0);
  ui::SetCtrlIndex(attributes_, 1, 1);
  EXPECT_EQ(RightClickChoosing(attributes_, 1, "Attribute Help"), 1);
  ui::SetCtrlIndex(attributes_, 1, 2);
  EXPECT_EQ(RightClickChoosing(attributes_, 1, "Attribute Help"), 1);
  ASSERT_EQ(g_viewerCalls.size(), 2U);
  for (const ViewerCall& call : g_viewerCalls) {
    EXPECT_EQ(call.file, "CR-visa.hlp");
    EXPECT_EQ(call.command, 0x0101);
    EXPECT_EQ(call.keyword, "VI_ATTR_TMO_VALUE");
  }
  // The library's directory is current from then on.
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  EXPECT_EQ(fs::path(current), fs::path(PanelModuleDirectory()));

  // An id without a row asks for nothing.
  ui::SetCtrlIndex(attributes_, 1, 3);
  EXPECT_EQ(RightClickChoosing(attributes_, 1, "Attribute Help"), 1);
  EXPECT_EQ(g_viewerCalls.size(), 2U);
  EXPECT_EQ(g_hookCodes, (std::vector<int>{1002, 1002}));
}

TEST_F(HelpMenus, EventHelpOnTheFirstRowAsksForAllEnabledEvents) {
  ui::AppendListItem(events_, 1, eventTable[0].description, eventTable[0].eventType);
  ui::AppendListItem(events_, 1, "Service Request", VI_EVENT_SERVICE_REQ);
  EXPECT_EQ(RightClickChoosing(events_, 1, "Event Help"), 1);
  ui::SetCtrlIndex(events_, 1, 1);
  EXPECT_EQ(RightClickChoosing(events_, 1, "Event Help"), 1);
  ASSERT_EQ(g_viewerCalls.size(), 2U);
  EXPECT_EQ(g_viewerCalls[0].keyword, "VI_ALL_ENABLED_EVENTS");
  EXPECT_EQ(g_viewerCalls[1].keyword, "VI_EVENT_SERVICE_REQ");
}

TEST_F(HelpMenus, TheHookHears1002OncePerViewerCallThatSucceeded) {
  ui::AppendListItem(attributes_, 1, "VI_ATTR_TMO_VALUE", VI_ATTR_TMO_VALUE);
  ui::AppendListItem(events_, 1, "VI_EVENT_SERVICE_REQ", VI_EVENT_SERVICE_REQ);
  struct Case {
    int* panel;
    const char* item;
    int viewerResult;
    const char* keyword;  // nullptr: the viewer is not asked
    size_t hooks;
  } cases[] = {
      {&read_, "Operation Help", 0, "viRead", 1},
      {&attributes_, "Operation Help", 1, "viGetAttribute", 1},
      {&events_, "Operation Help", 0, "viDisableEvent", 1},
      {&attributes_, "Attribute Help", 0, "VI_ATTR_TMO_VALUE", 1},
      {&events_, "Event Help", 0, "VI_EVENT_SERVICE_REQ", 1},
      {&read_, "Operation Help", -1, "viRead", 0},  // the viewer failed
      {&attributes_, "Attribute Help", -1, "VI_ATTR_TMO_VALUE", 0},
      {&events_, "Event Help", -1, "VI_EVENT_SERVICE_REQ", 0},
      {&read_, "What's This?", 0, nullptr, 0},
      {&read_, "Interpret Code", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << " " << c.viewerResult);
    g_viewerCalls.clear();
    g_hookCodes.clear();
    g_viewerResult = c.viewerResult;
    EXPECT_EQ(RightClickChoosing(*c.panel, 1, c.item), 1);
    if (c.keyword) {
      ASSERT_EQ(g_viewerCalls.size(), 1U);
      EXPECT_EQ(g_viewerCalls[0].keyword, c.keyword);
    } else {
      EXPECT_TRUE(g_viewerCalls.empty());
    }
    EXPECT_EQ(g_hookCodes, std::vector<int>(c.hooks, 1002));
  }
  TakePopups();
}

}  // namespace
