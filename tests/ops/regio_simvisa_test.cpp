// SPDX-License-Identifier: MIT
// Register I/O through libmorvenvisa.so on the register-based VXI0::2::INSTR
// of the default device file (A16: 0x1234 at 0x10, 0xCAFEF00D at 0x20; A24
// of 0x1000 bytes): In and Out at each width, a mapped A24 window poked and
// peeked at the address Map delivered, and Unmap.
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "panel_util.h"
#include "regio_window.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

int g_module;

class SimRegio : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", SIM_VISA_LIBRARY, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  static void TearDownTestSuite() {
    viClose(rm_);
    ui::StopRuntime();
  }
  void SetUp() override {
    ViSession vi = 0;
    ASSERT_EQ(viOpen(rm_, "VXI0::2::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    w_ = OpenRegioWindow(vi, &g_module);
    g_liveRecords.insert(w_.record);
  }
  void TearDown() override {
    g_liveRecords.erase(w_.record);
    viClose(w_.record->session);
    CloseRegioWindow(w_);
  }

  int64_t In(int space, int64_t offset, int toggle) {
    ui::SetCtrlVal(w_.in, IN_SPACE, space);
    ui::SetCtrlVal(w_.in, IN_OFFSET, offset);
    ClickToggle(w_.in, IN_WIDTH8 + toggle);
    EXPECT_EQ(ui::SimulateCommit(w_.in, IN_EXECUTE), 0);
    return Val(w_.in, IN_VALUE);
  }
  void Out(int space, int64_t offset, int toggle, const char* typed) {
    ui::SetCtrlVal(w_.out, OUT_SPACE, space);
    ui::SetCtrlVal(w_.out, OUT_OFFSET, offset);
    ClickToggle(w_.out, OUT_WIDTH8 + toggle);
    ui::SetCtrlValText(w_.out, OUT_VALUE, typed);
    EXPECT_EQ(ui::SimulateCommit(w_.out, OUT_EXECUTE), 0);
  }

  static ViSession rm_;
  RegioWindow w_;
};
ViSession SimRegio::rm_ = 0;

TEST_F(SimRegio, InAndOutAtEachWidthOnA16) {
  struct Case {
    int64_t offset;
    int toggle;  // 8, 16, 32 bits
    int64_t expected;
  } reads[] = {
      {0x10, 1, 0x1234}, {0x20, 2, 0xCAFEF00D}, {0x20, 0, 0x0D}, {0x22, 1, 0xCAFE},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(In(VI_A16_SPACE, c.offset, c.toggle), c.expected);
    EXPECT_EQ(Val(w_.in, IN_STATUS), VI_SUCCESS);
  }
  Out(VI_A16_SPACE, 0x30, 2, "FFFFFFFF");
  EXPECT_EQ(Val(w_.out, OUT_STATUS), VI_SUCCESS);
  EXPECT_EQ(In(VI_A16_SPACE, 0x30, 2), 0xFFFFFFFF);
  Out(VI_A16_SPACE, 0x30, 1, "A5A5");
  Out(VI_A16_SPACE, 0x31, 0, "1FF");  // capped at 255 after 8 bits
  EXPECT_EQ(In(VI_A16_SPACE, 0x30, 2), 0xFFFFFFA5);
  // An offset beyond the 64 bytes of A16: the code in red and Value 0.
  EXPECT_EQ(In(VI_A16_SPACE, 0x40, 1), 0);
  EXPECT_LT(Val(w_.in, IN_STATUS), 0);
  EXPECT_EQ(Color(w_.in, IN_STATUS), 0xFF0000);
}

TEST_F(SimRegio, MappedA24WindowIsPokedAndPeekedAtTheAddressMapDelivered) {
  Out(VI_A24_SPACE, 0x104, 2, "11223344");
  ui::SetCtrlVal(w_.map, MAP_SPACE, VI_A24_SPACE);
  ui::SetCtrlVal(w_.map, MAP_OFFSET, 0x100);
  ui::SetCtrlVal(w_.map, MAP_SIZE, 0x100);
  ASSERT_EQ(ui::SimulateCommit(w_.map, MAP_EXECUTE), 0);
  ASSERT_EQ(Val(w_.map, MAP_STATUS), VI_SUCCESS);
  const uint64_t base = static_cast<uint64_t>(Val(w_.map, MAP_ADDRESS));
  EXPECT_NE(base, 0u);
  EXPECT_EQ(static_cast<uint64_t>(Val(w_.peek, PEEK_ADDRESS)), base);
  EXPECT_EQ(static_cast<uint64_t>(Val(w_.poke, POKE_ADDRESS)), base);

  // The window's fifth byte is offset 0x104 of A24, written by Out above.
  ui::SetCtrlVal(w_.peek, PEEK_ADDRESS, static_cast<int64_t>(base + 4));
  ClickToggle(w_.peek, PEEK_WIDTH32);
  ui::SimulateCommit(w_.peek, PEEK_EXECUTE);
  EXPECT_EQ(Val(w_.peek, PEEK_VALUE), 0x11223344);

  ClickToggle(w_.poke, POKE_WIDTH16);
  ui::SetCtrlValText(w_.poke, POKE_VALUE, "BEEF");
  ui::SimulateCommit(w_.poke, POKE_EXECUTE);
  ClickToggle(w_.peek, PEEK_WIDTH16);
  ui::SetCtrlVal(w_.peek, PEEK_ADDRESS, static_cast<int64_t>(base));
  ui::SimulateCommit(w_.peek, PEEK_EXECUTE);
  EXPECT_EQ(Val(w_.peek, PEEK_VALUE), 0xBEEF);
  EXPECT_EQ(In(VI_A24_SPACE, 0x100, 1), 0xBEEF) << "the poke reached the device";

  // A second Map while mapped: WINDOW_MAPPED in red, Peek and Poke stay.
  ASSERT_EQ(ui::SimulateCommit(w_.map, MAP_EXECUTE), 0);
  EXPECT_EQ(Val(w_.map, MAP_STATUS), VI_ERROR_WINDOW_MAPPED);
  EXPECT_EQ(static_cast<uint64_t>(Val(w_.map, MAP_ADDRESS)), base);
  EXPECT_FALSE(Dimmed(w_.peek, PEEK_EXECUTE));

  ASSERT_EQ(ui::SimulateCommit(w_.unmap, UNMAP_EXECUTE), 0);
  EXPECT_EQ(Val(w_.unmap, UNMAP_STATUS), VI_SUCCESS);
  EXPECT_TRUE(Dimmed(w_.peek, PEEK_EXECUTE));
  EXPECT_TRUE(Dimmed(w_.poke, POKE_EXECUTE));
  ASSERT_EQ(ui::SimulateCommit(w_.unmap, UNMAP_EXECUTE), 0);
  EXPECT_EQ(Val(w_.unmap, UNMAP_STATUS), VI_ERROR_WINDOW_NMAPPED);
  EXPECT_EQ(Color(w_.unmap, UNMAP_STATUS), 0xFF0000);
  EXPECT_TRUE(Visible(w_.peek, PEEK_NOT_MAPPED));
}

}  // namespace
