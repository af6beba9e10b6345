// The control interface of the operation tests' VISA library (fakeops_
// functions, resolved by the test with dlsym on the loaded library).
#pragma once

#include <cstdint>

#define FAKEOPS_API __attribute__((visibility("default")))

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

// The fakeops_ functions, as the test calls them.
#define FAKEOPS_FUNCTIONS(X)                                                   \
  X(void, fakeops_Reset, ())                                                   \
  X(void, fakeops_SetRead, (const char* data, uint32_t length, int32_t status)) \
  X(uint32_t, fakeops_LastReadCount, ())                                       \
  X(int, fakeops_ReadCalls, ())                                                \
  X(uint32_t, fakeops_Written, (char* out, uint32_t size))                     \
  X(void, fakeops_SetHook, (void (*fn)()))                                     \
  X(void, fakeops_SetAsyncStart, (int32_t status))                             \
  X(void, fakeops_SetPartial, (const char* data, uint32_t length))             \
  X(int, fakeops_FinishJob, (const char* data, uint32_t length, int32_t status)) \
  X(int, fakeops_PendingJobs, ())                                              \
  X(uint32_t, fakeops_LastTerminated, ())                                      \
  X(void, fakeops_RaiseEvents, (uint32_t vi, const FakeEvent* events, int count)) \
  X(int, fakeops_WaitIdle, (int timeoutMs))                                    \
  X(int, fakeops_Installs, ())                                                 \
  X(int, fakeops_EnableCalls, ())                                              \
  X(uint32_t, fakeops_LastMechanism, ())                                       \
  X(void, fakeops_SetQueueEnableResult, (int32_t status))                      \
  X(void, fakeops_EnableQueue, (uint32_t type))

extern "C" {
#define FAKEOPS_DECLARE(ret, name, args) FAKEOPS_API ret name args;
FAKEOPS_FUNCTIONS(FAKEOPS_DECLARE)
#undef FAKEOPS_DECLARE
}
