// SPDX-License-Identifier: MIT
// Defaults of libmorvenvisa.so shared by its modules.
#pragma once

#include <cstdint>

namespace simvisa {

// The time-out of a new session (VI_ATTR_TMO_VALUE) and of the resource
// manager, in milliseconds; also the bound of the steps a transport takes
// outside any operation's time-out (an unlock, a size negotiation) and of a
// connection opened with the open time-out VI_TMO_IMMEDIATE.
constexpr uint32_t kDefaultTimeoutMs = 2000;

// The largest HiSLIP message a client accepts by default, in KiB
// (VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB of a new session).
constexpr uint32_t kHislipDefaultMaxMessageKb = 1024;

}  // namespace simvisa
