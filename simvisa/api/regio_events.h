// SPDX-License-Identifier: MIT
// What the register, job and event modules of libmorvenvisa.so offer one
// another (regio.cpp, async.cpp, events.cpp); nothing outside these three
// uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "api/internal.h"

namespace simvisa {

// ------------------------------------------------------------ regio.cpp

// Checks the parameters of a block move (spaces, widths, alignment, local
// addresses) without touching memory. VI_SUCCESS or the error viMove would
// give for them.
ViStatus RegioCheckMove(Session& s, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                        ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize length);

// Runs a block move of `length` elements; either side may be
// VI_LOCAL_SPACE, whose offset is then an address in this process. Ends
// early with VI_ERROR_ABORT once *abort becomes true (when given), and with
// VI_ERROR_BERR at the first element outside the device's memory; `moved`
// receives the number of elements written to the destination in every case.
ViStatus RegioMove(Session& s, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                   ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize length, const std::atomic<bool>* abort,
                   ViBusSize* moved);

// ------------------------------------------------------------ events.cpp

// The values one event occurrence carries (its event context's attributes).
struct EventData {
  ViEventType type = 0;
  // VI_EVENT_IO_COMPLETION
  ViJobId jobId = 0;
  uint64_t retCount = 0;
  void* buffer = nullptr;
  // VI_EVENT_IO_COMPLETION and VI_EVENT_EXCEPTION
  ViStatus status = VI_SUCCESS;
  std::string operName;
  // device events
  int16_t recvTrigId = 0;       // VI_EVENT_TRIG
  uint16_t sigpStatusId = 0;    // VI_EVENT_VXI_SIGP
  uint32_t intrStatusId = 0;    // VI_EVENT_VXI_VME_INTR, VI_EVENT_PXI_INTR (its data)
  int16_t recvIntrLevel = 0;    // VI_EVENT_VXI_VME_INTR
  uint32_t pxiIntrSeq = 0;      // VI_EVENT_PXI_INTR
};

// Hands an occurrence to the session: to its queue, its handlers or its
// suspended handlers, as enabled. Never blocks and never runs a handler on
// the calling thread; a session that is closing or closed drops it.
void RaiseEvent(const std::shared_ptr<Session>& s, const EventData& data);
// Whether the session has `type` enabled for any mechanism now (a transport
// that has to poll for an event polls only then).
bool EventEnabled(Session& s, ViEventType type);

// The events of a serial line (ASRL INSTR sessions): a break received, a
// modem line that changed (RI: that rang), a byte or the termination
// character received.
inline bool IsAsrlEvent(ViEventType t) {
  switch (t) {
    case VI_EVENT_ASRL_BREAK: case VI_EVENT_ASRL_CTS: case VI_EVENT_ASRL_DSR: case VI_EVENT_ASRL_DCD:
    case VI_EVENT_ASRL_RI: case VI_EVENT_ASRL_CHAR: case VI_EVENT_ASRL_TERMCHAR:
      return true;
    default:
      return false;
  }
}

}  // namespace simvisa
