// SPDX-License-Identifier: MIT
// The file of the preferences: its keys and defaults, its reader and writer,
// and the registry probe that decides the default of useVisaId.
#include <new>
#include <string>

#include "morven/platform.h"
#include "prefs.h"
#include "settings.h"

const PrefKey kPrefKeys[PREF_COUNT + 1] = {
    {"groupColor", GROUP_COLOR_DEFAULT},
    {"operColor", OPER_COLOR_DEFAULT},
    {"textColor", TEXT_COLOR_DEFAULT},
    {"useVisaId", 1},
    {"showSession", SHOW_SESSION_DEFAULT},
    {"loadConfig", LOAD_CONFIG_DEFAULT},
    {nullptr, 0},
};

namespace {

bool KeyPresent(const char* subKey) {
  platform::RegistryKey* key = nullptr;
  if (platform::OpenRegistryKey(subKey, &key) != platform::REG_OK) return false;
  unsigned type = 0;
  unsigned size = 0;
  const long result = platform::QueryRegistryDefaultValue(key, &type, nullptr, &size);
  platform::CloseRegistryKey(key);
  return result == platform::REG_OK || result == platform::REG_MORE_DATA;
}

}  // namespace

int32_t ProbeUseVisaIdDefault() {
  const bool fernway = KeyPresent("SOFTWARE\\Corvane\\Fernway");
  const bool pav = fernway && KeyPresent("SOFTWARE\\Corvane\\PAV");
  return fernway && !pav ? 0 : 1;
}

std::string PrefsFilePath(const char* directory) {
  std::string path;
  if (directory && *directory) {
    path = directory;
    if (path.back() != '/') path += '/';
  }
  path += PREFS_FILE_NAME;
  return path;
}

void ReadPrefsFile(const char* directory, int32_t useVisaIdDefault, int32_t values[PREF_COUNT]) {
  SettingsObject* settings = NewSettings();
  if (settings) {
    try {
      ReadSettingsFile(settings, PrefsFilePath(directory).c_str());
    } catch (const std::bad_alloc&) {
      // No path, no file: the defaults below.
    }
  }
  for (int i = 0; i < PREF_COUNT; ++i) {
    int32_t value = 0;
    const int32_t fallback = i == PREF_USE_VISA_ID ? useVisaIdDefault : kPrefKeys[i].defaultValue;
    values[i] = GetSettingsInt(settings, PREFS_SECTION, kPrefKeys[i].key, &value) == 1 ? value : fallback;
  }
  DisposeSettings(settings);
}

bool WritePrefsFile(const char* directory, const int32_t values[PREF_COUNT]) {
  std::string text = std::string("[") + PREFS_SECTION + "]\n";
  for (int i = 0; i < PREF_COUNT; ++i) {
    text += std::string(kPrefKeys[i].key) + " = " + std::to_string(values[i]) + "\n";
  }
  return platform::ReplaceFile(PrefsFilePath(directory).c_str(), text.data(), text.size());
}
