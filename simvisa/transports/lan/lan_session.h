// The points where sessions meet the LAN transports (lan_session.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/internal.h"

namespace simvisa {

// Opens the transport of a TCPIP INSTR session that no device file lists
// (s->rsrc set): VXI-11, or HiSLIP for a "hislip..." device name.
ViStatus OpenLanSession(const std::shared_ptr<Session>& s, uint32_t timeoutMs);

// After the process-wide lock was taken for the first time (`local` is
// VI_SUCCESS, not a nested status): takes the device's lock too, within
// what is left of the viLock time-out `timeoutMs` that ends at `deadline`
// (the wait for the process-wide lock used the rest), and undoes the local
// one when the device refuses. Answers the final status.
ViStatus LanLocked(Session& s, ViAccessMode type, const std::string& key, ViUInt32 timeoutMs,
                   std::chrono::steady_clock::time_point deadline, ViStatus local);
// After the last nesting of a lock was released here (`local` the status of
// that release): gives the device's lock back. The lock stays released in
// this process whatever the device answers; a device that fails is told by
// the status (see lan_session.cpp), else `local` is the answer.
ViStatus LanUnlocked(Session& s, ViAccessMode type, ViStatus local);

// locks.cpp: releases the lock of `type` a session has just been given.
void UndoLocalLock(Session& s, ViAccessMode type);

}  // namespace simvisa
