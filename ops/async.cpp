// SPDX-License-Identifier: MIT
// Asynchronous jobs: the start shared by Read, Write, Move In, Move Out and
// Move, the Abort button, and the completion update that shows a finished
// job on the panel that started it.
//
// One window runs at most one job: jobId non-zero marks it busy, jobKind
// names the panel that started it. The job's end reaches the UI thread as a
// deferred call (PostCompletionUpdate, events.cpp), which runs
// CompleteAsyncJob.
#include <cstdio>
#include <cstring>

#include "callback_args.h"
#include "escape_textbox.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

// The controls one panel puts into its running state. Index (the move
// panels') is kept apart, since a failed start restores it to what it was.
struct AsyncPanelControls {
  uint16_t jobKind;
  int execute;
  int abort;
  int message;   // 0: the panel has no message control
  int status;
  int retCount;  // 0: none; set to 0 when a start fails
  int index;     // 0: none
  const char* startMessage;
  int dimmed[12];  // dimmed while the job runs; ends with 0
};

const AsyncPanelControls kAsyncPanelControls[] = {
    {JOB_READ, READ_EXECUTE, READ_ABORT, READ_MESSAGE, READ_STATUS, READ_RET_COUNT, 0,
     "Starting asynchronous read...",
     {READ_COUNT, READ_ASYNC, READ_DATA, READ_RET_COUNT, READ_STATUS, 0}},
    {JOB_WRITE, WRITE_EXECUTE, WRITE_ABORT, WRITE_MESSAGE, WRITE_STATUS, WRITE_RET_COUNT, 0,
     "Starting asynchronous write...",
     {WRITE_ASYNC, WRITE_DATA, WRITE_RET_COUNT, WRITE_STATUS, 0}},
    {JOB_MOVE_IN, MOVE_IN_EXECUTE, MOVE_IN_ABORT, MOVE_IN_MESSAGE, MOVE_IN_STATUS, 0, MOVE_IN_INDEX,
     "Starting asynchronous move...",
     {MOVE_IN_ASYNC, MOVE_IN_SPACE, MOVE_IN_OFFSET, MOVE_IN_VALUE, MOVE_IN_COUNT, MOVE_IN_WIDTH8,
      MOVE_IN_WIDTH16, MOVE_IN_WIDTH32, MOVE_IN_STATUS, 0}},
    {JOB_MOVE_OUT, MOVE_OUT_EXECUTE, MOVE_OUT_ABORT, 0, MOVE_OUT_STATUS, 0, MOVE_OUT_INDEX, nullptr,
     {MOVE_OUT_ASYNC, MOVE_OUT_SPACE, MOVE_OUT_OFFSET, MOVE_OUT_VALUE, MOVE_OUT_COUNT, MOVE_OUT_WIDTH8,
      MOVE_OUT_WIDTH16, MOVE_OUT_WIDTH32, MOVE_OUT_STATUS, 0}},
    {JOB_MOVE, MOVE_EXECUTE, MOVE_ABORT, MOVE_MESSAGE, MOVE_STATUS, 0, 0, "Starting asynchronous move...",
     {MOVE_ASYNC, MOVE_SRC_SPACE, MOVE_SRC_OFFSET, MOVE_DEST_SPACE, MOVE_DEST_OFFSET, MOVE_COUNT, MOVE_WIDTH8,
      MOVE_WIDTH16, MOVE_WIDTH32, MOVE_STATUS, 0}},
    {0, 0, 0, 0, 0, 0, 0, nullptr, {0}},
};

const AsyncPanelControls* ControlsOf(uint16_t jobKind) {
  for (const AsyncPanelControls* row = kAsyncPanelControls; row->jobKind != 0; ++row)
    if (row->jobKind == jobKind) return row;
  return nullptr;
}

int PanelOf(const SessionRecord* record, uint16_t jobKind) {
  switch (jobKind) {
    case JOB_READ: return record->readPanel;
    case JOB_WRITE: return record->writePanel;
    case JOB_MOVE_IN: return record->moveInPanel;
    case JOB_MOVE_OUT: return record->moveOutPanel;
    case JOB_MOVE: return record->movePanel;
    default: return 0;
  }
}

void Dim(int panel, int control, bool dimmed) {
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_DIMMED, dimmed ? 1 : 0);
}
void Show(int panel, int control, bool visible) {
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_VISIBLE, visible ? 1 : 0);
}

bool IsDimmed(int panel, int control) {
  int64_t dimmed = 0;
  ui::GetCtrlAttribute(panel, control, ui::UI_ATTR_DIMMED, &dimmed);
  return dimmed != 0;
}

void DimListed(int panel, const AsyncPanelControls& row, bool dimmed) {
  for (const int* control = row.dimmed; *control != 0; ++control) Dim(panel, *control, dimmed);
}

// Execute back, Abort and the message gone: the panel's idle look.
void ShowIdleButtons(int panel, const AsyncPanelControls& row) {
  Show(panel, row.execute, true);
  Show(panel, row.abort, false);
  if (row.message) Show(panel, row.message, false);
}

ViStatus CallStart(SessionRecord* record, uint16_t jobKind, const AsyncJobRequest& r) {
  switch (jobKind) {
    case JOB_READ: return viReadAsync(record->session, record->readBuffer, r.count, &record->jobId);
    case JOB_WRITE: return viWriteAsync(record->session, record->writeBuffer, r.count, &record->jobId);
    default:
      return viMoveAsync(record->session, r.srcSpace, r.srcOffset, r.srcWidth, r.destSpace, r.destOffset,
                         r.destWidth, r.length, &record->jobId);
  }
}

// Index of a move panel after its job: dimmed for a single element,
// otherwise enabled up to the last element.
void SetIndexForCount(int panel, int index, int64_t count, bool setMaximum) {
  if (count <= 1) {
    Dim(panel, index, true);
    return;
  }
  Dim(panel, index, false);
  if (setMaximum) ui::SetCtrlAttribute(panel, index, ui::UI_ATTR_MAX_VALUE, count - 1);
}

}  // namespace

bool JobHoldsBuffer(const SessionRecord* record, uint16_t jobKind) {
  return record->jobId != 0 && record->jobKind == jobKind;
}

ViStatus StartAsyncJob(SessionRecord* record, int panel, uint16_t jobKind, const AsyncJobRequest& request) {
  const AsyncPanelControls* row = ControlsOf(jobKind);
  if (!row) return VI_ERROR_INV_SETUP;
  ViStatus status;
  // The refusal is told apart by this flag, not by its code: a VISA library
  // may itself answer VI_ERROR_QUEUE_ERROR, and that failed start must still
  // leave the window idle.
  bool refused = record->jobId != 0;
  bool indexWasDimmed = false;
  if (refused) {
    status = VI_ERROR_QUEUE_ERROR;
  } else {
    if (row->index) indexWasDimmed = IsDimmed(panel, row->index);
    DimListed(panel, *row, true);
    if (row->index) Dim(panel, row->index, true);
    Show(panel, row->execute, false);
    Show(panel, row->abort, true);
    if (row->message) {
      ui::SetCtrlValText(panel, row->message, row->startMessage);
      Show(panel, row->message, true);
    }
    ui::ProcessDrawEvents();
    record->jobKind = jobKind;
    status = CallStart(record, jobKind, request);
    if (status >= VI_SUCCESS) {
      if (row->message) {
        char text[64];
        std::snprintf(text, sizeof text, "Asynchronous job 0x%08X in progress...",
                      static_cast<unsigned>(record->jobId));
        ui::SetCtrlValText(panel, row->message, text);
      }
      return status;
    }
    record->jobId = 0;
    record->jobKind = JOB_NONE;
  }
  DimListed(panel, *row, false);
  if (row->index && !refused && !indexWasDimmed) Dim(panel, row->index, false);
  ShowIdleButtons(panel, *row);
  if (row->retCount) ui::SetCtrlVal(panel, row->retCount, 0);
  ShowStatus(panel, row->status, status);
  return status;
}

int ExecuteAbort(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event != ui::UI_EVENT_COMMIT || !callbackData) return 0;
  auto* record = static_cast<SessionRecord*>(callbackData);
  // The job's completion (normally VI_ERROR_ABORT) brings the update.
  viTerminate(record->session, VI_NULL, record->jobId);
  return 0;
}

void ShowBufferElement(int panel, int control, const unsigned char* buffer, uint32_t size, uint16_t width,
                       int64_t index) {
  int dataType = width == 8 ? ui::UI_DT_UINT8 : width == 32 ? ui::UI_DT_UINT32 : ui::UI_DT_UINT16;
  uint32_t bytes = width == 8 ? 1 : width == 32 ? 4 : 2;
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_DATA_TYPE, dataType);
  uint64_t value = 0;
  if (buffer && index >= 0 && static_cast<uint64_t>(index) < size / bytes) {
    const unsigned char* element = buffer + static_cast<uint64_t>(index) * bytes;
    if (bytes == 1) {
      value = element[0];
    } else if (bytes == 2) {
      uint16_t v;
      std::memcpy(&v, element, sizeof v);
      value = v;
    } else {
      uint32_t v;
      std::memcpy(&v, element, sizeof v);
      value = v;
    }
  }
  ui::SetCtrlVal(panel, control, static_cast<int64_t>(value));
}

void CompleteAsyncJob(SessionRecord* record) {
  uint16_t kind = record->jobKind;
  const AsyncPanelControls* row = ControlsOf(kind);
  int panel = PanelOf(record, kind);
  if (row && panel > 0) {
    switch (kind) {
      case JOB_READ: {
        uint32_t shown = record->jobRetCount;
        if (shown > record->readBufferSize) shown = record->readBufferSize;
        Dim(panel, READ_DATA, false);
        ShowEscapedData(record->readBuffer, shown, panel, READ_DATA);
        ui::SetCtrlVal(panel, READ_RET_COUNT, record->jobRetCount);
        ShowStatus(panel, READ_STATUS, record->jobStatus);
        DimListed(panel, *row, false);
        ShowIdleButtons(panel, *row);
        break;
      }
      case JOB_WRITE:
        ui::SetCtrlVal(panel, WRITE_RET_COUNT, record->jobRetCount);
        ShowStatus(panel, WRITE_STATUS, record->jobStatus);
        DimListed(panel, *row, false);
        ShowIdleButtons(panel, *row);
        break;
      case JOB_MOVE_IN:
        ShowStatus(panel, MOVE_IN_STATUS, record->jobStatus);
        DimListed(panel, *row, false);
        ShowIdleButtons(panel, *row);
        ShowBufferElement(panel, MOVE_IN_VALUE, record->moveInBuffer, record->moveInBufferSize,
                          record->moveInWidth, ReadValue(panel, MOVE_IN_INDEX));
        SetIndexForCount(panel, MOVE_IN_INDEX, ReadValue(panel, MOVE_IN_COUNT), true);
        break;
      case JOB_MOVE_OUT:
        ShowStatus(panel, MOVE_OUT_STATUS, record->jobStatus);
        DimListed(panel, *row, false);
        SetIndexForCount(panel, MOVE_OUT_INDEX, ReadValue(panel, MOVE_OUT_COUNT), false);
        ShowIdleButtons(panel, *row);
        break;
      case JOB_MOVE:
        ShowStatus(panel, MOVE_STATUS, record->jobStatus);
        DimListed(panel, *row, false);
        ShowIdleButtons(panel, *row);
        break;
      default: break;
    }
  }
  record->jobId = 0;
  record->jobKind = JOB_NONE;
}
