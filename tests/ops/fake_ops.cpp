// SPDX-License-Identifier: MIT
// The operation tests' VISA behaviour, installed in the fake VISA library
// (tests/fakevisa): synchronous reads and writes with scripted results,
// asynchronous jobs that run on worker threads and end when the test
// finishes them (or viTerminate aborts them), event handlers and an event
// queue with contexts, and event raising from a thread of its own. The test
// drives it through the fakeops_ functions (fake_ops.h).
#include "fake_ops.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakevisa.h"

namespace {

using Handler = ViHndlr;

constexpr ViStatus kSuccessEventEnabled = 0x3FFF0002;
constexpr auto E(uint32_t code) { return static_cast<ViStatus>(code); }
const ViStatus kTmo = E(0xBFFF0015);
const ViStatus kNsupAttr = E(0xBFFF001D);
const ViStatus kInvMech = E(0xBFFF0027);
const ViStatus kHndlrNinstalled = E(0xBFFF0028);
const ViStatus kAbort = E(0xBFFF0030);
const ViStatus kInvJobId = E(0xBFFF0036);
constexpr uint32_t kIoCompletion = 0x3FFF2009;
constexpr uint32_t kAllEnabled = 0x3FFF7FFF;

struct Context {
  FakeEvent event;
};

struct Job {
  uint32_t id = 0;
  unsigned char* buffer = nullptr;  // read / move-in destination; null for writes
  uint32_t capacity = 0;            // bytes the job may write into buffer
  uint32_t count = 0;               // requested count
  bool finish = false;
  bool abort = false;
  bool closed = false;  // its session was closed: it raises no event
  std::string data;  // what the job delivers on finish
  std::string partial;  // what a read holds when it is aborted
  ViStatus status = 0;
};

std::mutex m;
std::condition_variable cv;
std::map<uint32_t, Context> contexts;
uint32_t nextContext = 0x7000;
struct HandlerEntry {
  Handler handler;
  void* user;
};
std::map<uint32_t, HandlerEntry> handlers;
std::set<uint32_t> handlerEnabled, queueEnabled;
std::deque<uint32_t> queue;
std::vector<std::thread> workers;
int running = 0;  // workers that have not ended yet
std::map<uint32_t, Job*> jobs;
uint32_t nextJob = 0x100;
uint32_t latestJob = 0;
std::string readData;
ViStatus readStatus = 0;
uint32_t lastReadCount = 0xFFFFFFFF;
int readCalls = 0;
std::string written;
ViStatus asyncStart = 0;
ViStatus queueEnableResult = 0;
int installs = 0;
int enableCalls = 0;
uint32_t lastMechanism = 0xFFFF;
uint32_t lastTerminated = 0xFFFFFFFF;
std::string partialData;
void (*hook)() = nullptr;

// Delivers one event: to the handler when it is enabled for the type, and
// to the queue when that is. Called without the lock held.
void Deliver(ViSession vi, const FakeEvent& e) {
  uint32_t id;
  HandlerEntry entry{nullptr, nullptr};
  bool toQueue;
  {
    std::lock_guard<std::mutex> lock(m);
    id = nextContext++;
    contexts[id] = Context{e};
    auto h = handlers.find(e.type);
    if (h != handlers.end() && handlerEnabled.count(e.type)) entry = h->second;
    toQueue = queueEnabled.count(e.type) != 0;
  }
  if (entry.handler) entry.handler(vi, e.type, id, entry.user);
  std::lock_guard<std::mutex> lock(m);
  if (toQueue) {
    queue.push_back(id);
    cv.notify_all();
  } else {
    contexts.erase(id);
  }
}

void StartWorker(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(m);
  ++running;
  workers.emplace_back([body = std::move(body)]() {
    body();
    std::lock_guard<std::mutex> done(m);
    --running;
    cv.notify_all();
  });
}

ViStatus StartJob(ViSession vi, unsigned char* buffer, uint32_t capacity, uint32_t count, uint32_t* jobId) {
  if (hook) hook();
  Job* job;
  {
    std::lock_guard<std::mutex> lock(m);
    if (asyncStart < 0) {
      ViStatus st = asyncStart;
      asyncStart = 0;
      return st;
    }
    job = new Job;
    job->id = nextJob++;
    job->buffer = buffer;
    job->capacity = capacity;
    job->count = count;
    job->partial = partialData;
    jobs[job->id] = job;
    latestJob = job->id;
    *jobId = job->id;
  }
  StartWorker([vi, job]() {
    FakeEvent e{};
    e.type = kIoCompletion;
    bool closed;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [job] { return job->finish || job->abort; });
      const std::string& data = job->abort ? job->partial : job->data;
      uint32_t n = job->buffer ? static_cast<uint32_t>(std::min<size_t>(data.size(), job->capacity))
                               : job->count;
      if (job->buffer) std::memcpy(job->buffer, data.data(), n);
      e.jobId = job->id;
      e.status = job->abort ? kAbort : job->status;
      e.retCount = job->abort && !job->buffer ? 0 : n;
      closed = job->closed;
      jobs.erase(job->id);
    }
    delete job;
    if (!closed) Deliver(vi, e);
  });
  return 0;
}

// ---------------------------------------------------------------- VISA entry points

ViStatus OpenDefaultRM(ViPSession vi) {
  *vi = 0x1000;
  return 0;
}

ViStatus Close(ViObject vi) {
  {
    std::lock_guard<std::mutex> lock(m);
    if (contexts.erase(vi)) return 0;
    // A session: its jobs stop and no handler runs once this returns.
    for (auto& [id, job] : jobs) {
      job->abort = true;
      job->closed = true;
    }
    cv.notify_all();
  }
  fakeops_WaitIdle(5000);
  return 0;
}

ViStatus GetAttribute(ViObject vi, ViAttr attr, void* value) {
  std::lock_guard<std::mutex> lock(m);
  auto it = contexts.find(vi);
  if (it == contexts.end()) return kNsupAttr;
  const FakeEvent& e = it->second.event;
  switch (attr) {
    case 0x3FFF4006: std::memcpy(value, &e.jobId, 4); return 0;
    case 0x3FFF4025: std::memcpy(value, &e.status, 4); return 0;
    case 0x3FFF4026: std::memcpy(value, &e.retCount, 4); return 0;
    case 0x3FFF4028: {
      uint64_t v = e.retCount;
      std::memcpy(value, &v, 8);
      return 0;
    }
    case 0xBFFF4042: {
      // VISA's text attributes fill up to 256 characters with the zero.
      size_t n = std::min<size_t>(std::strlen(e.operName), 255);
      std::memcpy(value, e.operName, n);
      static_cast<char*>(value)[n] = '\0';
      return 0;
    }
    case 0x3FFF4011: std::memcpy(value, &e.u16, 2); return 0;
    case 0x3FFF4012: std::memcpy(value, &e.i16, 2); return 0;
    case 0x3FFF4023: std::memcpy(value, &e.u32, 4); return 0;
    case 0x3FFF4041: std::memcpy(value, &e.i16b, 2); return 0;
    default: return kNsupAttr;
  }
}

ViStatus Terminate(ViObject, ViUInt16, ViJobId jobId) {
  std::lock_guard<std::mutex> lock(m);
  lastTerminated = jobId;
  auto it = jobs.find(jobId);
  if (it == jobs.end()) return kInvJobId;
  it->second->abort = true;
  cv.notify_all();
  return 0;
}

ViStatus EnableEvent(ViSession, ViEventType type, ViUInt16 mechanism, ViEventFilter) {
  std::lock_guard<std::mutex> lock(m);
  ++enableCalls;
  if (mechanism == 1) {
    if (queueEnableResult < 0) return queueEnableResult;
    return queueEnabled.insert(type).second ? 0 : kSuccessEventEnabled;
  }
  if (mechanism == 2) {
    if (!handlers.count(type)) return kHndlrNinstalled;
    return handlerEnabled.insert(type).second ? 0 : kSuccessEventEnabled;
  }
  return kInvMech;
}

ViStatus DisableEvent(ViSession, ViEventType, ViUInt16 mechanism) {
  std::lock_guard<std::mutex> lock(m);
  lastMechanism = mechanism;
  return mechanism == 0 ? kInvMech : 0;
}

ViStatus DiscardEvents(ViSession, ViEventType, ViUInt16 mechanism) {
  std::lock_guard<std::mutex> lock(m);
  lastMechanism = mechanism;
  return mechanism == 0 ? kInvMech : 0;
}

ViStatus WaitOnEvent(ViSession, ViEventType inType, ViUInt32 timeout, ViPEventType outType,
                     ViPEvent outContext) {
  std::unique_lock<std::mutex> lock(m);
  auto take = [&]() {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      uint32_t type = contexts[*it].event.type;
      if (inType == kAllEnabled || inType == type) {
        if (outType) *outType = type;
        if (outContext) *outContext = *it;
        queue.erase(it);
        return true;
      }
    }
    return false;
  };
  if (take()) return 0;
  if (timeout == 0) return kTmo;
  if (cv.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(timeout, 5000)), take)) return 0;
  return kTmo;
}

ViStatus InstallHandler(ViSession, ViEventType type, ViHndlr handler, ViAddr user) {
  std::lock_guard<std::mutex> lock(m);
  ++installs;
  handlers[type] = HandlerEntry{handler, user};
  return 0;
}

ViStatus UninstallHandler(ViSession, ViEventType type, ViHndlr, ViAddr) {
  std::lock_guard<std::mutex> lock(m);
  handlers.erase(type);
  return 0;
}

ViStatus Read(ViSession, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount) {
  if (hook) hook();
  std::lock_guard<std::mutex> lock(m);
  ++readCalls;
  lastReadCount = count;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(readData.size(), count));
  std::memcpy(buf, readData.data(), n);
  *retCount = n;
  return readStatus;
}

ViStatus Write(ViSession, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
  if (hook) hook();
  std::lock_guard<std::mutex> lock(m);
  written.assign(reinterpret_cast<const char*>(buf), count);
  *retCount = count;
  return 0;
}

ViStatus ReadAsync(ViSession vi, ViPBuf buf, ViUInt32 count, ViPJobId jobId) {
  return StartJob(vi, buf, count, count, jobId);
}

ViStatus WriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPJobId jobId) {
  {
    std::lock_guard<std::mutex> lock(m);
    written.assign(reinterpret_cast<const char*>(buf), count);
  }
  return StartJob(vi, nullptr, 0, count, jobId);
}

ViStatus MoveAsync(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16 destSpace, ViBusAddress destOffset,
                   ViUInt16 destWidth, ViBusSize length, ViPJobId jobId) {
  unsigned char* buffer = nullptr;
  uint32_t capacity = 0;
  if (destSpace == 0) {
    buffer = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(destOffset));
    capacity = static_cast<uint32_t>(length * destWidth);
  }
  return StartJob(vi, buffer, capacity, static_cast<uint32_t>(length), jobId);
}

const FakeVisaBehaviour kBehaviour = [] {
  FakeVisaBehaviour b;
  b.viOpenDefaultRM = OpenDefaultRM;
  b.viClose = Close;
  b.viGetAttribute = GetAttribute;
  b.viTerminate = Terminate;
  b.viEnableEvent = EnableEvent;
  b.viDisableEvent = DisableEvent;
  b.viDiscardEvents = DiscardEvents;
  b.viWaitOnEvent = WaitOnEvent;
  b.viInstallHandler = InstallHandler;
  b.viUninstallHandler = UninstallHandler;
  b.viRead = Read;
  b.viWrite = Write;
  b.viReadAsync = ReadAsync;
  b.viWriteAsync = WriteAsync;
  b.viMoveAsync = MoveAsync;
  return b;
}();

}  // namespace

// ---------------------------------------------------------------- test control

void fakeops_Reset() {
  fakeops_WaitIdle(5000);
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(m);
    done.swap(workers);
  }
  for (auto& t : done) t.join();
  std::lock_guard<std::mutex> lock(m);
  for (auto& [id, job] : jobs) delete job;
  jobs.clear();
  contexts.clear();
  handlers.clear();
  handlerEnabled.clear();
  queueEnabled.clear();
  queue.clear();
  readData.clear();
  readStatus = 0;
  lastReadCount = 0xFFFFFFFF;
  readCalls = 0;
  written.clear();
  asyncStart = 0;
  queueEnableResult = 0;
  installs = 0;
  enableCalls = 0;
  lastMechanism = 0xFFFF;
  lastTerminated = 0xFFFFFFFF;
  partialData.clear();
  hook = nullptr;
  latestJob = 0;
  FakeVisaUse(kBehaviour);
}

const FakeVisaBehaviour& fakeops_Behaviour() { return kBehaviour; }

void fakeops_SetRead(const char* data, uint32_t length, int32_t status) {
  std::lock_guard<std::mutex> lock(m);
  readData.assign(data, length);
  readStatus = status;
}

uint32_t fakeops_LastReadCount() {
  std::lock_guard<std::mutex> lock(m);
  return lastReadCount;
}

int fakeops_ReadCalls() {
  std::lock_guard<std::mutex> lock(m);
  return readCalls;
}

uint32_t fakeops_Written(char* out, uint32_t size) {
  std::lock_guard<std::mutex> lock(m);
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, written.size()));
  std::memcpy(out, written.data(), n);
  return static_cast<uint32_t>(written.size());
}

void fakeops_SetHook(void (*fn)()) { hook = fn; }

void fakeops_SetAsyncStart(int32_t status) {
  std::lock_guard<std::mutex> lock(m);
  asyncStart = status;
}

void fakeops_SetPartial(const char* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(m);
  partialData.assign(data, length);
}

int fakeops_FinishJob(const char* data, uint32_t length, int32_t status) {
  std::lock_guard<std::mutex> lock(m);
  auto it = jobs.find(latestJob);
  if (it == jobs.end()) return 0;
  it->second->data.assign(data, length);
  it->second->status = status;
  it->second->finish = true;
  cv.notify_all();
  return 1;
}

int fakeops_PendingJobs() {
  std::lock_guard<std::mutex> lock(m);
  return static_cast<int>(jobs.size());
}

uint32_t fakeops_LastTerminated() {
  std::lock_guard<std::mutex> lock(m);
  return lastTerminated;
}

void fakeops_RaiseEvents(uint32_t vi, const FakeEvent* events, int count) {
  std::vector<FakeEvent> list(events, events + count);
  StartWorker([vi, list]() {
    for (const FakeEvent& e : list) Deliver(vi, e);
  });
}

int fakeops_WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return running == 0; }) ? 1 : 0;
}

int fakeops_Installs() {
  std::lock_guard<std::mutex> lock(m);
  return installs;
}

int fakeops_EnableCalls() {
  std::lock_guard<std::mutex> lock(m);
  return enableCalls;
}

uint32_t fakeops_LastMechanism() {
  std::lock_guard<std::mutex> lock(m);
  return lastMechanism;
}

void fakeops_SetQueueEnableResult(int32_t status) {
  std::lock_guard<std::mutex> lock(m);
  queueEnableResult = status;
}

void fakeops_EnableQueue(uint32_t type) {
  std::lock_guard<std::mutex> lock(m);
  queueEnabled.insert(type);
}
