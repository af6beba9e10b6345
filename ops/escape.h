// Backslash escapes between typed text and instrument data.
//
// ConvertEscapes turns typed text with escapes into the bytes to send, in
// place. ShowEscapedData shows received bytes in a text box, printable bytes
// as themselves and the others as escapes, with a line break after each
// carriage return or line feed.
#pragma once

#include <cstdint>

// Converts the escapes of the zero-terminated `text` in place and stores a
// zero byte after the result. Returns the number of bytes produced (which may
// include zero bytes made by escapes). Never fails; allocates nothing.
uint32_t ConvertEscapes(char* text);

// Empties the text box `control` of `panel`, shows the `count` bytes at `data`
// in it and scrolls it back to its first line.
void ShowEscapedData(const void* data, uint32_t count, int panel, int control);
