// The user's preferences, read from "morven.ini" (section "Preferences").
//
// The six values are process-wide and read directly by the code that builds,
// titles and opens session windows. Every read applies the defaults anew, so
// a key removed from the file returns to its default.
#pragma once

#include <cstdint>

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
