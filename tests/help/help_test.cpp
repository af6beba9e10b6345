// SPDX-License-Identifier: MIT
// The help database: files made here, byte by byte, and the look-ups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "morven/help.h"
#include "morven/ui.h"

namespace fs = std::filesystem;

namespace {

struct Topic {
  std::string name;
  std::string text;
};

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A well-formed database; `edit` may spoil it before it is written.
struct Database {
  std::string bytes;
  size_t blockAt = 64;
  size_t blockSize = 0;
  size_t arraysAt = 0;
  size_t count = 0;

  explicit Database(const std::vector<Topic>& topics, uint32_t buckets = 7) {
    std::string names;
    for (const Topic& t : topics) names += static_cast<char>(t.name.size()) + t.name;
    names += '\0';
    count = topics.size();
    blockSize = names.size();
    bytes = std::string("SI95") + std::string(60, '\0');
    Put32(bytes, 4, static_cast<uint32_t>(topics.size()));
    Put32(bytes, 8, static_cast<uint32_t>(names.size()));
    Put32(bytes, 12, buckets);
    bytes += names;
    arraysAt = bytes.size();
    bytes += std::string(8 * topics.size(), '\0');
    for (size_t i = 0; i < topics.size(); ++i) {
      Put32(bytes, arraysAt + 4 * i, static_cast<uint32_t>(bytes.size()));
      Put32(bytes, arraysAt + 4 * (topics.size() + i), static_cast<uint32_t>(topics[i].text.size()));
      bytes += topics[i].text;
    }
  }
};

class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morven-help-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    ReleaseHelpDatabase();
    fs::remove_all(dir);
  }
  std::string Write(const std::string& bytes) {
    std::string path = (dir / ("db" + std::to_string(++files) + ".hlp")).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir;
  int files = 0;
};

const std::vector<Topic> kTopics = {{"A", "first"}, {"BC", "second text"}, {"READ", "Reads."},
                                    {"READ_COUNT", "How many bytes."}};

TEST_F(Help, LoadsAndFindsEveryTopic) {
  Database db(kTopics);
  // A and BC: the name block starts with 01 41 02 42 43.
  EXPECT_EQ(db.bytes.substr(64, 5), std::string("\x01" "A" "\x02" "BC", 5));
  ASSERT_EQ(LoadHelpDatabase(Write(db.bytes).c_str()), 0);
  for (const Topic& t : kTopics) {
    const char* text = GetHelpTextByKey(t.name.c_str());
    ASSERT_NE(text, nullptr) << t.name;
    EXPECT_EQ(std::string(text), t.text);
  }
  EXPECT_EQ(GetHelpTextByKey("read"), nullptr);  // names are case-sensitive
  EXPECT_EQ(GetHelpTextByKey("B"), nullptr);
  EXPECT_EQ(GetHelpTextByKey(""), nullptr);
  // The longest text fits the one buffer with its terminator.
  EXPECT_STREQ(GetHelpTextByKey("READ_COUNT"), "How many bytes.");
  EXPECT_STREQ(GetHelpTextByKey("A"), "first");

  ReleaseHelpDatabase();
  EXPECT_EQ(GetHelpTextByKey("A"), nullptr);
  ReleaseHelpDatabase();  // harmless
}

TEST_F(Help, TheLaterOfTwoTopicsWithOneNameWinsInEveryBucketCount) {
  for (uint32_t buckets : {1u, 2u, 97u, 106u}) {  // 106: as many as the file has bytes
    Database db({{"X", "old"}, {"Y", "other"}, {"X", "new"}}, buckets);
    ASSERT_EQ(LoadHelpDatabase(Write(db.bytes).c_str()), 0) << buckets;
    EXPECT_STREQ(GetHelpTextByKey("X"), "new");
    EXPECT_STREQ(GetHelpTextByKey("Y"), "other");
    ReleaseHelpDatabase();
  }
}

TEST_F(Help, HashTakesBytesAsSignedValues) {
  EXPECT_EQ(HelpBucketOf("AB", 1000), ((0x41u << 2) ^ 0x42u) % 1000);
  EXPECT_EQ(HelpBucketOf("\xE9", 1000), 0xFFFFFFE9u % 1000);
  // A name with such a byte is found.
  Database db({{"caf\xE9", "coffee"}, {"tea", "tea"}}, 5);
  ASSERT_EQ(LoadHelpDatabase(Write(db.bytes).c_str()), 0);
  EXPECT_STREQ(GetHelpTextByKey("caf\xE9"), "coffee");
}

TEST_F(Help, EmptyDatabaseAndEmptyTexts) {
  Database empty(std::vector<Topic>{});
  ASSERT_EQ(LoadHelpDatabase(Write(empty.bytes).c_str()), 0);
  EXPECT_EQ(GetHelpTextByKey("A"), nullptr);
  ReleaseHelpDatabase();
  Database db(std::vector<Topic>{{"A", ""}});
  ASSERT_EQ(LoadHelpDatabase(Write(db.bytes).c_str()), 0);
  EXPECT_STREQ(GetHelpTextByKey("A"), "");
}

TEST_F(Help, ALoadWhileLoadedFailsAndReleases) {
  std::string path = Write(Database(kTopics).bytes);
  ASSERT_EQ(LoadHelpDatabase(path.c_str()), 0);
  EXPECT_EQ(LoadHelpDatabase(path.c_str()), -1);
  EXPECT_EQ(GetHelpTextByKey("A"), nullptr);
  EXPECT_EQ(LoadHelpDatabase(path.c_str()), 0);  // afresh
  EXPECT_STREQ(GetHelpTextByKey("A"), "first");
}

// Every spoiled file is refused as a whole, and nothing stays loaded.
TEST_F(Help, DamagedOrHostileFilesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Database&)> spoil;
  } cases[] = {
      {"magic byte 0", [](Database& d) { d.bytes[0] = 'X'; }},
      {"magic byte 1", [](Database& d) { d.bytes[1] = 'X'; }},
      {"magic byte 2", [](Database& d) { d.bytes[2] = '8'; }},
      {"magic byte 3", [](Database& d) { d.bytes[3] = '6'; }},
      {"short header", [](Database& d) { d.bytes.resize(63); }},
      {"empty file", [](Database& d) { d.bytes.clear(); }},
      {"bucket count 0", [](Database& d) { Put32(d.bytes, 12, 0); }},
      // More buckets than the file has bytes: an index no file of this size
      // can need (16M buckets would take 128 MB).
      {"bucket count beyond the file size", [](Database& d) { Put32(d.bytes, 12, 0x01000000); }},
      {"bucket count 0xFFFFFFFF", [](Database& d) { Put32(d.bytes, 12, 0xFFFFFFFFu); }},
      {"length byte 128", [](Database& d) { d.bytes[d.blockAt] = static_cast<char>(128); }},
      {"length byte 255", [](Database& d) { d.bytes[d.blockAt] = static_cast<char>(255); }},
      {"length running past the block", [](Database& d) { d.bytes[d.blockAt] = 100; }},
      {"no closing zero", [](Database& d) { d.bytes[d.blockAt + d.blockSize - 1] = 'Z'; }},
      {"block size without the closing zero",
       [](Database& d) { Put32(d.bytes, 8, static_cast<uint32_t>(d.blockSize - 1)); }},
      {"block size 0", [](Database& d) { Put32(d.bytes, 8, 0); }},
      {"more names than topics", [](Database& d) { Put32(d.bytes, 4, static_cast<uint32_t>(d.count - 1)); }},
      {"fewer names than topics", [](Database& d) { Put32(d.bytes, 4, static_cast<uint32_t>(d.count + 1)); }},
      {"huge topic count", [](Database& d) { Put32(d.bytes, 4, 0x20000000); }},
      {"huge block size", [](Database& d) { Put32(d.bytes, 8, 0xFFFFFFF0u); }},
      {"offset past the end", [](Database& d) { Put32(d.bytes, d.arraysAt, static_cast<uint32_t>(d.bytes.size() + 1)); }},
      {"length past the end",
       [](Database& d) { Put32(d.bytes, d.arraysAt + 4 * d.count, static_cast<uint32_t>(d.bytes.size())); }},
      {"offset and length wrapping",
       [](Database& d) {
         Put32(d.bytes, d.arraysAt, 0xFFFFFFF0u);
         Put32(d.bytes, d.arraysAt + 4 * d.count, 0x20);
       }},
      {"arrays cut short", [](Database& d) { d.bytes.resize(d.arraysAt + 4); }},
  };
  for (const Case& c : cases) {
    Database db(kTopics);
    c.spoil(db);
    EXPECT_EQ(LoadHelpDatabase(Write(db.bytes).c_str()), -1) << c.what;
    EXPECT_EQ(GetHelpTextByKey("A"), nullptr) << c.what;
  }
  EXPECT_EQ(LoadHelpDatabase((dir / "missing.hlp").c_str()), -1);
  EXPECT_EQ(LoadHelpDatabase(dir.c_str()), -1);  // a folder
  EXPECT_EQ(LoadHelpDatabase(nullptr), -1);
  // The good file still loads after all that.
  EXPECT_EQ(LoadHelpDatabase(Write(Database(kTopics).bytes).c_str()), 0);
}

TEST_F(Help, PanelAndControlKeys) {
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  std::string longPanel = "PANEL_WITH_A_NAME_OF_SEVENTY_CHARACTERS_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
  std::string longControl = "CONTROL_WITH_A_NAME_OF_SIXTY_CHARACTERS_XXXXXXXXXXXXXXXXXXXXXX";
  Database db({{"READ", "panel"}, {"READ_COUNT", "count"}, {longPanel, "long panel"},
               {(longPanel + "_" + longControl).substr(0, 127), "cut key"}});
  ASSERT_EQ(LoadHelpDatabase(Write(db.bytes).c_str()), 0);
  int read = ui::LoadPanel(0, HELP_TEST_UIR, 1);
  int other = ui::LoadPanel(0, HELP_TEST_UIR, 2);
  ASSERT_GT(read, 0) << ui::LastResourceError();
  ASSERT_GT(other, 0);
  EXPECT_STREQ(GetHelpText(read, 0), "panel");  // control 0: the panel's own topic
  EXPECT_STREQ(GetHelpText(read, 1), "count");
  EXPECT_EQ(GetHelpText(read, 2), nullptr);    // no fall-back to the panel's topic
  EXPECT_EQ(GetHelpText(read, 99), nullptr);   // no such control
  EXPECT_STREQ(GetHelpText(other, 0), "long panel");
  EXPECT_EQ(GetHelpText(other, 1), nullptr);   // the key would be longer than 127
  ui::StopRuntime();
}

}  // namespace
