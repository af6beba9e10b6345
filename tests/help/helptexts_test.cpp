// SPDX-License-Identifier: MIT
// The help texts users read (resources/help/morven-help.txt, compiled into
// CRmorven.hlp): every operation panel of visaio.uir and every control on it
// that has a resource name has a topic, no topic names a control that does
// not exist, and every text fits a help popup on an operation panel.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "morven/help.h"
#include "morven/ui.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Panels that no user sees or asks about: the main panel (a timer only).
bool Skipped(const std::string& panel) { return panel == "MAIN"; }
// The window's one control that the build hides.
bool SkippedControl(const std::string& key) { return key == "SESSION_PLACEHOLDER"; }

int Stub(int, int, int, void*, int, int) { return 0; }

class HelpTexts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    // Every callback the resource file names, as a stub: only the names matter.
    const std::string uir = ReadFile(VISAIO_UIR);
    static std::set<std::string> names;
    const std::regex callback("callback: *([A-Za-z0-9_]+)");
    for (auto it = std::sregex_iterator(uir.begin(), uir.end(), callback); it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
    static std::vector<ui::CallbackName> table;
    for (const std::string& name : names) table.push_back({name.c_str(), reinterpret_cast<void*>(Stub)});
    table.push_back({nullptr, nullptr});
    static int module;
    ASSERT_EQ(ui::AttachLibrary(&module, table.data()), 0);
    for (int number = 1;; ++number) {
      const int panel = ui::LoadPanel(0, VISAIO_UIR, number, &module);
      if (panel == ui::UI_ERR_NO_SUCH_RESOURCE) break;
      ASSERT_GT(panel, 0) << ui::LastResourceError();
      panels().push_back(panel);
    }
    ASSERT_EQ(LoadHelpDatabase(HELP_DATABASE), 0);
  }
  static void TearDownTestSuite() {
    ReleaseHelpDatabase();
    ui::StopRuntime();
  }
  static std::vector<int>& panels() {
    static std::vector<int> list;
    return list;
  }

  static std::string Name(int panel, int control) {
    char name[256] = "";
    if (control == 0) {
      ui::GetPanelAttributeText(panel, ui::UI_PANEL_RESOURCE_NAME, name, sizeof name);
    } else {
      ui::GetCtrlAttributeText(panel, control, ui::UI_ATTR_RESOURCE_NAME, name, sizeof name);
    }
    return name;
  }

  // Keys of every panel and named control users meet, panel first.
  static std::vector<std::pair<int, int>> Askable() {
    std::vector<std::pair<int, int>> out;
    for (int panel : panels()) {
      if (Skipped(Name(panel, 0))) continue;
      out.emplace_back(panel, 0);
      int controls[128];
      const int n = ui::ListCtrls(panel, controls, 128);
      for (int i = 0; i < n && i < 128; ++i) {
        const std::string name = Name(panel, controls[i]);
        if (!name.empty() && !SkippedControl(Name(panel, 0) + "_" + name)) out.emplace_back(panel, controls[i]);
      }
    }
    return out;
  }
  static std::string Key(int panel, int control) {
    return control == 0 ? Name(panel, 0) : Name(panel, 0) + "_" + Name(panel, control);
  }
};

TEST_F(HelpTexts, EveryPanelAndNamedControlHasATopic) {
  ASSERT_GE(panels().size(), 30U);
  for (auto [panel, control] : Askable()) {
    const char* text = GetHelpText(panel, control);
    EXPECT_NE(text, nullptr) << Key(panel, control) << " has no help text";
    if (text) {
      EXPECT_GT(std::string(text).size(), 10U) << Key(panel, control);
    }
  }
}

TEST_F(HelpTexts, EveryTopicNamesAPanelOrControlOfTheResourceFile) {
  std::set<std::string> known;
  for (auto [panel, control] : Askable()) known.insert(Key(panel, control));
  const std::string source = ReadFile(HELP_SOURCE);
  const std::regex key("(^|\n)\\[([A-Za-z0-9_]+)\\]");
  int topics = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), key); it != std::sregex_iterator(); ++it) {
    ++topics;
    EXPECT_EQ(known.count((*it)[2].str()), 1U) << "[" << (*it)[2].str() << "] names nothing of visaio.uir";
  }
  EXPECT_EQ(static_cast<size_t>(topics), known.size());
}

// A help popup is a child of the operation panel (702 x 454): a text of at
// most 62 characters a line and 14 lines stays inside it with either
// view's fonts.
TEST_F(HelpTexts, EveryTextFitsAHelpPopup) {
  for (auto [panel, control] : Askable()) {
    const char* text = GetHelpText(panel, control);
    if (!text) continue;
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      EXPECT_LE(line.size(), 62U) << Key(panel, control) << ": " << line;
    }
    EXPECT_LE(count, 14) << Key(panel, control);
  }
}

}  // namespace
