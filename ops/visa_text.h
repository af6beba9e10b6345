// SPDX-License-Identifier: MIT
// Text that VISA writes into a caller's buffer: attribute texts and access
// keys. The standard gives such a text 256 bytes with its terminating zero;
// a library that writes more, or leaves no zero, must not make the system
// read or write past what it owns.
#pragma once

#include <cstddef>
#include <cstring>

// The bytes VISA is promised for one text, terminating zero included.
inline constexpr size_t VISA_TEXT_SIZE = 256;

// A receive area for one VISA text: the promised 256 bytes and room behind
// them that a library overrunning its promise writes into instead of the
// system's other data. Zero-filled; Text() is at most 255 characters long,
// cut at the first zero byte or at the end of the promised bytes.
struct VisaTextBuffer {
  char bytes[4 * VISA_TEXT_SIZE] = {};

  char* Data() { return bytes; }
  void Clear() { std::memset(bytes, 0, sizeof bytes); }
  const char* Text() {
    bytes[VISA_TEXT_SIZE - 1] = '\0';
    return bytes;
  }
};
