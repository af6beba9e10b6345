// SPDX-License-Identifier: MIT
// The wait every real transport blocks in: what ends it (data, the
// deadline, a wake while an abort flag is set) and that a wake with no
// abort set does not end it.
#include "transports/io_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using simvisa::IoWait;
using Clock = std::chrono::steady_clock;

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fd, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

bool WakeEmpty(int wake) {
  uint64_t v;
  return ::read(wake, &v, sizeof v) < 0;
}

TEST(SocketWait, OutcomeOfEachWayOut) {
  struct Case {
    const char* what;
    bool data, woken, abort, abort2;
    Clock::time_point deadline;
    IoWait expected;
  };
  const auto now = Clock::now();
  const auto never = Clock::time_point::max();
  const Case cases[] = {
      {"data waiting", true, false, false, false, never, IoWait::kReady},
      {"woken without abort, then data", true, true, false, false, never, IoWait::kReady},
      {"deadline passed", false, false, false, false, now, IoWait::kTimeout},
      {"woken without abort goes on to the deadline", false, true, false, false, now, IoWait::kTimeout},
      {"woken with abort set", false, true, true, false, never, IoWait::kAborted},
      {"woken with the second abort set", false, true, false, true, never, IoWait::kAborted},
      {"abort set wins over data", true, false, true, false, never, IoWait::kAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    int wake = simvisa::OpenWakeFd();
    ASSERT_GE(wake, 0);
    if (c.data) {
      ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    }
    if (c.woken) simvisa::SignalWakeFd(wake);
    std::atomic<bool> abort{c.abort}, abort2{c.abort2};
    EXPECT_EQ(simvisa::WaitFdOrWake(p.fd[0], POLLIN, wake, c.deadline, &abort, &abort2), c.expected);
    if (c.woken && !c.abort && !c.abort2) {
      EXPECT_TRUE(WakeEmpty(wake)) << "the wake is used up by the wait";
    }
    ::close(wake);
  }
}

TEST(SocketWait, HangUpCountsAsReady) {
  // The transfer finds out that the peer went away; the wait must not
  // sit on until the deadline.
  Pipe p;
  int wake = simvisa::OpenWakeFd();
  ASSERT_GE(wake, 0);
  ::close(p.fd[1]);
  p.fd[1] = -1;
  EXPECT_EQ(simvisa::WaitFdOrWake(p.fd[0], POLLIN, wake, Clock::time_point::max(), nullptr), IoWait::kReady);
  ::close(wake);
}

TEST(SocketWait, WaitWakeReturnsOnSignalAndEmptiesIt) {
  int wake = simvisa::OpenWakeFd();
  ASSERT_GE(wake, 0);
  simvisa::SignalWakeFd(wake);
  simvisa::SignalWakeFd(wake);
  simvisa::WaitWake(wake, Clock::time_point::max());  // would block for ever without the signal
  EXPECT_TRUE(WakeEmpty(wake));
  simvisa::SignalWakeFd(-1);  // a transport not yet opened: nothing to do
  ::close(wake);
}

}  // namespace
