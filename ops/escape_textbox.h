// SPDX-License-Identifier: MIT
// The escape codec's display in a text box of the panel runtime.
#pragma once

#include <cstdint>

// Empties the text box `control` of `panel`, shows the `count` bytes at `data`
// in it (FormatEscapedData of morven/codec.h) and scrolls it back to its first line.
// A text box that refuses text gets no more of it.
void ShowEscapedData(const void* data, uint32_t count, int panel, int control);
