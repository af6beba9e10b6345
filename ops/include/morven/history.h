// SPDX-License-Identifier: MIT
// The Write panel's history: the texts a window's Write panel sent, recalled
// into its data field with Up and Down; the last kWriteHistoryKept of each
// resource name kept across runs in "morven.history" beside "morven.ini".
// UI thread, all of it.
#pragma once

#include <string>
#include <vector>

#include "morven/extensions.h"
#include "morven/record.h"

inline constexpr size_t kWriteHistoryKept = 100;
inline constexpr char WRITE_HISTORY_FILE_NAME[] = "morven.history";

// The Write panel sent `text` (the data field's text as the user wrote it):
// it joins the window's history (unless it repeats the last one) and the
// resource name's kept history, which is saved. A save that fails is said
// on standard error ("morven: Cannot save the write history FILE: REASON")
// and shown in the message line of the Write panel `panel` (0: none) until
// a save succeeds.
void RememberWrite(SessionRecord* record, const std::string& text, int panel = 0);
// The window's history, oldest first: the kept history of its resource name
// when the window first needed it, then what the window sent since.
std::vector<std::string> WriteHistoryOf(SessionRecord* record);
// The history file used from now on (tests); "" goes back to the one
// beside morven.ini. The kept histories are read anew from it.
void SetWriteHistoryFile(const std::string& path);

// The `history` script command.
extern const SystemScriptCommand kHistoryScriptCommands[];
