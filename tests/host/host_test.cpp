// SPDX-License-Identifier: MIT
// The host entry points over the headless runtime and the simulated VISA
// library, with stand-in session windows (fake_session.cpp). The program runs
// whole or alone (HostFixture puts the process back after each).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fake_session.h"
#include "host_fixture.h"
#include "morven/exports.h"
#include "morven/help.h"
#include "morven/host.h"
#include "morven/nametables.h"
#include "morven/platform.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "prefs.h"

namespace fs = std::filesystem;

namespace {

std::vector<ui::PopupRecord> TakePopups() {
  std::vector<ui::PopupRecord> popups;
  ui::PopupRecord record{};
  while (ui::TakePopupRecord(&record) == 1) {
    // (The stand-in windows are shown run-time panels, recorded as well.)
    if (record.kind == ui::UI_POPUP_MESSAGE || record.kind == ui::UI_POPUP_CONFIRM) popups.push_back(record);
  }
  return popups;
}

std::string CurrentDir() { return platform::GetCurrentDir(); }

class Host : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    FakeReset();
    StartHeadless(MORVEN_TEST_VISA_LIBRARY);
  }
};

std::string OpenFailureText(const std::string& name, ViStatus status) {
  ViChar description[256] = {};
  viStatusDesc(DefaultResourceManager(), status, description);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<ViUInt32>(status)));
  return "Unable to open session to \"" + name + "\"\n\nReturn value: " + code +
         "\nStatus name: " + GetStatusName(status) + "\n\n" + description;
}

TEST_F(Host, OwnThreadAnswersEveryThreadWithTheUiThreadsResult) {
  ASSERT_EQ(LoadInitialPanels(1, 1), 1);
  EXPECT_NE(UiThreadId(), platform::CurrentThreadId());
  EXPECT_EQ(FakeBuildSteps(), 9);  // steps 0 to 8
  EXPECT_GE(FakeArmCount(), 2);    // by the preferences and at the end

  // This thread is a foreign one: the requests go through the message.
  EXPECT_EQ(OpenVisaSession("GPIB0::5::INSTR"), 1);
  EXPECT_EQ(OpenVisaSession("GPIB0::7::INSTR"), 0);
  int16_t fromAnother = -1;
  std::thread other([&] { fromAnother = OpenVisaSession("GPIB0::5::INSTR"); });
  other.join();
  EXPECT_EQ(fromAnother, 1);
  int16_t onUiThread = -1;
  ui::CallOnUiThread([](void* r) { *static_cast<int16_t*>(r) = OpenVisaSession("GPIB0::5::INSTR"); },
                     &onUiThread);
  EXPECT_EQ(onUiThread, 1);

  std::vector<ui::PopupRecord> popups = TakePopups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_STREQ(popups[0].title, "MORVEN");
  std::string text = popups[0].text;
  EXPECT_EQ(text, OpenFailureText("GPIB0::7::INSTR", VI_ERROR_RSRC_NFOUND));
  // The status name sits between "Status name: " and the blank line.
  size_t name = text.find("Status name: ") + 13;
  size_t blank = text.find("\n\n", name);
  EXPECT_EQ(text.substr(name, blank - name), "VI_ERROR_RSRC_NFOUND");

  int count = -1;
  ui::CallOnUiThread([](void* c) { *static_cast<int*>(c) = SessionWindowCount(); }, &count);
  EXPECT_EQ(count, 3);
  CloseAllWindows();  // from this thread: through the message
  ui::CallOnUiThread([](void* c) { *static_cast<int*>(c) = SessionWindowCount(); }, &count);
  EXPECT_EQ(count, 0);

  CloseAllExtResources();
  EXPECT_EQ(DefaultResourceManager(), 0u);
  CloseAllExtResources();
  EXPECT_EQ(DefaultResourceManager(), 0u);
  // No request hangs once the resource manager is gone.
  EXPECT_EQ(OpenVisaSession("GPIB0::5::INSTR"), 0);
  ui::PostDeferredCall([](void*) { ui::QuitUserInterface(0); }, nullptr);
}

TEST_F(Host, CallerThreadStartQuitQuestionAndShutdown) {
  ASSERT_EQ(LoadInitialPanels(1, 0), 1);
  EXPECT_EQ(UiThreadId(), platform::CurrentThreadId());
  void* module = PanelModule();  // the library's own, once it attached the runtime
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(ui::IsLibraryAttached(module));
  EXPECT_EQ(CurrentDir(), PanelModuleDirectory());  // by UpdatePanelPrefs

  EXPECT_EQ(QueryReallyQuit(), 1);
  EXPECT_TRUE(TakePopups().empty());

  ASSERT_EQ(OpenVisaSession("GPIB0::5::INSTR"), 1);
  ui::QueuePopupAnswer(ui::UI_POPUP_CONFIRM, "no");
  EXPECT_EQ(QueryReallyQuit(), 0);
  ui::QueuePopupAnswer(ui::UI_POPUP_CONFIRM, "yes");
  EXPECT_EQ(QueryReallyQuit(), 1);
  EXPECT_EQ(SessionWindowCount(), 1);  // asking closes nothing
  std::vector<ui::PopupRecord> popups = TakePopups();
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_STREQ(popups[0].text,
               "You have at least one VISA session open.\nDo you want to close your session(s) and quit now?");

  // A window that cannot be made: the popup names the resource, the session
  // is closed again.
  FakeFailHandOver(true);
  EXPECT_EQ(OpenVisaSession("GPIB0::5::INSTR"), 0);
  FakeFailHandOver(false);
  popups = TakePopups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_STREQ(popups[0].text, "Unable to create window for \"GPIB0::5::INSTR\"");

  int hookCalls = 0;
  static int* calls = &hookCalls;
  InstallWindowHook([](int32_t code) { *calls += code == 1001; });
  CloseAllExtResources();
  EXPECT_EQ(SessionWindowCount(), 0);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(DefaultResourceManager(), 0u);
  EXPECT_EQ(GetHelpTextByKey("READ"), nullptr);  // help database released
  EXPECT_FALSE(ui::IsLibraryAttached(module));  // the runtime is detached
  EXPECT_EQ(PanelModule(), nullptr);
  CloseAllExtResources();  // twice: nothing more to do
  EXPECT_EQ(DefaultResourceManager(), 0u);
  InstallWindowHook(nullptr);
}

TEST_F(Host, OpenFailureTextKeepsStatusAndDescriptionForLongNames) {
  ASSERT_EQ(LoadInitialPanels(1, 0), 1);
  for (size_t length : {400u, 511u, 600u, 5000u}) {
    std::string name = "GPIB0::7::INSTR" + std::string(length, 'x');
    EXPECT_EQ(OpenVisaSession(name.c_str()), 0);
    std::vector<ui::PopupRecord> popups = TakePopups();
    ASSERT_EQ(popups.size(), 1u);
    std::string text = popups[0].text;
    EXPECT_LE(text.size(), 511u);
    size_t tail = text.find("\"\n\nReturn value: 0x");
    ASSERT_NE(tail, std::string::npos) << length;
    std::string shownName = text.substr(27, tail - 27);
    ViStatus status = 0;
    ViSession vi = 0;
    status = viOpen(DefaultResourceManager(), name.c_str(), VI_NULL, 0, &vi);
    std::string full = OpenFailureText(name, status);
    EXPECT_EQ(text.substr(tail), full.substr(full.find("\"\n\nReturn value: 0x")));
    if (full.size() <= 511) {
      EXPECT_EQ(shownName, name);
    } else {
      EXPECT_EQ(shownName.substr(shownName.size() - 3), "...");
      EXPECT_EQ(name.compare(0, shownName.size() - 3, shownName, 0, shownName.size() - 3), 0);
      EXPECT_EQ(text.size(), 511u);
    }
  }
  CloseAllExtResources();
}

TEST(HostNames, PathNamesAreTheSameTextsEveryTime) {
  const char* app1 = nullptr;
  const char* help1 = nullptr;
  const char* app2 = nullptr;
  const char* help2 = nullptr;
  GetMorvenPathNames(&app1, &help1);
  GetMorvenPathNames(&app2, &help2);
  EXPECT_STREQ(app1, "MORVEN");
  EXPECT_STREQ(help1, "CR-visa.hlp");
  EXPECT_EQ(app1, app2);
  EXPECT_EQ(help1, help2);
  GetMorvenPathNames(nullptr, nullptr);
}

class HostTempDir : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    char pattern[] = "/tmp/morven-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(HostTempDir, SetDirTakesTheWholePathAndRefusesOverLongOnes) {
  _SetDir_(root.c_str());
  EXPECT_EQ(CurrentDir(), root.string());

  // Nested folders up to a path of exactly 259 characters, and one of 260.
  std::string path = root.string();
  while (path.size() + 11 < 259) path += "/" + std::string(10, 'd');
  path += "/" + std::string(259 - path.size() - 1, 'e');
  ASSERT_EQ(path.size(), 259u);
  fs::create_directories(path);
  fs::create_directories(path + "f");
  _SetDir_(path.c_str());
  EXPECT_EQ(CurrentDir(), path);
  _SetDir_((path + "f").c_str());
  EXPECT_EQ(CurrentDir(), path);  // refused, nothing changed
  _SetDir_((root / "missing").c_str());
  EXPECT_EQ(CurrentDir(), path);

  _SetDir_(nullptr);  // the library's directory (here: the test's)
  EXPECT_EQ(CurrentDir(), PanelModuleDirectory());
}

TEST_F(HostTempDir, RegistryProbeClearsUseVisaIdOnlyForFernwayWithoutPav) {
  setenv("MORVEN_REGISTRY_ROOT", root.c_str(), 1);
  auto key = [&](const char* name, bool present) {
    fs::path dir = root / "SOFTWARE" / "Corvane" / name;
    if (!present) {
      fs::remove_all(dir);
      return;
    }
    fs::create_directories(dir);
    std::ofstream(dir / "@default") << "installed";
  };
  struct Case {
    bool fernway, pav;
    int32_t expected;
  } cases[] = {{false, false, 1}, {true, false, 0}, {true, true, 1}, {false, true, 1}};
  for (const Case& c : cases) {
    key("Fernway", c.fernway);
    key("PAV", c.pav);
    SetUseVisaIdDefault(c.expected ? 0 : 1);  // the probe must decide it
    RunRegistryProbe();
    EXPECT_EQ(GetUseVisaIdDefault(), c.expected) << c.fernway << c.pav;
    EXPECT_EQ(useVisaId, c.expected) << c.fernway << c.pav;
  }
  // A key without a default value does not count.
  key("PAV", false);
  key("Fernway", true);
  fs::remove(root / "SOFTWARE" / "Corvane" / "Fernway" / "@default");
  RunRegistryProbe();
  EXPECT_EQ(GetUseVisaIdDefault(), 1);
}

TEST(HostCompose, NeverWritesPastTheBufferAndKeepsTheSuffix) {
  struct Case {
    size_t size;
    size_t nameLength;
    std::string expected;
  } cases[] = {
      {32, 3, "open \"abc\": failed"},
      {19, 3, "open \"abc\": failed"},     // exactly fits
      {20, 10, "open \"a...\": failed"},   // shortened so that the suffix shows
      {19, 10, "open \"...\": failed"},
      {10, 10, "open \"..."},              // not even the fixed text fits: cut at the end
      {1, 10, ""},
  };
  for (const Case& c : cases) {
    std::string name = std::string("abcdefghijklmnop").substr(0, c.nameLength);
    std::vector<char> buffer(c.size + 8, '#');
    ComposeWithName(buffer.data(), c.size, "open \"", name.c_str(), "\": failed");
    std::string got = buffer.data();
    EXPECT_EQ(got, c.expected) << c.size << " " << c.nameLength;
    EXPECT_LT(got.size(), c.size);
    for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
  }
}

}  // namespace
