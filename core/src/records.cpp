// SPDX-License-Identifier: MIT
// The live session records: every record allocated by the build of a spare
// window and not yet freed (the spare window's and those of the registered
// windows).
#include <cstdlib>

#include "morven/record.h"

namespace {

SessionRecord** liveRecords = nullptr;
int liveRecordCount = 0;
int liveRecordSlots = 0;

int FindLiveRecord(const SessionRecord* record) {
  for (int i = 0; i < liveRecordCount; ++i)
    if (liveRecords[i] == record) return i;
  return -1;
}

void ForgetLiveRecord(const SessionRecord* record) {
  int i = FindLiveRecord(record);
  if (i < 0) return;
  liveRecords[i] = liveRecords[liveRecordCount - 1];
  --liveRecordCount;
}

}  // namespace

SessionRecord* NewSessionRecord() {
  if (liveRecordCount == liveRecordSlots) {
    void* grown = std::realloc(liveRecords, sizeof(SessionRecord*) * static_cast<size_t>(liveRecordSlots + 4));
    if (grown == nullptr) return nullptr;
    liveRecords = static_cast<SessionRecord**>(grown);
    liveRecordSlots += 4;
  }
  auto* record = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
  if (record == nullptr) return nullptr;
  record->serial = NewSessionRecordSerial();
  liveRecords[liveRecordCount++] = record;
  return record;
}

void FreeSessionRecord(SessionRecord* record) {
  if (record == nullptr || FindLiveRecord(record) < 0) return;
  ForgetLiveRecord(record);
  std::free(record->moveInBuffer);
  std::free(record->moveOutBuffer);
  std::free(record->readBuffer);
  std::free(record->writeBuffer);
  std::free(record);
}

bool IsLiveSessionRecord(const SessionRecord* record) {
  return record != nullptr && FindLiveRecord(record) >= 0;
}
