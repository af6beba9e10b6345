// SPDX-License-Identifier: MIT
#include "prefs.h"

int32_t groupColor = GROUP_COLOR_DEFAULT;
int32_t operColor = OPER_COLOR_DEFAULT;
int32_t textColor = TEXT_COLOR_DEFAULT;
int32_t useVisaId = 1;
int32_t showSession = SHOW_SESSION_DEFAULT;
int32_t loadConfig = LOAD_CONFIG_DEFAULT;

namespace {

int32_t useVisaIdDefault = 1;

// The process-wide value of each preference, indexed by PrefIndex.
int32_t* const kPrefValues[PREF_COUNT] = {
    &groupColor, &operColor, &textColor, &useVisaId, &showSession, &loadConfig,
};

}  // namespace

void SetUseVisaIdDefault(int32_t value) {
  useVisaIdDefault = value;
  useVisaId = value;
}

int32_t GetUseVisaIdDefault() { return useVisaIdDefault; }

void ReadPanelPrefs(const char* directory) {
  int32_t values[PREF_COUNT];
  ReadPrefsFile(directory, useVisaIdDefault, values);
  for (int i = 0; i < PREF_COUNT; ++i) *kPrefValues[i] = values[i];
}
