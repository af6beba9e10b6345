// SPDX-License-Identifier: MIT
// Basic I/O operations: the Execute callbacks of the Read, Write, Assert
// Trigger, Read STB, Clear, Set Buffer, Flush, Command/Query and Remote/Local
// panels, and the status display every operation panel uses.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "callback_args.h"
#include "morven/codec.h"
#include "escape_textbox.h"
#include "morven/history.h"
#include "morven/nametables.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

constexpr uint32_t kMinBufferSize = 1024;
constexpr int64_t kStatusRed = 0xFF0000;
constexpr int64_t kStatusBlack = 0x000000;
constexpr size_t kDescriptionLimit = 256;
constexpr size_t kDescriptionBufferSize = 4096;

// Dims the whole panel and draws it now, so that the dimming shows while the
// thread blocks in VISA.
void DimForBlockingCall(int panel) {
  ui::SetPanelAttribute(panel, ui::UI_PANEL_DIMMED, 1);
  ui::ProcessDrawEvents();
}

void UndimAfterBlockingCall(int panel) { ui::SetPanelAttribute(panel, ui::UI_PANEL_DIMMED, 0); }

}  // namespace

void ShowStatus(int panel, int control, ViStatus status) {
  ui::SetCtrlVal(panel, control, status);
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_TEXT_COLOR, status < 0 ? kStatusRed : kStatusBlack);
  // The tooltip names the code and gives the library's description of it,
  // asked on the window's session (the panel's callback data).
  void* data = nullptr;
  ui::GetPanelAttributePtr(panel, ui::UI_PANEL_CALLBACK_DATA, &data);
  const ViSession session = data ? static_cast<SessionRecord*>(data)->session : VI_NULL;
  // VISA limits a description to 256 characters; the library's answer is
  // taken in a buffer far beyond that, ended by a zero whatever was
  // written, and shown up to that limit.
  char description[kDescriptionBufferSize] = "";
  if (viStatusDesc(session, status, description) < VI_SUCCESS) description[0] = '\0';
  description[kDescriptionLimit] = '\0';
  std::string tip = GetStatusName(status);
  if (description[0]) tip.append(": ").append(description);
  ui::SetCtrlAttributeText(panel, control, ui::UI_ATTR_TOOLTIP, tip.c_str());
}

ViStatus EnsureBuffer(unsigned char** buffer, uint32_t* size, uint32_t need) {
  if (*buffer && *size >= need) return VI_SUCCESS;
  uint32_t newSize = need > kMinBufferSize ? need : kMinBufferSize;
  // The contents need not be kept, so the old buffer goes only once the new
  // one exists.
  auto* grown = static_cast<unsigned char*>(std::malloc(newSize));
  if (!grown) return VI_ERROR_ALLOC;
  std::free(*buffer);
  *buffer = grown;
  *size = newSize;
  return VI_SUCCESS;
}

int ExecuteRead(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  bool async = ReadValue(panel, READ_ASYNC) != 0;
  auto count = static_cast<uint32_t>(ReadValue(panel, READ_COUNT));
  // While this panel's job runs, VISA writes into readBuffer: it must stay
  // as it is, and so must the panel in its running state.
  if (JobHoldsBuffer(record, JOB_READ)) return 0;
  if (EnsureBuffer(&record->readBuffer, &record->readBufferSize, count) != VI_SUCCESS) {
    ShowStatus(panel, READ_STATUS, VI_ERROR_ALLOC);
    return 0;
  }
  ui::ResetTextBox(panel, READ_DATA);
  ui::ScrollTextBoxToTop(panel, READ_DATA);
  if (async) {
    AsyncJobRequest request{};
    request.count = count;
    StartAsyncJob(record, panel, JOB_READ, request);
    return 0;
  }
  DimForBlockingCall(panel);
  ViUInt32 retCount = 0;
  ViStatus status = viRead(record->session, record->readBuffer, count, &retCount);
  UndimAfterBlockingCall(panel);
  // A library that claims more than it was given room for shows no more
  // than the buffer holds.
  if (retCount > count) retCount = count;
  ShowEscapedData(record->readBuffer, retCount, panel, READ_DATA);
  ui::SetCtrlVal(panel, READ_RET_COUNT, retCount);
  ShowStatus(panel, READ_STATUS, status);
  return 0;
}

int ExecuteWrite(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  bool async = ReadValue(panel, WRITE_ASYNC) != 0;
  size_t length = 0;
  ui::GetCtrlValTextLength(panel, WRITE_DATA, &length);
  // While this panel's job runs, VISA reads from writeBuffer.
  if (JobHoldsBuffer(record, JOB_WRITE)) return 0;
  if (length >= UINT32_MAX ||
      EnsureBuffer(&record->writeBuffer, &record->writeBufferSize, static_cast<uint32_t>(length + 1)) !=
          VI_SUCCESS) {
    ShowStatus(panel, WRITE_STATUS, VI_ERROR_ALLOC);
    return 0;
  }
  char* text = reinterpret_cast<char*>(record->writeBuffer);
  text[0] = '\0';
  ui::GetCtrlValText(panel, WRITE_DATA, text, length + 1);
  RememberWrite(record, text, panel);
  uint32_t count = ConvertEscapes(text);
  if (async) {
    AsyncJobRequest request{};
    request.count = count;
    StartAsyncJob(record, panel, JOB_WRITE, request);
    return 0;
  }
  DimForBlockingCall(panel);
  ViUInt32 retCount = 0;
  ViStatus status = viWrite(record->session, record->writeBuffer, count, &retCount);
  UndimAfterBlockingCall(panel);
  ui::SetCtrlVal(panel, WRITE_RET_COUNT, retCount);
  ShowStatus(panel, WRITE_STATUS, status);
  return 0;
}

int ExecuteAssertTrigger(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto protocol = static_cast<ViUInt16>(ReadValue(panel, ASSERT_TRIG_PROTOCOL));
  ShowStatus(panel, ASSERT_TRIG_STATUS, viAssertTrigger(record->session, protocol));
  return 0;
}

int ExecuteReadSTB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  ViUInt16 stb = 0;
  ViStatus status = viReadSTB(record->session, &stb);
  ui::SetCtrlVal(panel, READ_STB_STB, stb);
  ShowStatus(panel, READ_STB_STATUS, status);
  return 0;
}

int ExecuteClear(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  ShowStatus(panel, CLEAR_STATUS, viClear(record->session));
  return 0;
}

int ExecuteSetBuf(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto mask = static_cast<ViUInt16>(ReadValue(panel, SET_BUF_BUFFER));
  auto size = static_cast<ViUInt32>(ReadValue(panel, SET_BUF_SIZE));
  ShowStatus(panel, SET_BUF_STATUS, viSetBuf(record->session, mask, size));
  return 0;
}

int ExecuteFlush(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto mask = static_cast<ViUInt16>(ReadValue(panel, FLUSH_BUFFER));
  ShowStatus(panel, FLUSH_STATUS, viFlush(record->session, mask));
  return 0;
}

int ExecuteCommandQuery(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto mode = static_cast<ViUInt16>(ReadValue(panel, CMD_QUERY_MODE));
  auto command = static_cast<ViUInt32>(ReadValue(panel, CMD_QUERY_COMMAND));
  ViUInt32 response = 0;
  ViStatus status = viVxiCommandQuery(record->session, mode, command, &response);
  ui::SetCtrlVal(panel, CMD_QUERY_RESPONSE, response);
  ShowStatus(panel, CMD_QUERY_STATUS, status);
  return 0;
}

int ExecuteControlREN(int panel, int control, int event, void* callbackData, int eventData1,
                      int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  auto mode = static_cast<ViUInt16>(ReadValue(panel, CONTROL_REN_MODE));
  ShowStatus(panel, CONTROL_REN_STATUS, viGpibControlREN(record->session, mode));
  return 0;
}
