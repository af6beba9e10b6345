// SPDX-License-Identifier: MIT
// The tests' fake VISA library: one stub for every entry of the binding's
// table (morven/visaentries.h), exported under the VISA names, each passing
// its call on to the behaviour the test has installed. An entry without
// behaviour answers VI_SUCCESS and writes no output, except that
// viStatusDesc writes the description "fake status 0x%08X"; the peeks and
// pokes without behaviour do nothing.
//
// The behaviour and the load counters live in libfakevisa_control.so, which
// the test program links and every fake library links too: the test sets
// its behaviour before the binding first loads a fake, and it stays in place
// while fakes are loaded and unloaded. The build makes variants of the fake
// that lack chosen entry points (tests/fakevisa/CMakeLists.txt).
//
// Threads: the behaviour may be replaced while calls are made; each call
// sees either the old or the new function of its entry.
#pragma once

#include <atomic>

#include "morven/visaentries.h"

#define FAKEVISA_API __attribute__((visibility("default")))

// One member per entry point, of that function's own type; null leaves the
// entry to the default answer.
struct FakeVisaBehaviour {
#define FAKEVISA_MEMBER(kind, name, params, args) decltype(&::name) name = nullptr;
  VISA_REQUIRED_ENTRIES(FAKEVISA_MEMBER)
  VISA_OPTIONAL_ENTRIES(FAKEVISA_MEMBER)
#undef FAKEVISA_MEMBER
};

// The entries by number, in the order of the binding's table.
enum FakeVisaEntry : int {
#define FAKEVISA_INDEX(kind, name, params, args) FAKEVISA_ENTRY_##name,
  VISA_REQUIRED_ENTRIES(FAKEVISA_INDEX) VISA_OPTIONAL_ENTRIES(FAKEVISA_INDEX)
#undef FAKEVISA_INDEX
      FAKEVISA_ENTRY_COUNT
};

// Installs behaviour for every entry at once (null members: the default).
FAKEVISA_API void FakeVisaUse(const FakeVisaBehaviour& behaviour);

// The function installed for an entry, or null; used by the stubs.
FAKEVISA_API void* FakeVisaEntryFunction(FakeVisaEntry entry);

// How often a fake library has been loaded and unloaded in this process.
// FAKEVISA_LOAD_DELAY_MS in the environment makes each load take that long
// (to widen races on the first call).
extern FAKEVISA_API std::atomic<int> fakeVisaLoads;
extern FAKEVISA_API std::atomic<int> fakeVisaUnloads;
