// Counts the loads and unloads of the fake VISA libraries; it stays loaded
// while they come and go.
#include "fakevisa_counter.h"

std::atomic<int> fakeVisaLoads{0};
std::atomic<int> fakeVisaUnloads{0};
