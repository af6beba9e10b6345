// SPDX-License-Identifier: MIT
// Block moves and device memory: the Execute callbacks of the Move In, Move
// Out, Move, Mem Alloc and Mem Free panels, Move In's Index, and the Move Out
// panel's element editor (Count, Index, Value and its width toggles).
//
// The two move buffers are plain bytes: element i at width w is the w-bit
// unsigned integer at byte i * w / 8, in the host's byte order, so a change
// of width reinterprets the same bytes. Both grow on demand (never below
// 1024 bytes), keep their contents, and live as long as the window.
//
// While a move job runs, VISA reads or writes the buffer of the panel that
// started it: that panel's inputs are dimmed (async.cpp), and its callbacks
// leave the buffer alone until the completion.
#include <cstdlib>
#include <cstring>

#include "callback_args.h"
#include "morven/moves.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

constexpr uint32_t kMinBufferSize = 1024;

MoveBufferAlloc bufferAlloc = std::calloc;

// Counts, indexes and offsets come from unsigned numeric controls; a 64-bit
// one holds its bit pattern in the value.
uint64_t ReadUnsigned(int panel, int control) { return static_cast<uint64_t>(ReadValue(panel, control)); }

ViUInt16 ReadSpace(int panel, int control) { return static_cast<ViUInt16>(ReadValue(panel, control)); }

void Dim(int panel, int control, bool dimmed) {
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_DIMMED, dimmed ? 1 : 0);
}

// The width of a selector's toggles: 8 if the 8-bit toggle is on, else 16 if
// the 16-bit toggle is on, else 32.
uint16_t SelectedWidth(int panel, int firstToggle) {
  if (ReadValue(panel, firstToggle) != 0) return 8;
  if (ReadValue(panel, firstToggle + 1) != 0) return 16;
  return 32;
}

// The VISA width code of a width in bits: 1, 2 or 4.
ViUInt16 WidthCode(uint16_t width) { return static_cast<ViUInt16>(width / 8); }

uint64_t BytesOf(uint64_t count, uint16_t width) { return count * (width / 8); }

// True when element `index` at `width` lies wholly inside `size` bytes.
bool ElementInside(uint32_t size, uint16_t width, uint64_t index) { return index < size / (width / 8u); }

void StoreElement(unsigned char* buffer, uint16_t width, uint64_t index, uint64_t value) {
  unsigned char* element = buffer + index * (width / 8u);
  if (width == 8) {
    element[0] = static_cast<uint8_t>(value);
  } else if (width == 16) {
    auto v = static_cast<uint16_t>(value);
    std::memcpy(element, &v, sizeof v);
  } else {
    auto v = static_cast<uint32_t>(value);
    std::memcpy(element, &v, sizeof v);
  }
}

// A Value input for `width`-bit elements: its data type and its maximum.
void SetValueWidth(int panel, int control, uint16_t width) {
  int dataType = width == 8 ? ui::UI_DT_UINT8 : width == 32 ? ui::UI_DT_UINT32 : ui::UI_DT_UINT16;
  int64_t maximum = width == 8 ? UINT8_MAX : width == 32 ? UINT32_MAX : UINT16_MAX;
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_DATA_TYPE, dataType);
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_MAX_VALUE, maximum);
}

// Index of a move panel for `count` elements: dimmed for one element or
// none, otherwise enabled; its maximum the last element (Move In leaves it
// alone for a single element, `singleMaximum` false). With no element the
// maximum would fall below Index's minimum, so it is left as it is.
void SetIndexRange(int panel, int index, uint64_t count, bool singleMaximum) {
  Dim(panel, index, count <= 1);
  if (count > 1 || (count == 1 && singleMaximum))
    ui::SetCtrlAttribute(panel, index, ui::UI_ATTR_MAX_VALUE, static_cast<int64_t>(count - 1));
}

// ---------------------------------------------------------------- Move Out editor

// The width of the Move Out elements: 16 until the editor has been used (a
// record not yet through its build counts so too).
uint16_t MoveOutWidthOf(const SessionRecord* record) {
  uint16_t width = record->moveOutWidth;
  return width == 8 || width == 32 ? width : 16;
}

void ShowMoveOutElement(const SessionRecord* record, int panel, uint64_t index) {
  ShowBufferElement(panel, MOVE_OUT_VALUE, record->moveOutBuffer, record->moveOutBufferSize, MoveOutWidthOf(record),
                    static_cast<int64_t>(index));
}

void ShowMoveOutToggles(int panel, uint16_t width) {
  ui::SetCtrlVal(panel, MOVE_OUT_WIDTH8, width == 8);
  ui::SetCtrlVal(panel, MOVE_OUT_WIDTH16, width == 16);
  ui::SetCtrlVal(panel, MOVE_OUT_WIDTH32, width == 32);
}

// The common body of MoveOutWidth8, MoveOutWidth16 and MoveOutWidth32.
void ChangeMoveOutWidth(int panel, void* callbackData, int event, uint16_t width) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return;
  if (JobHoldsBuffer(record, JOB_MOVE_OUT)) {
    // The job reads the buffer at the width it started with.
    ShowMoveOutToggles(panel, MoveOutWidthOf(record));
    return;
  }
  ShowMoveOutToggles(panel, width);
  SetValueWidth(panel, MOVE_OUT_VALUE, width);
  uint16_t previous = MoveOutWidthOf(record);
  record->moveOutWidth = width;
  uint64_t count = ReadUnsigned(panel, MOVE_OUT_COUNT);
  if (EnsureMoveBuffer(&record->moveOutBuffer, &record->moveOutBufferSize, BytesOf(count, width)) != VI_SUCCESS) {
    record->moveOutWidth = previous;
    ShowMoveOutToggles(panel, previous);
    SetValueWidth(panel, MOVE_OUT_VALUE, previous);
    return;
  }
  if (count == 0) return;
  ShowMoveOutElement(record, panel, ReadUnsigned(panel, MOVE_OUT_INDEX));
}

}  // namespace

// ---------------------------------------------------------------- buffers

ViStatus EnsureMoveBuffer(unsigned char** buffer, uint32_t* size, uint64_t need) {
  if (*buffer && need <= *size) return VI_SUCCESS;
  if (need > UINT32_MAX) return VI_ERROR_ALLOC;
  uint32_t oldSize = *buffer ? *size : 0;
  auto newSize = static_cast<uint32_t>(need > kMinBufferSize ? need : kMinBufferSize);
  // A zeroed block with the old bytes copied in: a large one comes zeroed
  // from the system untouched, so growing to many megabytes costs the UI
  // thread the old contents only. The old block goes once the new one exists.
  auto* grown = static_cast<unsigned char*>(bufferAlloc(newSize, 1));
  if (!grown) return VI_ERROR_ALLOC;
  if (oldSize) std::memcpy(grown, *buffer, oldSize);
  std::free(*buffer);
  *buffer = grown;
  *size = newSize;
  return VI_SUCCESS;
}

MoveBufferAlloc SetMoveBufferAlloc(MoveBufferAlloc allocator) {
  MoveBufferAlloc previous = bufferAlloc;
  bufferAlloc = allocator ? allocator : std::calloc;
  return previous;
}

// ---------------------------------------------------------------- Move In

int ExecuteMoveIn(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  // While this panel's job runs, VISA writes into moveInBuffer.
  if (JobHoldsBuffer(record, JOB_MOVE_IN)) return 0;
  ui::SetCtrlAttributePtr(panel, MOVE_IN_INDEX, ui::UI_ATTR_CALLBACK_DATA, record);
  bool async = ReadValue(panel, MOVE_IN_ASYNC) != 0;
  ViUInt16 space = ReadSpace(panel, MOVE_IN_SPACE);
  ViBusAddress offset = ReadUnsigned(panel, MOVE_IN_OFFSET);
  uint64_t count = ReadUnsigned(panel, MOVE_IN_COUNT);
  uint16_t width = SelectedWidth(panel, MOVE_IN_WIDTH8);
  uint64_t index = ReadUnsigned(panel, MOVE_IN_INDEX);
  if (index >= count) {
    index = 0;
    ui::SetCtrlVal(panel, MOVE_IN_INDEX, 0);
  }
  if (EnsureMoveBuffer(&record->moveInBuffer, &record->moveInBufferSize, BytesOf(count, width)) != VI_SUCCESS) {
    Dim(panel, MOVE_IN_INDEX, true);
    ShowStatus(panel, MOVE_IN_STATUS, VI_ERROR_ALLOC);
    return 0;
  }
  const uint16_t previousWidth = record->moveInWidth;
  record->moveInWidth = width;
  if (async) {
    AsyncJobRequest request{};
    request.srcSpace = space;
    request.srcOffset = offset;
    request.srcWidth = WidthCode(width);
    request.destSpace = VI_LOCAL_SPACE;
    request.destOffset = reinterpret_cast<uintptr_t>(record->moveInBuffer);
    request.destWidth = WidthCode(width);
    request.length = count;
    // A start that failed or was refused moved nothing: the buffer still
    // holds the last block, read at its own width.
    if (StartAsyncJob(record, panel, JOB_MOVE_IN, request) < VI_SUCCESS) record->moveInWidth = previousWidth;
    return 0;
  }
  ViStatus status;
  if (width == 8)
    status = viMoveIn8(record->session, space, offset, count, record->moveInBuffer);
  else if (width == 16)
    status = viMoveIn16(record->session, space, offset, count, reinterpret_cast<ViUInt16*>(record->moveInBuffer));
  else
    status = viMoveIn32(record->session, space, offset, count, reinterpret_cast<ViUInt32*>(record->moveInBuffer));
  // Without an element nothing is shown.
  if (count > 0)
    ShowBufferElement(panel, MOVE_IN_VALUE, record->moveInBuffer, record->moveInBufferSize, width,
                      static_cast<int64_t>(index));
  SetIndexRange(panel, MOVE_IN_INDEX, count, false);
  ShowStatus(panel, MOVE_IN_STATUS, status);
  return 0;
}

int MoveInIndex(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record || JobHoldsBuffer(record, JOB_MOVE_IN)) return 0;
  ShowBufferElement(panel, MOVE_IN_VALUE, record->moveInBuffer, record->moveInBufferSize, record->moveInWidth,
                    static_cast<int64_t>(ReadUnsigned(panel, MOVE_IN_INDEX)));
  return 0;
}

// ---------------------------------------------------------------- Move Out

int MoveOutWidth8(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  ChangeMoveOutWidth(panel, callbackData, event, 8);
  return 0;
}
int MoveOutWidth16(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  ChangeMoveOutWidth(panel, callbackData, event, 16);
  return 0;
}
int MoveOutWidth32(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  ChangeMoveOutWidth(panel, callbackData, event, 32);
  return 0;
}

int MoveOutCount(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record || JobHoldsBuffer(record, JOB_MOVE_OUT)) return 0;
  uint64_t count = ReadUnsigned(panel, MOVE_OUT_COUNT);
  uint64_t index = ReadUnsigned(panel, MOVE_OUT_INDEX);
  const uint16_t width = MoveOutWidthOf(record);
  if (EnsureMoveBuffer(&record->moveOutBuffer, &record->moveOutBufferSize, BytesOf(count, width)) != VI_SUCCESS) {
    // As many whole elements as the buffer holds now.
    count = record->moveOutBuffer ? record->moveOutBufferSize / (width / 8u) : 0;
  }
  ui::SetCtrlVal(panel, MOVE_OUT_COUNT, static_cast<int64_t>(count));
  if (index >= count) index = 0;
  SetIndexRange(panel, MOVE_OUT_INDEX, count, true);
  ui::SetCtrlVal(panel, MOVE_OUT_INDEX, static_cast<int64_t>(index));
  if (count > 0) ShowMoveOutElement(record, panel, index);
  return 0;
}

int MoveOutIndex(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record || JobHoldsBuffer(record, JOB_MOVE_OUT)) return 0;
  if (ReadUnsigned(panel, MOVE_OUT_COUNT) == 0) return 0;
  ShowMoveOutElement(record, panel, ReadUnsigned(panel, MOVE_OUT_INDEX));
  return 0;
}

int MoveOutValue(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record || JobHoldsBuffer(record, JOB_MOVE_OUT)) return 0;
  uint64_t count = ReadUnsigned(panel, MOVE_OUT_COUNT);
  if (count == 0) return 0;  // no element to store into
  uint64_t index = ReadUnsigned(panel, MOVE_OUT_INDEX);
  const uint16_t width = MoveOutWidthOf(record);
  if (!record->moveOutBuffer || !ElementInside(record->moveOutBufferSize, width, index)) {
    if (EnsureMoveBuffer(&record->moveOutBuffer, &record->moveOutBufferSize, BytesOf(count, width)) != VI_SUCCESS)
      return 0;
  }
  if (!ElementInside(record->moveOutBufferSize, width, index)) return 0;
  StoreElement(record->moveOutBuffer, width, index, ReadUnsigned(panel, MOVE_OUT_VALUE));
  return 0;
}

int ExecuteMoveOut(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  // While this panel's job runs, VISA reads from moveOutBuffer.
  if (JobHoldsBuffer(record, JOB_MOVE_OUT)) return 0;
  bool async = ReadValue(panel, MOVE_OUT_ASYNC) != 0;
  ViUInt16 space = ReadSpace(panel, MOVE_OUT_SPACE);
  ViBusAddress offset = ReadUnsigned(panel, MOVE_OUT_OFFSET);
  uint64_t count = ReadUnsigned(panel, MOVE_OUT_COUNT);
  uint16_t width = SelectedWidth(panel, MOVE_OUT_WIDTH8);
  // The editor's handlers keep Count elements in the buffer, but Count and
  // the toggles can also be set without them (a script's set, a program):
  // VISA is never handed fewer bytes than Count elements of the width.
  if (EnsureMoveBuffer(&record->moveOutBuffer, &record->moveOutBufferSize, BytesOf(count, width)) != VI_SUCCESS) {
    ShowStatus(panel, MOVE_OUT_STATUS, VI_ERROR_ALLOC);
    return 0;
  }
  if (async) {
    AsyncJobRequest request{};
    request.srcSpace = VI_LOCAL_SPACE;
    request.srcOffset = reinterpret_cast<uintptr_t>(record->moveOutBuffer);
    request.srcWidth = WidthCode(width);
    request.destSpace = space;
    request.destOffset = offset;
    request.destWidth = WidthCode(width);
    request.length = count;
    StartAsyncJob(record, panel, JOB_MOVE_OUT, request);
    return 0;
  }
  ViStatus status;
  if (width == 8)
    status = viMoveOut8(record->session, space, offset, count, record->moveOutBuffer);
  else if (width == 16)
    status = viMoveOut16(record->session, space, offset, count, reinterpret_cast<ViUInt16*>(record->moveOutBuffer));
  else
    status = viMoveOut32(record->session, space, offset, count, reinterpret_cast<ViUInt32*>(record->moveOutBuffer));
  ShowStatus(panel, MOVE_OUT_STATUS, status);
  return 0;
}

// ---------------------------------------------------------------- Move

int ExecuteMove(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  // A job of this panel is still running: the panel stays as it is.
  if (JobHoldsBuffer(record, JOB_MOVE)) return 0;
  AsyncJobRequest request{};
  request.srcSpace = ReadSpace(panel, MOVE_SRC_SPACE);
  request.srcOffset = ReadUnsigned(panel, MOVE_SRC_OFFSET);
  request.destSpace = ReadSpace(panel, MOVE_DEST_SPACE);
  request.destOffset = ReadUnsigned(panel, MOVE_DEST_OFFSET);
  request.length = ReadUnsigned(panel, MOVE_COUNT);
  request.srcWidth = request.destWidth = WidthCode(SelectedWidth(panel, MOVE_WIDTH8));
  if (ReadValue(panel, MOVE_ASYNC) != 0) {
    StartAsyncJob(record, panel, JOB_MOVE, request);
    return 0;
  }
  ViStatus status = viMove(record->session, request.srcSpace, request.srcOffset, request.srcWidth, request.destSpace,
                           request.destOffset, request.destWidth, request.length);
  ShowStatus(panel, MOVE_STATUS, status);
  return 0;
}

// ---------------------------------------------------------------- device memory

int ExecuteMemAlloc(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  ViBusAddress offset = 0;
  ViStatus status = viMemAlloc(record->session, ReadUnsigned(panel, MEM_ALLOC_SIZE), &offset);
  // A failed allocation has no offset, whatever the library left behind.
  if (status < VI_SUCCESS) offset = 0;
  ui::SetCtrlVal(panel, MEM_ALLOC_OFFSET, static_cast<int64_t>(offset));
  ShowStatus(panel, MEM_ALLOC_STATUS, status);
  return 0;
}

int ExecuteMemFree(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  ShowStatus(panel, MEM_FREE_STATUS, viMemFree(record->session, ReadUnsigned(panel, MEM_FREE_OFFSET)));
  return 0;
}
