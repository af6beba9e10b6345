// SPDX-License-Identifier: MIT
// The VISA binding: libmorven.so is not linked against a VISA library. The
// functions of morven/visa.h are forwarders that load the VISA library on
// the first call (named by the environment variable MORVEN_VISA_LIBRARY,
// otherwise kDefaultVisaLibrary), resolve its entry points and pass every
// call on. The forwarders have hidden visibility, so they never stand in for
// the loaded library's own symbols. docs/visa-binding.md has the details.
#pragma once

#include <string>

#include "morven/visa.h"
#include "morven/visatrace.h"

// The platform's usual name of the VISA library, loaded when
// MORVEN_VISA_LIBRARY is unset or empty. The one place the name is spelled.
inline constexpr char kDefaultVisaLibrary[] = "libvisa.so";

// What the loader loads: MORVEN_VISA_LIBRARY when it is set and not empty,
// otherwise kDefaultVisaLibrary (read anew at every call).
const char* VisaLibraryName();

// Loads the VISA library now, as the first call of any forwarder does.
// VI_SUCCESS once it is loaded; otherwise the status the forwarder would
// answer, and *why (when given) says why: "cannot load NAME: REASON" (the
// dynamic loader's reason) or "NAME does not export ENTRY". Any thread.
ViStatus LoadVisaLibraryExplained(std::string* why);

// true once a VISA library is loaded with every required entry point; from
// then on it stays loaded until the process ends. Any thread.
bool IsVisaLibraryLoaded();

// The trace of the binding's calls (morven/visatrace.h): every forwarder
// records into it while it is on. One hub for the process: the binding is
// linked into libmorven.so alone, and a host reaches it through the
// library's host calls (morven/hostcalls.h). Any thread.
TraceHub* VisaTrace();
