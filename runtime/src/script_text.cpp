// SPDX-License-Identifier: MIT
// The text pieces of the script language: words, escapes, numbers.
#include <cstdio>

#include "morven/codec.h"
#include "morven/script.h"

namespace ui {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::string ScriptLine::Rest(size_t n) const {
  size_t i = 0;
  for (size_t w = 0; w < n; ++w) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::vector<std::string> SplitScriptWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string EscapeScriptText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendQuotedEscapes(&out, text.data(), text.size());
  return out;
}

std::string QuoteScriptText(std::string_view text) {
  return "\"" + EscapeScriptText(text) + "\"";
}

namespace {
// Digits from s[i] on (decimal, or hexadecimal after 0x), at most limit.
bool ParseDigits(std::string_view s, size_t i, uint64_t limit, uint64_t* value) {
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    const int d = HexDigitValue(c);
    if (d < 0 || d >= base) return false;
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}
}  // namespace

bool ParseScriptNumber(std::string_view s, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  uint64_t v = 0;
  if (!ParseDigits(s, i, static_cast<uint64_t>(INT64_MAX) + (negative ? 1u : 0u), &v))
    return false;
  *value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool ParseScriptUnsigned(std::string_view s, uint64_t* value) {
  return ParseDigits(s, 0, UINT64_MAX, value);
}

}  // namespace ui
