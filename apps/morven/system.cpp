// SPDX-License-Identifier: MIT
// The host's way to the system: the host calls of libmorven.so
// (morven/hostcalls.h), asked for once.
#include "app.h"

const MorvenHostCalls& System() {
  static const MorvenHostCalls* const calls = GetMorvenHostCalls();
  return *calls;
}

TraceHub* HostTrace() { return System().traceHub(); }
