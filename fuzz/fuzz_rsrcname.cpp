// SPDX-License-Identifier: MIT
// Resource names: any text is either refused or parsed into parts whose
// canonical name parses again to itself.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "devices/devfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  devfile::RsrcName name;
  if (!devfile::ParseRsrcName(text, &name)) return 0;
  FUZZ_CHECK(!name.canonical.empty());
  FUZZ_CHECK(!name.rsrcClass.empty());
  devfile::RsrcName again;
  FUZZ_CHECK(devfile::ParseRsrcName(name.canonical, &again));
  FUZZ_CHECK(again.canonical == name.canonical);
  FUZZ_CHECK(again.intfType == name.intfType && again.board == name.board);
  FUZZ_CHECK(again.rsrcClass == name.rsrcClass && again.parts == name.parts);
  (void)devfile::IntfTypeName(name.intfType);
  return 0;
}
