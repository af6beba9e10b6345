// SPDX-License-Identifier: MIT
// SIGTERM, SIGINT and SIGHUP: the first ends the run as Quit answered Yes
// does (every session closed, the process ends with status 0), a second one
// ends the process at once.
//
// The signals are blocked in the thread that calls WatchQuitSignals before
// it starts any other, so every thread of the process has them blocked and
// none is ever interrupted by one; a thread of their own takes them with
// sigwaitinfo. No signal handler runs, so nothing here needs to be
// async-signal-safe. The quit itself runs on a thread of its own, so the
// watcher stays free for the second signal while the quit waits for the UI
// thread.
#include "app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, 0};

std::atomic<QuitOnSignalFunction> quitFunction{nullptr};

sigset_t QuitSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int* s = kQuitSignals; *s; ++s) sigaddset(&set, *s);
  return set;
}

void WatchBody(sigset_t set) {
  bool quitting = false;
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(&set, &info);
    if (signal < 0) continue;  // EINTR
    const QuitOnSignalFunction quit = quitFunction.load();
    if (quitting || !quit) _exit(128 + signal);  // as the signal's default action reports it
    quitting = true;
    std::thread(quit).detach();
  }
}

}  // namespace

void WatchQuitSignals() {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return;
  const sigset_t set = QuitSignalSet();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread(WatchBody, set).detach();
}

void SetQuitOnSignal(QuitOnSignalFunction quit) { quitFunction.store(quit); }
