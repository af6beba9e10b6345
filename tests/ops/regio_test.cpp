// SPDX-License-Identifier: MIT
// Register I/O on panels loaded from visaio.uir over the fake VISA library:
// the width selectors, In and Out at each width, Map enabling Peek and Poke
// with the whole mapped address, Unmap disabling them whatever VISA answers.
// The fake's register functions are this file's: they record their
// arguments and answer what the test scripted.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakevisa.h"
#include "panel_util.h"
#include "regio_window.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

constexpr ViSession kSession = 7;
// A pointer-sized address above 4 GB, as 64-bit Linux hands out.
constexpr uint64_t kMappedAddress = 0x7FFFB0001000u;

// ---------------------------------------------------------------- the fake's register functions
std::vector<std::string> g_calls;
ViStatus g_status = VI_SUCCESS;     // what In, Out, Map and Unmap answer
uint32_t g_value = 0;               // what In and Peek deliver on success
uint64_t g_mapAddress = kMappedAddress;

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}
void Record(const std::string& call) { g_calls.push_back(call); }
uint64_t AddressOf(ViAddr a) { return reinterpret_cast<uintptr_t>(a); }

template <class T>
ViStatus In(const char* name, ViSession vi, ViUInt16 space, ViBusAddress offset, T* value) {
  Record(std::string(name) + " vi=" + std::to_string(vi) + " space=" + std::to_string(space) +
         " offset=" + Hex(offset));
  *value = static_cast<T>(g_value);  // also when failing: no value read, all the same
  return g_status;
}
template <class T>
ViStatus Out(const char* name, ViUInt16 space, ViBusAddress offset, T value) {
  Record(std::string(name) + " space=" + std::to_string(space) + " offset=" + Hex(offset) + " value=" + Hex(value));
  return g_status;
}

FakeVisaBehaviour Behaviour() {
  FakeVisaBehaviour b;
  b.viIn8 = [](ViSession vi, ViUInt16 s, ViBusAddress o, ViPUInt8 v) { return In("viIn8", vi, s, o, v); };
  b.viIn16 = [](ViSession vi, ViUInt16 s, ViBusAddress o, ViPUInt16 v) { return In("viIn16", vi, s, o, v); };
  b.viIn32 = [](ViSession vi, ViUInt16 s, ViBusAddress o, ViPUInt32 v) { return In("viIn32", vi, s, o, v); };
  b.viOut8 = [](ViSession, ViUInt16 s, ViBusAddress o, ViUInt8 v) { return Out("viOut8", s, o, v); };
  b.viOut16 = [](ViSession, ViUInt16 s, ViBusAddress o, ViUInt16 v) { return Out("viOut16", s, o, v); };
  b.viOut32 = [](ViSession, ViUInt16 s, ViBusAddress o, ViUInt32 v) { return Out("viOut32", s, o, v); };
  b.viMapAddress = [](ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize size, ViBoolean access,
                      ViAddr suggested, ViPAddr address) -> ViStatus {
    Record("viMapAddress vi=" + std::to_string(vi) + " space=" + std::to_string(space) + " offset=" + Hex(offset) +
           " size=" + Hex(size) + " access=" + std::to_string(access) + " suggested=" + Hex(AddressOf(suggested)));
    *address = reinterpret_cast<ViAddr>(static_cast<uintptr_t>(g_mapAddress));  // also when failing
    return g_status;
  };
  b.viUnmapAddress = [](ViSession vi) {
    Record("viUnmapAddress vi=" + std::to_string(vi));
    return g_status;
  };
  b.viPeek8 = [](ViSession, ViAddr a, ViPUInt8 v) {
    Record("viPeek8 " + Hex(AddressOf(a)));
    *v = static_cast<ViUInt8>(g_value);
  };
  b.viPeek16 = [](ViSession, ViAddr a, ViPUInt16 v) {
    Record("viPeek16 " + Hex(AddressOf(a)));
    *v = static_cast<ViUInt16>(g_value);
  };
  b.viPeek32 = [](ViSession, ViAddr a, ViPUInt32 v) {
    Record("viPeek32 " + Hex(AddressOf(a)));
    *v = g_value;
  };
  b.viPoke8 = [](ViSession, ViAddr a, ViUInt8 v) { Record("viPoke8 " + Hex(AddressOf(a)) + " " + Hex(v)); };
  b.viPoke16 = [](ViSession, ViAddr a, ViUInt16 v) { Record("viPoke16 " + Hex(AddressOf(a)) + " " + Hex(v)); };
  b.viPoke32 = [](ViSession, ViAddr a, ViUInt32 v) { Record("viPoke32 " + Hex(AddressOf(a)) + " " + Hex(v)); };
  return b;
}

using Calls = std::vector<std::string>;
int g_module;

class RegioOps : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
    FakeVisaUse(Behaviour());
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);
  }
  static void TearDownTestSuite() {
    ui::StopRuntime();
    FakeVisaUse(FakeVisaBehaviour{});
  }
  void SetUp() override {
    g_calls.clear();
    g_status = VI_SUCCESS;
    g_value = 0;
    g_mapAddress = kMappedAddress;
    w_ = OpenRegioWindow(kSession, &g_module);
    g_liveRecords.insert(w_.record);
  }
  void TearDown() override {
    g_liveRecords.erase(w_.record);
    CloseRegioWindow(w_);
  }

  // Maps a window successfully and forgets the calls.
  void MapWindow() {
    ui::SetCtrlVal(w_.map, MAP_SPACE, VI_A24_SPACE);
    ASSERT_EQ(ui::SimulateCommit(w_.map, MAP_EXECUTE), 0);
    ASSERT_EQ(Val(w_.map, MAP_STATUS), VI_SUCCESS);
    g_calls.clear();
  }
  std::vector<int64_t> Toggles(int panel, int first) const {
    return {Val(panel, first), Val(panel, first + 1), Val(panel, first + 2)};
  }

  RegioWindow w_;
};

// Each toggle of each selector, clicked once and again: exactly that toggle
// is on. Out and Poke also give their Value input the width's type and
// maximum.
TEST_F(RegioOps, WidthSelectorsBehaveAsRadioButtons) {
  struct Selector {
    const char* name;
    int RegioWindow::*panel;
    int first;
    int value;  // 0: the width does not change an input here
  } selectors[] = {
      {"In", &RegioWindow::in, IN_WIDTH8, 0},
      {"Peek", &RegioWindow::peek, PEEK_WIDTH8, 0},
      {"Out", &RegioWindow::out, OUT_WIDTH8, OUT_VALUE},
      {"Poke", &RegioWindow::poke, POKE_WIDTH8, POKE_VALUE},
  };
  const struct {
    int type;
    int64_t max;
  } kTypes[] = {{ui::UI_DT_UINT8, 255}, {ui::UI_DT_UINT16, 65535}, {ui::UI_DT_UINT32, 4294967295}};
  for (const Selector& s : selectors) {
    const int panel = w_.*s.panel;
    for (int i : {1, 0, 2, 2, 1, 1, 0}) {
      SCOPED_TRACE(std::string(s.name) + " toggle " + std::to_string(i));
      ClickToggle(panel, s.first + i);
      std::vector<int64_t> expected(3, 0);
      expected[static_cast<size_t>(i)] = 1;
      EXPECT_EQ(Toggles(panel, s.first), expected);
      if (s.value) {
        EXPECT_EQ(Attr(panel, s.value, ui::UI_ATTR_DATA_TYPE), kTypes[i].type);
        EXPECT_EQ(Attr(panel, s.value, ui::UI_ATTR_MAX_VALUE), kTypes[i].max);
      }
    }
  }
  EXPECT_TRUE(g_calls.empty());
}

// In calls the function of the width and shows the value unsigned in the
// width's type; a failure shows 0 and the code in red.
TEST_F(RegioOps, InReadsAtTheSelectedWidth) {
  const ViStatus kInvOffset = VI_ERROR_INV_OFFSET;
  struct Case {
    int toggle;  // 0, 1, 2: 8, 16, 32 bits
    ViStatus status;
    uint32_t delivered;
    const char* call;
    int64_t shown;
    int type;
    int64_t color;
  } cases[] = {
      {0, VI_SUCCESS, 0xAB, "viIn8", 0xAB, ui::UI_DT_UINT8, 0x000000},
      {1, VI_SUCCESS, 0xBEEF, "viIn16", 0xBEEF, ui::UI_DT_UINT16, 0x000000},
      {2, VI_SUCCESS, 0xFFFFFFFF, "viIn32", 4294967295, ui::UI_DT_UINT32, 0x000000},
      {2, kInvOffset, 0x12345678, "viIn32", 0, ui::UI_DT_UINT32, 0xFF0000},
      {0, VI_ERROR_BERR, 0x12, "viIn8", 0, ui::UI_DT_UINT8, 0xFF0000},
  };
  ui::SetCtrlVal(w_.in, IN_SPACE, VI_A16_SPACE);
  ui::SetCtrlVal(w_.in, IN_OFFSET, 0x20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + std::string(" status ") + Hex(static_cast<uint32_t>(c.status)));
    ClickToggle(w_.in, IN_WIDTH8 + c.toggle);
    ui::SetCtrlVal(w_.in, IN_VALUE, 0x77);  // a value of an earlier In
    g_calls.clear();
    g_status = c.status;
    g_value = c.delivered;
    ASSERT_EQ(ui::SimulateCommit(w_.in, IN_EXECUTE), 0);
    EXPECT_EQ(g_calls, Calls{std::string(c.call) + " vi=7 space=1 offset=0x20"});
    EXPECT_EQ(Val(w_.in, IN_VALUE), c.shown);
    EXPECT_EQ(Attr(w_.in, IN_VALUE, ui::UI_ATTR_DATA_TYPE), c.type);
    EXPECT_EQ(Val(w_.in, IN_STATUS), c.status);
    EXPECT_EQ(Color(w_.in, IN_STATUS), c.color);
  }
  EXPECT_EQ(Text(w_.in, IN_VALUE), "0");
}

// After 8 bits Out's Value takes at most 255, and each width writes with its
// own function.
TEST_F(RegioOps, OutWritesAtTheSelectedWidth) {
  ui::SetCtrlVal(w_.out, OUT_SPACE, VI_A24_SPACE);
  ui::SetCtrlVal(w_.out, OUT_OFFSET, 0x100);
  ClickToggle(w_.out, OUT_WIDTH8);
  ASSERT_EQ(ui::SetCtrlValText(w_.out, OUT_VALUE, "300"), 0);  // typed
  EXPECT_EQ(Val(w_.out, OUT_VALUE), 255);
  ASSERT_EQ(ui::SetCtrlValText(w_.out, OUT_VALUE, "1FF"), 0);  // hex input
  EXPECT_EQ(Val(w_.out, OUT_VALUE), 255);
  ASSERT_EQ(ui::SimulateCommit(w_.out, OUT_EXECUTE), 0);
  ClickToggle(w_.out, OUT_WIDTH16);
  ui::SetCtrlValText(w_.out, OUT_VALUE, "BEEF");
  ui::SimulateCommit(w_.out, OUT_EXECUTE);
  ClickToggle(w_.out, OUT_WIDTH32);
  ui::SetCtrlValText(w_.out, OUT_VALUE, "FFFFFFFF");
  g_status = VI_ERROR_BERR;
  ui::SimulateCommit(w_.out, OUT_EXECUTE);
  EXPECT_EQ(g_calls, (Calls{"viOut8 space=2 offset=0x100 value=0xFF", "viOut16 space=2 offset=0x100 value=0xBEEF",
                            "viOut32 space=2 offset=0x100 value=0xFFFFFFFF"}));
  EXPECT_EQ(Val(w_.out, OUT_STATUS), VI_ERROR_BERR);
  EXPECT_EQ(Color(w_.out, OUT_STATUS), 0xFF0000);
}

// A successful Map shows the whole 64-bit address, enables Peek and Poke
// and gives them the address; a peek and a poke then reach it untruncated.
TEST_F(RegioOps, MapEnablesPeekAndPokeAtTheMappedAddress) {
  for (int panel : {w_.peek, w_.poke}) {
    EXPECT_TRUE(Dimmed(panel, panel == w_.peek ? PEEK_EXECUTE : POKE_EXECUTE));
    EXPECT_TRUE(Visible(panel, panel == w_.peek ? PEEK_NOT_MAPPED : POKE_NOT_MAPPED));
  }
  ui::SetCtrlVal(w_.map, MAP_SPACE, VI_A24_SPACE);
  ui::SetCtrlVal(w_.map, MAP_OFFSET, 0x200);
  ui::SetCtrlVal(w_.map, MAP_SIZE, 0x100);
  ASSERT_EQ(ui::SimulateCommit(w_.map, MAP_EXECUTE), 0);
  EXPECT_EQ(g_calls, Calls{"viMapAddress vi=7 space=2 offset=0x200 size=0x100 access=0 suggested=0x0"});
  EXPECT_EQ(Val(w_.map, MAP_STATUS), VI_SUCCESS);
  EXPECT_EQ(Color(w_.map, MAP_STATUS), 0x000000);
  EXPECT_EQ(Text(w_.map, MAP_ADDRESS), "7FFFB0001000");
  EXPECT_EQ(Text(w_.peek, PEEK_ADDRESS), "7FFFB0001000");
  EXPECT_EQ(Text(w_.poke, POKE_ADDRESS), "7FFFB0001000");
  EXPECT_FALSE(Dimmed(w_.peek, PEEK_EXECUTE));
  EXPECT_FALSE(Dimmed(w_.poke, POKE_EXECUTE));
  EXPECT_FALSE(Visible(w_.peek, PEEK_NOT_MAPPED));
  EXPECT_FALSE(Visible(w_.poke, POKE_NOT_MAPPED));

  g_calls.clear();
  g_value = 0xFFFFFFFF;
  ClickToggle(w_.peek, PEEK_WIDTH32);
  ASSERT_EQ(ui::SimulateClick(w_.peek, PEEK_EXECUTE, 1, 1, 1), 0);  // the user's press
  EXPECT_EQ(Val(w_.peek, PEEK_VALUE), 4294967295);
  EXPECT_EQ(Attr(w_.peek, PEEK_VALUE, ui::UI_ATTR_DATA_TYPE), ui::UI_DT_UINT32);
  ClickToggle(w_.peek, PEEK_WIDTH8);
  ui::SetCtrlValText(w_.peek, PEEK_ADDRESS, "7FFFB0001003");
  ui::SimulateCommit(w_.peek, PEEK_EXECUTE);
  EXPECT_EQ(Val(w_.peek, PEEK_VALUE), 0xFF);
  EXPECT_EQ(Attr(w_.peek, PEEK_VALUE, ui::UI_ATTR_DATA_TYPE), ui::UI_DT_UINT8);

  ClickToggle(w_.poke, POKE_WIDTH16);
  ui::SetCtrlValText(w_.poke, POKE_VALUE, "1234");
  ui::SimulateCommit(w_.poke, POKE_EXECUTE);
  EXPECT_EQ(g_calls, (Calls{"viPeek32 0x7FFFB0001000", "viPeek8 0x7FFFB0001003", "viPoke16 0x7FFFB0001000 0x1234"}));
}

// A poke shows nothing: every control of its panel keeps its value and
// attributes.
TEST_F(RegioOps, PokeUpdatesNothingOnItsPanel) {
  MapWindow();
  ClickToggle(w_.poke, POKE_WIDTH32);
  ui::SetCtrlValText(w_.poke, POKE_VALUE, "DEADBEEF");
  int controls[32];
  const int n = ui::ListCtrls(w_.poke, controls, 32);
  auto snapshot = [&] {
    std::vector<std::string> s;
    for (int i = 0; i < n; ++i)
      s.push_back(Text(w_.poke, controls[i]) + "/" + std::to_string(Attr(w_.poke, controls[i], ui::UI_ATTR_DIMMED)) +
                  "/" + std::to_string(Attr(w_.poke, controls[i], ui::UI_ATTR_VISIBLE)) + "/" +
                  std::to_string(Attr(w_.poke, controls[i], ui::UI_ATTR_TEXT_COLOR)));
    return s;
  };
  const auto before = snapshot();
  ASSERT_EQ(ui::SimulateCommit(w_.poke, POKE_EXECUTE), 0);
  EXPECT_EQ(g_calls, Calls{"viPoke32 0x7FFFB0001000 0xDEADBEEF"});
  EXPECT_EQ(snapshot(), before);
}

// A failed Map changes neither Address nor Peek and Poke: not before any
// window is mapped, and not while one is (a second Map: WINDOW_MAPPED).
TEST_F(RegioOps, FailedMapLeavesAddressAndPeekAndPokeAsTheyWere) {
  struct Case {
    bool mappedBefore;
    ViStatus status;
  } cases[] = {{false, VI_ERROR_INV_SPACE}, {true, VI_ERROR_WINDOW_MAPPED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mappedBefore ? "mapped" : "not mapped");
    if (c.mappedBefore) {
      MapWindow();
    } else {
      ui::SetCtrlValText(w_.map, MAP_ADDRESS, "123456789ABC");  // shown from before
      ui::SetCtrlValText(w_.peek, PEEK_ADDRESS, "1000");
    }
    const std::string address = Text(w_.map, MAP_ADDRESS);
    const std::string peekAddress = Text(w_.peek, PEEK_ADDRESS);
    const std::string pokeAddress = Text(w_.poke, POKE_ADDRESS);
    g_status = c.status;
    g_mapAddress = 0xDEAD0000;  // left in the output by the failing call
    ASSERT_EQ(ui::SimulateCommit(w_.map, MAP_EXECUTE), 0);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(Val(w_.map, MAP_STATUS), c.status);
    EXPECT_EQ(Color(w_.map, MAP_STATUS), 0xFF0000);
    EXPECT_EQ(Text(w_.map, MAP_ADDRESS), address);
    EXPECT_EQ(Text(w_.peek, PEEK_ADDRESS), peekAddress);
    EXPECT_EQ(Text(w_.poke, POKE_ADDRESS), pokeAddress);
    EXPECT_EQ(Dimmed(w_.peek, PEEK_EXECUTE), !c.mappedBefore);
    EXPECT_EQ(Dimmed(w_.poke, POKE_EXECUTE), !c.mappedBefore);
    EXPECT_EQ(Visible(w_.peek, PEEK_NOT_MAPPED), !c.mappedBefore);
    EXPECT_EQ(Visible(w_.poke, POKE_NOT_MAPPED), !c.mappedBefore);
    g_calls.clear();
    g_status = VI_SUCCESS;
    g_mapAddress = kMappedAddress;
  }
}

// Unmap dims Peek and Poke and shows Not Mapped whether it succeeds or
// fails (WINDOW_NMAPPED); after it neither calls VISA.
TEST_F(RegioOps, UnmapDisablesPeekAndPokeEvenWhenItFails) {
  for (ViStatus status : {static_cast<ViStatus>(VI_SUCCESS), static_cast<ViStatus>(VI_ERROR_WINDOW_NMAPPED)}) {
    SCOPED_TRACE(Hex(static_cast<uint32_t>(status)));
    MapWindow();
    g_status = status;
    ASSERT_EQ(ui::SimulateCommit(w_.unmap, UNMAP_EXECUTE), 0);
    EXPECT_EQ(g_calls, Calls{"viUnmapAddress vi=7"});
    EXPECT_EQ(Val(w_.unmap, UNMAP_STATUS), status);
    EXPECT_EQ(Color(w_.unmap, UNMAP_STATUS), status < 0 ? 0xFF0000 : 0x000000);
    EXPECT_TRUE(Dimmed(w_.peek, PEEK_EXECUTE));
    EXPECT_TRUE(Dimmed(w_.poke, POKE_EXECUTE));
    EXPECT_TRUE(Visible(w_.peek, PEEK_NOT_MAPPED));
    EXPECT_TRUE(Visible(w_.poke, POKE_NOT_MAPPED));
    g_calls.clear();
    ui::SimulateClick(w_.peek, PEEK_EXECUTE, 1, 1, 1);
    ui::SimulateCommit(w_.peek, PEEK_EXECUTE);
    ui::SimulateCommit(w_.poke, POKE_EXECUTE);
    EXPECT_TRUE(g_calls.empty()) << "no peek or poke without a mapped window";
    g_status = VI_SUCCESS;
  }
}

}  // namespace
