// Events: the system's VISA event handler with its event log, the hand-over
// of I/O completions to the asynchronous-job update, and the Enable Event,
// Disable Event, Discard Events, Wait on Event and Clear List operations.
//
// EventHandler runs on a thread of the VISA library. It touches no panel:
// each event it receives becomes one update ticket, a small heap record
// holding the completion data and the log lines, which the UI thread runs as
// a deferred call (the runtime runs them in posting order, so the log keeps
// the order of the events). A ticket names its window's record by address
// and serial number; when it runs after the window was discarded it finds
// the record gone and does nothing.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "morven/nametables.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

constexpr size_t kLineSize = 256;  // a log line holds at most 255 characters
constexpr int kMaxTicketLines = 4;

struct UpdateTicket {
  SessionRecord* record;
  uint32_t serial;
  bool completion;  // run the completion update with status and retCount
  ViStatus status;
  uint32_t retCount;
  int logPanel;  // the event-handler panel the lines go to; 0: none
  int lineCount;
  char lines[kMaxTicketLines][kLineSize];
};

UpdateTicket* NewTicket(SessionRecord* record) {
  auto* ticket = new (std::nothrow) UpdateTicket;
  if (!ticket) return nullptr;
  std::memset(ticket, 0, sizeof *ticket);
  ticket->record = record;
  ticket->serial = record->serial;
  return ticket;
}

// printf-style line into the ticket; lines past the fourth are dropped.
__attribute__((format(printf, 2, 3))) void AddLine(UpdateTicket* ticket, const char* format, ...) {
  if (ticket->lineCount >= kMaxTicketLines) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(ticket->lines[ticket->lineCount], kLineSize, format, args);
  va_end(args);
  ++ticket->lineCount;
}

bool RecordStillThere(const UpdateTicket& ticket) {
  return IsLiveSessionRecord(ticket.record) && ticket.record->serial == ticket.serial;
}

// UI thread.
void RunUpdateTicket(void* data) {
  UpdateTicket* ticket = static_cast<UpdateTicket*>(data);
  if (RecordStillThere(*ticket)) {
    SessionRecord* record = ticket->record;
    if (ticket->completion) {
      record->jobStatus = ticket->status;
      record->jobRetCount = ticket->retCount;
      CompleteAsyncJob(record);
    }
    for (int i = 0; i < ticket->lineCount && ticket->logPanel > 0; ++i)
      ui::AppendListItem(ticket->logPanel, HANDLER_LOG, ticket->lines[i], 0);
  }
  delete ticket;
}

bool PostTicket(UpdateTicket* ticket) {
  if (ui::PostDeferredCall(RunUpdateTicket, ticket) < 0) {
    delete ticket;
    return false;
  }
  return true;
}

template <class T>
T ReadEventAttribute(ViEvent context, ViAttr attribute) {
  T value{};
  viGetAttribute(context, attribute, &value);
  return value;
}

int64_t ReadValue(int panel, int control) {
  int64_t value = 0;
  ui::GetCtrlVal(panel, control, &value);
  return value;
}

ViUInt16 MechanismOf(int panel, int queueToggle, int handlerToggle) {
  ViUInt16 mechanism = 0;
  if (ReadValue(panel, queueToggle) != 0) mechanism |= VI_QUEUE;
  if (ReadValue(panel, handlerToggle) != 0) mechanism |= VI_HNDLR;
  return mechanism;
}

SessionRecord* RecordOf(int event, void* callbackData) {
  if (event != ui::UI_EVENT_COMMIT) return nullptr;
  return static_cast<SessionRecord*>(callbackData);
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
  UpdateTicket* ticket = NewTicket(record);
  if (!ticket) return false;
  ticket->completion = true;
  ticket->status = status;
  ticket->retCount = retCount;
  return PostTicket(ticket);
}

ViStatus EventHandler(ViSession vi, ViEventType eventType, ViEvent context, ViAddr userHandle) {
  auto* record = static_cast<SessionRecord*>(userHandle);
  if (!record) return VI_SUCCESS;
  UpdateTicket* ticket = NewTicket(record);
  // Without memory for the ticket the event is lost; nothing else can be
  // done on this thread.
  if (!ticket) return VI_SUCCESS;
  ViJobId jobId = 0;
  if (eventType == VI_EVENT_IO_COMPLETION) {
    jobId = ReadEventAttribute<ViJobId>(context, VI_ATTR_JOB_ID);
    ticket->status = ReadEventAttribute<ViStatus>(context, VI_ATTR_STATUS);
    // The 32-bit id: the count is kept in 32 bits.
    ticket->retCount = ReadEventAttribute<ViUInt32>(context, VI_ATTR_RET_COUNT_32);
    ticket->completion = true;
  }
  ticket->logPanel = record->handlerPanel;
  if (ticket->logPanel != 0) {
    AddLine(ticket, "VI_ATTR_EVENT_TYPE:  %s", GetEventTypeName(eventType));
    switch (eventType) {
      case VI_EVENT_IO_COMPLETION:
        AddLine(ticket, "  VI_ATTR_JOB_ID: 0x%08X", static_cast<unsigned>(jobId));
        AddLine(ticket, "  VI_ATTR_RET_COUNT: %u", ticket->retCount);
        AddLine(ticket, "  VI_ATTR_STATUS: 0x%08X", static_cast<unsigned>(ticket->status));
        break;
      case VI_EVENT_VXI_SIGP:
        AddLine(ticket, "  VI_ATTR_SIGP_STATUS_ID:  0x%04X",
                static_cast<unsigned>(ReadEventAttribute<ViUInt16>(context, VI_ATTR_SIGP_STATUS_ID)));
        break;
      case VI_EVENT_TRIG:
        AddLine(ticket, "  VI_ATTR_RECV_TRIG_ID:  %d",
                static_cast<int>(ReadEventAttribute<ViInt16>(context, VI_ATTR_RECV_TRIG_ID)));
        break;
      case VI_EVENT_EXCEPTION: {
        AddLine(ticket, "  VI_ATTR_STATUS: 0x%08X",
                static_cast<unsigned>(ReadEventAttribute<ViStatus>(context, VI_ATTR_STATUS)));
        // VISA writes a text attribute of up to 256 characters: it gets a
        // buffer of that size, and the line takes what fits after its prefix.
        char operName[256] = {};
        viGetAttribute(context, VI_ATTR_OPER_NAME, operName);
        operName[sizeof operName - 1] = '\0';
        AddLine(ticket, "  VI_ATTR_OPER_NAME: %s", operName);
        break;
      }
      case VI_EVENT_VXI_VME_INTR:
        AddLine(ticket, "  VI_ATTR_INTR_STATUS_ID:  0x%08X",
                static_cast<unsigned>(ReadEventAttribute<ViUInt32>(context, VI_ATTR_INTR_STATUS_ID)));
        AddLine(ticket, "  VI_ATTR_RECV_INTR_LEVEL:  %d",
                static_cast<int>(ReadEventAttribute<ViInt16>(context, VI_ATTR_RECV_INTR_LEVEL)));
        break;
      default: break;
    }
  }
  if (ticket->completion || ticket->lineCount > 0)
    PostTicket(ticket);
  else
    delete ticket;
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
