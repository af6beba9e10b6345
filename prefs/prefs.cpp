#include "prefs.h"

#include <cstring>
#include <new>
#include <string>

#include "settings.h"

int32_t groupColor = GROUP_COLOR_DEFAULT;
int32_t operColor = OPER_COLOR_DEFAULT;
int32_t textColor = TEXT_COLOR_DEFAULT;
int32_t useVisaId = 1;
int32_t showSession = SHOW_SESSION_DEFAULT;
int32_t loadConfig = LOAD_CONFIG_DEFAULT;

namespace {

int32_t useVisaIdDefault = 1;

struct PrefRow {
  const char* key;
  int32_t* value;
  const int32_t* defaultValue;
};

const int32_t kGroupColorDefault = GROUP_COLOR_DEFAULT;
const int32_t kOperColorDefault = OPER_COLOR_DEFAULT;
const int32_t kTextColorDefault = TEXT_COLOR_DEFAULT;
const int32_t kShowSessionDefault = SHOW_SESSION_DEFAULT;
const int32_t kLoadConfigDefault = LOAD_CONFIG_DEFAULT;

// In the order they are looked up.
const PrefRow kPrefRows[] = {
    {"groupColor", &groupColor, &kGroupColorDefault},
    {"operColor", &operColor, &kOperColorDefault},
    {"textColor", &textColor, &kTextColorDefault},
    {"useVisaId", &useVisaId, &useVisaIdDefault},
    {"showSession", &showSession, &kShowSessionDefault},
    {"loadConfig", &loadConfig, &kLoadConfigDefault},
    {nullptr, nullptr, nullptr},
};

}  // namespace

void SetUseVisaIdDefault(int32_t value) {
  useVisaIdDefault = value;
  useVisaId = value;
}

int32_t GetUseVisaIdDefault() { return useVisaIdDefault; }

void ReadPanelPrefs(const char* directory) {
  SettingsObject* settings = NewSettings();
  if (settings) {
    try {
      std::string path;
      if (directory && *directory) {
        path = directory;
        if (path.back() != '/') path += '/';
      }
      path += PREFS_FILE_NAME;
      ReadSettingsFile(settings, path.c_str());
    } catch (const std::bad_alloc&) {
      // No path, no file: the defaults below.
    }
  }
  for (const PrefRow* row = kPrefRows; row->key; ++row) {
    int32_t value = 0;
    *row->value = GetSettingsInt(settings, PREFS_SECTION, row->key, &value) == 1 ? value
                                                                                 : *row->defaultValue;
  }
  DisposeSettings(settings);
}
