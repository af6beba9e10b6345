// SPDX-License-Identifier: MIT
// The escape codec: bytes <-> text, and nothing else (no panel runtime, no
// VISA). Two forms of escapes and the hex digits they are made of:
//
// The typed form, between the Write and Read panels and the instrument:
// ConvertEscapes turns typed text with escapes into the bytes to send, in
// place. FormatEscapedData turns received bytes into the text that shows
// them: printable bytes as themselves and the others as escapes, with a
// line break after each carriage return or line feed. (The text-box adapter
// is ops/escape_textbox.h.)
//
// The quoted form, of trace lines, script values and the write history's
// file: \n \r \t \\ \" and \xhh (lower case) for every other byte outside
// 0x20-0x7E, so that the text fits between double quotes on one line.
// UndoQuotedEscapes reads it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Converts the escapes of the zero-terminated `text` in place and stores a
// zero byte after the result. Returns the number of bytes produced (which may
// include zero bytes made by escapes). Never fails; allocates nothing.
uint32_t ConvertEscapes(char* text);

// Receives the shown text a piece at a time (`length` characters at `text`,
// not zero-terminated); false refuses it and ends the formatting.
using EscapedTextSink = bool (*)(void* context, const char* text, size_t length);

// The most characters one piece of FormatEscapedData holds.
inline constexpr int ESCAPED_PIECE_MAX = 80;

// Formats the `count` bytes at `data` and hands the text to `sink` in
// pieces of at most ESCAPED_PIECE_MAX characters, in order. A CR LF or LF CR
// pair shows as one line only within the block. Allocates nothing.
void FormatEscapedData(const void* data, uint32_t count, EscapedTextSink sink, void* context);

// ---------------------------------------------------------------- hex digits

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit of either case, -1 for any other character.
constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr int HexDigitValue(char c) { return HexDigitValue(static_cast<unsigned char>(c)); }

// The same for upper-case digits only (formats that write nothing else).
constexpr int UpperHexDigitValue(char c) { return c >= 'a' && c <= 'f' ? -1 : HexDigitValue(c); }

// ---------------------------------------------------------------- quoted form

// The most characters one byte takes in the quoted form (\xhh).
inline constexpr size_t QUOTED_ESCAPE_MAX = 4;

// Writes the quoted form of the `size` bytes at `data` to `at`, which has
// room for QUOTED_ESCAPE_MAX characters a byte; returns the end of what it
// wrote. No terminating zero.
char* WriteQuotedEscapes(char* at, const void* data, size_t size);

// Appends the quoted form of the bytes to *out.
void AppendQuotedEscapes(std::string* out, const void* data, size_t size);

// Undoes the quoted form into *out: false for text it cannot have written (a
// character outside 0x20-0x7E, an unknown escape, a cut \x; the hex digits
// of \x may be of either case).
bool UndoQuotedEscapes(std::string_view text, std::string* out);
