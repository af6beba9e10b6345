// SPDX-License-Identifier: MIT
// Waiting on a descriptor of a real transport: the poll() time-out left
// until a deadline, and the wake-up eventfd that lets viClose or an abort
// end a blocked wait. Each transport maps the outcome to its own status.
#pragma once

#include <atomic>
#include <chrono>

namespace simvisa {

// The poll() time-out in ms until `deadline` (max: wait without end), at
// least 1 ms while any time is left.
inline int PollTimeout(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// A non-blocking, close-on-exec eventfd for waking waits; -1 on failure.
int OpenWakeFd();
// Wakes every wait on `wake` (no-op for -1).
void SignalWakeFd(int wake);
// Empties `wake` after a wait has seen it readable.
void DrainWakeFd(int wake);

enum class IoWait {
  kReady,    // `fd` has one of the events, or is hung up or in error
  kTimeout,  // the deadline passed
  kAborted,  // an abort flag is set
  kFailed,   // poll() itself failed
};

// Waits until `fd` has one of `events`, the deadline passes, or `wake` is
// signalled while `abort` or `abort2` (either may be null) is set. A wake
// with no abort set goes on waiting.
IoWait WaitFdOrWake(int fd, short events, int wake, std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool>* abort, const std::atomic<bool>* abort2 = nullptr);

// Sleeps until the deadline or until `wake` is signalled, whichever comes
// first, and empties `wake`.
void WaitWake(int wake, std::chrono::steady_clock::time_point deadline);

}  // namespace simvisa
