// SPDX-License-Identifier: MIT
// Help databases: any bytes are either refused as a whole or loaded, and
// every name the file's name block holds can then be looked up without
// reading outside the loaded data.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "morven/help.h"

namespace {

std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/morven-fuzz-help-" + std::to_string(getpid()) + ".hlp";
}

// Names as a reader of the name block would guess them: after the 64-byte
// header, runs of length-prefixed bytes.
std::vector<std::string> Keys(const uint8_t* data, size_t size) {
  std::vector<std::string> keys = {"SESSION", "READ_COUNT", ""};
  size_t pos = 64;
  while (pos < size && keys.size() < 40) {
    const size_t length = data[pos];
    if (length == 0 || pos + 1 + length > size) break;
    keys.emplace_back(reinterpret_cast<const char*>(data + pos + 1), length);
    pos += 1 + length;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = TempPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int32_t loaded = LoadHelpDatabase(path.c_str());
  FUZZ_CHECK(loaded == 0 || loaded == -1);
  const bool verbose = std::getenv("MORVEN_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "load: %d\n", loaded);
  for (const std::string& key : Keys(data, size)) {
    const char* text = GetHelpTextByKey(key.c_str());
    if (loaded != 0) FUZZ_CHECK(text == nullptr);
    if (verbose && text) std::fprintf(stderr, "  %s: %s\n", key.c_str(), text);
    (void)HelpBucketOf(key.c_str(), 1 + static_cast<uint32_t>(size));
  }
  // A second load while one is loaded fails and releases it.
  if (loaded == 0) FUZZ_CHECK(LoadHelpDatabase(path.c_str()) == -1);
  FUZZ_CHECK(GetHelpTextByKey("SESSION") == nullptr);
  ReleaseHelpDatabase();
  std::remove(path.c_str());
  return 0;
}
