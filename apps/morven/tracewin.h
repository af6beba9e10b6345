// SPDX-License-Identifier: MIT
// The trace window of the morven host: a live table of the binding's I/O
// trace entries (morven/visatrace.h), errors in red, filters by session and
// "Errors only", a detail pane with the selected entry's data as escaped
// text and as a hex/ASCII dump, copy of the selected rows, Save as text and
// as JSON lines. Opened from the main window (its Trace button, Ctrl+T).
// Qt view only; UI thread, all of it.
#pragma once

#include <string>

#include "morven/visatrace.h"

// true when the trace window can be shown (the Qt view runs).
bool TraceWindowAvailable();
// Shows the trace window (made at the first call; recording while shown)
// and brings it to the front. false when it is not available.
bool OpenTraceWindow();
// Ctrl+T on the main window (the panel's window in the Qt view) opens the
// trace window. Nothing without the Qt view.
void InstallTraceShortcut(int mainPanel);

// The hex/ASCII dump of bytes: one line per 16, "OFFSET  HH HH ...  ASCII".
std::string HexDump(const std::string& bytes);
// One entry as a line of a file, appended: its trace line, or its JSON
// object, and the line end.
void AppendTraceEntryText(std::string* out, const TraceEntry& entry, bool json);
