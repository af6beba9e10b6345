// SPDX-License-Identifier: MIT
// Colours in the preferences dialog: six hex digits RRGGBB on screen,
// decimal integers in morven.ini.
#pragma once

#include <cstdint>
#include <string>

// 0xRRGGBB as six upper-case hex digits ("000000" for black).
std::string ColourText(int32_t rgb);

// Reads a colour typed by the user: one to six hex digits, optionally after
// "0x" or "#", blanks around them allowed. False, and *rgb untouched, for
// anything else.
bool ParseColourText(const std::string& text, int32_t* rgb);
