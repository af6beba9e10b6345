// SPDX-License-Identifier: MIT
// The trace window without the Qt view: never available.
#include "tracewin.h"

bool TraceWindowAvailable() { return false; }
bool OpenTraceWindow() { return false; }
void InstallTraceShortcut(int) {}
