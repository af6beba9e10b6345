// SPDX-License-Identifier: MIT
// The quoted form of the escape codec: bytes as trace lines, script values
// and the write history's file show them, and that text read back.
#include <array>
#include <cstring>

#include "morven/codec.h"

namespace {

// The bytes shown as they are: 0x20-0x7E but the backslash and the double
// quote.
constexpr auto kShownAsIs = [] {
  std::array<bool, 256> shown{};
  for (int c = 0x20; c <= 0x7E; ++c) shown[static_cast<size_t>(c)] = c != '\\' && c != '"';
  return shown;
}();

}  // namespace

char* WriteQuotedEscapes(char* at, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    // A run of bytes shown as they are, copied in one go.
    size_t plain = i;
    while (plain < size && kShownAsIs[bytes[plain]]) ++plain;
    if (plain > i) {
      std::memcpy(at, bytes + i, plain - i);
      at += plain - i;
    }
    if (plain == size) break;
    const unsigned char c = bytes[plain];
    *at++ = '\\';
    switch (c) {
      case '\n': *at++ = 'n'; break;
      case '\r': *at++ = 'r'; break;
      case '\t': *at++ = 't'; break;
      case '\\': *at++ = '\\'; break;
      case '"': *at++ = '"'; break;
      default:
        *at++ = 'x';
        *at++ = kLowerHexDigits[c >> 4];
        *at++ = kLowerHexDigits[c & 0xF];
    }
    i = plain + 1;
  }
  return at;
}

void AppendQuotedEscapes(std::string* out, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    // A run of bytes shown as they are, in one append; the rest a piece at
    // a time (the room for a whole block of escapes is not made up front:
    // most text has few).
    size_t plain = i;
    while (plain < size && kShownAsIs[bytes[plain]]) ++plain;
    if (plain > i) out->append(reinterpret_cast<const char*>(bytes + i), plain - i);
    if (plain == size) break;
    char escape[QUOTED_ESCAPE_MAX];
    const size_t length = static_cast<size_t>(WriteQuotedEscapes(escape, bytes + plain, 1) - escape);
    out->append(escape, length);
    i = plain + 1;
  }
}

bool UndoQuotedEscapes(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) return false;
    if (c != '\\') {
      *out += static_cast<char>(c);
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const int hi = HexDigitValue(text[i + 1]);
        const int lo = HexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}
