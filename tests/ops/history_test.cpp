// SPDX-License-Identifier: MIT
// The Write panel's history over libmorvenvisa.so (headless): Up and Down in
// the data field, the history kept per resource name across runs, and
// history files that are damaged or hostile.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morven/history.h"
#include "morven/ops.h"
#include "panel_util.h"
#include "visaio_ids.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

int g_module;

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

class History : public testing::Test {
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
    char dir[] = "/tmp/morven-history-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/morven.history";
    SetWriteHistoryFile(path_);
  }
  void TearDown() override {
    while (!windows_.empty()) CloseWindow();
    SetWriteHistoryFile("");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A window's Write panel on the resource, its controls given the record.
  SessionRecord* OpenWindow(const char* resource = "GPIB0::12::INSTR") {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm_, resource, VI_NULL, 0, &vi), VI_SUCCESS);
    auto* r = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    r->labelStyle = 2;
    r->session = vi;
    r->serial = NewSessionRecordSerial();
    r->writePanel = ui::LoadPanel(0, VISAIO_UIR, WRITE, &g_module);
    EXPECT_GT(r->writePanel, 0) << ui::LastResourceError();
    int controls[64];
    int n = ui::ListCtrls(r->writePanel, controls, 64);
    for (int i = 0; i < n && i < 64; ++i)
      ui::SetCtrlAttributePtr(r->writePanel, controls[i], ui::UI_ATTR_CALLBACK_DATA, r);
    g_liveRecords.insert(r);
    windows_.push_back(r);
    return r;
  }
  void CloseWindow() {
    SessionRecord* r = windows_.back();
    windows_.pop_back();
    g_liveRecords.erase(r);
    viClose(r->session);
    ui::DiscardPanel(r->writePanel);
    std::free(r->writeBuffer);
    std::free(r->readBuffer);
    std::free(r);
  }
  static void Send(SessionRecord* r, const std::string& text) {
    ui::SetCtrlValText(r->writePanel, WRITE_DATA, text.c_str());
    ASSERT_GE(ui::SimulateCommit(r->writePanel, WRITE_EXECUTE), 0);
  }
  static std::string Key(SessionRecord* r, int key) {
    EXPECT_EQ(ui::SimulateKey(r->writePanel, WRITE_DATA, key), 1);
    return Text(r->writePanel, WRITE_DATA);
  }

  static ViSession rm_;
  std::string dir_;
  std::string path_;
  std::vector<SessionRecord*> windows_;
};
ViSession History::rm_ = 0;

TEST_F(History, UpAndDownWalkTheWindowsWritesAndComeBackToTheDraft) {
  SessionRecord* r = OpenWindow();
  Send(r, "first\\n");
  Send(r, "second\\n");
  Send(r, "second\\n");  // a repeat is kept once
  Send(r, "*IDN?\\n");
  ui::SetCtrlValText(r->writePanel, WRITE_DATA, "draft");
  struct Step {
    int key;
    const char* field;
  } steps[] = {
      {ui::UI_KEY_UP, "*IDN?\\n"},   {ui::UI_KEY_UP, "second\\n"},  {ui::UI_KEY_UP, "first\\n"},
      {ui::UI_KEY_UP, "first\\n"},   {ui::UI_KEY_DOWN, "second\\n"}, {ui::UI_KEY_DOWN, "*IDN?\\n"},
      {ui::UI_KEY_DOWN, "draft"},    {ui::UI_KEY_DOWN, "draft"},     {ui::UI_KEY_UP, "*IDN?\\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(Key(r, s.key), s.field);
  EXPECT_EQ(WriteHistoryOf(r), (std::vector<std::string>{"first\\n", "second\\n", "*IDN?\\n"}));
  // Other keys are the field's own.
  EXPECT_EQ(ui::SimulateKey(r->writePanel, WRITE_DATA, ui::UI_KEY_ENTER), 0);
  // A new write puts the walk back past the newest.
  Send(r, "third");
  EXPECT_EQ(Key(r, ui::UI_KEY_UP), "third");
}

TEST_F(History, KeptPerResourceAcrossRunsLastHundred) {
  SessionRecord* r = OpenWindow("GPIB0::12::INSTR");
  for (int i = 0; i < 105; ++i) Send(r, "n" + std::to_string(i));
  SessionRecord* other = OpenWindow("GPIB0::5::INSTR");
  Send(other, "*IDN?\\n");
  // A new run: the histories are read from the file again.
  SetWriteHistoryFile(path_);
  SessionRecord* again = OpenWindow("GPIB0::12::INSTR");
  std::vector<std::string> kept = WriteHistoryOf(again);
  ASSERT_EQ(kept.size(), kWriteHistoryKept);
  EXPECT_EQ(kept.front(), "n5");
  EXPECT_EQ(kept.back(), "n104");
  EXPECT_EQ(Key(again, ui::UI_KEY_UP), "n104");
  EXPECT_EQ(WriteHistoryOf(OpenWindow("GPIB0::5::INSTR")), (std::vector<std::string>{"*IDN?\\n"}));
  // Text with any byte survives the file.
  const std::string odd = std::string("tab\there \"q\" \\x07 ") + "\x01\xff";
  Send(again, odd);
  SetWriteHistoryFile(path_);
  EXPECT_EQ(WriteHistoryOf(OpenWindow("GPIB0::12::INSTR")).back(), odd);
}

TEST_F(History, DamagedOrHostileFilesAreReadWithinBounds) {
  // The field's text good\n, escaped in the file as good\\n.
  const std::string good = "GPIB0::12::INSTR\tgood\\\\n\n";
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> expected;
  } cases[] = {
      {"binary garbage", std::string("\x00\x01\xff\xfe\n\t\t\n", 8) + good, {"good\\n"}},
      {"no tab, empty name, bad escapes",
       "no tab here\n\ttext\nGPIB0::12::INSTR\tbad \\q escape\nGPIB0::12::INSTR\tcut \\x4\n" + good, {"good\\n"}},
      {"raw control bytes in a line", "GPIB0::12::INSTR\tbell\x07\n" + good, {"good\\n"}},
      {"a line past the bound", "GPIB0::12::INSTR\t" + std::string(200000, 'a') + "\n" + good, {"good\\n"}},
      {"no line end at the end", "GPIB0::12::INSTR\tlast", {"last"}},
      {"more than kept", [] {
         std::string d;
         for (int i = 0; i < 300; ++i) d += "GPIB0::12::INSTR\tx" + std::to_string(i) + "\n";
         return d;
       }(),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, c.data);
    SetWriteHistoryFile(path_);
    std::vector<std::string> got = WriteHistoryOf(OpenWindow());
    if (std::string(c.what) == "more than kept") {
      ASSERT_EQ(got.size(), kWriteHistoryKept);
      EXPECT_EQ(got.back(), "x299");
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  // A file far past the size bound is read only up to it.
  {
    std::string big;
    for (int i = 0; big.size() < (6u << 20); ++i)
      big += "GPIB0::12::INSTR\t" + std::to_string(i) + std::string(1000, 'b') + "\n";
    WriteAll(path_, big);
    SetWriteHistoryFile(path_);
    EXPECT_EQ(WriteHistoryOf(OpenWindow()).size(), kWriteHistoryKept);
  }
  // A FIFO or a directory in its place is not read (and never blocks).
  unlink(path_.c_str());
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  SetWriteHistoryFile(path_);
  EXPECT_TRUE(WriteHistoryOf(OpenWindow()).empty());
  unlink(path_.c_str());
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  SetWriteHistoryFile(path_);
  SessionRecord* r = OpenWindow();
  EXPECT_TRUE(WriteHistoryOf(r).empty());
  // Writing still works; only saving fails.
  Send(r, "still sent");
  EXPECT_EQ(WriteHistoryOf(r), (std::vector<std::string>{"still sent"}));
  rmdir(path_.c_str());
}

// What a save writes, the next run reads back whole: a long text whose every
// byte is escaped in the file (a line four times its length), and a file
// that would pass the reader's size bound, whose names after the cut would
// lose all their texts.
TEST_F(History, WhatIsSavedIsReadBackInTheNextRun) {
  auto lines = [&] {
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += !line.empty() && line[0] != '#';
    return n;
  };
  // Texts of 16,000 bytes are kept whatever their bytes; a longer one is
  // either kept or not saved at all.
  struct Case {
    const char* what;
    char fill;
    size_t size;
    bool kept;
  } cases[] = {
      {"bytes escaped as \\xHH", '\xb5', 16000, true},
      {"backslashes", '\\', 16000, true},
      {"plain text", 'a', 16000, true},
      {"16 KiB escaped as \\xHH", '\xb5', 16384, false},
      {"16 KiB of control bytes", '\x01', 16384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path_.c_str());
    SetWriteHistoryFile(path_);
    SessionRecord* r = OpenWindow();
    const std::string text(c.size, c.fill);
    Send(r, "before");
    Send(r, text);
    CloseWindow();
    SetWriteHistoryFile(path_);
    const std::vector<std::string> read = WriteHistoryOf(OpenWindow());
    EXPECT_EQ(read.size(), lines()) << "the file holds lines the next run does not read";
    if (c.kept) {
      EXPECT_EQ(read, (std::vector<std::string>{"before", text}));
    }
    CloseWindow();
  }

  // One name's long texts fill the file to 100 bytes short of the reader's
  // bound (4 MiB); a name that sorts after it writes, then the first sends
  // one more long text.
  constexpr size_t kBound = 4u << 20;
  const std::string big(16000, '\xb5');
  std::string escaped;
  for (size_t i = 0; i < big.size(); ++i) escaped += "\\xb5";
  std::string data;
  for (int i = 0; data.size() + escaped.size() + 40 < kBound - 100; ++i)
    data += "GPIB0::12::INSTR\t" + std::to_string(i) + escaped + "\n";
  data += "GPIB0::12::INSTR\t" + std::string(kBound - 100 - data.size() - 18, 'p') + "\n";
  ASSERT_EQ(data.size(), kBound - 100);
  WriteAll(path_, data);
  SetWriteHistoryFile(path_);
  SessionRecord* dmm = OpenWindow("GPIB0::5::INSTR");
  Send(dmm, "*IDN?\\n");
  SessionRecord* mute = OpenWindow("GPIB0::12::INSTR");
  const size_t before = WriteHistoryOf(mute).size();
  Send(mute, "last" + big);
  SetWriteHistoryFile(path_);
  EXPECT_EQ(WriteHistoryOf(OpenWindow("GPIB0::5::INSTR")), (std::vector<std::string>{"*IDN?\\n"}));
  const std::vector<std::string> kept = WriteHistoryOf(OpenWindow("GPIB0::12::INSTR"));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "last" + big);
  EXPECT_GE(kept.size() + 2, before) << "more of the long texts went than needed";
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_LE(static_cast<size_t>(info.st_size), kBound);
}

}  // namespace
