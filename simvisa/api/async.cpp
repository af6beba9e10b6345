// SPDX-License-Identifier: MIT
// Asynchronous jobs: viReadAsync, viWriteAsync, viMoveAsync and viTerminate.
//
// Every job runs on a worker thread of its own. It ends with a
// VI_EVENT_IO_COMPLETION on its session that carries the job id, the status,
// the count transferred (bytes for reads and writes, elements for moves),
// the user's buffer (for a move, the local side's address, or VI_NULL) and
// the operation's name. Job ids count up across the process and are never 0.
//
// The start checks what it can at once (session, locks, operation supported,
// move parameters) and answers an error without starting a job; everything
// that happens during the transfer (time-out, bus error, abort) is the
// status of the completion event.
//
// viTerminate(vi, VI_NULL, job) asks a job to stop: a read or write waiting
// on the device wakes at once, a move stops at its next look at the flag;
// the job then ends with VI_ERROR_ABORT and the count transferred so far.
// viTerminate with job id VI_NULL asks every job of the session to stop.
//
// Closing the session asks its jobs to stop and waits for their workers, so
// that no job touches a user buffer once viClose has returned; a job ended
// that way raises no completion event.
#include <thread>

#include "api/regio_events.h"

namespace simvisa {

namespace {

struct Job {
  ViJobId id = 0;
  std::atomic<bool> abort{false};
  bool done = false;  // guarded by AsyncState::mutex
  std::thread worker;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (!worker.joinable()) return;
    // The worker itself may drop the last reference to its session (and so
    // to its job); it cannot wait for itself.
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
};

// Job ids start well above the small numbers a client might keep by
// mistake (an index, a count, 1 for "the first job"), so such a number
// names no job; after wrapping they skip the small range again.
constexpr ViJobId kFirstJobId = 0x10000;
std::atomic<ViJobId> nextJobId{kFirstJobId};

ViJobId NewJobId() {
  ViJobId id = nextJobId.fetch_add(1);
  while (id < kFirstJobId) id = nextJobId.fetch_add(1);
  return id;
}

}  // namespace

struct AsyncState {
  std::mutex mutex;
  std::map<ViJobId, std::shared_ptr<Job>> jobs;  // running jobs, and finished ones not yet joined
  bool closing = false;
};

namespace {

std::shared_ptr<AsyncState> AsyncOf(Session& s, bool create) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.async && create) s.async = std::make_shared<AsyncState>();
  return s.async;
}

// What a job's body returns.
struct JobResult {
  ViStatus status = VI_SUCCESS;
  uint64_t count = 0;
};

// Starts a job whose body runs on a new worker thread. `jobId` (may be
// null) receives the id before the worker starts.
template <class Body>
ViStatus StartJob(const std::shared_ptr<Session>& s, const char* operName, void* buffer, ViPJobId jobId,
                  Body body) {
  std::shared_ptr<AsyncState> as = AsyncOf(*s, true);
  auto job = std::make_shared<Job>();
  job->id = NewJobId();
  if (jobId) *jobId = job->id;
  std::string name(operName);
  std::vector<std::shared_ptr<Job>> finished;  // joined when this function returns, outside the lock
  std::lock_guard<std::mutex> lock(as->mutex);
  if (as->closing) return VI_ERROR_INV_OBJECT;
  for (auto it = as->jobs.begin(); it != as->jobs.end();) {
    if (it->second->done) {
      finished.push_back(std::move(it->second));
      it = as->jobs.erase(it);
    } else {
      ++it;
    }
  }
  as->jobs.emplace(job->id, job);
  try {
    job->worker = std::thread([s, as, job, name, buffer, body]() mutable {
      JobResult r;
      try {
        r = body(job->abort);
      } catch (const std::bad_alloc&) {
        r.status = VI_ERROR_ALLOC;
      } catch (...) {
        r.status = VI_ERROR_SYSTEM_ERROR;
      }
      {
        // Finished from here on: viTerminate no longer knows the job.
        std::lock_guard<std::mutex> done(as->mutex);
        job->done = true;
      }
      if (!s->closed.load()) {
        try {
          EventData d;
          d.type = VI_EVENT_IO_COMPLETION;
          d.jobId = job->id;
          d.status = r.status;
          d.retCount = r.count;
          d.buffer = buffer;
          d.operName = name;
          RaiseEvent(s, d);
        } catch (...) {
          // no memory for the event: the completion is lost, the job still ends
        }
      }
    });
  } catch (const std::exception&) {
    as->jobs.erase(job->id);
    return VI_ERROR_SYSTEM_ERROR;
  }
  return VI_SUCCESS;
}

ViStatus Fail(ViSession vi, ViStatus status, const char* operName) {
  if (status < VI_SUCCESS) NotifyFailure(vi, status, operName);
  return status;
}

}  // namespace

void AsyncOnClose(Session& s) {
  std::shared_ptr<AsyncState> as = AsyncOf(s, false);
  if (!as) return;
  std::map<ViJobId, std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(as->mutex);
    as->closing = true;
    jobs.swap(as->jobs);
    for (auto& [id, job] : jobs) job->abort.store(true);
  }
  WakeTransfer(s);
  for (auto& [id, job] : jobs) {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(as->mutex);
      worker = std::move(job->worker);
    }
    if (worker.joinable()) {
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else
        worker.join();
    }
  }
}

}  // namespace simvisa

using namespace simvisa;

SIMVISA_EXPORT ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, true, &s);
    if (st >= VI_SUCCESS && !s->messageBased) st = VI_ERROR_NSUP_OPER;
    if (st >= VI_SUCCESS && !buf && cnt > 0) st = VI_ERROR_INV_PARAMETER;
    if (st < VI_SUCCESS) return Fail(vi, st, "viReadAsync");
    Session* raw = s.get();
    st = StartJob(s, "viReadAsync", buf, jobId, [raw, buf, cnt](const std::atomic<bool>& abort) {
      JobResult r;
      ViUInt32 ret = 0;
      r.status = DoRead(*raw, buf, cnt, &ret, &abort);
      r.count = ret;
      return r;
    });
    return Fail(vi, st, "viReadAsync");
  });
}

SIMVISA_EXPORT ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, true, &s);
    if (st >= VI_SUCCESS && !s->messageBased) st = VI_ERROR_NSUP_OPER;
    if (st >= VI_SUCCESS && !buf && cnt > 0) st = VI_ERROR_INV_PARAMETER;
    if (st < VI_SUCCESS) return Fail(vi, st, "viWriteAsync");
    Session* raw = s.get();
    st = StartJob(s, "viWriteAsync", const_cast<ViByte*>(buf), jobId,
                  [raw, buf, cnt](const std::atomic<bool>& abort) {
                    JobResult r;
                    ViUInt32 ret = 0;
                    r.status = DoWrite(*raw, buf, cnt, &ret, &abort);
                    r.count = ret;
                    return r;
                  });
    return Fail(vi, st, "viWriteAsync");
  });
}

namespace {

ViStatus MoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                   ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId,
                   const char* operName) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, true, &s);
    if (st >= VI_SUCCESS)
      st = RegioCheckMove(*s, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength);
    if (st < VI_SUCCESS) return Fail(vi, st, operName);
    void* buffer = nullptr;
    if (destSpace == VI_LOCAL_SPACE)
      buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(destOffset));
    else if (srcSpace == VI_LOCAL_SPACE)
      buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(srcOffset));
    Session* raw = s.get();
    st = StartJob(s, operName, buffer, jobId, [=](const std::atomic<bool>& abort) {
      JobResult r;
      ViBusSize moved = 0;
      r.status = RegioMove(*raw, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, &abort,
                           &moved);
      r.count = moved;
      return r;
    });
    return Fail(vi, st, operName);
  });
}

}  // namespace

SIMVISA_EXPORT ViStatus viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                    ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                                    ViBusSize srcLength, ViPJobId jobId) {
  return MoveAsync(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, jobId,
                   "viMoveAsync");
}
SIMVISA_EXPORT ViStatus viMoveAsyncEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                                      ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth,
                                      ViBusSize srcLength, ViPJobId jobId) {
  return MoveAsync(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, jobId,
                   "viMoveAsyncEx");
}

SIMVISA_EXPORT ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s = FindSession(vi);
    if (!s) return Fail(vi, VI_ERROR_INV_OBJECT, "viTerminate");
    if (degree != VI_NULL) return Fail(vi, VI_ERROR_INV_DEGREE, "viTerminate");
    std::shared_ptr<AsyncState> as = AsyncOf(*s, false);
    bool found = false;
    if (as) {
      std::lock_guard<std::mutex> lock(as->mutex);
      for (auto& [id, job] : as->jobs) {
        if (job->done || (jobId != VI_NULL && id != jobId)) continue;
        job->abort.store(true);
        found = true;
      }
    }
    if (!found && jobId != VI_NULL) return Fail(vi, VI_ERROR_INV_JOB_ID, "viTerminate");
    if (found) WakeTransfer(*s);
    return VI_SUCCESS;
  });
}
