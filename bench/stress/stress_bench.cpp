// SPDX-License-Identifier: MIT
// libmorvenvisa.so under many threads at once (default 16, for 60 s): each
// thread loops over random operations on up to three sessions of its own to
// the simulated instruments of stress.yaml, which every thread shares:
//   - viOpen / viClose (sometimes while locks, handlers or jobs are left),
//   - viWrite + viRead queries,
//   - viReadAsync ended by viTerminate, its completion taken from the queue,
//   - viInstallHandler / viEnableEvent / viDisableEvent / viUninstallHandler
//     around a command that raises a service request,
//   - viLock / viUnlock, shared (one access key for all) and exclusive;
//   - a lock and its unlock on one of the sessions all threads share (one
//     per instrument), so threads of one session wait for the same lock.
// Each thread keeps its own count of the locks each of its sessions holds and
// checks every lock call's status against it: a success code that does not
// fit the count is a lock-count mismatch; so is an unlock of a shared
// session that finds no lock after the thread's own lock succeeded, and a
// lock left on a shared session once every thread has finished. Any status outside the ones an
// operation may answer here (a lock held by another thread's session, a
// time-out) is an unexpected status. Printed: operations per second, the
// mismatches, the unexpected statuses (the first few named), and the
// resident set size at start, middle and end. Exit status 1 on a mismatch
// or an unexpected status. The last lines are the verdicts: no mismatch, no
// unexpected status, and no growth of the resident set in the second half.
//   stress_bench [seconds (60)] [threads (16)]
#include <morven/visa.h>
#include "goal.h"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kResources[] = {"GPIB0::1::INSTR", "GPIB0::2::INSTR", "TCPIP0::stress.sim::inst0::INSTR",
                                      "GPIB0::9::INSTR"};
constexpr int kResourceCount = 4;
constexpr int kTickResource = 3;  // raises service requests by itself
constexpr int kSessionsPerThread = 3;
constexpr ViUInt32 kTimeoutMs = 100;
constexpr ViUInt32 kLockWaitMs = 20;
constexpr const char* kKey = "stress-key";

std::atomic<bool> stop{false};
std::atomic<unsigned long long> operations{0};
std::atomic<unsigned long long> mismatches{0};
std::atomic<unsigned long long> unexpected{0};
std::atomic<unsigned long long> handlerCalls{0};
std::atomic<unsigned long long> badReplies{0};
ViSession sharedSessions[kResourceCount] = {};
std::mutex reportMutex;
int reported = 0;

long RssKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string Hex(ViStatus st) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<ViUInt32>(st)));
  return text;
}

void Report(std::atomic<unsigned long long>& counter, const char* what, const char* call, ViStatus got,
            const std::string& detail) {
  ++counter;
  std::lock_guard<std::mutex> g(reportMutex);
  if (reported++ < 20)
    std::fprintf(stderr, "%s: %s answered %s %s\n", what, call, Hex(got).c_str(), detail.c_str());
}

void Unexpected(const char* call, ViStatus got) { Report(unexpected, "unexpected status", call, got, ""); }

bool Busy(ViStatus s) { return s == VI_ERROR_RSRC_LOCKED || s == VI_ERROR_TMO; }

ViStatus _VI_FUNCH CountHandler(ViSession, ViEventType, ViEvent, ViAddr) {
  handlerCalls.fetch_add(1, std::memory_order_relaxed);
  return VI_SUCCESS;
}

struct Sess {
  ViSession vi = VI_NULL;
  int resource = 0;
  int exclusive = 0;  // the locks this session holds, by this thread's count
  int shared = 0;
  bool handler = false;  // its service-request handlers are enabled
  char buf[256] = {};
  char asyncBuf[256] = {};  // a job left running keeps writing here
};

class Worker {
 public:
  Worker(ViSession rm, unsigned seed) : rm_(rm), rng_(seed) {}

  void Run() {
    while (!stop.load(std::memory_order_relaxed)) {
      Step();
      operations.fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& s : sessions_) Close(s);
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void Step() {
    Sess& s = sessions_[static_cast<size_t>(Pick(kSessionsPerThread))];
    if (s.vi == VI_NULL) {
      Open(s);
      return;
    }
    switch (Pick(11)) {
      case 0: Close(s); break;
      case 1: case 2: Query(s); break;
      case 3: Async(s); break;
      case 4: Handlers(s); break;
      case 5: Lock(s, VI_EXCLUSIVE_LOCK); break;
      case 6: Lock(s, VI_SHARED_LOCK); break;
      case 7: case 8: Unlock(s); break;
      case 9: SharedSessionLock(); break;
      default:  // locks are not kept for long, so others get their turn
        while (s.exclusive + s.shared > 0) Unlock(s);
        break;
    }
  }

  void Open(Sess& s) {
    s = Sess{};
    s.resource = Pick(kResourceCount);
    ViStatus st = viOpen(rm_, kResources[s.resource], VI_NULL, 0, &s.vi);
    if (st != VI_SUCCESS) {
      s.vi = VI_NULL;
      Unexpected("viOpen", st);
      return;
    }
    if ((st = viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, kTimeoutMs)) != VI_SUCCESS && !Busy(st))
      Unexpected("viSetAttribute", st);
    if ((st = viEnableEvent(s.vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL)) != VI_SUCCESS)
      Unexpected("viEnableEvent(IO_COMPLETION)", st);
  }

  void Close(Sess& s) {
    if (s.vi == VI_NULL) return;
    ViStatus st = viClose(s.vi);
    if (st != VI_SUCCESS) Unexpected("viClose", st);
    // Its locks go with it: the next lock of a new session starts at zero,
    // which the lock checks below find out if the close kept any.
    s = Sess{};
  }

  void Query(Sess& s) {
    ViUInt32 n = 0;
    ViStatus st = viWrite(s.vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
    if (Busy(st)) return;
    if (st != VI_SUCCESS) return Unexpected("viWrite", st);
    ReadReply(s, "MORVEN,SIM-");
  }

  void ReadReply(Sess& s, const char* prefix) {
    ViUInt32 n = 0;
    ViStatus st = viRead(s.vi, reinterpret_cast<ViPBuf>(s.buf), sizeof s.buf - 1, &n);
    if (Busy(st)) return;  // another thread's session took the lock between write and read
    if (st != VI_SUCCESS && st != VI_SUCCESS_TERM_CHAR) return Unexpected("viRead", st);
    if (std::strncmp(s.buf, prefix, std::strlen(prefix)) != 0) ++badReplies;
  }

  void Async(Sess& s) {
    ViJobId job = VI_NULL;
    // Nothing is queued on the device, so the read waits until terminated.
    ViStatus st = viReadAsync(s.vi, reinterpret_cast<ViPBuf>(s.asyncBuf), sizeof s.asyncBuf, &job);
    if (Busy(st)) return;
    if (st != VI_SUCCESS) return Unexpected("viReadAsync", st);
    if (Pick(8) == 0) return;  // left running: the close or a later wait ends it
    st = viTerminate(s.vi, VI_NULL, job);
    if (st != VI_SUCCESS && st != VI_ERROR_INV_JOB_ID) Unexpected("viTerminate", st);
    for (int tries = 0; tries < 8; ++tries) {
      ViEventType type = 0;
      ViEvent ctx = VI_NULL;
      st = viWaitOnEvent(s.vi, VI_EVENT_IO_COMPLETION, 2000, &type, &ctx);
      if (st != VI_SUCCESS && st != VI_SUCCESS_QUEUE_NEMPTY && st != VI_WARN_QUEUE_OVERFLOW)
        return Unexpected("viWaitOnEvent(IO_COMPLETION)", st);
      ViJobId got = VI_NULL;
      ViStatus jobStatus = VI_SUCCESS;
      viGetAttribute(ctx, VI_ATTR_JOB_ID, &got);
      viGetAttribute(ctx, VI_ATTR_STATUS, &jobStatus);
      viClose(ctx);
      if (got != job) continue;  // one left running earlier
      if (jobStatus != VI_ERROR_ABORT && jobStatus != VI_ERROR_TMO && jobStatus != VI_SUCCESS &&
          jobStatus != VI_SUCCESS_TERM_CHAR && !Busy(jobStatus))
        Unexpected("viReadAsync's job", jobStatus);
      return;
    }
    Unexpected("viWaitOnEvent (job's completion never came)", VI_ERROR_TMO);
  }

  void Handlers(Sess& s) {
    ViStatus st = viInstallHandler(s.vi, VI_EVENT_SERVICE_REQ, CountHandler, &handlerCalls);
    if (st != VI_SUCCESS) return Unexpected("viInstallHandler", st);
    st = viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
    if (st != (s.handler ? VI_SUCCESS_EVENT_EN : VI_SUCCESS)) Unexpected("viEnableEvent(SERVICE_REQ)", st);
    s.handler = true;
    if (s.resource != kTickResource) {
      ViUInt32 n = 0;
      st = viWrite(s.vi, reinterpret_cast<ViConstBuf>("SRQ\n"), 4, &n);
      if (st == VI_SUCCESS)
        ReadReply(s, "MORVEN,SRQ");
      else if (!Busy(st))
        Unexpected("viWrite(SRQ)", st);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(Pick(10)));
    }
    if (Pick(6) == 0) return;  // left installed and enabled: the close cleans up
    st = viDisableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_HNDLR);
    if (st != VI_SUCCESS) Unexpected("viDisableEvent(SERVICE_REQ)", st);
    s.handler = false;
    st = viUninstallHandler(s.vi, VI_EVENT_SERVICE_REQ, CountHandler, &handlerCalls);
    if (st != VI_SUCCESS) Unexpected("viUninstallHandler", st);
  }

  void Lock(Sess& s, ViAccessMode type) {
    ViChar key[VI_FIND_BUFLEN] = {};
    const bool exclusive = type == VI_EXCLUSIVE_LOCK;
    ViStatus st = viLock(s.vi, type, kLockWaitMs, exclusive ? VI_NULL : kKey, key);
    int& held = exclusive ? s.exclusive : s.shared;
    const ViStatus nested = exclusive ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS_NESTED_SHARED;
    const ViStatus expect = held > 0 ? nested : VI_SUCCESS;
    const char* call = exclusive ? "viLock(exclusive)" : "viLock(shared)";
    if (st == VI_SUCCESS || st == nested) {
      if (st != expect)
        Report(mismatches, "lock-count mismatch", call, st,
               "with " + std::to_string(s.exclusive) + " exclusive, " + std::to_string(s.shared) + " shared held");
      ++held;
      if (!exclusive && std::strcmp(key, kKey) != 0) Unexpected("viLock(shared) gave another key", st);
      return;
    }
    if (held > 0) {  // a holder nests without waiting
      Report(mismatches, "lock-count mismatch", call, st, "refused to a holder");
      return;
    }
    if (!Busy(st)) Unexpected(call, st);
  }

  // Other threads lock and unlock the same session meanwhile: the session
  // holds at least this thread's lock until this thread's unlock.
  void SharedSessionLock() {
    const ViSession vi = sharedSessions[Pick(kResourceCount)];
    const bool exclusive = Pick(2) == 0;
    ViChar key[VI_FIND_BUFLEN] = {};
    ViStatus st = viLock(vi, exclusive ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK, kLockWaitMs, exclusive ? VI_NULL : kKey,
                         key);
    if (Busy(st)) return;
    if (st != VI_SUCCESS && st != VI_SUCCESS_NESTED_EXCLUSIVE && st != VI_SUCCESS_NESTED_SHARED)
      return Unexpected("viLock(shared session)", st);
    std::this_thread::sleep_for(std::chrono::microseconds(Pick(2000)));
    st = viUnlock(vi);
    if (st == VI_ERROR_SESN_NLOCKED)
      Report(mismatches, "lock-count mismatch", "viUnlock(shared session)", st, "after this thread's lock");
    else if (st != VI_SUCCESS && st != VI_SUCCESS_NESTED_EXCLUSIVE && st != VI_SUCCESS_NESTED_SHARED)
      Unexpected("viUnlock(shared session)", st);
  }

  void Unlock(Sess& s) {
    ViStatus expect;
    if (s.exclusive > 0) {
      --s.exclusive;
      expect = s.exclusive > 0 ? VI_SUCCESS_NESTED_EXCLUSIVE : s.shared > 0 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
    } else if (s.shared > 0) {
      --s.shared;
      expect = s.shared > 0 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
    } else {
      expect = VI_ERROR_SESN_NLOCKED;
    }
    ViStatus st = viUnlock(s.vi);
    if (st != expect) {
      Report(mismatches, "lock-count mismatch", "viUnlock", st,
             "expected " + Hex(expect));
      // Start over from what the library holds, so one fault is counted once.
      while (viUnlock(s.vi) != VI_ERROR_SESN_NLOCKED) {
      }
      s.exclusive = s.shared = 0;
    }
  }

  ViSession rm_;
  std::mt19937 rng_;
  Sess sessions_[kSessionsPerThread];
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
  if (seconds <= 0 || threads <= 0) {
    std::fprintf(stderr, "usage: %s [seconds] [threads]\n", argv[0]);
    return 2;
  }
  if (!std::getenv("MORVEN_SIM_DEVICES")) setenv("MORVEN_SIM_DEVICES", STRESS_DEVICES, 1);
  ViSession rm = VI_NULL;
  ViStatus st = viOpenDefaultRM(&rm);
  if (st != VI_SUCCESS) {
    ViChar desc[512] = {};
    viStatusDesc(VI_NULL, st, desc);
    std::fprintf(stderr, "viOpenDefaultRM: %s %s\n", Hex(st).c_str(), desc);
    return 2;
  }
  for (int r = 0; r < kResourceCount; ++r) {
    if ((st = viOpen(rm, kResources[r], VI_NULL, 0, &sharedSessions[r])) != VI_SUCCESS) {
      std::fprintf(stderr, "viOpen %s: %s\n", kResources[r], Hex(st).c_str());
      return 2;
    }
    viSetAttribute(sharedSessions[r], VI_ATTR_TMO_VALUE, kTimeoutMs);
  }
  const long rssStart = RssKiB();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([rm, i] { Worker(rm, 0x5eed0000u + static_cast<unsigned>(i)).Run(); });
  const auto half = std::chrono::duration<double>(seconds / 2);
  std::this_thread::sleep_for(half);
  const long rssMiddle = RssKiB();
  const unsigned long long opsMiddle = operations.load();
  std::this_thread::sleep_for(half);
  stop = true;
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rssEnd = RssKiB();
  for (ViSession vi : sharedSessions) {
    if ((st = viUnlock(vi)) != VI_ERROR_SESN_NLOCKED)
      Report(mismatches, "lock-count mismatch", "viUnlock(shared session) at the end", st, "a lock was left");
    viClose(vi);
  }
  st = viClose(rm);
  if (st != VI_SUCCESS) Unexpected("viClose(rm)", st);

  std::printf("threads %d, %.1f s: %llu operations, %.0f per second (%.0f in the second half)\n", threads, elapsed,
              operations.load(), static_cast<double>(operations.load()) / elapsed,
              static_cast<double>(operations.load() - opsMiddle) / (elapsed / 2));
  // An instrument has one output queue for all its sessions, so a read may
  // take the reply to another thread's query (or one whose read was refused).
  std::printf("handler calls %llu, replies to another query %llu\n", handlerCalls.load(),
              badReplies.load());
  std::printf("lock-count mismatches %llu, unexpected statuses %llu\n", mismatches.load(), unexpected.load());
  std::printf("RSS KiB: start %ld, middle %ld, end %ld\n", rssStart, rssMiddle, rssEnd);
  const std::string done = std::to_string(operations.load()) + " operations";
  benchgoal::Judge(nullptr, "lock-count mismatches", {static_cast<double>(mismatches.load()), ""}, done,
                   benchgoal::AT_MOST, 0);
  benchgoal::Judge(nullptr, "unexpected statuses", {static_cast<double>(unexpected.load()), ""}, done,
                   benchgoal::AT_MOST, 0);
  // Sessions open and close all the time: what the first half settled to
  // must not grow in the second.
  benchgoal::Judge(nullptr, "resident set at the end / in the middle",
                   {static_cast<double>(rssEnd) / static_cast<double>(std::max(rssMiddle, 1L)), "x"},
                   "start " + benchgoal::Show(static_cast<double>(rssStart), "KiB"), benchgoal::AT_MOST, 1.1);
  benchgoal::PrintVerdicts();
  return mismatches.load() == 0 && unexpected.load() == 0 ? 0 : 1;
}
