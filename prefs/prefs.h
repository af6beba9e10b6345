// SPDX-License-Identifier: MIT
// The user's preferences, read from "morven.ini" (section "Preferences").
//
// The six values are process-wide and read directly by the code that builds,
// titles and opens session windows. Every read applies the defaults anew, so
// a key removed from the file returns to its default.
//
// The file's one reader and writer, the defaults and the registry probe are
// also what the Preferences dialog of the morven host uses (it links this
// archive; only prefsfile.cpp and settings.cpp are pulled in there, not the
// process-wide values).
#pragma once

#include <cstdint>
#include <string>

inline constexpr char PREFS_FILE_NAME[] = "morven.ini";
inline constexpr char PREFS_SECTION[] = "Preferences";

inline constexpr int32_t GROUP_COLOR_DEFAULT = 0x99FFFF;
inline constexpr int32_t OPER_COLOR_DEFAULT = 0xCCCCCC;
inline constexpr int32_t TEXT_COLOR_DEFAULT = 0x000000;
inline constexpr int32_t SHOW_SESSION_DEFAULT = 1;
inline constexpr int32_t LOAD_CONFIG_DEFAULT = 0;

extern int32_t groupColor;   // background of a new window before its pages are added
extern int32_t operColor;    // background of its pages before their operation panels are added
extern int32_t textColor;    // text colour of active tab captions
extern int32_t useVisaId;    // captions and lists show VISA identifiers
extern int32_t showSession;  // window titles show the session
extern int32_t loadConfig;   // sessions open with VI_LOAD_CONFIG

// The default of useVisaId, decided by the registry probe at attach; sets the
// current value as well. 1 until set.
void SetUseVisaIdDefault(int32_t value);
int32_t GetUseVisaIdDefault();

// Reads "morven.ini" from `directory` (nullptr or "": the current directory)
// and sets all six preferences: the value read where the file has a valid
// decimal integer, the default otherwise. A missing or unreadable file gives
// the defaults.
void ReadPanelPrefs(const char* directory);

// ---------------------------------------------------------------- the file
// The preferences in the order of the file, indexes into a value array.
enum PrefIndex : int {
  PREF_GROUP_COLOR,
  PREF_OPER_COLOR,
  PREF_TEXT_COLOR,
  PREF_USE_VISA_ID,
  PREF_SHOW_SESSION,
  PREF_LOAD_CONFIG,
  PREF_COUNT
};

struct PrefKey {
  const char* key;       // the key in the section "Preferences"
  int32_t defaultValue;  // for useVisaId: the probe's default is used instead
};
// Indexed by PrefIndex, ended by an all-zero row.
extern const PrefKey kPrefKeys[PREF_COUNT + 1];

// The registry probe: 0 when the key SOFTWARE\Corvane\Fernway is present
// and SOFTWARE\Corvane\PAV absent (a key counts when it opens and its
// default value can be queried), 1 otherwise.
int32_t ProbeUseVisaIdDefault();

// "morven.ini" in `directory` (nullptr or "": the current directory).
std::string PrefsFilePath(const char* directory);

// Reads "morven.ini" from `directory` into values[PREF_COUNT]: the value read
// where the file has a valid decimal integer, the default otherwise
// (`useVisaIdDefault` for useVisaId). A missing or unreadable file gives the
// defaults.
void ReadPrefsFile(const char* directory, int32_t useVisaIdDefault, int32_t values[PREF_COUNT]);

// Writes values[PREF_COUNT] to "morven.ini" in `directory` as decimal
// integers, section "Preferences", replacing the file safely
// (platform::ReplaceFile). false (errno set, the old file untouched) when it
// cannot be written.
bool WritePrefsFile(const char* directory, const int32_t values[PREF_COUNT]);
