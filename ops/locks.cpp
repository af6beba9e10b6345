// SPDX-License-Identifier: MIT
// Locks: the Lock panel's two options and its Execute callback, and the
// Unlock panel's. Keys are typed and shown with the escapes of morven/codec.h.
#include <string>

#include "callback_args.h"
#include "morven/codec.h"
#include "morven/ops.h"
#include "visa_text.h"
#include "visaio_ids.h"

namespace {

// The shown text of a key goes on one line: the line breaks that the
// formatter puts after a CR or LF escape are left out.
bool AppendKeyText(void* context, const char* text, size_t length) {
  auto* shown = static_cast<std::string*>(context);
  for (size_t i = 0; i < length; ++i)
    if (text[i] != '\n') shown->push_back(text[i]);
  return true;
}

void ChooseLockType(int panel, bool shared) {
  ui::SetCtrlVal(panel, LOCK_SHARED, shared);
  ui::SetCtrlVal(panel, LOCK_EXCLUSIVE, !shared);
  ui::SetCtrlAttribute(panel, LOCK_REQUESTED_KEY, ui::UI_ATTR_DIMMED, !shared);
}

}  // namespace

int LockShared(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event == ui::UI_EVENT_COMMIT) ChooseLockType(panel, true);
  return 0;
}

int LockExclusive(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event == ui::UI_EVENT_COMMIT) ChooseLockType(panel, false);
  return 0;
}

int ExecuteLock(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  // The requested key as typed (at most 255 characters), its escapes
  // decoded in place; a zero byte made by an escape ends it.
  char requested[VISA_TEXT_SIZE] = "";
  ui::GetCtrlValText(panel, LOCK_REQUESTED_KEY, requested, sizeof requested);
  requested[sizeof requested - 1] = '\0';
  ConvertEscapes(requested);
  int64_t value = 0;
  ui::GetCtrlVal(panel, LOCK_TIMEOUT, &value);
  const auto timeout = static_cast<ViUInt32>(value);
  value = 0;
  ui::GetCtrlVal(panel, LOCK_SHARED, &value);
  const ViAccessMode lockType = value != 0 ? VI_SHARED_LOCK : VI_EXCLUSIVE_LOCK;

  VisaTextBuffer granted;
  // viLock blocks for up to the time-out: the dimmed panel shows the wait.
  if (timeout != 0) {
    ui::SetPanelAttribute(panel, ui::UI_PANEL_DIMMED, 1);
    ui::ProcessDrawEvents();
  }
  ViStatus status = viLock(record->session, lockType, timeout, requested, granted.Data());
  if (timeout != 0) ui::SetPanelAttribute(panel, ui::UI_PANEL_DIMMED, 0);

  const char* key = granted.Text();
  std::string shown;
  FormatEscapedData(key, static_cast<uint32_t>(std::strlen(key)), AppendKeyText, &shown);
  ui::SetCtrlValText(panel, LOCK_ACCESS_KEY, shown.c_str());
  ShowStatus(panel, LOCK_STATUS, status);
  return 0;
}

int ExecuteUnlock(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  ShowStatus(panel, UNLOCK_STATUS, viUnlock(record->session));
  return 0;
}
