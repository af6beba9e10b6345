// SPDX-License-Identifier: MIT
// Start-up failures that depend on what lies beside the library: this
// program is built into a folder of its own, without "CRmorven.hlp" and
// without "visaio.uir".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_session.h"
#include "host_fixture.h"
#include "morven/exports.h"
#include "morven/help.h"
#include "morven/host.h"
#include "morven/platform.h"
#include "morven/ui.h"
#include "morven/visabinding.h"

namespace {

class StartupBesideNothing : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    FakeReset();
    StartHeadless(MORVEN_TEST_VISA_LIBRARY);
  }
};

// The help database is loaded before the VISA library is touched: without
// it the start ends with its popup, and nothing else has been started.
TEST_F(StartupBesideNothing, MissingHelpDatabaseEndsTheStartBeforeVisa) {
  void* library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  ASSERT_NE(library, nullptr);
  // Not one VISA call: the binding's trace records every call (and the
  // library, once loaded by an earlier test, stays loaded).
  const bool loadedBefore = IsVisaLibraryLoaded();
  SetTraceRecording(VisaTrace(), true);
  const uint64_t lastCall = LastTraceSeq(VisaTrace());
  EXPECT_EQ(LoadInitialPanels(1, 0), 0);
  EXPECT_EQ(LastTraceSeq(VisaTrace()), lastCall);
  SetTraceRecording(VisaTrace(), false);
  ui::PopupRecord record{};
  ASSERT_EQ(ui::TakePopupRecord(&record), 1);
  EXPECT_EQ(record.kind, ui::UI_POPUP_MESSAGE);
  EXPECT_STREQ(record.title, "MORVEN");
  EXPECT_STREQ(record.text, "Unable to initialize the help file.\nThe Morven utility will exit.");
  EXPECT_EQ(ui::TakePopupRecord(&record), 0);
  EXPECT_EQ(IsVisaLibraryLoaded(), loadedBefore);
  EXPECT_EQ(DefaultResourceManager(), 0u);
  EXPECT_FALSE(ui::IsLibraryAttached(library));
  EXPECT_EQ(PanelModule(), nullptr);
  EXPECT_EQ(UiThreadId(), 0u);
  EXPECT_EQ(FakeBuildSteps(), 0);
}

// Without standalone there is no help database to load; the VISA library
// opens, the main panel does not load: result 0 without a message, and the
// resource manager session is closed again.
TEST_F(StartupBesideNothing, MissingMainPanelFailsSilentlyAndGivesBackTheSession) {
  EXPECT_EQ(LoadInitialPanels(0, 0), 0);
  EXPECT_NE(std::string(ui::LastResourceError()).find("visaio.uir"), std::string::npos) << ui::LastResourceError();
  ui::PopupRecord record{};
  EXPECT_EQ(ui::TakePopupRecord(&record), 0);
  EXPECT_TRUE(IsVisaLibraryLoaded());
  EXPECT_EQ(DefaultResourceManager(), 0u);
  EXPECT_EQ(UiThreadId(), 0u);
  EXPECT_EQ(FakeBuildSteps(), 0);
  EXPECT_EQ(FakeArmCount(), 0);
  // A foreign request finds no UI thread and does not wait.
  EXPECT_EQ(OpenVisaSession("GPIB0::5::INSTR"), 0);
}

}  // namespace
