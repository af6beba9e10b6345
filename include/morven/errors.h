// SPDX-License-Identifier: MIT
// The system library's own result codes, in one place: every number stands
// for one thing. The modules' own names for them (TOOLBOX_..., TAB_ERR_...,
// SETTINGS_ERR_...) are these values. VISA results are ViStatus codes
// (morven/visa.h) and the panel runtime's are its UI_ERR_ codes; the
// system's out-of-memory code is the same number as the runtime's.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
  MORVEN_ERR_GENERAL = -1,             // failed, nothing more to say (no list given, no help database)
  MORVEN_ERR_BAD_POSITION = -11,       // a list position outside the list
  MORVEN_ERR_OUT_OF_MEMORY = -12,      // memory exhausted
  MORVEN_ERR_NOT_TAB_GROUP = -45,      // the control carries no tab control's records
  MORVEN_ERR_SETTINGS_OPEN = -5001,    // a settings file cannot be opened
  MORVEN_ERR_SETTINGS_READ = -5002,    // a settings file cannot be read
  MORVEN_ERR_SETTINGS_NOT_INT = -5021, // a settings value is not a decimal integer
};

// Every code above, for the check that none is used twice.
inline constexpr int32_t kMorvenErrorCodes[] = {
    MORVEN_ERR_GENERAL,       MORVEN_ERR_BAD_POSITION,  MORVEN_ERR_OUT_OF_MEMORY,    MORVEN_ERR_NOT_TAB_GROUP,
    MORVEN_ERR_SETTINGS_OPEN, MORVEN_ERR_SETTINGS_READ, MORVEN_ERR_SETTINGS_NOT_INT,
};

consteval bool MorvenErrorCodesDistinct() {
  constexpr size_t n = sizeof kMorvenErrorCodes / sizeof kMorvenErrorCodes[0];
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (kMorvenErrorCodes[i] == kMorvenErrorCodes[j]) return false;
  return true;
}
static_assert(MorvenErrorCodesDistinct(), "a result code of the system is used twice");
