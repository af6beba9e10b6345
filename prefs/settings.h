// SPDX-License-Identifier: MIT
// Reader of settings files: sections of key/value lines.
//
//   [Section]
//   ; a comment line
//   key = value
//   key = "value with its blanks"
//   text Line1 = first part      (continuation runs are joined into "text")
//   text Line2 = second part
//
// The reader only reads; nothing here writes settings files.
#pragma once

#include <cstdint>

#include "morven/errors.h"

enum : int32_t {
  SETTINGS_ERR_OPEN = MORVEN_ERR_SETTINGS_OPEN,        // the file cannot be opened
  SETTINGS_ERR_READ = MORVEN_ERR_SETTINGS_READ,        // the file cannot be read
  SETTINGS_ERR_MEMORY = MORVEN_ERR_OUT_OF_MEMORY,      // memory exhausted
  SETTINGS_ERR_NOT_INT = MORVEN_ERR_SETTINGS_NOT_INT,  // the value is not a decimal integer
};

struct SettingsObject;

// A new empty settings object, or nullptr when memory is exhausted.
SettingsObject* NewSettings();
// Reads the file at `path`, appending its sections and items to those already
// in the object. 0 or a SETTINGS_ERR_ code; on an error what was read so far
// stays.
int32_t ReadSettingsFile(SettingsObject* settings, const char* path);
// 1: found and converted (stored through `value`); 0: no such section or key,
// an empty value, or no object; SETTINGS_ERR_NOT_INT: not an integer. Names
// match with blanks at both ends removed, letters without regard to case.
int32_t GetSettingsInt(SettingsObject* settings, const char* section, const char* key,
                       int32_t* value);
// Frees the object with its sections and items; nullptr is accepted.
void DisposeSettings(SettingsObject* settings);

// Text of the first item `key` of the first section `section`, nullptr when
// there is none; valid until the object is read into again or disposed.
const char* GetSettingsText(SettingsObject* settings, const char* section, const char* key);
