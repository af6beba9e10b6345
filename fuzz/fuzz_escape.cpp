// SPDX-License-Identifier: MIT
// The escape codec: ConvertEscapes of any text stays inside the text and
// never makes more bytes than it had; any bytes formatted by
// FormatEscapedData come out printable, in pieces within the codec's bound,
// and the shown text, without the line breaks the display adds, converts back
// to the same bytes. The codec alone: no panel runtime.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "morven/codec.h"

namespace {

std::string Convert(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  buffer.push_back('#');  // past the terminator: never touched
  const size_t length = std::strlen(buffer.data());
  const uint32_t count = ConvertEscapes(buffer.data());
  FUZZ_CHECK(count <= length);
  FUZZ_CHECK(buffer[count] == '\0');
  FUZZ_CHECK(buffer.back() == '#');
  return std::string(buffer.data(), count);
}

bool Collect(void* context, const char* text, size_t length) {
  FUZZ_CHECK(length > 0 && length <= static_cast<size_t>(ESCAPED_PIECE_MAX));
  static_cast<std::string*>(context)->append(text, length);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Convert(bytes);

  std::string shown;
  FormatEscapedData(data, static_cast<uint32_t>(size), Collect, &shown);
  for (char c : shown) FUZZ_CHECK(c == '\n' || (c >= 0x20 && c <= 0x7E));
  std::erase(shown, '\n');
  FUZZ_CHECK(Convert(shown) == bytes);
  return 0;
}
