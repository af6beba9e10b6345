// SPDX-License-Identifier: MIT
// Asynchronous jobs through libmorvenvisa.so: the simulated GPIB0::5::INSTR
// answers *IDN?; completions come from the library's own job threads.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "morven/ops.h"
#include "panel_util.h"
#include "visaio_ids.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

const ViStatus kQueueError = static_cast<ViStatus>(0xBFFF003B);
const ViStatus kAbort = static_cast<ViStatus>(0xBFFF0030);
int g_module;

class SimOps : public testing::Test {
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

  // A window of label style 2: Read and Write asynchronous, the completion
  // handler installed and enabled.
  void SetUp() override {
    ViSession vi = 0;
    ASSERT_EQ(viOpen(rm_, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    // The device keeps an answer an earlier test asked for and never read
    // (its window closed first): each test starts with none.
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    r_ = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    r_->labelStyle = 2;
    r_->session = vi;
    r_->serial = NewSessionRecordSerial();
    r_->readPanel = read_ = ui::LoadPanel(0, VISAIO_UIR, READ, &g_module);
    r_->writePanel = write_ = ui::LoadPanel(0, VISAIO_UIR, WRITE, &g_module);
    ASSERT_GT(read_, 0) << ui::LastResourceError();
    ASSERT_GT(write_, 0);
    for (int panel : {read_, write_}) {
      int controls[64];
      int n = ui::ListCtrls(panel, controls, 64);
      for (int i = 0; i < n && i < 64; ++i)
        ui::SetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, r_);
    }
    ui::SetCtrlVal(read_, READ_ASYNC, 1);
    ui::SetCtrlVal(write_, WRITE_ASYNC, 1);
    viInstallHandler(vi, VI_EVENT_IO_COMPLETION, EventHandler, r_);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
    g_liveRecords.insert(r_);
  }

  void TearDown() override {
    CloseWindow();
    RunUntil([] { return ui::PendingDeferredCalls() == 0; });
  }

  void CloseWindow() {
    if (!r_) return;
    g_liveRecords.erase(r_);
    viClose(r_->session);  // no handler of the session runs once it returns
    ui::DiscardPanel(read_);
    ui::DiscardPanel(write_);
    std::free(r_->readBuffer);
    std::free(r_->writeBuffer);
    std::free(r_);
    r_ = nullptr;
  }

  bool Idle() const { return r_->jobId == 0; }

  static ViSession rm_;
  SessionRecord* r_ = nullptr;
  int read_ = 0, write_ = 0;
};
ViSession SimOps::rm_ = 0;

TEST_F(SimOps, AsynchronousWriteAndReadOfTheIdentity) {
  ui::SetCtrlValText(write_, WRITE_DATA, "*IDN?\\n");
  ASSERT_EQ(ui::SimulateCommit(write_, WRITE_EXECUTE), 0);
  ASSERT_TRUE(RunUntil([this] { return Idle(); }));
  EXPECT_EQ(Val(write_, WRITE_RET_COUNT), 6);
  EXPECT_EQ(Val(write_, WRITE_STATUS), 0);

  ui::SetCtrlVal(read_, READ_COUNT, 200);
  ASSERT_EQ(ui::SimulateCommit(read_, READ_EXECUTE), 0);
  ASSERT_TRUE(RunUntil([this] { return Idle(); }));
  std::string data = Text(read_, READ_DATA);
  EXPECT_NE(data.find("SIM"), std::string::npos) << data;
  EXPECT_EQ(data.substr(data.size() - 3), "\\n\n") << "the line feed shown as an escape";
  EXPECT_GE(Val(read_, READ_STATUS), 0);
  EXPECT_EQ(Color(read_, READ_STATUS), 0x000000);
  EXPECT_EQ(Val(read_, READ_RET_COUNT), static_cast<int64_t>(data.size() - 2));
  EXPECT_TRUE(Visible(read_, READ_EXECUTE));
  EXPECT_FALSE(Visible(read_, READ_MESSAGE));
}

std::string ToolTip(int panel, int control) {
  char text[600] = "?";
  EXPECT_GE(ui::GetCtrlAttributeText(panel, control, ui::UI_ATTR_TOOLTIP, text, sizeof text), 0);
  return text;
}

// The status display's tooltip names the code shown and gives the library's
// description of it, asked on the window's session (the panel's callback
// data, as the window wires it); every new status replaces it.
TEST_F(SimOps, StatusDisplaysNameTheCodeAndItsMeaningInTheirTooltip) {
  ui::SetPanelAttributePtr(read_, ui::UI_PANEL_CALLBACK_DATA, r_);
  ui::SetPanelAttributePtr(write_, ui::UI_PANEL_CALLBACK_DATA, r_);
  EXPECT_EQ(ToolTip(read_, READ_STATUS), "");
  ASSERT_EQ(viSetAttribute(r_->session, VI_ATTR_TMO_VALUE, 1), VI_SUCCESS);
  ui::SetCtrlVal(read_, READ_ASYNC, 0);
  ASSERT_EQ(ui::SimulateCommit(read_, READ_EXECUTE), 0);  // nothing was asked: it times out
  EXPECT_EQ(Val(read_, READ_STATUS), VI_ERROR_TMO);
  EXPECT_EQ(ToolTip(read_, READ_STATUS), "VI_ERROR_TMO: Timeout expired before operation completed.");

  ui::SetCtrlValText(write_, WRITE_DATA, "*IDN?\\n");
  ASSERT_EQ(ui::SimulateCommit(write_, WRITE_EXECUTE), 0);
  ASSERT_TRUE(RunUntil([this] { return Idle(); }));
  EXPECT_EQ(ToolTip(write_, WRITE_STATUS), "VI_SUCCESS: Operation completed successfully.");
  // The device keeps its answer for the next session to it: clear it.
  EXPECT_EQ(viClear(r_->session), VI_SUCCESS);

  // A panel that is not wired yet asks on no session; the name still shows.
  ui::SetPanelAttributePtr(read_, ui::UI_PANEL_CALLBACK_DATA, nullptr);
  ShowStatus(read_, READ_STATUS, VI_ERROR_QUEUE_ERROR);
  EXPECT_EQ(ToolTip(read_, READ_STATUS).rfind("VI_ERROR_QUEUE_ERROR: Unable to queue", 0), 0u)
      << ToolTip(read_, READ_STATUS);
}

TEST_F(SimOps, AReadWaitingForDataRefusesAWriteAndEndsOnAbort) {
  ui::SetCtrlVal(read_, READ_COUNT, 50);
  ASSERT_EQ(ui::SimulateCommit(read_, READ_EXECUTE), 0);  // nothing was asked: it waits
  ASSERT_NE(r_->jobId, 0u);
  ui::SetCtrlValText(write_, WRITE_DATA, "*IDN?\\n");
  ASSERT_EQ(ui::SimulateCommit(write_, WRITE_EXECUTE), 0);
  EXPECT_EQ(Val(write_, WRITE_STATUS), kQueueError);
  EXPECT_EQ(Color(write_, WRITE_STATUS), 0xFF0000);
  EXPECT_EQ(r_->jobKind, JOB_READ);
  ASSERT_EQ(ui::SimulateCommit(read_, ui::FindCtrlByName(read_, "ABORT")), 0);
  ASSERT_TRUE(RunUntil([this] { return Idle(); }));
  EXPECT_EQ(Val(read_, READ_STATUS), kAbort);
  EXPECT_EQ(Color(read_, READ_STATUS), 0xFF0000);
  EXPECT_EQ(Val(read_, READ_RET_COUNT), 0);
}

TEST_F(SimOps, ACompletionQueuedWhenTheWindowClosesIsDropped) {
  ui::SetCtrlValText(write_, WRITE_DATA, "*IDN?\\n");
  ASSERT_EQ(ui::SimulateCommit(write_, WRITE_EXECUTE), 0);
  // Without running the loop: the completion arrives and waits in the queue.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ui::PendingDeferredCalls() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ui::PendingDeferredCalls(), 1);
  CloseWindow();
  ASSERT_TRUE(RunUntil([] { return ui::PendingDeferredCalls() == 0; }));
}

}  // namespace
