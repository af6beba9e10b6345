// SPDX-License-Identifier: MIT
// Start-up when no VISA library loads: the popup, result 0, and nothing of
// the start stays behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "morven/exports.h"
#include "morven/help.h"
#include "morven/host.h"
#include "morven/platform.h"
#include "morven/ui.h"

TEST(HostStart, WithoutVisaLibraryFailsWithThePopupAndUndoesTheStart) {
  setenv("MORVEN_VISA_LIBRARY", "/nonexistent/libvisa-for-tests.so", 1);
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  // The library's own module, which a standalone start attaches.
  void* library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  ASSERT_NE(library, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed start can be tried again
    EXPECT_EQ(LoadInitialPanels(1, 0), 0);
    ui::PopupRecord record{};
    ASSERT_EQ(ui::TakePopupRecord(&record), 1);
    EXPECT_STREQ(record.title, "MORVEN");
    EXPECT_STREQ(record.text, "Unable to initialize the VISA library.\nThe Morven utility will exit.");
    EXPECT_EQ(ui::TakePopupRecord(&record), 0);
    EXPECT_EQ(PanelModule(), nullptr);
    EXPECT_FALSE(ui::IsLibraryAttached(library));  // the runtime is detached again
    EXPECT_EQ(GetHelpTextByKey("READ"), nullptr);
    EXPECT_EQ(DefaultResourceManager(), 0u);
  }
  // Own-thread mode fails the same way, and the thread is gone.
  EXPECT_EQ(LoadInitialPanels(1, 1), 0);
  EXPECT_EQ(UiThreadId(), 0u);
}
