// SPDX-License-Identifier: MIT
// Several threads make their first VISA call at the same moment.
#include "binding_test_util.h"

#include <barrier>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "fakevisa.h"

namespace {

TEST(VisaBindingRace, FirstCallsAtOnceLoadTheLibraryOnce) {
  setenv("FAKEVISA_LOAD_DELAY_MS", "100", 1);
  constexpr int kThreads = 4;
  std::barrier start(kThreads);
  std::vector<ViStatus> results(kThreads, -1);
  std::vector<ViSession> sessions(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = viOpenDefaultRM(&sessions[i]);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], VI_SUCCESS);
    EXPECT_EQ(sessions[i], 0x1234u);
  }
  EXPECT_EQ(fakeVisaLoads, 1);

  // The binding holds the library exactly once: dropping one reference
  // unloads it. (This leaves the binding's table dangling; nothing runs after.)
  void* handle = dlopen(VISA_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  dlclose(handle);
  dlclose(handle);
  EXPECT_EQ(dlopen(VISA_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(fakeVisaUnloads, 1);
}

}  // namespace
