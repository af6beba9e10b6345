// SPDX-License-Identifier: MIT
// The script runner against the headless runtime: the commands' effects and
// transcripts, failures, and a script on a thread of its own.
#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "morven/script.h"
#include "morven/ui.h"

namespace {

// ------------------------------------------------------------ text pieces
TEST(ScriptText, QuotesAndEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text ~", "\"plain text ~\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
      {std::string("\x00\x01\x1f\x7f\x80\xff", 6), "\"\\x00\\x01\\x1f\\x7f\\x80\\xff\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::QuoteScriptText(c.in), c.out);
}

TEST(ScriptText, WordsRestAndNumbers) {
  EXPECT_EQ(ui::SplitScriptWords("  set\tOPS  DATA x "),
            (std::vector<std::string>{"set", "OPS", "DATA", "x"}));
  ui::ScriptLine line;
  line.text = "set  OPS\tDATA   *IDN?\\n  two  ";
  EXPECT_EQ(line.Rest(3), "*IDN?\\n  two  ");
  EXPECT_EQ(line.Rest(5), "");

  struct Num {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Num nums[] = {
      {"0", true, 0},           {"-12", true, -12},    {"0x1F", true, 31},
      {"0XfF", true, 255},      {"4294967295", true, 4294967295LL},
      {"-0x80", true, -128},    {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0}, {"0x", false, 0}, {"", false, 0},
      {"12a", false, 0},        {"1.5", false, 0},     {"0x1g", false, 0},
  };
  for (const Num& n : nums) {
    int64_t v = 0;
    EXPECT_EQ(ui::ParseScriptNumber(n.text, &v), n.ok) << n.text;
    if (n.ok) {
      EXPECT_EQ(v, n.value) << n.text;
    }
  }
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } unsignedNums[] = {
      {"18446744073709551615", true, UINT64_MAX}, {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"0x8000000000000000", true, 0x8000000000000000u}, {"0", true, 0},
      {"18446744073709551616", false, 0}, {"0x10000000000000000", false, 0},
      {"-1", false, 0}, {"+1", false, 0}, {"0x", false, 0},
  };
  for (const auto& n : unsignedNums) {
    uint64_t v = 0;
    EXPECT_EQ(ui::ParseScriptUnsigned(n.text, &v), n.ok) << n.text;
    if (n.ok) {
      EXPECT_EQ(v, n.value) << n.text;
    }
  }
}

// ------------------------------------------------------------ commands
int gOps = 0;  // top-level OPS
int gClickY = -1, gClickX = -1, gRightClicks = 0;
std::string gMenuChoices;  // one digit per popup menu: the item chosen, 0 none

int ExecuteCallback(int panel, int control, int event, void*, int y, int x) {
  if (event == ui::UI_EVENT_COMMIT) {
    int64_t count = 0;
    ui::GetCtrlVal(panel, ui::FindCtrlByName(panel, "COUNT"), &count);
    ui::SetCtrlVal(panel, ui::FindCtrlByName(panel, "STATUS"), count * 2);
    ui::MessagePopup("MORVEN", "done\n\"ok\"");
    if (ui::ConfirmPopup("MORVEN", "Again?") == 1) ui::MessagePopup("MORVEN", "again");
  } else if (event == ui::UI_EVENT_LEFT_CLICK) {
    gClickY = y;
    gClickX = x;
  } else if (event == ui::UI_EVENT_RIGHT_CLICK) {
    ++gRightClicks;
    int bar = ui::NewMenuBar(0);
    int menu = ui::NewMenu(bar, "Help");
    int first = ui::NewMenuItem(bar, menu, "__Explain");
    int second = ui::NewMenuItem(bar, menu, "Status __Code");
    int chosen = ui::RunPopupMenu(bar, menu, panel, y, x, 0, 0, 200, 300);
    gMenuChoices += chosen == first ? '1' : chosen == second ? '2' : chosen == 0 ? '0' : '?';
    ui::DiscardMenuBar(bar);
  }
  return 0;
}

// The toggle arms the timer; each tick counts STATUS up and the third tick
// disarms the timer.
int AsyncCallback(int panel, int control, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) {
    ui::SetCtrlVal(panel, ui::FindCtrlByName(panel, "STATUS"), 0);
    ui::SetCtrlAttribute(panel, ui::FindCtrlByName(panel, "TICK"), ui::UI_ATTR_ENABLED, 1);
  }
  return 0;
}

int TickCallback(int panel, int control, int event, void*, int, int) {
  if (event != ui::UI_EVENT_TIMER_TICK) return 0;
  int status = ui::FindCtrlByName(panel, "STATUS");
  int64_t v = 0;
  ui::GetCtrlVal(panel, status, &v);
  ui::SetCtrlVal(panel, status, v + 1);
  if (v + 1 >= 3) ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_ENABLED, 0);
  return 0;
}

int LoadOps(int parent) {
  int panel = ui::LoadPanel(parent, SCRIPT_UIR, 1);
  EXPECT_GT(panel, 0) << ui::LastResourceError();
  ui::InstallCtrlCallback(panel, ui::FindCtrlByName(panel, "EXECUTE"), ExecuteCallback, nullptr);
  ui::InstallCtrlCallback(panel, ui::FindCtrlByName(panel, "ASYNC"), AsyncCallback, nullptr);
  ui::InstallCtrlCallback(panel, ui::FindCtrlByName(panel, "TICK"), TickCallback, nullptr);
  return panel;
}

class ScriptRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0) << ui::LastStartError();
    gOps = LoadOps(0);
    gClickY = gClickX = -1;
    gRightClicks = 0;
    gMenuChoices.clear();
    ui::SetScriptSettleCondition({});
  }
  void TearDown() override {
    ui::PopupRecord r;
    while (ui::TakePopupRecord(&r) == 1) {
    }
    ui::StopRuntime();
  }
  int Run(const std::string& script) {
    out_.str("");
    return ui::RunScriptText(script, out_);
  }
  std::ostringstream out_;
};

TEST_F(ScriptRun, SetGetAttrItems) {
  EXPECT_EQ(Run("# values\n"
                "set OPS COUNT 0x1F\n"
                "get OPS COUNT\n"
                "set OPS DATA  *IDN?\\n \"q\"\t\n"
                "get OPS DATA\n"
                "set OPS SPACE VI_A24_SPACE\n"
                "get OPS SPACE\n"
                "set OPS SPACE A B\n"
                "get OPS SPACE\n"
                "set OPS SPACE 1\n"
                "get OPS SPACE\n"
                "\n"
                "set OPS ASYNC 1\n"
                "get OPS ASYNC\n"
                "attr OPS STATUS textColor\n"
                "attr OPS DATA label\n"
                "attr OPS COUNT dataType\n"
                "attr OPS COUNT max\n"
                "attr OPS COUNT top\n"
                "items OPS SPACE\n"),
            ui::SCRIPT_OK)
      << out_.str();
  EXPECT_EQ(out_.str(),
            "OPS.COUNT = 31\n"
            "OPS.DATA = \"*IDN?\\\\n \\\"q\\\"\\t\"\n"
            "OPS.SPACE = 2\n"
            "OPS.SPACE = 7\n"
            "OPS.SPACE = 1\n"
            "OPS.ASYNC = 1\n"
            "OPS.STATUS.textColor = 0xFF0000\n"
            "OPS.DATA.label = \"Data\"\n"
            "OPS.COUNT.dataType = 6\n"
            "OPS.COUNT.max = 65535\n"
            "OPS.COUNT.top = 10\n"
            "\"VI_A16_SPACE\" = 1\n"
            "\"VI_A24_SPACE\" = 2\n"
            "\"A B\" = 7\n");
}

// A uint64 control takes and prints the whole unsigned range; `until`
// compares it unsigned.
TEST_F(ScriptRun, Unsigned64ValuesSetPrintAndMatch) {
  EXPECT_EQ(Run("set OPS ADDRESS 0xFFFFFFFFFFFFFFFF\n"
                "get OPS ADDRESS\n"
                "attr OPS ADDRESS max\n"
                "until OPS ADDRESS value 0xFFFFFFFFFFFFFFFF 100\n"
                "set OPS ADDRESS 9223372036854775808\n"
                "get OPS ADDRESS\n"
                "set OPS ADDRESS -1\n"
                "get OPS ADDRESS\n"
                "set OPS COUNT 0xFFFFFFFFFFFFFFFF\n"),
            ui::SCRIPT_FAILED)
      << out_.str();
  EXPECT_EQ(out_.str(),
            "OPS.ADDRESS = 18446744073709551615\n"
            "OPS.ADDRESS.max = 18446744073709551615\n"
            "OPS.ADDRESS = 9223372036854775808\n"
            "OPS.ADDRESS = 18446744073709551615\n"
            "error: line 9: set OPS.COUNT: '0xFFFFFFFFFFFFFFFF' is not a number\n");
}

TEST_F(ScriptRun, CommitClicksPopupsMenus) {
  EXPECT_EQ(Run("set OPS COUNT 21\n"
                "answer yes\n"
                "commit OPS EXECUTE\n"
                "get OPS STATUS\n"
                "popups\n"
                "popups\n"
                "click OPS EXECUTE\n"
                "menu Status Code\n"
                "rightclick OPS EXECUTE\n"
                "menu -\n"
                "rightclick OPS EXECUTE\n"),
            ui::SCRIPT_OK)
      << out_.str();
  EXPECT_EQ(out_.str(),
            "OPS.STATUS = 42\n"
            "popup MORVEN: \"done\\n\\\"ok\\\"\"\n"
            "popup MORVEN: \"Again?\"\n"
            "popup MORVEN: \"again\"\n");
  EXPECT_EQ(gClickY, 70);
  EXPECT_EQ(gClickX, 30);
  EXPECT_EQ(gRightClicks, 2);
  EXPECT_EQ(gMenuChoices, "20");  // the second menu was closed unanswered
}

TEST_F(ScriptRun, FailuresStopTheScript) {
  struct Case {
    const char* script;
    const char* transcript;
  };
  const Case cases[] = {
      {"get OPS COUNT\nfrobnicate\nget OPS COUNT\n",
       "OPS.COUNT = 0\nerror: line 2: unknown command frobnicate\n"},
      {"get NOPE COUNT\n", "error: line 1: unknown panel NOPE\n"},
      {"\n# c\nset OPS CONT 1\n", "error: line 3: unknown control OPS.CONT\n"},
      {"attr OPS COUNT colour\n", "error: line 1: unknown attribute colour\n"},
      {"set OPS COUNT twelve\n", "error: line 1: set OPS.COUNT: 'twelve' is not a number\n"},
      {"set OPS ASYNC 2\n", "error: line 1: set OPS.ASYNC: '2' is not 0 or 1\n"},
      {"set OPS SPACE VI_A32_SPACE\n",
       "error: line 1: set OPS.SPACE: no entry with text or value 'VI_A32_SPACE'\n"},
      {"answer maybe\n", "error: line 1: usage: answer yes|no\n"},
      {"until OPS COUNT value 5 30\n",
       "error: line 1: until OPS.COUNT.value 5: not reached after 30 ms (last: 0)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.script), ui::SCRIPT_FAILED) << c.script;
    EXPECT_EQ(out_.str(), c.transcript) << c.script;
  }
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A failure's line keeps a bounded part of what it would echo and says how
// long the line was; long comment and blank lines are skipped as any.
TEST_F(ScriptRun, LongLinesAreCutInTheirErrorLine) {
  const std::string big(1 << 20, 'A');
  struct Case {
    std::string script;
    std::string begins;  // the error line's start
    size_t lineBytes;
  };
  const Case cases[] = {
      {"zz" + big + " word\n", "error: line 1: unknown command zzAAA", big.size() + 7},
      {"# " + big + "\n  \t\nset OPS COUNT " + big + "\n",
       "error: line 3: set OPS.COUNT: 'AAA", big.size() + 14},
      {"get NOPE" + big + " COUNT\r\n", "error: line 1: unknown panel NOPEAAA", big.size() + 14},
      // The cut falls inside an é (C3 A9): the é goes whole.
      {"set OPS COUNT x" + Repeat("\xC3\xA9", 150) + "\n", "error: line 1: set OPS.COUNT: 'x\xC3\xA9", 315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begins);
    EXPECT_EQ(Run(c.script), ui::SCRIPT_FAILED);
    const std::string out = out_.str();
    const std::string note = "... (cut; the line has " + std::to_string(c.lineBytes) + " bytes)\n";
    EXPECT_EQ(out.compare(0, c.begins.size(), c.begins), 0) << out.substr(0, 80);
    ASSERT_GT(out.size(), note.size());
    EXPECT_EQ(out.substr(out.size() - note.size()), note) << out.substr(0, 80);
    EXPECT_LE(out.size(), 300u + note.size());
    const size_t cut = out.size() - note.size();
    EXPECT_NE(out[cut - 1], '\xC3') << "cut inside a UTF-8 sequence";
  }
}

TEST_F(ScriptRun, UntilAndSettleRunTheLoop) {
  int tick = ui::FindCtrlByName(gOps, "TICK");
  ui::SetScriptSettleCondition([tick] {
    int64_t armed = 1;
    ui::GetCtrlAttribute(gOps, tick, ui::UI_ATTR_ENABLED, &armed);
    return armed == 0;
  });
  EXPECT_EQ(Run("commit OPS ASYNC\n"
                "until OPS STATUS value 3 2000\n"
                "settle 2000\n"
                "get OPS STATUS\n"
                "attr OPS TICK enabled\n"),
            ui::SCRIPT_OK)
      << out_.str();
  EXPECT_EQ(out_.str(), "OPS.STATUS = 3\nOPS.TICK.enabled = 0\n");

  // A quoted text value and a colour compared as a number.
  EXPECT_EQ(Run("set OPS DATA two words\n"
                "until OPS DATA value \"two words\" 100\n"
                "until OPS STATUS textColor 16711680 100\n"),
            ui::SCRIPT_OK)
      << out_.str();
}

TEST_F(ScriptRun, HostCommandsAndCurrentWindow) {
  int window = ui::LoadPanel(0, SCRIPT_UIR, 2);
  ASSERT_GT(window, 0) << ui::LastResourceError();
  int inner = LoadOps(window);
  ui::RegisterScriptCommand("window", [window](ui::ScriptContext& ctx, const ui::ScriptLine& line) {
    if (line.words.size() != 2) return ctx.Fail("usage: window N");
    ctx.SetCurrentWindow(line.words[1] == "1" ? window : 0);
    ctx.Print("window " + line.words[1]);
    return true;
  });
  EXPECT_EQ(Run("set OPS COUNT 1\nwindow 1\nset OPS COUNT 2\nwindow 0\nget OPS COUNT\n"),
            ui::SCRIPT_OK)
      << out_.str();
  EXPECT_EQ(out_.str(), "window 1\nwindow 0\nOPS.COUNT = 1\n");
  int64_t v = 0;
  ui::GetCtrlVal(inner, ui::FindCtrlByName(inner, "COUNT"), &v);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(ui::FindScriptPanel(window, "OPS"), inner);
  EXPECT_EQ(ui::FindScriptPanel(0, "OPS"), gOps);
}

// Own-thread mode: the UI thread runs its loop, the script its own thread.
TEST_F(ScriptRun, ScriptOnAnotherThread) {
  std::atomic<int> status{-1};
  std::string transcript;
  std::thread script([&] {
    std::ostringstream out;
    status = ui::RunScriptText("set OPS COUNT 4\n"
                               "commit OPS ASYNC\n"
                               "until OPS STATUS value 3 3000\n"
                               "wait 20\n"
                               "get OPS STATUS\n"
                               "get OPS COUNT\n",
                               out);
    transcript = out.str();
    ui::PostDeferredCall([](void*) { ui::QuitUserInterface(0); }, nullptr);
  });
  ui::RunUserInterface();
  script.join();
  EXPECT_EQ(status, ui::SCRIPT_OK) << transcript;
  EXPECT_EQ(transcript, "OPS.STATUS = 3\nOPS.COUNT = 4\n");
}

}  // namespace
