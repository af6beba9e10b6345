// SPDX-License-Identifier: MIT
// Events: viEnableEvent, viDisableEvent, viDiscardEvents, viWaitOnEvent,
// viInstallHandler, viUninstallHandler, event contexts, and where
// occurrences come from (the device model's events, job completions,
// failed operations).
//
// Mechanisms per session and event type: the queue (VI_QUEUE, read with
// viWaitOnEvent), the handlers (VI_HNDLR) or the suspended handlers
// (VI_SUSPEND_HNDLR: occurrences wait in a list of their own until VI_HNDLR
// is enabled, then the handlers get them in order). The queue and the
// suspended list each hold at most VI_ATTR_MAX_QUEUE_LENGTH occurrences (read
// when an occurrence arrives); one that finds the queue full is lost, and the
// next viWaitOnEvent answers VI_WARN_QUEUE_OVERFLOW with the event it returns.
// Disabling keeps what is queued; viDiscardEvents drops it.
//
// Handlers. One dispatcher thread of the library, started when first needed,
// runs the handlers of every session, one occurrence at a time in the order
// the occurrences arrived; for each occurrence the session's handlers for
// the type run most recently installed first, until one returns
// VI_SUCCESS_NCHAIN. The event context lives until the handlers return.
// The one exception is VI_EVENT_EXCEPTION for a failed operation of this
// library: its handlers run on the thread of the operation, before the
// operation returns (as the standard has it), and only with VI_HNDLR
// (VI_QUEUE and VI_SUSPEND_HNDLR give VI_ERROR_NSUP_MECH for it). A failure
// inside an exception handler raises no further exception on that thread.
//
// Closing a session (EventsOnClose) disables everything, drops what is
// queued, closes the contexts viWaitOnEvent handed out, wakes its waits
// (which answer VI_ERROR_ABORT) and then waits until no handler of the
// session runs on any other thread. viClose called from inside a handler
// of the session itself therefore returns without waiting for that handler
// (the one calling it); no further handler of the session starts. viClose
// from a handler of another session waits like any other caller; two
// handlers that close each other's sessions at the same time would wait for
// each other, so handlers should not do that.
//
// Serial line events (VI_EVENT_ASRL_*) apply to ASRL INSTR sessions; a real
// port's transport raises them, a simulated port's device file declares
// them like any other event, and raising CTS, DSR or DCD there changes the
// line's state attribute in every session to the port.
//
// Device events: the first session to a simulated device installs the
// device's event sink; the sink hands each occurrence to every open session
// of the device that has the type enabled. The last session to close removes
// the sink. A periodic device event waits (briefly) while the dispatcher has
// many occurrences still to deliver, so that a device raising events back to
// back (period 0) runs at the speed of the handlers instead of queueing
// without bound.
#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>

#include "api/regio_events.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

struct Handler {
  ViHndlr fn;
  ViAddr user;
};

using Occurrence = std::shared_ptr<const EventData>;

constexpr uint16_t kMechBits = VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR;
constexpr uint64_t kDefaultQueueLength = 50;

}  // namespace

struct EventState {
  std::mutex mutex;
  std::condition_variable changed;  // queue grew, a handler ended, or closing
  std::map<ViEventType, uint16_t> mech;  // enabled mechanisms by type
  std::map<ViEventType, std::vector<Handler>> handlers;  // in order of installation
  std::deque<Occurrence> queue;
  std::deque<Occurrence> suspended;
  uint64_t maxQueueLength = kDefaultQueueLength;  // VI_ATTR_MAX_QUEUE_LENGTH at the latest viEnableEvent
  bool enabledOnce = false;
  bool overflow = false;
  bool closing = false;
  int running = 0;                 // handler calls in progress, on any thread
  std::vector<ViEvent> contexts;   // handed out by viWaitOnEvent and not yet closed
  uint32_t pxiIntrSeq = 0;
};

namespace {

// ------------------------------------------------------------ event contexts

struct EventContext : Object {
  EventContext() : Object(ObjKind::Event) {}
  ViStatus GetAttribute(ViAttr attr, void* value) override;
  ViStatus SetAttribute(ViAttr attr, ViAttrState value) override;
  ViStatus OnClose() override;

  Occurrence data;
  std::weak_ptr<EventState> owner;  // set for contexts handed out by viWaitOnEvent
};

template <class T>
ViStatus Put(void* value, T v) {
  std::memcpy(value, &v, sizeof v);
  return VI_SUCCESS;
}

bool ContextHas(ViEventType type, ViAttr attr) {
  if (attr == VI_ATTR_EVENT_TYPE) return true;
  switch (type) {
    case VI_EVENT_IO_COMPLETION:
      return attr == VI_ATTR_JOB_ID || attr == VI_ATTR_STATUS || attr == VI_ATTR_RET_COUNT_32 ||
             attr == VI_ATTR_RET_COUNT_64 || attr == VI_ATTR_BUFFER || attr == VI_ATTR_OPER_NAME;
    case VI_EVENT_EXCEPTION: return attr == VI_ATTR_STATUS || attr == VI_ATTR_OPER_NAME;
    case VI_EVENT_TRIG: return attr == VI_ATTR_RECV_TRIG_ID;
    case VI_EVENT_VXI_SIGP: return attr == VI_ATTR_SIGP_STATUS_ID;
    case VI_EVENT_VXI_VME_INTR: return attr == VI_ATTR_INTR_STATUS_ID || attr == VI_ATTR_RECV_INTR_LEVEL;
    case VI_EVENT_PXI_INTR: return attr == VI_ATTR_PXI_RECV_INTR_SEQ || attr == VI_ATTR_PXI_RECV_INTR_DATA;
    default: return false;
  }
}

ViStatus EventContext::GetAttribute(ViAttr attr, void* value) {
  const EventData& d = *data;
  if (!ContextHas(d.type, attr)) return VI_ERROR_NSUP_ATTR;
  if (!value) return VI_ERROR_INV_PARAMETER;
  switch (attr) {
    case VI_ATTR_EVENT_TYPE: return Put<ViEventType>(value, d.type);
    case VI_ATTR_JOB_ID: return Put<ViJobId>(value, d.jobId);
    case VI_ATTR_STATUS: return Put<ViStatus>(value, d.status);
    case VI_ATTR_RET_COUNT_32: return Put<ViUInt32>(value, static_cast<ViUInt32>(d.retCount));
    case VI_ATTR_RET_COUNT_64: return Put<ViUInt64>(value, d.retCount);
    case VI_ATTR_BUFFER: return Put<ViAddr>(value, d.buffer);
    case VI_ATTR_OPER_NAME: {
      // A string attribute fills a buffer of 256 characters.
      size_t n = std::min<size_t>(d.operName.size(), 255);
      std::memcpy(value, d.operName.data(), n);
      static_cast<char*>(value)[n] = '\0';
      return VI_SUCCESS;
    }
    case VI_ATTR_RECV_TRIG_ID: return Put<ViInt16>(value, d.recvTrigId);
    case VI_ATTR_SIGP_STATUS_ID: return Put<ViUInt16>(value, d.sigpStatusId);
    case VI_ATTR_INTR_STATUS_ID: return Put<ViUInt32>(value, d.intrStatusId);
    case VI_ATTR_RECV_INTR_LEVEL: return Put<ViInt16>(value, d.recvIntrLevel);
    case VI_ATTR_PXI_RECV_INTR_SEQ: return Put<ViUInt32>(value, d.pxiIntrSeq);
    case VI_ATTR_PXI_RECV_INTR_DATA: return Put<ViUInt32>(value, d.intrStatusId);
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus EventContext::SetAttribute(ViAttr attr, ViAttrState) {
  return ContextHas(data->type, attr) ? VI_ERROR_ATTR_READONLY : VI_ERROR_NSUP_ATTR;
}

ViStatus EventContext::OnClose() {
  if (std::shared_ptr<EventState> es = owner.lock()) {
    std::lock_guard<std::mutex> lock(es->mutex);
    auto& c = es->contexts;
    c.erase(std::remove(c.begin(), c.end(), handle), c.end());
  }
  return VI_SUCCESS;
}

void CloseContext(ViEvent handle) {
  if (std::shared_ptr<Object> o = TakeObject(handle)) o->OnClose();
}

// ------------------------------------------------------------ per-session state

std::shared_ptr<EventState> EventsOf(Session& s, bool create) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.events && create) s.events = std::make_shared<EventState>();
  return s.events;
}

bool IsEventType(ViEventType t) {
  switch (t) {
    case VI_EVENT_IO_COMPLETION: case VI_EVENT_TRIG: case VI_EVENT_SERVICE_REQ: case VI_EVENT_CLEAR:
    case VI_EVENT_EXCEPTION: case VI_EVENT_GPIB_CIC: case VI_EVENT_GPIB_TALK: case VI_EVENT_GPIB_LISTEN:
    case VI_EVENT_VXI_VME_SYSFAIL: case VI_EVENT_VXI_VME_SYSRESET: case VI_EVENT_VXI_SIGP:
    case VI_EVENT_VXI_VME_INTR: case VI_EVENT_PXI_INTR: case VI_EVENT_TCPIP_CONNECT: case VI_EVENT_USB_INTR:
      return true;
    default:
      return IsAsrlEvent(t);
  }
}

// Whether the session can receive events of the type: I/O completion and
// exception everywhere, the types of its interface, and every type its
// device's file says the device raises.
bool EventApplies(const Session& s, ViEventType t) {
  if (!IsEventType(t)) return false;
  if (t == VI_EVENT_IO_COMPLETION || t == VI_EVENT_EXCEPTION) return true;
  if (s.device)
    for (const devfile::EventDef& ev : s.device->def().events)
      if (ev.eventType == t) return true;
  bool instr = s.rsrc.rsrcClass == "INSTR";
  switch (s.rsrc.intfType) {
    case VI_INTF_ASRL:
      return instr && (t == VI_EVENT_SERVICE_REQ || IsAsrlEvent(t));
    case VI_INTF_GPIB:
    case VI_INTF_TCPIP:
      return instr && t == VI_EVENT_SERVICE_REQ;
    case VI_INTF_USB:
      return instr ? t == VI_EVENT_SERVICE_REQ : t == VI_EVENT_USB_INTR;
    case VI_INTF_VXI:
    case VI_INTF_GPIB_VXI:
      return t == VI_EVENT_SERVICE_REQ || t == VI_EVENT_TRIG || t == VI_EVENT_VXI_SIGP ||
             t == VI_EVENT_VXI_VME_INTR;
    case VI_INTF_PXI:
      return t == VI_EVENT_PXI_INTR;
    default:
      return false;
  }
}

// Mechanism argument of viDisableEvent/viDiscardEvents: VI_ALL_MECH or a
// non-empty set of the three; 0 when invalid.
uint16_t MechanismSet(ViUInt16 mechanism) {
  if (mechanism == VI_ALL_MECH) return kMechBits;
  if (mechanism == 0 || (mechanism & ~kMechBits) != 0) return 0;
  return mechanism;
}

ViStatus Fail(ViSession vi, ViStatus status, const char* operName) {
  if (status < VI_SUCCESS) NotifyFailure(vi, status, operName);
  return status;
}

// ------------------------------------------------------------ running handlers

// Sessions whose handlers run on this thread now, innermost last.
thread_local std::vector<const Session*> runningHere;
// True while an exception handler runs on this thread.
thread_local bool inExceptionHandler = false;

// Runs the session's handlers for one occurrence, on the calling thread.
// `requeueIfSuspended`: an occurrence that finds the handlers suspended goes
// to the suspended list (the dispatcher's case).
void RunHandlers(const std::shared_ptr<Session>& s, EventState& es, const Occurrence& d,
                 bool requeueIfSuspended) {
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(es.mutex);
    if (es.closing || s->closed.load()) return;
    auto m = es.mech.find(d->type);
    uint16_t mech = m == es.mech.end() ? 0 : m->second;
    if (!(mech & VI_HNDLR)) {
      if ((mech & VI_SUSPEND_HNDLR) && requeueIfSuspended) es.suspended.push_back(d);
      return;
    }
    auto h = es.handlers.find(d->type);
    if (h == es.handlers.end() || h->second.empty()) return;
    handlers.assign(h->second.rbegin(), h->second.rend());
    ++es.running;
  }
  runningHere.push_back(s.get());
  auto ctx = std::make_shared<EventContext>();
  ctx->data = d;
  ctx->rm = s->handle;
  ViEvent handle = RegisterObject(ctx);
  if (handle != VI_NULL) {
    for (const Handler& h : handlers) {
      ViStatus r = VI_SUCCESS;
      try {
        r = h.fn(s->handle, d->type, handle, h.user);
      } catch (...) {
        // a handler must not throw; carry on with the next one
      }
      if (r == VI_SUCCESS_NCHAIN) break;
    }
    CloseContext(handle);
  }
  runningHere.pop_back();
  {
    std::lock_guard<std::mutex> lock(es.mutex);
    --es.running;
  }
  es.changed.notify_all();
}

// The dispatcher: one thread for the process, running handlers in order.
struct Delivery {
  std::shared_ptr<Session> session;
  std::shared_ptr<EventState> events;
  Occurrence data;
};

struct Dispatcher {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable room;  // pending fell below kPacedBacklog while a raiser waits
  std::deque<Delivery> pending;
  int pacedWaiters = 0;
  bool started = false;
};

// A periodic device event (raised on the model's timer thread, at most as
// often as the timer turns: with period 0 back to back) waits while this
// many occurrences are still to be handed to handlers, so that a device
// never runs ahead of the handlers by more than that. The wait is bounded:
// a handler that itself waits for the device's event sink (a viClose or a
// command to the same device) delays it, and a bounded wait cannot deadlock.
constexpr size_t kPacedBacklog = 256;
constexpr auto kPacedWaitMax = std::chrono::milliseconds(50);

// Never destroyed: the thread may still wait on it while the process exits.
Dispatcher& TheDispatcher() {
  static Dispatcher* d = new Dispatcher;
  return *d;
}

void DispatchLoop() {
  Dispatcher& d = TheDispatcher();
  for (;;) {
    Delivery next;
    {
      std::unique_lock<std::mutex> lock(d.mutex);
      d.wake.wait(lock, [&] { return !d.pending.empty(); });
      next = std::move(d.pending.front());
      d.pending.pop_front();
      if (d.pacedWaiters > 0 && d.pending.size() < kPacedBacklog) d.room.notify_all();
    }
    RunHandlers(next.session, *next.events, next.data, true);
  }
}

// Waits (at most kPacedWaitMax) until the dispatcher has room for another
// paced occurrence. Called with no lock of the library held but the device's
// sink lock.
void WaitForDispatchRoom() {
  Dispatcher& d = TheDispatcher();
  std::unique_lock<std::mutex> lock(d.mutex);
  if (d.pending.size() < kPacedBacklog) return;
  ++d.pacedWaiters;
  d.room.wait_for(lock, kPacedWaitMax, [&] { return d.pending.size() < kPacedBacklog; });
  --d.pacedWaiters;
}

void Dispatch(const std::shared_ptr<Session>& s, const std::shared_ptr<EventState>& es, const Occurrence& d) {
  Dispatcher& disp = TheDispatcher();
  {
    std::lock_guard<std::mutex> lock(disp.mutex);
    if (!disp.started) {
      try {
        std::thread(DispatchLoop).detach();
      } catch (const std::exception&) {
        return;  // no thread: the occurrence is lost
      }
      disp.started = true;
    }
    disp.pending.push_back(Delivery{s, es, d});
  }
  disp.wake.notify_one();
}

// Hands every suspended occurrence of `type` to the dispatcher (es.mutex held).
void ReleaseSuspended(const std::shared_ptr<Session>& s, const std::shared_ptr<EventState>& es, ViEventType type) {
  for (auto it = es->suspended.begin(); it != es->suspended.end();) {
    if ((*it)->type == type) {
      Dispatch(s, es, *it);
      it = es->suspended.erase(it);
    } else {
      ++it;
    }
  }
}

// ------------------------------------------------------------ device events

struct SinkRegistry {
  std::mutex sinkMutex;  // serialises installing and removing sinks (never taken by a sink)
  std::mutex mutex;      // guards `sessions`
  std::map<devfile::Device*, std::vector<std::weak_ptr<Session>>> sessions;
};

SinkRegistry& Sinks() {
  static SinkRegistry* r = new SinkRegistry;
  return *r;
}

// The state attribute of the modem line whose change a serial event tells
// (0 for the others: RI rings and falls again, a break is no line state).
ViAttr ModemLineOf(ViEventType t) {
  switch (t) {
    case VI_EVENT_ASRL_CTS: return VI_ATTR_ASRL_CTS_STATE;
    case VI_EVENT_ASRL_DSR: return VI_ATTR_ASRL_DSR_STATE;
    case VI_EVENT_ASRL_DCD: return VI_ATTR_ASRL_DCD_STATE;
    default: return 0;
  }
}

void OnDeviceEvent(devfile::Device* device, const devfile::RaisedEvent& raised) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    SinkRegistry& reg = Sinks();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.sessions.find(device);
    if (it == reg.sessions.end()) return;
    for (auto& w : it->second)
      if (std::shared_ptr<Session> s = w.lock()) targets.push_back(std::move(s));
  }
  const devfile::EventDef& def = *raised.def;
  if (def.cause == devfile::EventCause::Periodic) WaitForDispatchRoom();
  ViAttr line = ModemLineOf(def.eventType);
  for (const std::shared_ptr<Session>& s : targets) {
    // A simulated port's modem line changes with its event, in every
    // session to the port, before the event is handed on: a handler reads
    // the new state.
    if (line != 0 && s->rsrc.intfType == VI_INTF_ASRL) {
      std::lock_guard<std::mutex> lock(s->mutex);
      auto it = s->attrs.find(line);
      if (it != s->attrs.end()) {
        bool asserted = static_cast<int16_t>(it->second.num) == VI_STATE_ASSERTED;
        it->second.num = static_cast<uint64_t>(static_cast<int64_t>(asserted ? VI_STATE_UNASSERTED : VI_STATE_ASSERTED));
      }
    }
    EventData d;
    d.type = def.eventType;
    d.status = def.status;
    d.operName = def.operName;
    d.recvTrigId = def.trigId;
    d.sigpStatusId = def.sigpStatusId;
    d.intrStatusId = def.intrStatusId;
    d.recvIntrLevel = def.intrLevel;
    RaiseEvent(s, d);
  }
}

}  // namespace

// ------------------------------------------------------------ module interface

bool EventEnabled(Session& s, ViEventType type) {
  std::shared_ptr<EventState> es = EventsOf(s, false);
  if (!es) return false;
  std::lock_guard<std::mutex> lock(es->mutex);
  auto m = es->mech.find(type);
  return !es->closing && m != es->mech.end() && m->second != 0;
}

void RaiseEvent(const std::shared_ptr<Session>& s, const EventData& data) {
  if (s->closed.load()) return;
  std::shared_ptr<EventState> es = EventsOf(*s, false);
  if (!es) return;  // nothing was ever enabled
  auto d = std::make_shared<EventData>(data);
  {
    // The dispatcher gets the occurrence under the lock, so that handlers
    // see the session's occurrences in the order they arrived.
    std::lock_guard<std::mutex> lock(es->mutex);
    uint64_t maxLength = es->maxQueueLength;
    if (es->closing) return;
    auto m = es->mech.find(d->type);
    uint16_t mech = m == es->mech.end() ? 0 : m->second;
    if (mech == 0) return;
    if (d->type == VI_EVENT_PXI_INTR) d->pxiIntrSeq = es->pxiIntrSeq++;
    if (mech & VI_QUEUE) {
      if (es->queue.size() < maxLength) {
        es->queue.push_back(d);
      } else {
        es->overflow = true;
      }
    }
    if (mech & VI_HNDLR)
      Dispatch(s, es, d);
    else if ((mech & VI_SUSPEND_HNDLR) && es->suspended.size() < maxLength)
      es->suspended.push_back(d);
  }
  es->changed.notify_all();
}

bool EventsEnabledOnce(Session& s) {
  std::shared_ptr<EventState> es = EventsOf(s, false);
  if (!es) return false;
  std::lock_guard<std::mutex> lock(es->mutex);
  return es->enabledOnce;
}

void EventsOnOpen(Session& s) {
  if (!s.device) return;
  std::shared_ptr<Session> self = FindSession(s.handle);
  if (!self) return;
  SinkRegistry& reg = Sinks();
  std::lock_guard<std::mutex> sinkLock(reg.sinkMutex);
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto& list = reg.sessions[s.device];
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }), list.end());
    first = list.empty();
    list.push_back(self);
  }
  if (first) {
    devfile::Device* device = s.device;
    device->SetEventSink([device](const devfile::RaisedEvent& e) {
      try {
        OnDeviceEvent(device, e);
      } catch (...) {
        // out of memory: the occurrence is lost
      }
    });
  }
}

void EventsOnClose(Session& s) {
  std::shared_ptr<EventState> es = EventsOf(s, false);
  if (es) {
    std::vector<ViEvent> contexts;
    {
      std::unique_lock<std::mutex> lock(es->mutex);
      es->closing = true;
      es->mech.clear();
      es->handlers.clear();
      es->queue.clear();
      es->suspended.clear();
      contexts.swap(es->contexts);
      es->changed.notify_all();
      // Handler calls of this session on this thread (the caller is inside
      // one of them) are not waited for.
      int mine = static_cast<int>(std::count(runningHere.begin(), runningHere.end(), &s));
      es->changed.wait(lock, [&] { return es->running <= mine; });
    }
    for (ViEvent c : contexts) CloseContext(c);
  }

  if (!s.device) return;
  SinkRegistry& reg = Sinks();
  std::lock_guard<std::mutex> sinkLock(reg.sinkMutex);
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.sessions.find(s.device);
    if (it == reg.sessions.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](auto& w) {
                                std::shared_ptr<Session> p = w.lock();
                                return !p || p.get() == &s;
                              }),
               list.end());
    last = list.empty();
    if (last) reg.sessions.erase(it);
  }
  if (last) s.device->SetEventSink(nullptr);
}

void NotifyFailure(ViObject vi, ViStatus status, const char* operName) {
  if (inExceptionHandler) return;
  try {
    std::shared_ptr<Session> s = FindSession(vi);
    if (!s) return;
    std::shared_ptr<EventState> es = EventsOf(*s, false);
    if (!es) return;
    {
      std::lock_guard<std::mutex> lock(es->mutex);
      auto m = es->mech.find(VI_EVENT_EXCEPTION);
      if (m == es->mech.end() || !(m->second & VI_HNDLR)) return;
    }
    auto d = std::make_shared<EventData>();
    d->type = VI_EVENT_EXCEPTION;
    d->status = status;
    d->operName = operName ? operName : "";
    inExceptionHandler = true;
    RunHandlers(s, *es, d, false);
    inExceptionHandler = false;
  } catch (...) {
    inExceptionHandler = false;
  }
}

}  // namespace simvisa

using namespace simvisa;

namespace {

// The types an operation acts on: the one given, or with
// VI_ALL_ENABLED_EVENTS every type enabled for some mechanism (es.mutex held).
std::vector<ViEventType> TypesOf(const EventState& es, ViEventType type) {
  std::vector<ViEventType> out;
  if (type != VI_ALL_ENABLED_EVENTS) {
    out.push_back(type);
    return out;
  }
  for (auto& [t, m] : es.mech)
    if (m) out.push_back(t);
  return out;
}

}  // namespace

SIMVISA_EXPORT ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                      ViEventFilter context) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, false, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viEnableEvent");
    if (eventType != VI_ALL_ENABLED_EVENTS && !EventApplies(*s, eventType))
      return Fail(vi, VI_ERROR_INV_EVENT, "viEnableEvent");
    if (mechanism == 0 || (mechanism & ~kMechBits) != 0 ||
        (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) == (VI_HNDLR | VI_SUSPEND_HNDLR))
      return Fail(vi, VI_ERROR_INV_MECH, "viEnableEvent");
    if (context != VI_NULL) return Fail(vi, VI_ERROR_INV_CONTEXT, "viEnableEvent");
    // The connection may be unable to carry the type (with
    // VI_ALL_ENABLED_EVENTS every type was accepted when first enabled).
    if (eventType != VI_ALL_ENABLED_EVENTS && s->transport && s->transport->acceptEvent) {
      st = s->transport->acceptEvent(*s, eventType);
      if (st < VI_SUCCESS) return Fail(vi, st, "viEnableEvent");
    }

    uint64_t maxLength = AttrNum(*s, VI_ATTR_MAX_QUEUE_LENGTH, kDefaultQueueLength);
    std::shared_ptr<EventState> es = EventsOf(*s, true);
    {
      std::lock_guard<std::mutex> lock(es->mutex);
      es->maxQueueLength = maxLength;
      es->enabledOnce = true;
      std::vector<ViEventType> types = TypesOf(*es, eventType);
      // Exceptions have only the handler mechanism; with
      // VI_ALL_ENABLED_EVENTS they take part only where that applies.
      if (eventType == VI_ALL_ENABLED_EVENTS && (mechanism & (VI_QUEUE | VI_SUSPEND_HNDLR)))
        types.erase(std::remove(types.begin(), types.end(), VI_EVENT_EXCEPTION), types.end());
      // Check every type first, so that a refused request changes nothing.
      for (ViEventType t : types) {
        if (t == VI_EVENT_EXCEPTION && (mechanism & (VI_QUEUE | VI_SUSPEND_HNDLR))) st = VI_ERROR_NSUP_MECH;
        if (st >= VI_SUCCESS && (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR))) {
          auto h = es->handlers.find(t);
          if (h == es->handlers.end() || h->second.empty()) st = VI_ERROR_HNDLR_NINSTALLED;
        }
        if (st < VI_SUCCESS) break;
      }
      if (st >= VI_SUCCESS) {
        for (ViEventType t : types) {
          uint16_t& m = es->mech[t];
          if (m & mechanism) st = VI_SUCCESS_EVENT_EN;
          if (mechanism & VI_HNDLR) m &= static_cast<uint16_t>(~VI_SUSPEND_HNDLR);
          if (mechanism & VI_SUSPEND_HNDLR) m &= static_cast<uint16_t>(~VI_HNDLR);
          m |= mechanism;
          if (mechanism & VI_HNDLR) ReleaseSuspended(s, es, t);
        }
      }
    }
    if (st >= VI_SUCCESS && s->transport && s->transport->eventsChanged) s->transport->eventsChanged(*s);
    return Fail(vi, st, "viEnableEvent");
  });
}

SIMVISA_EXPORT ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, false, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viDisableEvent");
    if (eventType != VI_ALL_ENABLED_EVENTS && !EventApplies(*s, eventType))
      return Fail(vi, VI_ERROR_INV_EVENT, "viDisableEvent");
    uint16_t mech = MechanismSet(mechanism);
    if (mech == 0) return Fail(vi, VI_ERROR_INV_MECH, "viDisableEvent");
    // The handler mechanism is one, whether running or suspended.
    if (mech & (VI_HNDLR | VI_SUSPEND_HNDLR)) mech |= VI_HNDLR | VI_SUSPEND_HNDLR;
    std::shared_ptr<EventState> es = EventsOf(*s, true);
    bool any = false;
    {
      std::lock_guard<std::mutex> lock(es->mutex);
      for (ViEventType t : TypesOf(*es, eventType)) {
        auto m = es->mech.find(t);
        if (m == es->mech.end() || !(m->second & mech)) continue;
        any = true;
        m->second &= static_cast<uint16_t>(~mech);
      }
    }
    if (any && s->transport && s->transport->eventsChanged) s->transport->eventsChanged(*s);
    return any ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
  });
}

SIMVISA_EXPORT ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, false, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viDiscardEvents");
    if (eventType != VI_ALL_ENABLED_EVENTS && !EventApplies(*s, eventType))
      return Fail(vi, VI_ERROR_INV_EVENT, "viDiscardEvents");
    uint16_t mech = MechanismSet(mechanism);
    if (mech == 0) return Fail(vi, VI_ERROR_INV_MECH, "viDiscardEvents");
    std::shared_ptr<EventState> es = EventsOf(*s, true);
    bool any = false;
    auto drop = [&](std::deque<Occurrence>& list) {
      auto keep = std::remove_if(list.begin(), list.end(), [&](const Occurrence& d) {
        return eventType == VI_ALL_ENABLED_EVENTS || d->type == eventType;
      });
      any = any || keep != list.end();
      list.erase(keep, list.end());
    };
    {
      std::lock_guard<std::mutex> lock(es->mutex);
      if (mech & VI_QUEUE) {
        drop(es->queue);
        es->overflow = false;
      }
      // Pending occurrences of the handler mechanism are those held for
      // suspended handlers; VI_HNDLR names the same mechanism.
      if (mech & (VI_HNDLR | VI_SUSPEND_HNDLR)) drop(es->suspended);
    }
    return any ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
  });
}

SIMVISA_EXPORT ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                      ViPEventType outEventType, ViPEvent outContext) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, false, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viWaitOnEvent");
    if (inEventType != VI_ALL_ENABLED_EVENTS && !EventApplies(*s, inEventType))
      return Fail(vi, VI_ERROR_INV_EVENT, "viWaitOnEvent");
    std::shared_ptr<EventState> es = EventsOf(*s, true);
    auto deadline = DeadlineFromTimeout(timeout);
    bool forever = timeout == VI_TMO_INFINITE;
    auto matches = [&](const Occurrence& d) { return inEventType == VI_ALL_ENABLED_EVENTS || d->type == inEventType; };

    std::unique_lock<std::mutex> lock(es->mutex);
    Occurrence got;
    for (;;) {
      if (es->closing) {
        st = VI_ERROR_ABORT;
        break;
      }
      auto it = std::find_if(es->queue.begin(), es->queue.end(), matches);
      if (it != es->queue.end()) {
        got = std::move(*it);
        es->queue.erase(it);
        break;
      }
      bool enabled = false;
      for (auto& [t, m] : es->mech)
        if ((m & VI_QUEUE) && (inEventType == VI_ALL_ENABLED_EVENTS || t == inEventType)) enabled = true;
      if (!enabled) {
        st = VI_ERROR_NENABLED;
        break;
      }
      if (timeout == VI_TMO_IMMEDIATE) {
        st = VI_ERROR_TMO;
        break;
      }
      if (forever) {
        es->changed.wait(lock);
      } else if (es->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        // one last look at the queue before giving up
        it = std::find_if(es->queue.begin(), es->queue.end(), matches);
        if (it == es->queue.end()) {
          st = VI_ERROR_TMO;
          break;
        }
      }
    }
    if (!got) {
      lock.unlock();
      return Fail(vi, st, "viWaitOnEvent");
    }
    if (es->overflow) {
      st = VI_WARN_QUEUE_OVERFLOW;
      es->overflow = false;
    } else {
      st = std::any_of(es->queue.begin(), es->queue.end(), matches) ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
    }
    if (outContext) {
      auto ctx = std::make_shared<EventContext>();
      ctx->data = got;
      ctx->rm = s->handle;
      ctx->owner = es;
      ViEvent handle = RegisterObject(ctx);
      if (handle == VI_NULL) {
        es->queue.push_front(got);  // not lost: the next wait gets it
        lock.unlock();
        return Fail(vi, VI_ERROR_ALLOC, "viWaitOnEvent");
      }
      es->contexts.push_back(handle);
      *outContext = handle;
    }
    lock.unlock();
    if (outEventType) *outEventType = got->type;
    return st;
  });
}

SIMVISA_EXPORT ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, false, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viInstallHandler");
    if (!EventApplies(*s, eventType)) return Fail(vi, VI_ERROR_INV_EVENT, "viInstallHandler");
    if (!handler) return Fail(vi, VI_ERROR_INV_HNDLR_REF, "viInstallHandler");
    std::shared_ptr<EventState> es = EventsOf(*s, true);
    std::lock_guard<std::mutex> lock(es->mutex);
    es->handlers[eventType].push_back(Handler{handler, userHandle});
    return VI_SUCCESS;
  });
}

SIMVISA_EXPORT ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                           ViAddr userHandle) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus st = AcquireSession(vi, false, &s);
    if (st < VI_SUCCESS) return Fail(vi, st, "viUninstallHandler");
    if (!EventApplies(*s, eventType)) return Fail(vi, VI_ERROR_INV_EVENT, "viUninstallHandler");
    std::shared_ptr<EventState> es = EventsOf(*s, true);
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(es->mutex);
      auto it = es->handlers.find(eventType);
      if (it != es->handlers.end()) {
        auto& list = it->second;
        if (handler == VI_NULL) {  // VI_ANY_HNDLR: every handler of the type
          removed = !list.empty();
          list.clear();
        } else {
          for (auto h = list.rbegin(); h != list.rend(); ++h) {
            if (h->fn == handler && h->user == userHandle) {
              list.erase(std::next(h).base());
              removed = true;
              break;
            }
          }
        }
      }
    }
    return removed ? VI_SUCCESS : Fail(vi, VI_ERROR_HNDLR_NINSTALLED, "viUninstallHandler");
  });
}
