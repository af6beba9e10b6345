// SPDX-License-Identifier: MIT
// The escape codec: typed text to bytes, bytes to shown text, and the two
// together; the quoted form of trace lines, script values and the write
// history, and that form read back. The codec alone: no panel runtime (its
// text-box adapter is tried in tests/ops).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "morven/codec.h"

namespace {

using namespace std::string_literals;

std::string Convert(std::string text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  buffer.push_back('#');  // must stay untouched
  const uint32_t count = ConvertEscapes(buffer.data());
  EXPECT_LE(count, text.size());
  EXPECT_EQ(buffer[count], '\0');
  EXPECT_EQ(buffer.back(), '#');
  return std::string(buffer.data(), count);
}

struct ConvertCase {
  const char* name;
  std::string text;
  std::string bytes;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertEscapesCases : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertEscapesCases, GivesTheBytes) {
  EXPECT_EQ(Convert(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConvertEscapesCases,
    ::testing::Values(
        ConvertCase{"Empty", "", ""},
        ConvertCase{"PlainText", "*IDN?", "*IDN?"},
        ConvertCase{"Simple", R"(\n\r\t\v\f\b\a\\)", "\n\r\t\v\f\b\a\\"},
        ConvertCase{"InText", R"(*IDN?\n)", "*IDN?\n"},
        ConvertCase{"Decimal2", R"(\65)", "A"},
        ConvertCase{"Decimal3", R"(\255)", "\xFF"},
        ConvertCase{"DecimalModulo", R"(\300)", "\x2C"},
        ConvertCase{"DecimalThreeDigitsMost", R"(\1234)", "\x7B" "4"},
        ConvertCase{"LeadingZeroIsDecimal", R"(\012)", "\x0C"},
        ConvertCase{"DecimalZeroCounts", R"(\0A)", "\0A"s},
        ConvertCase{"Octal", R"(\o101)", "A"},
        ConvertCase{"OctalThreeDigitsMost", R"(\o7777)", "\xFF" "7"},
        ConvertCase{"OctalWithoutDigit", R"(\o9)", "\0" "9"s},
        ConvertCase{"OctalAtEnd", R"(\o)", "\0"s},
        ConvertCase{"Hex", R"(\x41)", "A"},
        ConvertCase{"HexMixedCase", R"(\xFf)", "\xFF"},
        ConvertCase{"HexOneDigitAtEnd", R"(\x4)", "\x04"},
        ConvertCase{"HexTwoDigitsMost", R"(\x123)", "\x12" "3"},
        ConvertCase{"HexWithoutDigit", R"(\xG)", "\0G"s},
        ConvertCase{"OtherCharacter", R"(\q\")", "q\""},
        ConvertCase{"TrailingBackslashDropped", "ab\\", "ab"},
        ConvertCase{"LoneBackslash", "\\", ""},
        ConvertCase{"EndOfNumberStartsAnEscape", R"(\x4\n\65\\)", "\x04\nA\\"},
        ConvertCase{"HighBytesPass", "\xE4\xFF", "\xE4\xFF"},
        ConvertCase{"EscapedBackslashThenDigit", R"(\\65)", "\\65"}),
    [](const ::testing::TestParamInfo<ConvertCase>& p) { return std::string(p.param.name); });

TEST(ConvertEscapes, LongTextWithEscapesFarApart) {
  std::string text(5000, 'a');
  text += R"(\x42)";
  text += std::string(3000, 'c');
  text += R"(\n)";
  EXPECT_EQ(Convert(text), std::string(5000, 'a') + "B" + std::string(3000, 'c') + "\n");
}

bool OnlyPrintable(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\n' || (c >= 0x20 && c <= 0x7E); });
}

// The pieces FormatEscapedData hands over, joined; each piece is checked
// against the bound the codec gives.
bool Collect(void* context, const char* text, size_t length) {
  EXPECT_GT(length, 0u);
  EXPECT_LE(length, size_t(ESCAPED_PIECE_MAX));
  static_cast<std::string*>(context)->append(text, length);
  return true;
}

std::string Show(const std::string& bytes) {
  std::string text;
  FormatEscapedData(bytes.data(), uint32_t(bytes.size()), Collect, &text);
  return text;
}

struct ShowCase {
  const char* name;
  std::string bytes;
  std::string text;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class FormatEscapedDataCases : public ::testing::TestWithParam<ShowCase> {};

TEST_P(FormatEscapedDataCases, ShowsTheText) {
  EXPECT_EQ(Show(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatEscapedDataCases,
    ::testing::Values(
        ShowCase{"Empty", "", ""},
        ShowCase{"Printable", "*IDN? ~", "*IDN? ~"},
        ShowCase{"Backslash", "a\\b", R"(a\\b)"},
        ShowCase{"Controls", "\a\b\t\v\f", R"(\a\b\t\v\f)"},
        ShowCase{"CrLf", "A\r\nB", "A\\r\\n\nB"},
        ShowCase{"LfCrLf", "\n\r\n", "\\n\\r\n\\n\n"},
        ShowCase{"CrCr", "\r\r", "\\r\n\\r\n"},
        ShowCase{"LfLf", "\n\n", "\\n\n\\n\n"},
        ShowCase{"Hex", "\x00\x7F\xFF\x1B\x0E"s, R"(\x00\x7f\xff\x1b\x0e)"}),
    [](const ::testing::TestParamInfo<ShowCase>& p) { return std::string(p.param.name); });

TEST(FormatEscapedData, PairIsNeverFormedPastTheBlock) {
  const std::string bytes = "A\r\n";
  EXPECT_EQ(Show(bytes.substr(0, 2)), "A\\r\n");
  EXPECT_EQ(Show(""), "");
}

// A sink that refuses a piece gets nothing more of the block.
TEST(FormatEscapedData, RefusedPieceEndsTheBlock) {
  struct Sink {
    int pieces = 0;
    static bool Refuse(void* context, const char*, size_t) {
      ++static_cast<Sink*>(context)->pieces;
      return false;
    }
  } sink;
  const std::string bytes(1000, 'a');
  FormatEscapedData(bytes.data(), uint32_t(bytes.size()), Sink::Refuse, &sink);
  EXPECT_EQ(sink.pieces, 1);
}

TEST(FormatEscapedData, LargeBlockShowsCompleteAndInOrder) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += char(0x20 + (i * 7) % 95);
  std::replace(bytes.begin(), bytes.end(), '\\', '/');
  EXPECT_EQ(Show(bytes), bytes);
}

// Shown text, with the line breaks the display added taken out, converts back
// to the same bytes.
TEST(FormatEscapedData, RoundTripOverRandomBlocks) {
  std::mt19937 random(12345);
  const std::string interesting = "\r\n\\\0\x7F\xFF\a\b\t\v\f xX0o9"s;
  for (int block = 0; block < 200; ++block) {
    const size_t size = random() % 600;
    std::string bytes(size, '\0');
    const bool dense = block % 2 == 0;
    for (char& c : bytes)
      c = dense ? interesting[random() % interesting.size()] : char(random() % 256);
    std::string text = Show(bytes);
    ASSERT_TRUE(OnlyPrintable(text)) << "block " << block;
    std::erase(text, '\n');
    ASSERT_EQ(Convert(text), bytes) << "block " << block;
  }
}

// Runs of plain bytes are taken several at a time; a byte of any value at any
// place of such a run is still shown by its own rule.
TEST(FormatEscapedData, EveryByteInsideARun) {
  for (int value = 0; value < 256; ++value) {
    for (size_t at = 0; at < 9; ++at) {
      std::string bytes(20, 'a');
      bytes[at] = char(value);
      std::string text = Show(bytes);
      ASSERT_TRUE(OnlyPrintable(text)) << value << " at " << at;
      if (value >= 0x20 && value <= 0x7E && value != '\\') {
        ASSERT_EQ(text, bytes);
      }
      std::erase(text, '\n');
      ASSERT_EQ(Convert(text), bytes) << value << " at " << at;
    }
  }
}

// ---------------------------------------------------------------- quoted form

std::string Quoted(const std::string& bytes) {
  std::string appended = "<";
  AppendQuotedEscapes(&appended, bytes.data(), bytes.size());
  // The raw writer makes the same text within the room it is promised.
  std::string room(bytes.size() * QUOTED_ESCAPE_MAX + 1, '#');
  char* end = WriteQuotedEscapes(room.data(), bytes.data(), bytes.size());
  EXPECT_LE(size_t(end - room.data()), bytes.size() * QUOTED_ESCAPE_MAX);
  EXPECT_EQ(room.back(), '#');
  EXPECT_EQ("<" + std::string(room.data(), end), appended);
  return appended.substr(1);
}

TEST(QuotedEscapes, Table) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"*IDN? ~", "*IDN? ~"},
      {"\n\r\t\\\"", R"(\n\r\t\\\")"},
      {"\x00\x01\x1F\x7F\x80\xFF"s, R"(\x00\x01\x1f\x7f\x80\xff)"},
      {"\a\v\f\b", R"(\x07\x0b\x0c\x08)"},
      {"a\"b\"", R"(a\"b\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.bytes), c.text) << c.text;
}

// Every byte, alone and inside runs of plain text, reads back as itself from
// one line of printable text.
TEST(QuotedEscapes, EveryByteReadsBack) {
  for (int value = 0; value < 256; ++value) {
    for (const std::string& bytes : {std::string(1, char(value)), "ab" + std::string(1, char(value)) + "cd"}) {
      const std::string text = Quoted(bytes);
      ASSERT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) << value;
      std::string back = "stale";
      ASSERT_TRUE(UndoQuotedEscapes(text, &back)) << text;
      ASSERT_EQ(back, bytes) << text;
    }
  }
}

TEST(QuotedEscapes, UndoTakesUpperCaseDigitsAndRefusesWhatNoWriterMakes) {
  std::string out;
  EXPECT_TRUE(UndoQuotedEscapes(R"(\xFF\x0A)", &out));
  EXPECT_EQ(out, "\xFF\n");
  for (const char* bad : {"\\", R"(ab\)", R"(\x4)", R"(\x)", R"(\xg1)", R"(\q)", "tab\there", "\x7F", "\xC3\xA4"}) {
    EXPECT_FALSE(UndoQuotedEscapes(bad, &out)) << bad;
  }
}

TEST(HexDigits, ValuesOfEitherCaseAndUpperOnly) {
  for (int c = 0; c < 256; ++c) {
    const char ch = char(c);
    const char* lower = std::strchr(kLowerHexDigits, c);
    const char* upper = std::strchr(kUpperHexDigits, c);
    const int want = c == 0 ? -1 : lower ? int(lower - kLowerHexDigits) : upper ? int(upper - kUpperHexDigits) : -1;
    EXPECT_EQ(HexDigitValue(ch), want) << c;
    EXPECT_EQ(UpperHexDigitValue(ch), c >= 'a' && c <= 'f' ? -1 : want) << c;
  }
}

}  // namespace
