// The points where sessions meet the LAN transports (lan_session.cpp).
#pragma once

#include <memory>
#include <string>

#include "internal.h"

namespace simvisa {

// Opens the transport of a TCPIP INSTR session that no device file lists
// (s->rsrc set): VXI-11, or HiSLIP for a "hislip..." device name.
ViStatus OpenLanSession(const std::shared_ptr<Session>& s, uint32_t timeoutMs);

// After the process-wide lock was taken for the first time (`local` is
// VI_SUCCESS, not a nested status): takes the device's lock too, and undoes
// the local one when the device refuses. Answers the final status.
ViStatus LanLocked(Session& s, ViAccessMode type, const std::string& key, ViUInt32 timeoutMs, ViStatus local);
// After the last nesting of a lock was released.
void LanUnlocked(Session& s, ViAccessMode type);

// locks.cpp: releases the lock of `type` a session has just been given.
void UndoLocalLock(Session& s, ViAccessMode type);

}  // namespace simvisa
