// SPDX-License-Identifier: MIT
// The preferences dialog's colours: six hex digits on screen, read back
// from what the user typed.
#include <gtest/gtest.h>

#include <string>

#include "colour_text.h"

namespace {

TEST(HostColourText, ShownAsSixHexDigits) {
  EXPECT_EQ(ColourText(0x000000), "000000");
  EXPECT_EQ(ColourText(0x99FFFF), "99FFFF");
  EXPECT_EQ(ColourText(0x00CC0A), "00CC0A");
}

TEST(HostColourText, ReadsWhatTheUserTyped) {
  struct Case {
    const char* text;
    bool ok;
    int32_t rgb;
  };
  const Case cases[] = {
      {"000000", true, 0},        {"99ffff", true, 0x99FFFF}, {" CCCCCC ", true, 0xCCCCCC},
      {"0x00FF00", true, 0xFF00}, {"#123abc", true, 0x123ABC}, {"f", true, 0xF},
      {"", false, 0},             {"  ", false, 0},            {"0x", false, 0},
      {"#", false, 0},            {"1000000", false, 0},       {"12 34", false, 0},
      {"GG0000", false, 0},       {"-1", false, 0},            {"+FF", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t rgb = -7;
    EXPECT_EQ(ParseColourText(c.text, &rgb), c.ok);
    EXPECT_EQ(rgb, c.ok ? c.rgb : -7);
    if (c.ok) {
      int32_t again = -1;
      EXPECT_TRUE(ParseColourText(ColourText(rgb), &again));
      EXPECT_EQ(again, rgb);
    }
  }
}

}  // namespace
