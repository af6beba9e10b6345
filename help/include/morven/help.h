// SPDX-License-Identifier: MIT
// The help database "CRmorven.hlp": short help texts for panels and
// controls, keyed by resource name ("PANEL" or "PANEL_CONTROL"), and the
// help popup that shows such a text beside the mouse.
// docs/help-database.md describes the file. Everything here runs on the UI
// thread.
#pragma once

#include <cstdint>

inline constexpr char HELP_DATABASE_FILE[] = "CRmorven.hlp";
inline constexpr int HELP_KEY_MAX = 127;  // characters of a topic name

// Loads the index of the database at `path`; the file stays open for
// GetHelpText. 0 loaded, -1 failed (nothing is loaded afterwards; a load
// while a database is loaded fails and releases that one).
int32_t LoadHelpDatabase(const char* path);
// Closes the file and frees the index; harmless when nothing is loaded.
void ReleaseHelpDatabase();
// The text of the topic of `panel` (control 0) or of `panel`'s control, or
// nullptr when there is none. The text lives in one buffer that the next
// call overwrites.
const char* GetHelpText(int panel, int control);

// The same look-up by key, for callers that already have the key.
const char* GetHelpTextByKey(const char* key);
// The bucket of a key: the file format's hash modulo `buckets` (>= 1).
uint32_t HelpBucketOf(const char* key, uint32_t buckets);

// ------------------------------------------------ help popup (helppopup.cpp)
inline constexpr int64_t HELP_POPUP_COLOR = 0xFFFFDC;  // pale yellow

// Shows `text` in a small pale-yellow popup, a child panel of `panel`, with
// its top-left corner at the mouse position (x, y in the panel's
// coordinates); a popup that would reach the panel's right or bottom edge is
// moved to end 5 pixels inside it (never past the panel's left or top edge).
// Line breaks in the text start new lines. Returns once the popup has
// closed and is gone: at the release of a mouse button pressed while it is
// shown (the right button still held from the menu that led here does not
// count), or at the next key press. Events are processed meanwhile, so
// other callbacks run, nested popups included.
void ShowHelpPopup(int panel, const char* text, int x, int y);
