// SPDX-License-Identifier: MIT
// The behaviour of the fake VISA libraries and their load counters; see
// fakevisa.h.
#include "fakevisa.h"

std::atomic<int> fakeVisaLoads{0};
std::atomic<int> fakeVisaUnloads{0};

namespace {

std::atomic<void*> installed[FAKEVISA_ENTRY_COUNT];

}  // namespace

void FakeVisaUse(const FakeVisaBehaviour& behaviour) {
#define FAKEVISA_STORE(kind, name, params, args) \
  installed[FAKEVISA_ENTRY_##name].store(reinterpret_cast<void*>(behaviour.name), std::memory_order_release);
  VISA_REQUIRED_ENTRIES(FAKEVISA_STORE)
  VISA_OPTIONAL_ENTRIES(FAKEVISA_STORE)
#undef FAKEVISA_STORE
}

void* FakeVisaEntryFunction(FakeVisaEntry entry) {
  return installed[entry].load(std::memory_order_acquire);
}
