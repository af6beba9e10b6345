// SPDX-License-Identifier: MIT
// Settings files: any bytes read without fault; every section and key the
// text names can be asked for, and an integer found is the integer its text
// shows.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "settings.h"

namespace {

std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/morven-fuzz-settings-" + std::to_string(getpid()) + ".ini";
}

// Names the text may give to sections and keys, as a reader of it would guess them.
void Names(const std::string& text, std::vector<std::string>* sections, std::vector<std::string>* keys) {
  size_t start = 0;
  while (start <= text.size() && sections->size() + keys->size() < 32) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (const size_t open = line.find('['); open != std::string::npos) {
      const size_t close = line.find(']', open);
      sections->push_back(line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      keys->push_back(line.substr(0, eq));
    }
    start = end + 1;
  }
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = TempPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  SettingsObject* settings = NewSettings();
  FUZZ_CHECK(settings != nullptr);
  FUZZ_CHECK(ReadSettingsFile(settings, path.c_str()) == 0);
  // Read again into the same object: its sections come a second time.
  FUZZ_CHECK(ReadSettingsFile(settings, path.c_str()) == 0);
  std::remove(path.c_str());

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> sections, keys;
  Names(text, &sections, &keys);
  sections.push_back("Settings");
  keys.push_back("key");
  for (const std::string& s : sections) {
    for (const std::string& k : keys) {
      int32_t value = 0x5A5A5A5A;
      const int32_t found = GetSettingsInt(settings, s.c_str(), k.c_str(), &value);
      FUZZ_CHECK(found == 0 || found == 1 || found == SETTINGS_ERR_NOT_INT);
      const char* shown = GetSettingsText(settings, s.c_str(), k.c_str());
      if (found != 0) FUZZ_CHECK(shown != nullptr);
      if (found == 1) {
        // The same number as strtol reads, with nothing but blanks around it.
        errno = 0;
        char* end = nullptr;
        const long expected = std::strtol(shown, &end, 10);
        FUZZ_CHECK(errno == 0 && end != shown && expected >= INT32_MIN && expected <= INT32_MAX);
        while (*end && IsWhite(*end)) ++end;
        FUZZ_CHECK(*end == '\0');
        FUZZ_CHECK(value == expected);
      }
    }
  }
  FUZZ_CHECK(GetSettingsInt(nullptr, "a", "b", nullptr) == 0);
  DisposeSettings(settings);
  return 0;
}
