// SPDX-License-Identifier: MIT
// Base64: the standard vectors both ways, every byte value through a round
// trip, and the texts that are not base64.
#include <gtest/gtest.h>

#include <string>

#include "morven/base64.h"

namespace {

TEST(Base64, StandardVectorsBothWays) {
  const struct {
    const char* plain;
    const char* coded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    std::string coded = "x";
    AppendBase64(&coded, c.plain, std::string(c.plain).size());
    EXPECT_EQ(coded, std::string("x") + c.coded);
    std::string plain;
    EXPECT_TRUE(DecodeBase64(c.coded, &plain)) << c.coded;
    EXPECT_EQ(plain, c.plain);
  }
}

TEST(Base64, EveryByteRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t cut = 0; cut < 3; ++cut) {
    const std::string data = bytes.substr(cut);
    std::string coded, back;
    AppendBase64(&coded, data.data(), data.size());
    ASSERT_TRUE(DecodeBase64(coded, &back));
    EXPECT_EQ(back, data);
  }
}

TEST(Base64, RefusesWhatIsNotBase64) {
  std::string out;
  for (const char* bad : {"Zg=", "Zg==Zg==", "Z===", "Zm9v!A==", "Zm9v\nYg==", "=Zm9"}) {
    EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
  }
}

}  // namespace
