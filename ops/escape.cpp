#include "escape.h"

#include <cstring>

#include "morven/ui.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Staging buffer of ShowEscapedData: one byte shows as at most five
// characters, and the buffer goes to the text box once it holds 75 or more.
constexpr int kStagingSize = 80;
constexpr int kStagingFlush = 75;

inline bool IsDecimal(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsOctal(unsigned char c) { return c >= '0' && c <= '7'; }
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  char* in = text;
  char* out = text;
  for (;;) {
    // Plain text up to the next backslash (or the end) is copied as it is;
    // before the first escape it is already in place.
    char* stop = strchrnul(in, '\\');
    if (out != in) std::memmove(out, in, static_cast<size_t>(stop - in));
    out += stop - in;
    in = stop;
    if (*in == '\0') break;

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
      for (int i = 0, digit; i < 2 && (digit = HexValue(static_cast<unsigned char>(*in))) >= 0;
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

void ShowEscapedData(const void* data, uint32_t count, int panel, int control) {
  ui::ResetTextBox(panel, control);
  const auto* bytes = static_cast<const unsigned char*>(data);
  char staging[kStagingSize];
  int used = 0;
  bool failed = false;
  for (uint32_t i = 0; i < count && !failed; ++i) {
    const unsigned char c = bytes[i];
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      staging[used++] = static_cast<char>(c);
    } else {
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
          const unsigned char partner = c == 0x0A ? 0x0D : 0x0A;
          staging[used++] = c == 0x0A ? 'n' : 'r';
          if (i + 1 < count && bytes[i + 1] == partner) {
            ++i;
            staging[used++] = '\\';
            staging[used++] = partner == 0x0A ? 'n' : 'r';
          }
          staging[used++] = '\n';
          break;
        }
        default:
          staging[used++] = 'x';
          staging[used++] = kHexDigits[c >> 4];
          staging[used++] = kHexDigits[c & 0x0F];
          break;
      }
    }
    if (used >= kStagingFlush) {
      // A text box that refuses text refuses the rest as well.
      failed = ui::AppendTextBox(panel, control, staging, static_cast<size_t>(used)) < 0;
      used = 0;
    }
  }
  if (used > 0 && !failed) ui::AppendTextBox(panel, control, staging, static_cast<size_t>(used));
  ui::ScrollTextBoxToTop(panel, control);
}
