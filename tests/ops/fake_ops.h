// SPDX-License-Identifier: MIT
// The control interface of the operation tests' VISA behaviour
// (fake_ops.cpp), which runs in the fake VISA library.
#pragma once

#include <cstdint>

struct FakeVisaBehaviour;

// One event as the library raises it; the fields that its type's context
// attributes answer.
struct FakeEvent {
  uint32_t type;
  uint32_t jobId;       // VI_ATTR_JOB_ID
  int32_t status;       // VI_ATTR_STATUS
  uint32_t retCount;    // VI_ATTR_RET_COUNT (both ids)
  const char* operName; // VI_ATTR_OPER_NAME
  uint16_t u16;         // VI_ATTR_SIGP_STATUS_ID
  int16_t i16;          // VI_ATTR_RECV_TRIG_ID
  uint32_t u32;         // VI_ATTR_INTR_STATUS_ID
  int16_t i16b;         // VI_ATTR_RECV_INTR_LEVEL
};

// Back to the start: no jobs, handlers, events or scripted results, and
// this behaviour installed in the fake VISA library.
void fakeops_Reset();
// The behaviour fakeops_Reset installs, for a test that adds entries of its
// own to a copy and installs that (FakeVisaUse).
const FakeVisaBehaviour& fakeops_Behaviour();
void fakeops_SetRead(const char* data, uint32_t length, int32_t status);
uint32_t fakeops_LastReadCount();
int fakeops_ReadCalls();
uint32_t fakeops_Written(char* out, uint32_t size);
void fakeops_SetHook(void (*fn)());
void fakeops_SetAsyncStart(int32_t status);
void fakeops_SetPartial(const char* data, uint32_t length);
int fakeops_FinishJob(const char* data, uint32_t length, int32_t status);
int fakeops_PendingJobs();
uint32_t fakeops_LastTerminated();
void fakeops_RaiseEvents(uint32_t vi, const FakeEvent* events, int count);
int fakeops_WaitIdle(int timeoutMs);
int fakeops_Installs();
int fakeops_EnableCalls();
uint32_t fakeops_LastMechanism();
void fakeops_SetQueueEnableResult(int32_t status);
void fakeops_EnableQueue(uint32_t type);
