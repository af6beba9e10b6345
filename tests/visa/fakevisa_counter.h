#pragma once

#include <atomic>

#define FAKEVISA_API __attribute__((visibility("default")))

extern FAKEVISA_API std::atomic<int> fakeVisaLoads;
extern FAKEVISA_API std::atomic<int> fakeVisaUnloads;
