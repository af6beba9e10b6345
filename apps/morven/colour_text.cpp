// SPDX-License-Identifier: MIT
#include "colour_text.h"

#include <cctype>
#include <cstdio>

#include "morven/codec.h"

std::string ColourText(int32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(rgb) & 0xFFFFFFu);
  return text;
}

bool ParseColourText(const std::string& text, int32_t* rgb) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  if (end - begin >= 1 && text[begin] == '#') {
    ++begin;
  } else if (end - begin >= 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) {
    begin += 2;
  }
  if (begin == end || end - begin > 6) return false;
  int32_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return false;
    value = value * 16 + digit;
  }
  *rgb = value;
  return true;
}
