// SPDX-License-Identifier: MIT
// Session windows on simulated instruments: interface classes, the window
// list and its hook, titles, the pages and tabs of every interface class in
// both label styles, quick opens and the discard of the spare window.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morven/core.h"
#include "morven/extensions.h"
#include "morven/nametables.h"
#include "morven/platform.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "prefs.h"
#include "support.h"
#include "visaio_ids.h"

using namespace sessiontest;

namespace {

class SessionWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartOnce());
    useVisaId = 1;
    showSession = 1;
    FailLoadsOf(0);
    CloseAll();
    DiscardAllPrebuiltPanels();
    TakeHookCodes();
  }
  void TearDown() override {
    CloseAll();
    DiscardAllPrebuiltPanels();
    useVisaId = 1;
    showSession = 1;
    FailLoadsOf(0);
  }
  static void CloseAll() {
    while (SessionWindowCount() > 0) ui::DiscardPanel(SessionWindowAt(0));
  }
  // Opens the resource and hands a spare window over to it; the window.
  static int OpenWindow(const char* resource) {
    ViSession vi = Open(resource);
    EXPECT_NE(vi, 0u) << resource;
    if (vi == 0) return 0;
    EXPECT_EQ(HandOverSpareWindow(vi), 1) << resource;
    return SessionWindowAt(SessionWindowCount() - 1);
  }
  static std::string Title(int panel) {
    char title[512] = {};
    ui::GetPanelAttributeText(panel, ui::UI_PANEL_TITLE, title, sizeof title);
    return title;
  }
};

// ---------------------------------------------------------------- interface classes
struct ClassCase {
  const char* resource;
  uint16_t expected;
};

TEST_F(SessionWindows, ClassifiesEveryInterfaceType) {
  const ClassCase cases[] = {
      {"GPIB0::5::INSTR", INTF_GPIB},
      {"VXI0::1::INSTR", INTF_VXI_MSG},
      {"VXI0::2::INSTR", INTF_VXI_REG},
      {"VXI0::3::INSTR", INTF_VXI_NO_MEM},
      {"VXI0::256::INSTR", INTF_VXI_HIGH_LA},
      {"GPIB-VXI0::24::INSTR", INTF_GPIB_VXI_MSG},
      {"GPIB-VXI0::25::INSTR", INTF_GPIB_VXI_REG},
      {"GPIB-VXI0::30::INSTR", INTF_GPIB_VXI_NO_MEM},
      {"GPIB-VXI0::31::INSTR", INTF_GPIB_VXI_MSG},  // ID register unreadable
      {"GPIB-VXI0::300::INSTR", INTF_GPIB_VXI_REG},  // logical address not consulted
      {"ASRL1::INSTR", INTF_ASRL},
      {"PXI0::1-12.0::INSTR", INTF_PXI},
      {"TCPIP0::192.0.2.10::inst0::INSTR", INTF_ANY},
      {"USB0::0x1234::0x5678::SIM0001::INSTR", INTF_ANY},
  };
  for (const ClassCase& c : cases) {
    ViSession vi = Open(c.resource);
    ASSERT_NE(vi, 0u) << c.resource;
    EXPECT_EQ(ClassifyInterface(vi), c.expected) << c.resource;
    viClose(vi);
  }
  EXPECT_EQ(ClassifyInterface(0xDEAD), INTF_ANY);  // no such session: the type cannot be read
}

// ---------------------------------------------------------------- registry
TEST_F(SessionWindows, ClosingTheFirstOfThreeMovesTheLastIntoItsPlace) {
  int first = OpenWindow("GPIB0::5::INSTR");
  int second = OpenWindow("ASRL1::INSTR");
  int third = OpenWindow("VXI0::1::INSTR");
  ASSERT_EQ(SessionWindowCount(), 3);
  ui::SimulateClose(first);
  ASSERT_EQ(SessionWindowCount(), 2);
  EXPECT_EQ(SessionWindowAt(0), third);
  EXPECT_EQ(SessionWindowAt(1), second);
  EXPECT_EQ(SessionWindowAt(2), 0);
  EXPECT_EQ(ui::FindPanelByName(0, "SESSION") != 0, true);
  EXPECT_TRUE(TakeHookCodes().empty());
}

TEST_F(SessionWindows, WindowsOpenedOneAfterAnotherDoNotCoverEachOther) {
  int first = OpenWindow("GPIB0::5::INSTR");
  int second = OpenWindow("GPIB0::5::INSTR");
  int64_t top1 = 0, left1 = 0, top2 = 0, left2 = 0;
  ui::GetPanelAttribute(first, ui::UI_PANEL_TOP, &top1);
  ui::GetPanelAttribute(first, ui::UI_PANEL_LEFT, &left1);
  ui::GetPanelAttribute(second, ui::UI_PANEL_TOP, &top2);
  ui::GetPanelAttribute(second, ui::UI_PANEL_LEFT, &left2);
  EXPECT_GT(top2, top1);
  EXPECT_GT(left2, left1);
}

TEST_F(SessionWindows, TheHookHears1001OnceWhenTheLastWindowCloses) {
  int a = OpenWindow("GPIB0::5::INSTR");
  int b = OpenWindow("GPIB0::5::INSTR");
  ui::SimulateClose(a);
  EXPECT_TRUE(TakeHookCodes().empty());
  ui::SimulateClose(b);
  EXPECT_EQ(TakeHookCodes(), std::vector<int>{1001});
  EXPECT_EQ(SessionWindowCount(), 0);
  // A new window after that counts from one again.
  int c = OpenWindow("ASRL1::INSTR");
  ui::SimulateClose(c);
  EXPECT_EQ(TakeHookCodes(), std::vector<int>{1001});
}

TEST_F(SessionWindows, ClosingAWindowClosesItsSessionAndFreesItsRecord) {
  ViSession vi = Open("GPIB0::5::INSTR");
  ASSERT_EQ(HandOverSpareWindow(vi), 1);
  int window = SessionWindowAt(0);
  void* data = nullptr;
  ASSERT_GE(ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &data), 0);
  auto* record = static_cast<SessionRecord*>(data);
  EXPECT_EQ(record->session, vi);
  EXPECT_TRUE(IsLiveSessionRecord(record));
  ui::SimulateClose(window);
  EXPECT_FALSE(IsLiveSessionRecord(record));
  ViUInt16 type = 0;
  EXPECT_LT(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), 0);  // the session is closed
}

TEST_F(SessionWindows, TitleShowsTheSessionByPreference) {
  showSession = 0;
  int plain = OpenWindow("GPIB0::5::INSTR");
  EXPECT_EQ(Title(plain), "GPIB0::5::INSTR");
  showSession = 1;
  ViSession vi = Open("GPIB0::5::INSTR");
  ASSERT_EQ(HandOverSpareWindow(vi), 1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "GPIB0::5::INSTR (Session 0x%08X)", vi);
  EXPECT_EQ(Title(SessionWindowAt(1)), expected);
}

TEST_F(SessionWindows, ALongResourceNameIsCutSoThatTheSessionShows) {
  std::string name = "TCPIP0::" + std::string(230, 'h') + "::inst0::INSTR";
  ViSession vi = Open(name.c_str());
  ASSERT_NE(vi, 0u);
  ASSERT_EQ(HandOverSpareWindow(vi), 1);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " (Session 0x%08X)", vi);
  std::string title = Title(SessionWindowAt(0));
  EXPECT_EQ(title.size(), 255u);
  EXPECT_EQ(title, name.substr(0, 255 - std::strlen(suffix)) + suffix);
  showSession = 0;
  ViSession other = Open(name.c_str());
  ASSERT_EQ(HandOverSpareWindow(other), 1);
  EXPECT_EQ(Title(SessionWindowAt(1)), name);
}

// ---------------------------------------------------------------- pages and tabs
const char kGeneral1[] =
    "viGetAttribute, viSetAttribute, viLock, viUnlock, viEventHandler / "
    "viEnableEvent, viDisableEvent, viDiscardEvents, viWaitOnEvent";
const char kRegisters[] = "viIn, viOut, viMapAddress, viUnmapAddress, viPeek, viPoke / viMoveIn, viMoveOut";
const char kReadToClear[] = "viRead, viWrite, viAssertTrigger, viReadSTB, viClear";

TEST_F(SessionWindows, EachInterfaceClassGetsItsPagesAndTabs) {
  const std::string regs = kRegisters;
  const std::string basic = kReadToClear;
  const struct {
    const char* resource;
    std::string window, basic, registers;
  } cases[] = {
      {"GPIB0::5::INSTR", "Template, Basic I/O", basic + " / viGpibControlREN", ""},
      {"VXI0::1::INSTR", "Template, Basic I/O, Register I/O", basic + " / viVxiCommandQuery",
       regs + ", viMemAlloc, viMemFree"},
      {"VXI0::2::INSTR", "Template, Basic I/O, Register I/O", "viAssertTrigger", regs},
      {"VXI0::3::INSTR", "Template, Register I/O", "", regs + ", viMove"},
      {"VXI0::256::INSTR", "Template, Register I/O", "", regs + ", viMemAlloc, viMemFree"},
      {"GPIB-VXI0::24::INSTR", "Template, Basic I/O, Register I/O", basic + " / viVxiCommandQuery",
       regs + ", viMemAlloc, viMemFree"},
      {"GPIB-VXI0::25::INSTR", "Template, Basic I/O, Register I/O", "viAssertTrigger", regs},
      {"GPIB-VXI0::30::INSTR", "Template, Register I/O", "", regs + ", viMove"},
      {"ASRL1::INSTR", "Template, Basic I/O", basic + " / viSetBuf, viFlush", ""},
      {"PXI0::1-12.0::INSTR", "Template, Register I/O", "", regs},
      {"TCPIP0::192.0.2.10::inst0::INSTR", "Template, Basic I/O, Register I/O",
       basic + " / viVxiCommandQuery / viGpibControlREN / viSetBuf, viFlush", regs + ", viMove"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    int window = OpenWindow(c.resource);
    ASSERT_GT(window, 0);
    std::vector<int> pages = PagesOf(window);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(TabsOf(window), c.window);
    EXPECT_EQ(TabsOf(pages[0]), kGeneral1);
    if (!c.basic.empty()) {
      EXPECT_EQ(TabsOf(pages[1]), c.basic);
    }
    if (!c.registers.empty()) {
      EXPECT_EQ(TabsOf(pages[2]), c.registers);
    }
    // Panels that get no tab are gone; the others are there.
    EXPECT_EQ(OperationPanelOf(window, "READ") != 0, c.basic.find("viRead") != std::string::npos);
    bool move = c.registers.size() >= 6 && c.registers.compare(c.registers.size() - 6, 6, "viMove") == 0;
    EXPECT_EQ(OperationPanelOf(window, "MOVE") != 0, move);
    EXPECT_EQ(OperationPanelOf(window, "MEM_ALLOC") != 0, c.registers.find("viMemAlloc") != std::string::npos);
    EXPECT_EQ(OperationPanelOf(window, "IN") != 0, !c.registers.empty());
    // A page without a tab never shows.
    int64_t visible = 0;
    ui::GetPanelAttribute(pages[1], ui::UI_PANEL_VISIBLE, &visible);
    if (c.basic.empty()) {
      EXPECT_EQ(visible, 0);
    }
    ui::GetPanelAttribute(pages[2], ui::UI_PANEL_VISIBLE, &visible);
    if (c.registers.empty()) {
      EXPECT_EQ(visible, 0);
    }
    ui::SimulateClose(window);
  }
}

TEST_F(SessionWindows, ListsFollowTheInterfaceClass) {
  int gpib = OpenWindow("GPIB0::5::INSTR");
  EXPECT_EQ(ItemsOf(OperationPanelOf(gpib, "ASSERT_TRIG"), ASSERT_TRIG_PROTOCOL), "VI_TRIG_PROT_DEFAULT=0");
  int vxi = OpenWindow("VXI0::1::INSTR");
  EXPECT_EQ(ItemsOf(OperationPanelOf(vxi, "ASSERT_TRIG"), ASSERT_TRIG_PROTOCOL),
            "VI_TRIG_PROT_DEFAULT=0, VI_TRIG_PROT_ON=1, VI_TRIG_PROT_OFF=2, VI_TRIG_PROT_SYNC=5");
  const std::string a16to32 = "VI_A16_SPACE=1, VI_A24_SPACE=2, VI_A32_SPACE=3";
  for (const char* panel : {"IN", "OUT", "MAP", "MOVE_IN", "MOVE_OUT"})
    EXPECT_EQ(ItemsOf(OperationPanelOf(vxi, panel), 1), a16to32) << panel;  // SPACE is the first control

  int nomem = OpenWindow("VXI0::3::INSTR");
  int move = OperationPanelOf(nomem, "MOVE");
  EXPECT_EQ(ItemsOf(move, MOVE_SRC_SPACE), a16to32);
  EXPECT_EQ(ItemsOf(move, MOVE_DEST_SPACE), a16to32);

  int pxi = OpenWindow("PXI0::1-12.0::INSTR");
  EXPECT_EQ(ItemsOf(OperationPanelOf(pxi, "IN"), IN_SPACE),
            "VI_PXI_CFG_SPACE=10, VI_PXI_BAR0_SPACE=11, VI_PXI_BAR1_SPACE=12, VI_PXI_BAR2_SPACE=13, "
            "VI_PXI_BAR3_SPACE=14, VI_PXI_BAR4_SPACE=15, VI_PXI_BAR5_SPACE=16");

  // Event lists: Enable Event without VI_ALL_ENABLED_EVENTS, the others with it first;
  // attributes filtered by the class, Set Attribute only the writable ones.
  int enable = OperationPanelOf(gpib, "ENABLE_EVENT");
  int disable = OperationPanelOf(gpib, "DISABLE_EVENT");
  std::string expectedEvents, all = std::string(eventTable[0].name) + "=" + std::to_string(eventTable[0].eventType);
  for (const EventTableEntry* e = eventTable + 1; e->name != nullptr; ++e)
    if (e->interfaceMask & INTF_GPIB)
      expectedEvents += (expectedEvents.empty() ? "" : ", ") + std::string(e->name) + "=" + std::to_string(e->eventType);
  EXPECT_EQ(ItemsOf(enable, ENABLE_EVENT_EVENT), expectedEvents);
  EXPECT_EQ(ItemsOf(disable, DISABLE_EVENT_EVENT), all + ", " + expectedEvents);
  EXPECT_EQ(ItemsOf(OperationPanelOf(gpib, "WAIT_EVENT"), WAIT_EVENT_EVENT), all + ", " + expectedEvents);
  int get = 0, set = 0;
  for (const AttributeTableEntry* a = attributeTable; a->name != nullptr; ++a) {
    if (!(AttributeInterfaceMask(*a) & INTF_GPIB)) continue;
    ++get;
    if (IsAttributeWritable(*a)) ++set;
  }
  int count = 0;
  ui::GetNumListItems(OperationPanelOf(gpib, "GET_ATTR"), GET_ATTR_ATTRIBUTE, &count);
  EXPECT_EQ(count, get);
  ui::GetNumListItems(OperationPanelOf(gpib, "SET_ATTR"), SET_ATTR_ATTRIBUTE, &count);
  EXPECT_EQ(count, set);
  EXPECT_GT(get, set);
}

TEST_F(SessionWindows, DescriptiveLabelStyle) {
  DiscardAllPrebuiltPanels();
  useVisaId = 0;
  int window = OpenWindow("GPIB0::5::INSTR");
  std::vector<int> pages = PagesOf(window);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(TabsOf(pages[0]),
            "Property (Read), Property (Write), Lock, Unlock / Enable Event, Disable Event, Discard Events, "
            "Wait on Event");
  EXPECT_EQ(TabsOf(pages[1]), "Read, Write, Assert Trigger, Read STB, Clear / Remote/Local");
  EXPECT_EQ(OperationPanelOf(window, "HANDLER"), 0);
  int64_t v = 0;
  ui::GetCtrlVal(OperationPanelOf(window, "READ"), READ_ASYNC, &v);
  EXPECT_EQ(v, 1);
  ui::GetCtrlVal(OperationPanelOf(window, "WRITE"), WRITE_ASYNC, &v);
  EXPECT_EQ(v, 1);
  ui::GetCtrlAttribute(OperationPanelOf(window, "ENABLE_EVENT"), ENABLE_EVENT_HANDLER, ui::UI_ATTR_DIMMED, &v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ItemsOf(OperationPanelOf(window, "ASSERT_TRIG"), ASSERT_TRIG_PROTOCOL), "Default=0");
  char text[256] = {};
  ui::GetListItem(OperationPanelOf(window, "DISABLE_EVENT"), DISABLE_EVENT_EVENT, 0, text, sizeof text, nullptr);
  EXPECT_STREQ(text, eventTable[0].description);

  int vxi = OpenWindow("VXI0::3::INSTR");
  for (auto [name, control] : {std::pair{"MOVE_IN", MOVE_IN_ASYNC}, {"MOVE_OUT", MOVE_OUT_ASYNC}, {"MOVE", MOVE_ASYNC}}) {
    ui::GetCtrlAttribute(OperationPanelOf(vxi, name), control, ui::UI_ATTR_DIMMED, &v);
    EXPECT_EQ(v, 1) << name;
  }
  EXPECT_EQ(ItemsOf(OperationPanelOf(vxi, "ASSERT_TRIG"), ASSERT_TRIG_PROTOCOL), "<none>");  // discarded
}

// The hand-over of a descriptive-style window installs the completion
// handler that the operations registered with the core, with the window's
// record as its user handle; a window in VISA style gets none.
namespace {
std::atomic<int> completions{0};
std::atomic<void*> completionHandle{nullptr};
ViStatus CountCompletion(ViSession, ViEventType type, ViEvent, ViAddr handle) {
  if (type == VI_EVENT_IO_COMPLETION) {
    completionHandle = handle;
    ++completions;
  }
  return VI_SUCCESS;
}
bool WaitForCompletions(int count) {
  for (int waited = 0; completions.load() < count && waited < 5000; waited += 10) platform::Sleep(10);
  return completions.load() >= count;
}
}  // namespace

TEST_F(SessionWindows, DescriptiveHandOverInstallsTheRegisteredCompletionHandler) {
  RegisterCompletionHandler(CountCompletion);
  DiscardAllPrebuiltPanels();
  useVisaId = 0;
  int window = OpenWindow("GPIB0::5::INSTR");
  void* data = nullptr;
  ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &data);
  auto* record = static_cast<SessionRecord*>(data);
  ASSERT_NE(record, nullptr);
  ViJobId job = 0;
  unsigned char command[] = "*IDN?\n";
  ASSERT_GE(viWriteAsync(record->session, command, 6, &job), VI_SUCCESS);
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(completionHandle.load(), data);

  DiscardAllPrebuiltPanels();
  useVisaId = 1;
  int visaStyle = OpenWindow("GPIB0::5::INSTR");
  ui::GetPanelAttributePtr(visaStyle, ui::UI_PANEL_CALLBACK_DATA, &data);
  ViSession vi = static_cast<SessionRecord*>(data)->session;
  ViUInt32 count = 0;
  ASSERT_GE(viWriteAsync(vi, command, 6, &job), VI_SUCCESS);
  ASSERT_GE(viWrite(vi, command, 6, &count), VI_SUCCESS);  // the job has ended by now
  platform::Sleep(50);
  EXPECT_EQ(completions.load(), 1);
  RegisterCompletionHandler(nullptr);
}

TEST_F(SessionWindows, HandOverWiresTheRecordAndTheWidthSelectors) {
  int window = OpenWindow("VXI0::3::INSTR");
  void* record = nullptr;
  ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &record);
  auto* r = static_cast<SessionRecord*>(record);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->labelStyle, 1);
  EXPECT_EQ(r->moveInWidth, 16);
  EXPECT_EQ(r->moveOutWidth, 16);
  EXPECT_EQ(r->moveInPanel, OperationPanelOf(window, "MOVE_IN"));
  EXPECT_EQ(r->movePanel, OperationPanelOf(window, "MOVE"));
  EXPECT_EQ(r->peekPanel, OperationPanelOf(window, "PEEK"));
  EXPECT_EQ(r->handlerPanel, OperationPanelOf(window, "HANDLER"));
  EXPECT_EQ(r->readPanel, 0);  // no basic I/O page for this class
  int in = OperationPanelOf(window, "IN");
  void* data = nullptr;
  ui::GetPanelAttributePtr(in, ui::UI_PANEL_CALLBACK_DATA, &data);
  EXPECT_EQ(data, record);
  for (int c : {IN_EXECUTE, IN_STATUS, IN_SPACE}) {
    ui::GetCtrlAttributePtr(in, c, ui::UI_ATTR_CALLBACK_DATA, &data);
    EXPECT_EQ(data, record) << c;
  }
  for (int c : {IN_WIDTH8, IN_WIDTH16, IN_WIDTH32}) {
    ui::GetCtrlAttributePtr(in, c, ui::UI_ATTR_CALLBACK_DATA, &data);
    EXPECT_EQ(reinterpret_cast<intptr_t>(data), IN_WIDTH8) << c;
  }
  int64_t visible = 1;
  ui::GetCtrlAttribute(OperationPanelOf(window, "MOVE"), MOVE_ABORT, ui::UI_ATTR_VISIBLE, &visible);
  EXPECT_EQ(visible, 0);
  ui::GetCtrlAttribute(OperationPanelOf(window, "GET_ATTR"), GET_ATTR_TEXT_VALUE, ui::UI_ATTR_VISIBLE, &visible);
  EXPECT_EQ(visible, 0);
  ui::GetCtrlAttribute(OperationPanelOf(window, "GET_ATTR"), GET_ATTR_NUM_VALUE, ui::UI_ATTR_VISIBLE, &visible);
  EXPECT_EQ(visible, 1);
  int64_t colour = 0;
  ui::GetPanelAttribute(window, ui::UI_PANEL_BACKCOLOR, &colour);
  EXPECT_EQ(colour, 0xC0C0C0);
}

TEST_F(SessionWindows, MoveOutEditorCarriesTheRecordAndMoveInIndexWaitsForAMoveIn) {
  int window = OpenWindow("VXI0::1::INSTR");
  void* record = nullptr;
  ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &record);
  ASSERT_NE(record, nullptr);
  void* data = nullptr;
  // The Move Out buffer editor (Count, Index, Value and its width handlers)
  // works on the record's moveOutBuffer.
  int moveOut = OperationPanelOf(window, "MOVE_OUT");
  for (int c : {MOVE_OUT_COUNT, MOVE_OUT_INDEX, MOVE_OUT_VALUE, MOVE_OUT_WIDTH8, MOVE_OUT_WIDTH16,
                MOVE_OUT_WIDTH32, MOVE_OUT_EXECUTE, MOVE_OUT_STATUS}) {
    ui::GetCtrlAttributePtr(moveOut, c, ui::UI_ATTR_CALLBACK_DATA, &data);
    EXPECT_EQ(data, record) << c;
  }
  // Move In's Index gets the record from the first move in, not before.
  int moveIn = OperationPanelOf(window, "MOVE_IN");
  data = record;
  ui::GetCtrlAttributePtr(moveIn, MOVE_IN_INDEX, ui::UI_ATTR_CALLBACK_DATA, &data);
  EXPECT_EQ(data, nullptr);
  for (int c : {MOVE_IN_WIDTH8, MOVE_IN_WIDTH16, MOVE_IN_WIDTH32}) {
    ui::GetCtrlAttributePtr(moveIn, c, ui::UI_ATTR_CALLBACK_DATA, &data);
    EXPECT_EQ(reinterpret_cast<intptr_t>(data), MOVE_IN_WIDTH8) << c;
  }
}

// ---------------------------------------------------------------- the spare window
TEST_F(SessionWindows, TwoQuickOpensBuildTheSecondWindowWholeBehindTheBusyPanel) {
  ASSERT_EQ(CompleteSpareWindow(), 1);
  int busyBefore = ui::FindPanelByName(0, "BUSY");
  int first = OpenWindow("GPIB0::5::INSTR");
  EXPECT_EQ(ui::FindPanelByName(0, "BUSY"), busyBefore);  // a complete spare needs no busy panel
  EXPECT_EQ(SpareBuiltMask(), 0u);
  EXPECT_EQ(SpareWindowPanel(), 0);
  int second = OpenWindow("GPIB0::5::INSTR");
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  int busy = ui::FindPanelByName(0, "BUSY");
  EXPECT_GT(busy, 0);
  int64_t visible = 1;
  ui::GetPanelAttribute(busy, ui::UI_PANEL_VISIBLE, &visible);
  EXPECT_EQ(visible, 0);
  EXPECT_EQ(TabsOf(PagesOf(second)[1]), std::string(kReadToClear) + " / viGpibControlREN");
  // The busy panel is kept for the next long hand-over.
  OpenWindow("ASRL1::INSTR");
  EXPECT_EQ(ui::FindPanelByName(0, "BUSY"), busy);
}

TEST_F(SessionWindows, DiscardingTheSpareFreesItsRecordAndLeavesTheListAlone) {
  int open = OpenWindow("GPIB0::5::INSTR");
  ASSERT_EQ(CompleteSpareWindow(), 1);
  void* data = nullptr;
  ui::GetPanelAttributePtr(SpareWindowPanel(), ui::UI_PANEL_CALLBACK_DATA, &data);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(IsLiveSessionRecord(static_cast<SessionRecord*>(data)));
  DiscardAllPrebuiltPanels();
  EXPECT_FALSE(IsLiveSessionRecord(static_cast<SessionRecord*>(data)));
  EXPECT_EQ(SpareWindowPanel(), 0);
  EXPECT_EQ(SpareBuiltMask(), 0u);
  EXPECT_EQ(SessionWindowCount(), 1);
  EXPECT_EQ(SessionWindowAt(0), open);
  EXPECT_TRUE(TakeHookCodes().empty());
  EXPECT_EQ(ui::FindPanelByName(0, "BUSY"), 0);
  // The open window keeps its pages.
  EXPECT_EQ(TabsOf(open), "Template, Basic I/O");
}

TEST_F(SessionWindows, BuildStepsRunInOrderOnce) {
  EXPECT_EQ(RunBuildStep(1), 0);  // step 0 has not run
  EXPECT_EQ(RunBuildStep(17), 0);
  EXPECT_EQ(RunBuildStep(-1), 0);
  EXPECT_EQ(RunBuildStep(0), 1);
  EXPECT_EQ(RunBuildStep(0), 0);
  EXPECT_EQ(SpareBuiltMask(), 1u);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(RunBuildStep(n), 1) << n;
  EXPECT_EQ(SpareBuiltMask(), 0x1FFu);
  EXPECT_EQ(TabsOf(SpareWindowPanel()), "Template");
  EXPECT_EQ(TabsOf(SparePagePanel(0)), "viGetAttribute, viSetAttribute, viLock, viUnlock");
  EXPECT_GT(SpareOperationPanel(HANDLER), 0);
}

TEST_F(SessionWindows, TheMainTimerBuildsTheRestOneStepPerTick) {
  int main = ui::LoadPanel(0, "visaio.uir", MAIN, PanelModule());
  ASSERT_GT(main, 0);
  SetMainPanel(main);
  ui::SetCtrlAttribute(main, MAIN_TIMER, ui::UI_ATTR_ENABLED, 0);
  for (int n = 0; n <= 8; ++n) ASSERT_EQ(RunBuildStep(n), 1);
  ArmMainTimer();
  EXPECT_TRUE(MainTimerArmed());
  for (int i = 0; i < 400 && MainTimerArmed(); ++i) ui::RunEventsFor(10);
  EXPECT_FALSE(MainTimerArmed());
  EXPECT_EQ(SpareBuiltMask(), 0x1FFFFu);
  // A hand-over re-arms it; the next spare is built the same way.
  ASSERT_GT(OpenWindow("GPIB0::5::INSTR"), 0);
  EXPECT_TRUE(MainTimerArmed());
  for (int i = 0; i < 400 && MainTimerArmed(); ++i) ui::RunEventsFor(10);
  EXPECT_EQ(SpareBuiltMask(), 0x1FFFFu);
  // Other events do nothing.
  EXPECT_EQ(MainTimerCallback(main, MAIN_TIMER, ui::UI_EVENT_COMMIT, nullptr, 0, 0), 0);
  SetMainPanel(0);
  ui::DiscardPanel(main);
}

TEST_F(SessionWindows, EachTickRunsOneStepAndTheLastStepOrAFailureDisarmsTheTimer) {
  int main = ui::LoadPanel(0, "visaio.uir", MAIN, PanelModule());
  ASSERT_GT(main, 0);
  SetMainPanel(main);
  auto tick = [main] { MainTimerCallback(main, MAIN_TIMER, ui::UI_EVENT_TIMER_TICK, nullptr, 50, 0); };
  ui::SetCtrlAttribute(main, MAIN_TIMER, ui::UI_ATTR_ENABLED, 0);
  for (int n = 0; n <= 8; ++n) ASSERT_EQ(RunBuildStep(n), 1);
  for (int n = 9; n <= 16; ++n) {
    ArmMainTimer();
    tick();
    EXPECT_EQ(SpareBuiltMask(), (2u << n) - 1) << n;
    EXPECT_EQ(MainTimerArmed(), n != 16) << n;
  }
  ArmMainTimer();
  tick();  // nothing left to build
  EXPECT_FALSE(MainTimerArmed());
  EXPECT_EQ(SpareBuiltMask(), 0x1FFFFu);

  DiscardAllPrebuiltPanels();
  FailLoadsOf(SESSION);
  ArmMainTimer();
  tick();
  EXPECT_FALSE(MainTimerArmed());
  EXPECT_EQ(SpareBuiltMask(), 0u);
  FailLoadsOf(0);
  SetMainPanel(0);
  ui::DiscardPanel(main);
}

TEST_F(SessionWindows, AFailedStepFailsTheHandOverAndLeavesTheListAsItWas) {
  int open = OpenWindow("GPIB0::5::INSTR");
  FailLoadsOf(PAGE);
  ViSession vi = Open("GPIB0::5::INSTR");
  EXPECT_EQ(HandOverSpareWindow(vi), 0);
  EXPECT_EQ(SessionWindowCount(), 1);
  EXPECT_EQ(SessionWindowAt(0), open);
  EXPECT_EQ(SpareBuiltMask(), 1u);  // the window stays as far as it got
  int64_t visible = 1;
  ui::GetPanelAttribute(ui::FindPanelByName(0, "BUSY"), ui::UI_PANEL_VISIBLE, &visible);
  EXPECT_EQ(visible, 0);
  FailLoadsOf(0);
  EXPECT_EQ(HandOverSpareWindow(vi), 1);  // the next hand-over retries the missing steps
  EXPECT_EQ(SessionWindowCount(), 2);
}

}  // namespace
