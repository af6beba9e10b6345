// SPDX-License-Identifier: MIT
// Attribute and lock operations in real session windows: the hand-over
// builds the window for a simulated instrument of libmorvenvisa.so (the
// session tests' device file, one instrument per interface class) with the
// operations' own callbacks, and the tests use its panels as a user does.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morven/core.h"
#include "morven/nametables.h"
#include "morven/ops.h"
#include "morven/platform.h"
#include "morven/session.h"
#include "panel_util.h"
#include "prefs.h"
#include "visaio_ids.h"

namespace {

const ViStatus kTmo = static_cast<ViStatus>(0xBFFF0015);
const ViStatus kLocked = static_cast<ViStatus>(0xBFFF000F);
const ViStatus kNotLocked = static_cast<ViStatus>(0xBFFF009C);

ViSession g_rm = 0;

class Windows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", SIM_VISA_LIBRARY, 1);
    setenv("MORVEN_SIM_DEVICES", SESSION_DEVICES, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    static std::vector<ui::CallbackName> table;
    for (const ui::CallbackName* c = kSessionCallbackNames; c->name; ++c) table.push_back(*c);
    for (const ui::CallbackName* c = kOpsCallbackNames; c->name; ++c) table.push_back(*c);
    table.push_back({nullptr, nullptr});
    platform::Module module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&g_rm));
    ASSERT_EQ(ui::AttachLibrary(module, table.data()), 0);
    SetPanelModule(module);
    ASSERT_EQ(viOpenDefaultRM(&g_rm), VI_SUCCESS);
  }
  static void TearDownTestSuite() {
    viClose(g_rm);
    ui::StopRuntime();
  }
  void SetUp() override { useVisaId = 1; }
  void TearDown() override {
    while (SessionWindowCount() > 0) ui::DiscardPanel(SessionWindowAt(0));
    DiscardAllPrebuiltPanels();
    useVisaId = 1;
  }

  // A session window for the resource, built in the label style of the
  // useVisaId preference.
  static int OpenWindow(const char* resource, int visaId = 1) {
    if (useVisaId != visaId) {
      DiscardAllPrebuiltPanels();
      useVisaId = visaId;
    }
    ViSession vi = 0;
    EXPECT_EQ(viOpen(g_rm, resource, VI_NULL, VI_NULL, &vi), VI_SUCCESS) << resource;
    if (vi == 0) return 0;
    EXPECT_EQ(HandOverSpareWindow(vi), 1) << resource;
    return SessionWindowAt(SessionWindowCount() - 1);
  }
  static int Panel(int window, const char* name) {
    int pages[8];
    int n = ui::ListPanels(window, pages, 8);
    for (int i = 0; i < n && i < 8; ++i)
      if (int p = ui::FindPanelByName(pages[i], name)) return p;
    return 0;
  }
  static ViSession SessionOf(int window) {
    void* data = nullptr;
    ui::GetPanelAttributePtr(window, ui::UI_PANEL_CALLBACK_DATA, &data);
    return data ? static_cast<SessionRecord*>(data)->session : 0;
  }
  static bool Offers(int panel, int list, const std::string& text) {
    for (const std::string& item : Items(panel, list))
      if (item == text) return true;
    return false;
  }
  // Chooses the list entry of that text as a user does: selected, then the
  // commit event.
  static void Choose(int panel, int list, const std::string& text) {
    std::vector<std::string> items = Items(panel, list);
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] != text) continue;
      ASSERT_EQ(ui::SetCtrlIndex(panel, list, static_cast<int>(i)), 0);
      ASSERT_EQ(ui::SimulateCommit(panel, list), 0);
      return;
    }
    FAIL() << "no entry " << text;
  }
};

TEST_F(Windows, TimeoutValueIsOfferedAndReadOnEveryClassButTheTwoWithoutMemorySpace) {
  struct Case {
    const char* resource;
    const char* interfaceClass;
    bool offered;
  };
  const Case cases[] = {
      {"GPIB0::5::INSTR", "INTF_GPIB", true},
      {"VXI0::1::INSTR", "INTF_VXI_MSG", true},
      {"VXI0::2::INSTR", "INTF_VXI_REG", true},
      {"VXI0::256::INSTR", "INTF_VXI_HIGH_LA", true},
      {"GPIB-VXI0::24::INSTR", "INTF_GPIB_VXI_MSG", true},
      {"GPIB-VXI0::25::INSTR", "INTF_GPIB_VXI_REG", true},
      {"ASRL1::INSTR", "INTF_ASRL", true},
      {"PXI0::1-12.0::INSTR", "INTF_PXI", true},
      {"TCPIP0::192.0.2.10::inst0::INSTR", "INTF_ANY", true},
      {"VXI0::3::INSTR", "INTF_VXI_NO_MEM", false},
      {"GPIB-VXI0::30::INSTR", "INTF_GPIB_VXI_NO_MEM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.interfaceClass);
    const int window = OpenWindow(c.resource);
    ASSERT_GT(window, 0);
    const int get = Panel(window, "GET_ATTR");
    const int set = Panel(window, "SET_ATTR");
    EXPECT_EQ(Offers(get, GET_ATTR_ATTRIBUTE, "VI_ATTR_TMO_VALUE"), c.offered);
    EXPECT_EQ(Offers(set, SET_ATTR_ATTRIBUTE, "VI_ATTR_TMO_VALUE"), c.offered);
    if (c.offered) {
      ViUInt32 expected = 0;
      ASSERT_EQ(viGetAttribute(SessionOf(window), VI_ATTR_TMO_VALUE, &expected), VI_SUCCESS);
      Choose(get, GET_ATTR_ATTRIBUTE, "VI_ATTR_TMO_VALUE");
      ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
      EXPECT_EQ(Val(get, GET_ATTR_STATUS), VI_SUCCESS);
      EXPECT_TRUE(Visible(get, GET_ATTR_NUM_VALUE));
      EXPECT_EQ(Val(get, GET_ATTR_NUM_VALUE), expected);
    }
    ui::DiscardPanel(window);
  }
}

// Each list entry reads without error on a session of its class and shows
// in the display of its type. (A session of INTF_ANY is offered every row,
// whether its interface has the attribute or not.)
TEST_F(Windows, EveryAttributeOfferedOnAClassReadsAndShowsInTheDisplayOfItsType) {
  for (const char* resource : {"GPIB0::5::INSTR", "VXI0::1::INSTR", "VXI0::2::INSTR", "VXI0::3::INSTR",
                               "VXI0::256::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::25::INSTR",
                               "GPIB-VXI0::30::INSTR", "ASRL1::INSTR", "PXI0::1-12.0::INSTR"}) {
    const int window = OpenWindow(resource);
    const int get = Panel(window, "GET_ATTR");
    int count = 0;
    ui::GetNumListItems(get, GET_ATTR_ATTRIBUTE, &count);
    EXPECT_GT(count, 10) << resource;
    for (int i = 0; i < count; ++i) {
      char name[256] = {};
      int64_t id = 0;
      ui::GetListItem(get, GET_ATTR_ATTRIBUTE, i, name, sizeof name, &id);
      SCOPED_TRACE(std::string(resource) + " " + name);
      ASSERT_EQ(ui::SetCtrlIndex(get, GET_ATTR_ATTRIBUTE, i), 0);
      ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
      EXPECT_GE(Val(get, GET_ATTR_STATUS), VI_SUCCESS);
      const uint32_t type = FindAttributeEntry(static_cast<ViAttr>(id))->typeCode;
      EXPECT_EQ(Visible(get, GET_ATTR_TEXT_VALUE), type == 0x005);
      EXPECT_EQ(Visible(get, GET_ATTR_BOOL_VALUE), type == 0x106);
      EXPECT_EQ(Visible(get, GET_ATTR_NUM_VALUE), type != 0x005 && type != 0x106);
    }
    ui::DiscardPanel(window);
  }
}

// Each writable entry takes back the value it shows when chosen: the value
// reaches VISA in the attribute's width (which the simulated library checks
// strictly) and the read-back shows it again.
TEST_F(Windows, EveryWritableAttributeTakesBackItsCurrentValue) {
  for (const char* resource : {"GPIB0::5::INSTR", "VXI0::1::INSTR", "VXI0::2::INSTR", "VXI0::3::INSTR",
                               "VXI0::256::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::25::INSTR",
                               "GPIB-VXI0::30::INSTR", "ASRL1::INSTR", "PXI0::1-12.0::INSTR"}) {
    const int window = OpenWindow(resource);
    const int set = Panel(window, "SET_ATTR");
    int count = 0;
    ui::GetNumListItems(set, SET_ATTR_ATTRIBUTE, &count);
    for (int i = 0; i < count; ++i) {
      char name[256] = {};
      int64_t id = 0;
      ui::GetListItem(set, SET_ATTR_ATTRIBUTE, i, name, sizeof name, &id);
      SCOPED_TRACE(std::string(resource) + " " + name);
      const bool boolean = FindAttributeEntry(static_cast<ViAttr>(id))->typeCode == 0x106;
      const int input = boolean ? SET_ATTR_NEW_BOOL : SET_ATTR_NEW_VALUE;
      const int current = boolean ? SET_ATTR_CUR_BOOL : SET_ATTR_CUR_VALUE;
      ASSERT_EQ(ui::SetCtrlIndex(set, SET_ATTR_ATTRIBUTE, i), 0);
      ASSERT_EQ(ui::SimulateCommit(set, SET_ATTR_ATTRIBUTE), 0);
      const int64_t shown = Val(set, current);
      ui::SetCtrlVal(set, input, shown);
      ui::SetCtrlVal(set, current, boolean ? !shown : shown + 1);
      ASSERT_EQ(ui::SimulateCommit(set, SET_ATTR_EXECUTE), 0);
      EXPECT_EQ(Val(set, SET_ATTR_STATUS), VI_SUCCESS);
      EXPECT_EQ(Val(set, current), shown);
    }
    ui::DiscardPanel(window);
  }
}

TEST_F(Windows, TriggerIdIsSettableOnAVxiMessageBasedSessionAndNotOfferedForWritingOnGpib) {
  const int gpib = OpenWindow("GPIB0::5::INSTR");
  EXPECT_TRUE(Offers(Panel(gpib, "GET_ATTR"), GET_ATTR_ATTRIBUTE, "VI_ATTR_TRIG_ID"));
  EXPECT_FALSE(Offers(Panel(gpib, "SET_ATTR"), SET_ATTR_ATTRIBUTE, "VI_ATTR_TRIG_ID"));

  const int vxi = OpenWindow("VXI0::1::INSTR");
  const int set = Panel(vxi, "SET_ATTR");
  const int get = Panel(vxi, "GET_ATTR");
  Choose(set, SET_ATTR_ATTRIBUTE, "VI_ATTR_TRIG_ID");
  EXPECT_EQ(Attr(set, SET_ATTR_NEW_VALUE, ui::UI_ATTR_DATA_TYPE), ui::UI_DT_INT16);
  EXPECT_EQ(Attr(set, SET_ATTR_NEW_VALUE, ui::UI_ATTR_FORMAT), ui::UI_FMT_DECIMAL);
  // VI_TRIG_TTL3, then VI_TRIG_SW (-1, which must reach VISA sign-extended).
  for (int64_t id : {3, -1}) {
    SCOPED_TRACE(id);
    ui::SetCtrlVal(set, SET_ATTR_NEW_VALUE, id);
    ASSERT_EQ(ui::SimulateCommit(set, SET_ATTR_EXECUTE), 0);
    EXPECT_EQ(Val(set, SET_ATTR_STATUS), VI_SUCCESS);
    EXPECT_EQ(Val(set, SET_ATTR_CUR_VALUE), id);
    Choose(get, GET_ATTR_ATTRIBUTE, "VI_ATTR_TRIG_ID");
    ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
    EXPECT_EQ(Val(get, GET_ATTR_NUM_VALUE), id);
  }
  // A value VISA refuses: red, and the read-back shows what holds.
  ui::SetCtrlVal(set, SET_ATTR_NEW_VALUE, 999);
  ASSERT_EQ(ui::SimulateCommit(set, SET_ATTR_EXECUTE), 0);
  EXPECT_LT(Val(set, SET_ATTR_STATUS), 0);
  EXPECT_EQ(Color(set, SET_ATTR_STATUS), 0xFF0000);
  EXPECT_EQ(Val(set, SET_ATTR_CUR_VALUE), -1);
}

TEST_F(Windows, DescriptiveLabelStyleOffersTheDescriptionsAndReadsAndWritesTheSame) {
  const int window = OpenWindow("GPIB0::5::INSTR", 0);
  const int get = Panel(window, "GET_ATTR");
  const int set = Panel(window, "SET_ATTR");
  EXPECT_FALSE(Offers(get, GET_ATTR_ATTRIBUTE, "VI_ATTR_TMO_VALUE"));

  Choose(set, SET_ATTR_ATTRIBUTE, "Timeout Value");
  ui::SetCtrlVal(set, SET_ATTR_NEW_VALUE, 5000);
  ASSERT_EQ(ui::SimulateCommit(set, SET_ATTR_EXECUTE), 0);
  EXPECT_EQ(Val(set, SET_ATTR_STATUS), VI_SUCCESS);
  EXPECT_EQ(Val(set, SET_ATTR_CUR_VALUE), 5000);
  Choose(get, GET_ATTR_ATTRIBUTE, "Timeout Value");
  ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
  EXPECT_EQ(Val(get, GET_ATTR_NUM_VALUE), 5000);

  // A boolean to write: the switch; the line state to read: the LED.
  Choose(set, SET_ATTR_ATTRIBUTE, "Send End on Writes");
  EXPECT_TRUE(Visible(set, SET_ATTR_NEW_BOOL));
  EXPECT_FALSE(Visible(set, SET_ATTR_NEW_VALUE));
  EXPECT_EQ(Val(set, SET_ATTR_CUR_BOOL), 1);
  ui::SetCtrlVal(set, SET_ATTR_NEW_BOOL, 0);
  ASSERT_EQ(ui::SimulateCommit(set, SET_ATTR_EXECUTE), 0);
  EXPECT_EQ(Val(set, SET_ATTR_STATUS), VI_SUCCESS);
  EXPECT_EQ(Val(set, SET_ATTR_CUR_BOOL), 0);
  Choose(get, GET_ATTR_ATTRIBUTE, "Remote Enable Line State");
  ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
  EXPECT_EQ(Val(get, GET_ATTR_STATUS), VI_SUCCESS);
  EXPECT_TRUE(Visible(get, GET_ATTR_BOOL_VALUE));
  EXPECT_FALSE(Visible(get, GET_ATTR_NUM_VALUE));

  Choose(get, GET_ATTR_ATTRIBUTE, "Resource Name");
  ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
  EXPECT_TRUE(Visible(get, GET_ATTR_TEXT_VALUE));
  EXPECT_EQ(Text(get, GET_ATTR_TEXT_VALUE), "GPIB0::5::INSTR");
}

TEST_F(Windows, ALockHeldByOneWindowMakesTheOtherWaitItsTimeOutOrFailAtOnce) {
  const int first = OpenWindow("GPIB0::5::INSTR");
  const int second = OpenWindow("GPIB0::5::INSTR");
  const int lockA = Panel(first, "LOCK");
  const int lockB = Panel(second, "LOCK");
  ui::SetCtrlVal(lockA, LOCK_TIMEOUT, 0);
  ASSERT_EQ(ui::SimulateCommit(lockA, LOCK_EXECUTE), 0);
  ASSERT_EQ(Val(lockA, LOCK_STATUS), VI_SUCCESS);

  // The lock state as Get Attribute shows it.
  const int get = Panel(second, "GET_ATTR");
  Choose(get, GET_ATTR_ATTRIBUTE, "VI_ATTR_RSRC_LOCK_STATE");
  ASSERT_EQ(ui::SimulateCommit(get, GET_ATTR_EXECUTE), 0);
  EXPECT_EQ(Val(get, GET_ATTR_NUM_VALUE), VI_EXCLUSIVE_LOCK);

  ui::SetCtrlVal(lockB, LOCK_TIMEOUT, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ui::SimulateCommit(lockB, LOCK_EXECUTE), 0);
  EXPECT_EQ(Val(lockB, LOCK_STATUS), kLocked);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  ui::SetCtrlVal(lockB, LOCK_TIMEOUT, 300);
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(ui::SimulateCommit(lockB, LOCK_EXECUTE), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(Val(lockB, LOCK_STATUS), kTmo);
  EXPECT_EQ(Color(lockB, LOCK_STATUS), 0xFF0000);
  int64_t dimmed = 1;
  ui::GetPanelAttribute(lockB, ui::UI_PANEL_DIMMED, &dimmed);
  EXPECT_EQ(dimmed, 0);

  const int unlockB = Panel(second, "UNLOCK");
  ASSERT_EQ(ui::SimulateCommit(unlockB, UNLOCK_EXECUTE), 0);
  EXPECT_EQ(Val(unlockB, UNLOCK_STATUS), kNotLocked);
  EXPECT_EQ(Color(unlockB, UNLOCK_STATUS), 0xFF0000);
  const int unlockA = Panel(first, "UNLOCK");
  ASSERT_EQ(ui::SimulateCommit(unlockA, UNLOCK_EXECUTE), 0);
  EXPECT_EQ(Val(unlockA, UNLOCK_STATUS), VI_SUCCESS);
  ASSERT_EQ(ui::SimulateCommit(lockB, LOCK_EXECUTE), 0);
  EXPECT_EQ(Val(lockB, LOCK_STATUS), VI_SUCCESS);
}

}  // namespace
