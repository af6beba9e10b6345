// Backslash escapes between typed text and instrument data: a pure
// bytes <-> text codec, with no panel runtime (the text-box adapter is
// escape_textbox.h).
//
// ConvertEscapes turns typed text with escapes into the bytes to send, in
// place. FormatEscapedData turns received bytes into the text that shows
// them: printable bytes as themselves and the others as escapes, with a line
// break after each carriage return or line feed.
#pragma once

#include <cstddef>
#include <cstdint>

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
