// SPDX-License-Identifier: MIT
// Identify: asks each listed message-based resource who it is (*IDN?) on a
// thread of its own, so the main window never waits. Each resource is
// opened with a short time-out, written "*IDN?\n", read and closed; a
// resource that is locked or does not answer in time is skipped and said so.
#pragma once

#include <string>
#include <vector>

// The time-out of the write and the read, and of the open's lock wait.
inline constexpr unsigned kIdentifyTimeoutMs = 500;

enum IdentifyOutcome : int {
  IDENTIFY_REPLY = 0,      // reply holds the answer, line end removed
  IDENTIFY_LOCKED = 1,     // another session holds a lock
  IDENTIFY_TIMEOUT = 2,    // no answer within the time-out
  IDENTIFY_NOT_MESSAGE = 3,  // not a message-based resource
  IDENTIFY_FAILED = 4,     // any other failure; reply holds the status name
};

struct IdentifyResult {
  int outcome = IDENTIFY_FAILED;
  std::string reply;
};

// true for names of resources that speak messages (INSTR and SOCKET of
// GPIB, GPIB-VXI, VXI, ASRL, TCPIP, USB); the others are never asked.
bool IsMessageBasedName(const std::string& name);
// One resource, on the calling thread (any thread): open, *IDN?, close.
IdentifyResult IdentifyResource(const std::string& name);
// The text the list shows for a result: the reply, or "(locked)",
// "(no answer)", "(not message-based)", "(failed: NAME)".
std::string IdentifyText(const IdentifyResult& result);
