// SPDX-License-Identifier: MIT
// The settings file reader: syntax, look-ups and integer conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(settings, nullptr); }
  void TearDown() override { DisposeSettings(settings); }

  int32_t Read(const std::string& bytes) {
    return ReadSettingsFile(settings, dir.Write("test.ini", bytes).c_str());
  }
  std::string Text(const char* section, const char* key) {
    const char* text = GetSettingsText(settings, section, key);
    return text ? text : "<none>";
  }

  TempDir dir;
  SettingsObject* settings = NewSettings();
};

// GetSettingsInt on one file: (file, section, key) -> (result, value).
struct IntCase {
  const char* name;
  std::string file;
  const char* key;
  int32_t result;
  int32_t value;  // when result is 1
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class SettingsInt : public Settings, public ::testing::WithParamInterface<IntCase> {};

TEST_P(SettingsInt, Reads) {
  const IntCase& c = GetParam();
  ASSERT_EQ(Read(c.file), 0);
  int32_t value = -777;
  EXPECT_EQ(GetSettingsInt(settings, "Preferences", c.key, &value), c.result);
  EXPECT_EQ(value, c.result == 1 ? c.value : -777);
}

const std::string kHead = "[Preferences]\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsInt,
    ::testing::Values(
        IntCase{"Plain", kHead + "groupColor = 16711680\n", "groupColor", 1, 16711680},
        IntCase{"KeyCaseIgnored", kHead + "GROUPCOLOR=5\n", "groupColor", 1, 5},
        IntCase{"SectionBlanksAndCase", "[  preferences ]\nx=1\n", "x", 1, 1},
        IntCase{"LookupNameTrimmed", kHead + "x=1\n", "  X ", 1, 1},
        IntCase{"Hex", kHead + "groupColor = 0xFF0000\n", "groupColor", -5021, 0},
        IntCase{"TrailingComment", kHead + "showSession = 0 ; off\n", "showSession", -5021, 0},
        IntCase{"Quoted", kHead + "x = \"12\"\n", "x", 1, 12},
        IntCase{"QuotedBlanks", kHead + "x = \" 12 \"\n", "x", 1, 12},
        IntCase{"InnerBlank", kHead + "x = 1 2\n", "x", -5021, 0},
        IntCase{"SignApart", kHead + "x = - 5\n", "x", -5021, 0},
        IntCase{"NegativeInBlanks", kHead + "x =   -5   \n", "x", 1, -5},
        IntCase{"Plus", kHead + "x = +7\n", "x", 1, 7},
        IntCase{"LeadingZeros", kHead + "x = 007\n", "x", 1, 7},
        IntCase{"TwoSigns", kHead + "x = +-7\n", "x", -5021, 0},
        IntCase{"SignAfterDigit", kHead + "x = 7-\n", "x", -5021, 0},
        IntCase{"SignOnly", kHead + "x = -\n", "x", -5021, 0},
        IntCase{"Decimal point", kHead + "x = 1.0\n", "x", -5021, 0},
        IntCase{"Max", kHead + "x = 2147483647\n", "x", 1, 2147483647},
        IntCase{"AboveMax", kHead + "x = 2147483648\n", "x", -5021, 0},
        IntCase{"Min", kHead + "x = -2147483648\n", "x", 1, INT32_MIN},
        IntCase{"BelowMin", kHead + "x = -2147483649\n", "x", -5021, 0},
        IntCase{"BeyondUnsigned", kHead + "x = 99999999999999999999\n", "x", -5021, 0},
        IntCase{"EmptyValueAddsNoItem", kHead + "x =\n", "x", 0, 0},
        IntCase{"EmptyQuotes", kHead + "x = \"\"\n", "x", 0, 0},
        IntCase{"QuotedBlanksOnly", kHead + "x = \"   \"\n", "x", 0, 0},
        IntCase{"NoSuchKey", kHead + "y = 1\n", "x", 0, 0},
        IntCase{"NoSuchSection", "[Other]\nx = 1\n", "x", 0, 0},
        IntCase{"BeforeFirstSection", "x = 1\n" + kHead, "x", 0, 0},
        IntCase{"FirstOfTwoKeys", kHead + "x = 1\nX = 2\n", "x", 1, 1},
        IntCase{"SecondSectionNeverConsulted", kHead + "y = 1\n" + kHead + "x = 2\n", "x", 0, 0},
        IntCase{"CommentLine", kHead + "  ; x = 1\n", "x", 0, 0},
        IntCase{"HeaderWithoutCloseKeepsSection", kHead + "[Other\nx = 1\n", "x", 1, 1},
        IntCase{"EmptyHeaderKeepsSection", kHead + "[ ]\nx = 1\n", "x", 1, 1},
        IntCase{"TextAfterHeaderIgnored", "[Preferences] x = 9\nx = 1\n", "x", 1, 1},
        IntCase{"FirstEqualsSplits", kHead + "x = 1 = 2\n", "x", -5021, 0},
        IntCase{"CrLf", "[Preferences]\r\nx = 3\r\n", "x", 1, 3},
        IntCase{"CrOnly", "[Preferences]\rx = 3\r", "x", 1, 3},
        IntCase{"LfCr", "[Preferences]\n\rx = 3\n\r", "x", 1, 3},
        IntCase{"ZeroByteEndsLine", "[Preferences]\0x = 3 \0 junk"s, "x", 1, 3},
        IntCase{"NoFinalLineEnd", kHead + "x = 4", "x", 1, 4},
        IntCase{"HighBytesAreNotBlanks", kHead + "x = \xA0" "5\n", "x", -5021, 0}),
    [](const ::testing::TestParamInfo<IntCase>& p) {
      std::string name = p.param.name;
      std::erase(name, ' ');
      return name;
    });

TEST_F(Settings, LineEndsGiveTheSameModel) {
  const std::string lf = "[A]\nk1 = v1\nk2 = \" v 2 \"\n\n[B]\nk3=v3\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? "\r\n"s : std::string(1, c);
  SettingsObject* other = NewSettings();
  ASSERT_EQ(Read(lf), 0);
  ASSERT_EQ(ReadSettingsFile(other, dir.Write("crlf.ini", crlf).c_str()), 0);
  for (auto [section, key] : {std::pair{"A", "k1"}, {"A", "k2"}, {"B", "k3"}}) {
    const char* a = GetSettingsText(settings, section, key);
    const char* b = GetSettingsText(other, section, key);
    ASSERT_TRUE(a && b) << key;
    EXPECT_STREQ(a, b);
  }
  EXPECT_EQ(Text("A", "k2"), " v 2 ");
  DisposeSettings(other);
}

TEST_F(Settings, LongLinesAreCutTo255Characters) {
  const std::string value(300, '7');
  ASSERT_EQ(Read("[S]\nkey = " + value + "\nnext = 1\n"), 0);
  EXPECT_EQ(Text("S", "key"), std::string(255 - 6, '7'));
  EXPECT_EQ(Text("S", "next"), "1");
  // A line end beyond a read block still ends the line in its place.
  const std::string pad(3000, ' ');
  SettingsObject* other = NewSettings();
  ASSERT_EQ(ReadSettingsFile(other, dir.Write("pad.ini", "[S]\n" + pad + "\nx = 5\n").c_str()), 0);
  int32_t x = 0;
  EXPECT_EQ(GetSettingsInt(other, "S", "x", &x), 1);
  EXPECT_EQ(x, 5);
  DisposeSettings(other);
}

struct RunCase {
  const char* name;
  std::string items;
  std::vector<std::pair<std::string, std::string>> expected;  // key -> value, "<none>" for absent
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ContinuationRuns : public Settings, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ContinuationRuns, AreJoined) {
  ASSERT_EQ(Read("[S]\n" + GetParam().items), 0);
  for (const auto& [key, value] : GetParam().expected) EXPECT_EQ(Text("S", key.c_str()), value) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContinuationRuns,
    ::testing::Values(
        RunCase{"ThreeLines", "msg Line1 = abc\nmsg Line2 = def\nmsg Line3 = ghi\n",
                {{"msg", "abcdefghi"}, {"msg Line1", "<none>"}, {"msg Line2", "<none>"}}},
        RunCase{"Lone", "msg Line1 = x\n", {{"msg", "x"}}},
        RunCase{"NoLineOne", "msg Line2 = y\n", {{"msg Line2", "y"}, {"msg", "<none>"}}},
        RunCase{"BaseKeysNotCompared", "a Line1 = 1\nb Line7 = 2\n", {{"a", "12"}, {"b Line7", "<none>"}}},
        RunCase{"LineOneStartsANewRun", "a Line1 = 1\na Line2 = 2\nb Line1 = 3\nb Line2 = 4\n",
                {{"a", "12"}, {"b", "34"}}},
        RunCase{"OtherItemEndsTheRun", "a Line1 = 1\nz = 0\na Line2 = 2\n",
                {{"a", "1"}, {"z", "0"}, {"a Line2", "2"}}},
        RunCase{"QuotedBlanksKept", "t Line1 = \"one \"\nt Line2 = two\n", {{"t", "one two"}}},
        RunCase{"CaseMatters", "m line1 = 1\n", {{"m line1", "1"}, {"m", "<none>"}}},
        RunCase{"DigitsMustEndTheKey", "m Line1x = 1\n", {{"m Line1x", "1"}}},
        RunCase{"NumberBeyondInt32", "m Line1 = a\nm Line99999999999 = b\n",
                {{"m", "a"}, {"m Line99999999999", "b"}}}),
    [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

TEST_F(Settings, FilesAddToTheObject) {
  ASSERT_EQ(Read("[A]\nx = 1\n"), 0);
  ASSERT_EQ(ReadSettingsFile(settings, dir.Write("two.ini", "[B]\ny = 2\n").c_str()), 0);
  int32_t v = 0;
  EXPECT_EQ(GetSettingsInt(settings, "A", "x", &v), 1);
  EXPECT_EQ(GetSettingsInt(settings, "B", "y", &v), 1);
  EXPECT_EQ(v, 2);
}

TEST_F(Settings, FailuresAndNoObject) {
  EXPECT_EQ(ReadSettingsFile(settings, (dir.path() + "/missing.ini").c_str()), -5001);
  // Only a regular file opens: a directory (like a FIFO or a device) is a
  // file that cannot be opened.
  EXPECT_EQ(ReadSettingsFile(settings, dir.path().c_str()), -5001);
  int32_t v = 9;
  EXPECT_EQ(GetSettingsInt(nullptr, "A", "x", &v), 0);
  EXPECT_EQ(v, 9);
  DisposeSettings(nullptr);
}

}  // namespace
