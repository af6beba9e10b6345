// SPDX-License-Identifier: MIT
#pragma once
// A fixture for tests of the host entry points that start the system: each
// test starts from the same process and leaves it as it found it, so that
// the tests of a program pass run whole, in any order. It puts back the
// environment variables the host reads, the current folder, the registry
// probe's default of useVisaId and the preference values; it ends a system still running (an own UI
// thread asked to quit and waited for, a resource manager session closed,
// the runtime stopped) and takes the popups recorded and not taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "morven/exports.h"
#include "morven/host.h"
#include "morven/ui.h"
#include "prefs.h"

class HostFixture : public ::testing::Test {
 protected:
  // Sets MORVEN_VISA_LIBRARY to visaLibrary (when given) and starts the
  // headless runtime on this thread.
  void StartHeadless(const char* visaLibrary) {
    if (visaLibrary) setenv("MORVEN_VISA_LIBRARY", visaLibrary, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  }

  void SetUp() override {
    for (Saved& s : env_) {
      const char* value = std::getenv(s.name);
      s.value = value ? std::optional<std::string>(value) : std::nullopt;
    }
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) cwd_ = buffer;
    useVisaIdDefault_ = GetUseVisaIdDefault();
    for (int i = 0; i < 6; ++i) prefs_[i] = *Prefs()[i];
    DropPopups();
  }

  void TearDown() override {
    EndSystem();
    DropPopups();
    for (const Saved& s : env_) {
      if (s.value) {
        setenv(s.name, s.value->c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
    if (!cwd_.empty()) {
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
    SetUseVisaIdDefault(useVisaIdDefault_);
    for (int i = 0; i < 6; ++i) *Prefs()[i] = prefs_[i];
  }

 private:
  static int32_t* const* Prefs() {
    static int32_t* const values[6] = {&groupColor, &operColor, &textColor, &useVisaId, &showSession, &loadConfig};
    return values;
  }
  static void Quit(void*) { ui::QuitUserInterface(0); }

  static void EndSystem() {
    if (ui::RuntimeViewKind() != 0 && !ui::IsUiThread()) {
      // An own UI thread: its loop ends, and the thread stops the runtime.
      ui::PostDeferredCall(Quit, nullptr);
      for (int i = 0; i < 1000 && ui::RuntimeViewKind() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(ui::RuntimeViewKind(), 0) << "the own UI thread did not end";
    }
    if (ui::IsUiThread() && DefaultResourceManager() != 0) CloseAllExtResources();
    if (ui::IsUiThread()) ui::StopRuntime();
  }

  static void DropPopups() {
    ui::PopupRecord record{};
    while (ui::TakePopupRecord(&record) == 1) {
    }
  }

  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  Saved env_[2] = {{"MORVEN_VISA_LIBRARY", {}}, {"MORVEN_REGISTRY_ROOT", {}}};
  std::string cwd_;
  int32_t useVisaIdDefault_ = 1;
  int32_t prefs_[6] = {};
};
