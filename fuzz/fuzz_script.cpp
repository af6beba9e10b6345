// SPDX-License-Identifier: MIT
// Pieces of the script language: the words of any line are its non-blank
// runs, and a number is accepted exactly when it is a decimal or 0x
// hexadecimal integer (optionally signed) inside the 64-bit range, with its
// value.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "morven/script.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The same number read another way.
bool ReferenceNumber(std::string_view s, int64_t* value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1u : 0u)) return false;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> words = ui::SplitScriptWords(line);
  std::string joined, expected;
  for (const std::string& w : words) {
    FUZZ_CHECK(!w.empty());
    for (char c : w) FUZZ_CHECK(!IsBlank(c));
    joined += w;
    joined += ' ';
  }
  // The words, each followed by one blank, are the line with every run of
  // blanks made one blank after each word.
  bool inWord = false;
  for (char c : line) {
    if (!IsBlank(c)) {
      expected += c;
      inWord = true;
    } else if (inWord) {
      expected += ' ';
      inWord = false;
    }
  }
  if (inWord) expected += ' ';
  FUZZ_CHECK(joined == expected);

  // Rest(n) is the text after the first n words, from a non-blank on.
  ui::ScriptLine scriptLine;
  scriptLine.text = std::string(line);
  scriptLine.words = words;
  for (size_t n = 0; n <= words.size() && n < 4; ++n) {
    const std::string rest = scriptLine.Rest(n);
    FUZZ_CHECK(rest.empty() || !IsBlank(rest[0]));
    if (n < words.size()) FUZZ_CHECK(rest.compare(0, words[n].size(), words[n]) == 0);
    else FUZZ_CHECK(rest.empty());
  }

  int64_t value = 0, reference = 0;
  const bool parsed = ui::ParseScriptNumber(line, &value);
  const bool referenceParsed = ReferenceNumber(line, &reference);
  FUZZ_CHECK(parsed == referenceParsed);
  if (parsed) FUZZ_CHECK(value == reference);

  // Escaped text is printable.
  const std::string escaped = ui::EscapeScriptText(line);
  for (char c : escaped) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
  return 0;
}
