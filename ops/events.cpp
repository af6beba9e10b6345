// SPDX-License-Identifier: MIT
// Events: the system's VISA event handler with its event log, the hand-over
// of I/O completions to the asynchronous-job update, and the Enable Event,
// Disable Event, Discard Events, Wait on Event and Clear List operations.
//
// EventHandler runs on a thread of the VISA library and touches no panel.
// What each event brings for the UI thread (the completion data and the log
// lines) becomes one update, appended under a small lock to the process's
// update queue. The first update of an empty queue posts one deferred call,
// the drain; further updates only join the queue while that call is pending,
// so an event storm leaves one deferred call queued, not one per event. The
// drain, on the UI thread, takes the whole queue and applies it in
// arrival order (so the log keeps the order of the events), for a few
// milliseconds at a time: what is left is taken up by the drain it posts
// again, after the loop has served timers and input. An update names its
// window's record by address and serial number; when it is applied after the
// window was discarded it finds the record gone and does nothing.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "callback_args.h"
#include "morven/nametables.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

constexpr size_t kLineSize = 256;  // a log line holds at most 255 characters
constexpr int kMaxUpdateLines = 4;
// How long one drain applies updates before it lets the loop turn.
constexpr auto kDrainSlice = std::chrono::milliseconds(5);
// A drained batch keeps its storage for the next one up to this size.
constexpr size_t kKeptBatchBytes = 1u << 20;
// A drain that is marked posted but is neither queued nor running was lost
// with the queue of a runtime that stopped (and started again): once it is
// this old, the next update posts another. Checked only then, so a busy UI
// thread never gets a second drain queued.
constexpr auto kDrainOverdue = std::chrono::milliseconds(100);

struct Update {
  SessionRecord* record;
  uint32_t serial;
  bool completion;  // run the completion update with status and retCount
  ViStatus status;
  uint32_t retCount;
  int logPanel;   // the event-handler panel the lines go to; 0: none
  int lineCount;  // lines in the batch's text, each ended by '\0'
};

struct Batch {
  std::vector<Update> updates;
  std::string text;  // the log lines of the updates, in order
  size_t next = 0;      // first update not applied yet (UI thread's batch)
  size_t textNext = 0;  // its first line
  bool Done() const { return next >= updates.size(); }
};

struct UpdateQueue {
  std::mutex mutex;
  Batch incoming;            // filled by any thread
  bool drainPosted = false;   // a drain is queued or running
  bool drainRunning = false;  // DrainUpdates is running
  std::chrono::steady_clock::time_point postedAt;  // when the drain was posted
  Batch draining;            // UI thread only
};

// Never destroyed: a VISA thread may still hand over an event while the
// process exits.
UpdateQueue& Queue() {
  static UpdateQueue* queue = new UpdateQueue;
  return *queue;
}

// An update being put together on the handler's thread.
struct PendingUpdate {
  Update update{};
  char lines[kMaxUpdateLines][kLineSize];
};

void InitUpdate(PendingUpdate* pending, SessionRecord* record) {
  std::memset(&pending->update, 0, sizeof pending->update);
  pending->update.record = record;
  pending->update.serial = record->serial;
}

// printf-style line into the update; lines past the fourth are dropped.
__attribute__((format(printf, 2, 3))) void AddLine(PendingUpdate* pending, const char* format, ...) {
  if (pending->update.lineCount >= kMaxUpdateLines) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(pending->lines[pending->update.lineCount], kLineSize, format, args);
  va_end(args);
  ++pending->update.lineCount;
}

void ReleaseIfLarge(Batch* batch) {
  if (batch->text.capacity() + batch->updates.capacity() * sizeof(Update) > kKeptBatchBytes) {
    std::string().swap(batch->text);
    std::vector<Update>().swap(batch->updates);
  } else {
    batch->text.clear();
    batch->updates.clear();
  }
  batch->next = 0;
  batch->textNext = 0;
}

void DrainUpdates(void* data);

// Posts the drain. On failure (the runtime is not running, so nothing would
// ever drain the queue) what is queued is dropped.
bool PostDrain() {
  if (ui::PostDeferredCall(DrainUpdates, nullptr) >= 0) return true;
  UpdateQueue& queue = Queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  ReleaseIfLarge(&queue.incoming);
  queue.drainPosted = false;
  return false;
}

// Any thread. false when the update could not be queued.
bool QueueUpdate(const PendingUpdate& pending) {
  UpdateQueue& queue = Queue();
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    Batch& in = queue.incoming;
    const size_t textSize = in.text.size();
    try {
      in.updates.reserve(in.updates.size() + 1);
      for (int i = 0; i < pending.update.lineCount; ++i)
        in.text.append(pending.lines[i], std::strlen(pending.lines[i]) + 1);
    } catch (...) {
      in.text.resize(textSize);
      return false;  // out of memory: the update is lost
    }
    in.updates.push_back(pending.update);
    const auto now = std::chrono::steady_clock::now();
    post = !queue.drainPosted || (!queue.drainRunning && now - queue.postedAt > kDrainOverdue &&
                                  ui::PendingDeferredCalls() == 0);
    if (post) queue.postedAt = now;
    queue.drainPosted = true;
  }
  return !post || PostDrain();
}

bool RecordStillThere(const Update& update) {
  return IsLiveSessionRecord(update.record) && update.record->serial == update.serial;
}

// UI thread: applies one update whose lines start at `lines`.
void ApplyUpdate(const Update& update, const char* lines) {
  if (!RecordStillThere(update)) return;
  SessionRecord* record = update.record;
  if (update.completion) {
    record->jobStatus = update.status;
    record->jobRetCount = update.retCount;
    CompleteAsyncJob(record);
  }
  for (int i = 0; i < update.lineCount && update.logPanel > 0; ++i) {
    ui::AppendListItem(update.logPanel, HANDLER_LOG, lines, 0);
    lines += std::strlen(lines) + 1;
  }
}

// UI thread: the deferred call that applies the queued updates.
void DrainUpdates(void*) {
  UpdateQueue& queue = Queue();
  Batch& batch = queue.draining;
  if (batch.Done()) ReleaseIfLarge(&batch);
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.drainRunning = true;
    if (batch.Done()) {
      std::swap(batch.updates, queue.incoming.updates);
      std::swap(batch.text, queue.incoming.text);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kDrainSlice;
  while (!batch.Done()) {
    const Update& update = batch.updates[batch.next++];
    const char* lines = batch.text.data() + batch.textNext;
    for (int i = 0; i < update.lineCount; ++i) batch.textNext += std::strlen(batch.text.data() + batch.textNext) + 1;
    ApplyUpdate(update, lines);
    if ((batch.next & 63) == 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  bool more = !batch.Done();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    more = more || !queue.incoming.updates.empty();
    queue.drainPosted = more;
    queue.drainRunning = false;
    if (more) queue.postedAt = std::chrono::steady_clock::now();
  }
  if (batch.Done()) ReleaseIfLarge(&batch);
  if (more) PostDrain();
}

template <class T>
T ReadEventAttribute(ViEvent context, ViAttr attribute) {
  T value{};
  viGetAttribute(context, attribute, &value);
  return value;
}

ViUInt16 MechanismOf(int panel, int queueToggle, int handlerToggle) {
  ViUInt16 mechanism = 0;
  if (ReadValue(panel, queueToggle) != 0) mechanism |= VI_QUEUE;
  if (ReadValue(panel, handlerToggle) != 0) mechanism |= VI_HNDLR;
  return mechanism;
}

void AppendResult(int panel, const char* text) { ui::AppendListItem(panel, WAIT_EVENT_RESULT, text, 0); }

__attribute__((format(printf, 2, 3))) void AppendResultf(int panel, const char* format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  AppendResult(panel, line);
}

}  // namespace

bool PostCompletionUpdate(SessionRecord* record, ViStatus status, uint32_t retCount) {
  PendingUpdate pending;
  InitUpdate(&pending, record);
  pending.update.completion = true;
  pending.update.status = status;
  pending.update.retCount = retCount;
  return QueueUpdate(pending);
}

ViStatus EventHandler(ViSession vi, ViEventType eventType, ViEvent context, ViAddr userHandle) {
  auto* record = static_cast<SessionRecord*>(userHandle);
  if (!record) return VI_SUCCESS;
  PendingUpdate pending;
  InitUpdate(&pending, record);
  Update& update = pending.update;
  ViJobId jobId = 0;
  if (eventType == VI_EVENT_IO_COMPLETION) {
    jobId = ReadEventAttribute<ViJobId>(context, VI_ATTR_JOB_ID);
    update.status = ReadEventAttribute<ViStatus>(context, VI_ATTR_STATUS);
    // The 32-bit id: the count is kept in 32 bits.
    update.retCount = ReadEventAttribute<ViUInt32>(context, VI_ATTR_RET_COUNT_32);
    update.completion = true;
  }
  update.logPanel = record->handlerPanel;
  if (update.logPanel != 0) {
    AddLine(&pending, "VI_ATTR_EVENT_TYPE:  %s", GetEventTypeName(eventType));
    switch (eventType) {
      case VI_EVENT_IO_COMPLETION:
        AddLine(&pending, "  VI_ATTR_JOB_ID: 0x%08X", static_cast<unsigned>(jobId));
        AddLine(&pending, "  VI_ATTR_RET_COUNT: %u", update.retCount);
        AddLine(&pending, "  VI_ATTR_STATUS: 0x%08X", static_cast<unsigned>(update.status));
        break;
      case VI_EVENT_VXI_SIGP:
        AddLine(&pending, "  VI_ATTR_SIGP_STATUS_ID:  0x%04X",
                static_cast<unsigned>(ReadEventAttribute<ViUInt16>(context, VI_ATTR_SIGP_STATUS_ID)));
        break;
      case VI_EVENT_TRIG:
        AddLine(&pending, "  VI_ATTR_RECV_TRIG_ID:  %d",
                static_cast<int>(ReadEventAttribute<ViInt16>(context, VI_ATTR_RECV_TRIG_ID)));
        break;
      case VI_EVENT_EXCEPTION: {
        AddLine(&pending, "  VI_ATTR_STATUS: 0x%08X",
                static_cast<unsigned>(ReadEventAttribute<ViStatus>(context, VI_ATTR_STATUS)));
        // VISA writes a text attribute of up to 256 characters: it gets a
        // buffer of that size, and the line takes what fits after its prefix.
        char operName[256] = {};
        viGetAttribute(context, VI_ATTR_OPER_NAME, operName);
        operName[sizeof operName - 1] = '\0';
        AddLine(&pending, "  VI_ATTR_OPER_NAME: %s", operName);
        break;
      }
      case VI_EVENT_VXI_VME_INTR:
        AddLine(&pending, "  VI_ATTR_INTR_STATUS_ID:  0x%08X",
                static_cast<unsigned>(ReadEventAttribute<ViUInt32>(context, VI_ATTR_INTR_STATUS_ID)));
        AddLine(&pending, "  VI_ATTR_RECV_INTR_LEVEL:  %d",
                static_cast<int>(ReadEventAttribute<ViInt16>(context, VI_ATTR_RECV_INTR_LEVEL)));
        break;
      default: break;
    }
  }
  // Without memory for the update the event is lost; nothing else can be
  // done on this thread.
  if (update.completion || update.lineCount > 0) QueueUpdate(pending);
  return VI_SUCCESS;
}

int ExecuteEnableEvent(int panel, int control, int event, void* callbackData, int eventData1,
                       int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto type = static_cast<ViEventType>(ReadValue(panel, ENABLE_EVENT_EVENT));
  ViStatus status = VI_SUCCESS;
  bool any = false;
  if (ReadValue(panel, ENABLE_EVENT_QUEUE) != 0) {
    any = true;
    status = viEnableEvent(record->session, type, VI_QUEUE, VI_NULL);
  }
  if (status >= VI_SUCCESS && ReadValue(panel, ENABLE_EVENT_HANDLER) != 0) {
    any = true;
    ViStatus r = viEnableEvent(record->session, type, VI_HNDLR, VI_NULL);
    if (r == VI_ERROR_HNDLR_NINSTALLED) {
      viInstallHandler(record->session, type, EventHandler, record);
      r = viEnableEvent(record->session, type, VI_HNDLR, VI_NULL);
    }
    if (r != VI_SUCCESS) status = r;
  }
  if (!any) status = VI_ERROR_INV_MECH;
  ShowStatus(panel, ENABLE_EVENT_STATUS, status);
  return 0;
}

int ExecuteDisableEvent(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto type = static_cast<ViEventType>(ReadValue(panel, DISABLE_EVENT_EVENT));
  ViUInt16 mechanism = MechanismOf(panel, DISABLE_EVENT_QUEUE, DISABLE_EVENT_HANDLER);
  ShowStatus(panel, DISABLE_EVENT_STATUS, viDisableEvent(record->session, type, mechanism));
  return 0;
}

int ExecuteDiscardEvents(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto type = static_cast<ViEventType>(ReadValue(panel, DISCARD_EVENTS_EVENT));
  ViUInt16 mechanism = MechanismOf(panel, DISCARD_EVENTS_QUEUE, DISCARD_EVENTS_HANDLER);
  ShowStatus(panel, DISCARD_EVENTS_STATUS, viDiscardEvents(record->session, type, mechanism));
  return 0;
}

int ExecuteWaitOnEvent(int panel, int control, int event, void* callbackData, int eventData1,
                       int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto type = static_cast<ViEventType>(ReadValue(panel, WAIT_EVENT_EVENT));
  auto timeout = static_cast<ViUInt32>(ReadValue(panel, WAIT_EVENT_TIMEOUT));
  ui::ClearListCtrl(panel, WAIT_EVENT_RESULT);
  if (timeout != 0) {
    ui::SetPanelAttribute(panel, ui::UI_PANEL_DIMMED, 1);
    ui::ProcessDrawEvents();
  }
  ViEventType received = 0;
  ViEvent context = VI_NULL;
  ViStatus status = viWaitOnEvent(record->session, type, timeout, &received, &context);
  if (timeout != 0) ui::SetPanelAttribute(panel, ui::UI_PANEL_DIMMED, 0);
  if (status < VI_SUCCESS) {
    ui::SetCtrlAttribute(panel, WAIT_EVENT_RESULT, ui::UI_ATTR_DIMMED, 1);
    ShowStatus(panel, WAIT_EVENT_STATUS, status);
    return 0;
  }
  ui::SetCtrlAttribute(panel, WAIT_EVENT_RESULT, ui::UI_ATTR_DIMMED, 0);
  AppendResult(panel, "VI_ATTR_EVENT_TYPE:");
  AppendResultf(panel, "  %s", GetEventTypeName(received));
  switch (received) {
    case VI_EVENT_IO_COMPLETION: {
      auto jobId = ReadEventAttribute<ViJobId>(context, VI_ATTR_JOB_ID);
      auto retCount = ReadEventAttribute<ViUInt32>(context, VI_ATTR_RET_COUNT_32);
      auto jobStatus = ReadEventAttribute<ViStatus>(context, VI_ATTR_STATUS);
      AppendResult(panel, "VI_ATTR_JOB_ID:");
      AppendResultf(panel, "  0x%08X", static_cast<unsigned>(jobId));
      AppendResult(panel, "VI_ATTR_RET_COUNT:");
      AppendResultf(panel, "  %u", retCount);
      AppendResult(panel, "VI_ATTR_STATUS:");
      AppendResultf(panel, "  0x%08X", static_cast<unsigned>(jobStatus));
      PostCompletionUpdate(record, jobStatus, retCount);
      break;
    }
    case VI_EVENT_VXI_SIGP:
      AppendResult(panel, "VI_ATTR_SIGP_STATUS_ID:");
      AppendResultf(panel, "  0x%04X",
                    static_cast<unsigned>(ReadEventAttribute<ViUInt16>(context, VI_ATTR_SIGP_STATUS_ID)));
      break;
    case VI_EVENT_TRIG:
      AppendResult(panel, "VI_ATTR_RECV_TRIG_ID:");
      AppendResultf(panel, "  %d", static_cast<int>(ReadEventAttribute<ViInt16>(context, VI_ATTR_RECV_TRIG_ID)));
      break;
    case VI_EVENT_VXI_VME_INTR:
      AppendResult(panel, "VI_ATTR_INTR_STATUS_ID:");
      AppendResultf(panel, "  0x%08X",
                    static_cast<unsigned>(ReadEventAttribute<ViUInt32>(context, VI_ATTR_INTR_STATUS_ID)));
      AppendResult(panel, "VI_ATTR_RECV_INTR_LEVEL:");
      AppendResultf(panel, "  %d",
                    static_cast<int>(ReadEventAttribute<ViInt16>(context, VI_ATTR_RECV_INTR_LEVEL)));
      break;
    default: break;
  }
  viClose(context);
  ShowStatus(panel, WAIT_EVENT_STATUS, status);
  return 0;
}

int ExecuteClearList(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event != ui::UI_EVENT_COMMIT) return 0;
  ui::ClearListCtrl(panel, HANDLER_LOG);
  return 0;
}
