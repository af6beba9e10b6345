// SPDX-License-Identifier: MIT
// The fake VISA library's exported entry points, expanded from the binding's
// own entry table: each one calls the behaviour installed for it, or gives
// the default answer (fakevisa.h).
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "fakevisa.h"

namespace {

__attribute__((constructor)) void Loaded() {
  if (const char* delay = std::getenv("FAKEVISA_LOAD_DELAY_MS"))
    usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
  ++fakeVisaLoads;
}
__attribute__((destructor)) void Unloaded() {
  ++fakeVisaUnloads;
}

template <class Fn>
Fn Installed(FakeVisaEntry entry) {
  return reinterpret_cast<Fn>(FakeVisaEntryFunction(entry));
}

// viStatusDesc's default: a description that names the status.
ViStatus DefaultDescription(ViObject, ViStatus status, ViChar desc[]) {
  std::snprintf(desc, 256, "fake status 0x%08X", static_cast<unsigned>(status));
  return VI_SUCCESS;
}

}  // namespace

#define FAKEVISA_STUB_S(name, params, args)                                             \
  extern "C" FAKEVISA_API ViStatus name params {                                        \
    if (auto fn = Installed<decltype(&::name)>(FAKEVISA_ENTRY_##name)) return fn args;  \
    return VI_SUCCESS;                                                                  \
  }
#define FAKEVISA_STUB_V(name, params, args)                                             \
  extern "C" FAKEVISA_API void name params {                                            \
    if (auto fn = Installed<decltype(&::name)>(FAKEVISA_ENTRY_##name)) fn args;         \
  }
#define FAKEVISA_STUB_D(name, params, args)                                             \
  extern "C" FAKEVISA_API ViStatus name params {                                        \
    if (auto fn = Installed<decltype(&::name)>(FAKEVISA_ENTRY_##name)) return fn args;  \
    return DefaultDescription args;                                                     \
  }
#define FAKEVISA_STUB(kind, name, params, args) FAKEVISA_STUB_##kind(name, params, args)

VISA_REQUIRED_ENTRIES(FAKEVISA_STUB)
VISA_OPTIONAL_ENTRIES(FAKEVISA_STUB)
