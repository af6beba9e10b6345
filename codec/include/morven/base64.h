// SPDX-License-Identifier: MIT
// Base64 (the standard alphabet, with padding): the data of a JSON-lines
// trace file is written and read back in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

void AppendBase64(std::string* out, const void* data, size_t size);
// false when text is not base64 (a byte outside the alphabet, a length not
// a multiple of four, padding anywhere but at the end); *out then holds
// what was decoded before the fault.
bool DecodeBase64(std::string_view text, std::string* out);
