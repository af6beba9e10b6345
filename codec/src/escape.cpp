// SPDX-License-Identifier: MIT
// The typed form of the escape codec: typed text to bytes, and bytes to the
// text that shows them. Plain C++: no panel runtime.
#include "morven/codec.h"

#include <cstring>

namespace {

// Staging buffer of FormatEscapedData: one byte shows as at most five
// characters, and the buffer goes to the sink once it holds 75 or more.
constexpr int kStagingSize = ESCAPED_PIECE_MAX;
constexpr int kStagingFlush = ESCAPED_PIECE_MAX - 5;

// Bytes shown as themselves: printable ASCII except the backslash.
inline bool ShowsAsItself(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; }

// The same test for eight bytes at once: none has its high bit set, none
// lies below 0x20, none is 0x7F and none is a backslash.
inline bool AllShowAsThemselves(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  if (word & kHigh) return false;
  // With every byte below 0x80 the sums below carry into no other byte.
  if (((word + 0x60 * kOnes) & kHigh) != kHigh) return false;  // a byte below 0x20
  if ((word + kOnes) & kHigh) return false;                     // a byte 0x7F
  const uint64_t backslashes = word ^ (0x5C * kOnes);
  return ((backslashes - kOnes) & ~backslashes & kHigh) == 0;
}

inline bool IsDecimal(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsOctal(unsigned char c) { return c >= '0' && c <= '7'; }

// Byte selected by the character after a backslash, for the one-character
// escapes; -1 for the others.
inline int SimpleEscape(unsigned char c) {
  switch (c) {
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case 'f': return 0x0C;
    case 'b': return 0x08;
    case 'a': return 0x07;
    case '\\': return 0x5C;
    default: return -1;
  }
}

}  // namespace

uint32_t ConvertEscapes(char* text) {
  // Before the first escape the text is already in place.
  char* in = strchrnul(text, '\\');
  char* out = in;
  while (*in != '\0') {
    if (*in != '\\') {
      // Plain text between escapes: short pieces byte by byte, long ones
      // found and moved as a block.
      int n = 0;
      while (n < 16 && *in != '\\' && *in != '\0') {
        *out++ = *in++;
        ++n;
      }
      if (n == 16) {
        char* stop = strchrnul(in, '\\');
        std::memmove(out, in, static_cast<size_t>(stop - in));
        out += stop - in;
        in = stop;
      }
      continue;
    }

    // *in is a backslash.
    const auto selector = static_cast<unsigned char>(in[1]);
    if (selector == '\0') {  // a backslash at the very end is dropped
      ++in;
      break;
    }
    in += 2;
    if (int simple = SimpleEscape(selector); simple >= 0) {
      *out++ = static_cast<char>(simple);
    } else if (IsDecimal(selector)) {
      unsigned value = selector - '0';
      for (int i = 0; i < 2 && IsDecimal(static_cast<unsigned char>(*in)); ++i, ++in)
        value = value * 10 + static_cast<unsigned>(*in - '0');
      *out++ = static_cast<char>(value & 0xFF);
    } else if (selector == 'o') {
      unsigned value = 0;
      for (int i = 0; i < 3 && IsOctal(static_cast<unsigned char>(*in)); ++i, ++in)
        value = value * 8 + static_cast<unsigned>(*in - '0');
      *out++ = static_cast<char>(value & 0xFF);
    } else if (selector == 'x') {
      unsigned value = 0;
      for (int i = 0, digit; i < 2 && (digit = HexDigitValue(*in)) >= 0;
           ++i, ++in)
        value = value * 16 + static_cast<unsigned>(digit);
      *out++ = static_cast<char>(value);
    } else {
      *out++ = static_cast<char>(selector);
    }
  }
  *out = '\0';
  return static_cast<uint32_t>(out - text);
}

void FormatEscapedData(const void* data, uint32_t count, EscapedTextSink sink, void* context) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  char staging[kStagingSize];
  int used = 0;  // below kStagingFlush at the top of the loop
  uint32_t i = 0;
  while (i < count) {
    const unsigned char c = bytes[i];
    if (ShowsAsItself(c)) {
      // A run of bytes that show as themselves, up to the flush mark.
      const uint32_t room = static_cast<uint32_t>(kStagingFlush - used);
      const uint32_t end = count - i < room ? count : i + room;
      while (end - i >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (!AllShowAsThemselves(word)) break;
        std::memcpy(staging + used, &word, 8);
        used += 8;
        i += 8;
      }
      while (i < end && ShowsAsItself(bytes[i])) staging[used++] = static_cast<char>(bytes[i++]);
    } else {
      ++i;
      staging[used++] = '\\';
      switch (c) {
        case '\\': staging[used++] = '\\'; break;
        case 0x07: staging[used++] = 'a'; break;
        case 0x08: staging[used++] = 'b'; break;
        case 0x09: staging[used++] = 't'; break;
        case 0x0B: staging[used++] = 'v'; break;
        case 0x0C: staging[used++] = 'f'; break;
        case 0x0A:
        case 0x0D: {
          // CR LF and LF CR show as one line; the pair never reaches past
          // the block.
          const unsigned char partner = c == 0x0A ? 0x0D : 0x0A;
          staging[used++] = c == 0x0A ? 'n' : 'r';
          if (i < count && bytes[i] == partner) {
            ++i;
            staging[used++] = '\\';
            staging[used++] = partner == 0x0A ? 'n' : 'r';
          }
          staging[used++] = '\n';
          break;
        }
        default:
          staging[used++] = 'x';
          staging[used++] = kLowerHexDigits[c >> 4];
          staging[used++] = kLowerHexDigits[c & 0x0F];
          break;
      }
    }
    if (used >= kStagingFlush) {
      // A sink that refuses text refuses the rest as well.
      if (!sink(context, staging, static_cast<size_t>(used))) {
        used = 0;
        break;
      }
      used = 0;
    }
  }
  if (used > 0) sink(context, staging, static_cast<size_t>(used));
}
