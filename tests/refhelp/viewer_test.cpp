// SPDX-License-Identifier: MIT
// The runtime's built-in help viewer with the headless view: the default
// viewer behind ShowHelp, what it records for scripts, an unknown keyword
// (the index with a note, and success), files it cannot show (failure, and
// the open viewer stays as it was), and a user's search, links, Back, Index
// and close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "morven/script.h"
#include "morven/ui.h"

namespace {

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ui::PopupRecord r;
    while (ui::TakePopupRecord(&r) == 1) {
    }
  }
  void TearDown() override { ui::StopRuntime(); }

  static ui::HelpViewerInfo Info() {
    ui::HelpViewerInfo info{};
    EXPECT_EQ(ui::GetHelpViewerInfo(&info), 0);
    return info;
  }
  // What `popups` prints in a script transcript.
  static std::string Popups() {
    std::ostringstream out;
    EXPECT_EQ(ui::RunScriptText("popups\n", out), 0);
    return out.str();
  }
  static std::string Scratch(const std::string& name) {
    return ::testing::TempDir() + "refhelp_viewer_" + std::to_string(::getpid()) + "_" + name;
  }
};

TEST_F(Viewer, OpensTheTopicOfAKeywordAndRecordsTheRequest) {
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "VI_ATTR_TMO_VALUE"), 0);
  ui::HelpViewerInfo info = Info();
  EXPECT_EQ(info.open, 1);
  EXPECT_STREQ(info.topic, "VI_ATTR_TMO_VALUE");
  EXPECT_STREQ(info.title, "VI_ATTR_TMO_VALUE (Timeout Value)");
  EXPECT_STREQ(info.note, "");
  EXPECT_GT(info.links, 0);
  // An operation panel's title, as Operation Help asks.
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "viRead"), 0);
  EXPECT_STREQ(Info().topic, "viRead");
  EXPECT_EQ(Popups(), std::string("help viewer: ") + REFHELP_FILE + " VI_ATTR_TMO_VALUE\n" +
                          "help viewer: " + REFHELP_FILE + " viRead\n");
}

TEST_F(Viewer, UnknownKeywordOpensTheIndexWithANoteAndSucceeds) {
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "VI_ATTR_NO_SUCH_THING"), 0);
  ui::HelpViewerInfo info = Info();
  EXPECT_EQ(info.open, 1);
  EXPECT_STREQ(info.topic, "");
  EXPECT_STREQ(info.title, "Index");
  EXPECT_STREQ(info.note,
               "There is no topic \"VI_ATTR_NO_SUCH_THING\" in this help file; its index is shown instead.");
  EXPECT_GT(info.links, 100);  // every topic
  std::ostringstream out;
  EXPECT_EQ(ui::RunScriptText("viewer\n", out), 0);
  EXPECT_EQ(out.str(),
            "viewer: \"Index\"\n"
            "viewer note: \"There is no topic \\\"VI_ATTR_NO_SUCH_THING\\\" in this help file; its index is shown instead.\"\n");
  // Moving on clears the note.
  EXPECT_EQ(ui::SimulateHelpLink("viWrite"), 0);
  EXPECT_STREQ(Info().note, "");
  // The contents command opens the index without a note.
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_CONTENTS, nullptr), 0);
  EXPECT_STREQ(Info().title, "Index");
  EXPECT_STREQ(Info().note, "");
}

TEST_F(Viewer, FilesThatCannotBeShownFail) {
  std::string junk = Scratch("junk.hlp");
  std::ofstream(junk) << "a text file, long enough to hold the header of a help file";
  std::string dir = Scratch("dir");
  ::mkdir(dir.c_str(), 0700);
  std::string fifo = Scratch("fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  ASSERT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "viRead"), 0);
  Popups();
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {Scratch("missing.hlp"), "No such file or directory"},
      {dir, "Is a directory"},
      {fifo, "not a regular file"},  // and the open does not wait for a writer
      {junk, "not a reference help file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::ShowHelp(c.file.c_str(), ui::UI_HELP_KEY, "viRead"), ui::UI_ERR_HELP_VIEWER) << c.file;
    EXPECT_EQ(Popups(), "help viewer: " + c.file + " viRead -> failed: " + c.reason + "\n");
    // The viewer still shows what it showed.
    EXPECT_STREQ(Info().file, REFHELP_FILE);
    EXPECT_STREQ(Info().topic, "viRead");
  }
  EXPECT_EQ(ui::ShowHelp(REFHELP_FILE, 0x0999, "viRead"), ui::UI_ERR_HELP_VIEWER);
  ::unlink(junk.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(Viewer, SearchLinksBackIndexAndClose) {
  ASSERT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "viRead"), 0);
  // A link the page does not have is refused; one it has is followed.
  EXPECT_EQ(ui::SimulateHelpLink("VI_ATTR_PXI_MEM_SIZE_BAR5"), ui::UI_ERR_BAD_VALUE);
  EXPECT_EQ(ui::SimulateHelpLink("VI_ATTR_TERMCHAR_EN"), 0);
  EXPECT_STREQ(Info().topic, "VI_ATTR_TERMCHAR_EN");

  EXPECT_EQ(ui::SimulateHelpSearch("baud"), 0);
  ui::HelpViewerInfo info = Info();
  EXPECT_STREQ(info.title, "Topics containing \"baud\"");
  EXPECT_STREQ(info.search, "baud");
  ASSERT_GE(info.results, 1);
  EXPECT_EQ(ui::SimulateHelpLink("VI_ATTR_ASRL_BAUD"), 0);  // the first result
  EXPECT_STREQ(Info().topic, "VI_ATTR_ASRL_BAUD");
  EXPECT_EQ(ui::SimulateHelpBack(), 0);  // to the results
  EXPECT_STREQ(Info().title, "Topics containing \"baud\"");
  EXPECT_EQ(ui::SimulateHelpSearch(""), 0);  // the field emptied: the page the search started from
  EXPECT_STREQ(Info().topic, "VI_ATTR_TERMCHAR_EN");
  EXPECT_EQ(ui::SimulateHelpSearch("no-topic-has-this-word"), 0);
  EXPECT_EQ(Info().results, 0);
  EXPECT_EQ(ui::SimulateHelpIndex(), 0);
  EXPECT_STREQ(Info().title, "Index");
  EXPECT_EQ(ui::SimulateHelpBack(), 0);
  EXPECT_EQ(ui::SimulateHelpBack(), 0);
  EXPECT_STREQ(Info().topic, "viRead");

  EXPECT_EQ(ui::SimulateHelpClose(), 0);
  EXPECT_EQ(Info().open, 0);
  std::ostringstream out;
  EXPECT_EQ(ui::RunScriptText("viewer\n", out), 0);
  EXPECT_EQ(out.str(), "viewer: closed\n");
  EXPECT_EQ(ui::SimulateHelpLink("viRead"), ui::UI_ERR_BAD_VALUE);
  // HELP_QUIT closes it too.
  ASSERT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "viRead"), 0);
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_QUIT, nullptr), 0);
  EXPECT_EQ(Info().open, 0);
}

TEST_F(Viewer, AnInstalledViewerReplacesTheBuiltInOneUntilTheStop) {
  static int calls = 0;
  ui::SetHelpViewer([](const char*, int, const char*) { return ++calls, 0; });
  EXPECT_EQ(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "viRead"), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Info().open, 0);
  EXPECT_EQ(Popups(), "");
  ui::StopRuntime();
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  EXPECT_GE(ui::ShowHelp(REFHELP_FILE, ui::UI_HELP_KEY, "viRead"), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Info().open, 1);
}

}  // namespace
