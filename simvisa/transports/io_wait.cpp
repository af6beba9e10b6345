// SPDX-License-Identifier: MIT
// Waits on transport descriptors with a deadline and a wake-up eventfd
// (io_wait.h).
#include "transports/io_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace simvisa {

int OpenWakeFd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void SignalWakeFd(int wake) {
  if (wake < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

void DrainWakeFd(int wake) {
  uint64_t v;
  while (::read(wake, &v, sizeof v) > 0) {
  }
}

IoWait WaitFdOrWake(int fd, short events, int wake, std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool>* abort, const std::atomic<bool>* abort2) {
  auto aborted = [&] { return (abort && abort->load()) || (abort2 && abort2->load()); };
  for (;;) {
    if (aborted()) return IoWait::kAborted;
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, 2, PollTimeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoWait::kFailed;
    }
    if (n == 0) return IoWait::kTimeout;
    if (p[1].revents & POLLIN) {
      DrainWakeFd(wake);
      if (aborted()) return IoWait::kAborted;
    }
    if (p[0].revents) return IoWait::kReady;  // ready, or hung up: the transfer finds out which
  }
}

void WaitWake(int wake, std::chrono::steady_clock::time_point deadline) {
  pollfd p{wake, POLLIN, 0};
  if (::poll(&p, 1, PollTimeout(deadline)) > 0) DrainWakeFd(wake);
}

}  // namespace simvisa
