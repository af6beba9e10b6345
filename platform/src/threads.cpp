// SPDX-License-Identifier: MIT
// Threads, ids, sleep and thread-exit hooks on POSIX threads.
#include "morven/platform.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

struct Thread {
  pthread_t id;
};

namespace {

struct StartRecord {
  ThreadBody body;
  void* arg;
};

void* RunThread(void* p) {
  StartRecord start = *static_cast<StartRecord*>(p);
  delete static_cast<StartRecord*>(p);
  start.body(start.arg);
  return nullptr;
}

// The hooks of one thread; its destructor runs them when the thread ends.
struct ExitHooks {
  std::vector<std::pair<ThreadExitHook, void*>> hooks;
  ~ExitHooks() {
    while (!hooks.empty()) {
      auto [fn, data] = hooks.back();
      hooks.pop_back();
      fn(data);
    }
  }
};
thread_local ExitHooks exitHooks;

}  // namespace

Thread* CreateThread(ThreadBody body, void* arg) {
  if (!body) return nullptr;
  auto* start = new (std::nothrow) StartRecord{body, arg};
  auto* thread = new (std::nothrow) Thread{};
  if (!start || !thread || pthread_create(&thread->id, nullptr, RunThread, start) != 0) {
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

bool JoinThread(Thread* thread) {
  if (!thread) return false;
  bool ok = pthread_join(thread->id, nullptr) == 0;
  delete thread;
  return ok;
}

bool DetachThread(Thread* thread) {
  if (!thread) return false;
  bool ok = pthread_detach(thread->id) == 0;
  delete thread;
  return ok;
}

void Sleep(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

unsigned long CurrentThreadId() {
  return static_cast<unsigned long>(syscall(SYS_gettid));
}

int CurrentProcessId() {
  return static_cast<int>(getpid());
}

bool AtThreadExit(ThreadExitHook fn, void* data) {
  if (!fn) return false;
  try {
    exitHooks.hooks.emplace_back(fn, data);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace platform
