// SPDX-License-Identifier: MIT
// The numbers of a read's data: blocks (definite, indefinite, cut short),
// ASCII numbers with every separator and the special values, binary
// elements of each type and byte order with an offset, the guess, the type
// names, the statistics and the CSV.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "morven/plotdata.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool Same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

TEST(PlotData, InterpretationsOfData) {
  const std::string le16("\x01\x00\xff\xff\x00\x80", 6);
  const struct {
    std::string data;
    const char* type;
    size_t offset;
    std::vector<double> values;
  } cases[] = {
      {"1,2.5;-3e2 4\t+5E-1\r\n6", "ascii", 0, {1, 2.5, -300, 4, 0.5, 6}},
      {"NaN,Inf,-Inf,nan,+inf,1e999", "ascii", 0, {kNaN, kInf, -kInf, kNaN, kInf, kInf}},
      {"#15-1,+2\n", "ascii", 0, {-1, 2}},  // a block of ASCII numbers
      {"#0" + le16 + "\n", "int16", 0, {1, -1, -32768}},
      {"#16" + le16, "int16le", 0, {1, -1, -32768}},
      {"#16" + le16, "uint16", 0, {1, 65535, 32768}},
      {"#16" + le16, "int16be", 0, {256, -1, 128}},
      {"#16" + le16, "int8", 2, {-1, -1, 0, -128}},
      {le16, "uint8", 0, {1, 0, 255, 255, 0, 128}},
      {std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8), "float32", 0, {1, -2}},
      {std::string("\x3f\xf0\x00\x00\x00\x00\x00\x00", 8), "float64be", 0, {1}},
      {std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8), "int32", 0, {-1, 1}},
      {std::string("\xff\xff\xff\xff\x01\x00\x00\x00", 8), "uint32", 0, {4294967295.0, 1}},
      {std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8), "int64", 0, {-2}},
      {"", "ascii", 0, {}},
  };
  for (const auto& c : cases) {
    PlotInterpretation how;
    ASSERT_TRUE(ParsePlotType(c.type, &how)) << c.type;
    how.offset = c.offset;
    std::vector<double> values;
    std::string why;
    EXPECT_TRUE(InterpretPlotData(c.data, how, &values, &why)) << c.type << ": " << why;
    EXPECT_TRUE(Same(values, c.values)) << c.type << " " << c.data;
  }
}

TEST(PlotData, DataThatCannotBeReadSaysWhy) {
  const struct {
    std::string data;
    const char* type;
    size_t offset;
    const char* why;
  } cases[] = {
      {"1,2,x3", "ascii", 0, "value 3 (\"x3\") is not a number"},
      {"#3100abc", "int8", 0, "the block says 100 bytes, the data holds 3"},
      {"#9123", "int8", 0, "the block's header is cut short"},
      {"#2x1ab", "int8", 0, "the block's length is not a number"},
      {"abcd", "int16", 9, "the offset 9 is past the data's 4 bytes"},
  };
  for (const auto& c : cases) {
    PlotInterpretation how;
    ASSERT_TRUE(ParsePlotType(c.type, &how));
    how.offset = c.offset;
    std::vector<double> values;
    std::string why;
    EXPECT_FALSE(InterpretPlotData(c.data, how, &values, &why)) << c.data;
    EXPECT_EQ(why, c.why);
  }
  std::vector<double> values;
  std::string why, note;
  PlotInterpretation how;
  ParsePlotType("int16", &how);
  EXPECT_TRUE(InterpretPlotData("abc", how, &values, &why, &note));
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(note, "1 bytes after the last whole element left out");
}

TEST(PlotData, GuessesAndTypeNames) {
  const struct {
    std::string data;
    const char* guess;
  } cases[] = {
      {"+1.0E+00,2,3\n", "ascii"},
      {"#14\x01\x02\x03\x04", "int16le"},
      {"#13\x01\x02\x03", "int8"},
      {std::string("\x00\x01\xfe", 3), "uint8"},
      {"NaN\n", "uint8"},  // no digit: not taken for numbers
  };
  for (const auto& c : cases) EXPECT_EQ(PlotTypeName(GuessPlotInterpretation(c.data)), c.guess) << c.data;
  PlotInterpretation how;
  for (const char* bad : {"int", "int16xe", "asciibe", "float", "uint64", ""}) EXPECT_FALSE(ParsePlotType(bad, &how)) << bad;
  const struct {
    const char* type;
    const char* name;
  } names[] = {{"int8", "int8"}, {"int8be", "int8"}, {"int16", "int16le"}, {"uint32be", "uint32be"},
               {"float64le", "float64le"}, {"ascii", "ascii"}};
  for (const auto& n : names) {
    ASSERT_TRUE(ParsePlotType(n.type, &how)) << n.type;
    EXPECT_EQ(PlotTypeName(how), n.name);
  }
}

TEST(PlotData, StatsLeaveOutWhatIsNotFiniteAndCsvIsExact) {
  const std::vector<double> values = {3, -4, kNaN, kInf, 0.1};
  const PlotStats stats = ComputePlotStats(values.data(), values.size());
  EXPECT_EQ(stats.count, 3u);
  EXPECT_EQ(stats.notFinite, 2u);
  EXPECT_EQ(stats.min, -4);
  EXPECT_EQ(stats.max, 3);
  EXPECT_DOUBLE_EQ(stats.mean, (3 - 4 + 0.1) / 3);
  EXPECT_DOUBLE_EQ(stats.rms, std::sqrt((9 + 16 + 0.01) / 3));
  EXPECT_EQ(ComputePlotStats(values.data(), 0).count, 0u);
  EXPECT_EQ(PlotCsv(values), "index,value\n0,3\n1,-4\n2,NaN\n3,Inf\n4,0.1\n");
}

}  // namespace
