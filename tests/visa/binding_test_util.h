// SPDX-License-Identifier: MIT
// Shared by the binding tests: each program binds to one VISA library,
// named at start-up before anything can load it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "morven/visa.h"
#include "morven/visabinding.h"

[[maybe_unused]] inline const int visaLibraryChosen = setenv("MORVEN_VISA_LIBRARY", VISA_LIBRARY, 1);

// Runs fn on a thread of its own; fails the test when it takes longer than
// two seconds (the thread is still waited for at the end of the scope).
template <class Fn>
auto FinishesOnOtherThread(Fn fn) {
  auto result = std::async(std::launch::async, fn);
  EXPECT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "call blocked";
  return result.get();
}

inline ViStatus Describe(ViStatus status, char (&desc)[256]) {
  return viStatusDesc(VI_NULL, status, desc);
}
