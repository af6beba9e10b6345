// SPDX-License-Identifier: MIT
// Identify: one resource's *IDN? through the system's VISA binding.
#include "identify.h"

#include <cctype>

#include "app.h"
#include "morven/nametables.h"
#include "morven/visa.h"

namespace {

// A resource manager session of this thread's own for the one resource.
struct Rm {
  ViSession rm = 0;
  ViStatus status = System().visa.viOpenDefaultRM(&rm);
  ~Rm() {
    if (status >= VI_SUCCESS) System().visa.viClose(rm);
  }
};

IdentifyResult Outcome(ViStatus status) {
  IdentifyResult r;
  if (status == VI_ERROR_RSRC_LOCKED) {
    r.outcome = IDENTIFY_LOCKED;
  } else if (status == VI_ERROR_TMO) {
    r.outcome = IDENTIFY_TIMEOUT;
  } else if (status == VI_ERROR_NSUP_OPER || status == VI_ERROR_INV_RSRC_NAME) {
    r.outcome = IDENTIFY_NOT_MESSAGE;
  } else {
    r.outcome = IDENTIFY_FAILED;
    r.reply = GetStatusName(status);
  }
  return r;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool IsMessageBasedName(const std::string& name) {
  const std::string n = Upper(name);
  const bool instr = n.size() > 7 && n.compare(n.size() - 7, 7, "::INSTR") == 0;
  const bool socket = n.size() > 8 && n.compare(n.size() - 8, 8, "::SOCKET") == 0;
  if (!instr && !socket) return false;
  for (const char* prefix : {"GPIB-VXI", "GPIB", "VXI", "ASRL", "TCPIP", "USB"}) {
    if (n.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

IdentifyResult IdentifyResource(const std::string& name) {
  Rm rm;
  if (rm.status < VI_SUCCESS) return Outcome(rm.status);
  ViSession vi = 0;
  ViStatus status = System().visa.viOpen(rm.rm, name.c_str(), VI_NULL, kIdentifyTimeoutMs, &vi);
  if (status < VI_SUCCESS) return Outcome(status);
  System().visa.viSetAttribute(vi, VI_ATTR_TMO_VALUE, kIdentifyTimeoutMs);
  ViUInt32 count = 0;
  status = System().visa.viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count);
  IdentifyResult result;
  if (status < VI_SUCCESS) {
    result = Outcome(status);
  } else {
    unsigned char reply[1024];
    count = 0;
    status = System().visa.viRead(vi, reply, sizeof reply, &count);
    if (status < VI_SUCCESS && count == 0) {
      result = Outcome(status);
    } else {
      std::string text(reinterpret_cast<char*>(reply), count < sizeof reply ? count : sizeof reply);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // What the list shows: printable text only.
      for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
      }
      result.outcome = IDENTIFY_REPLY;
      result.reply = text;
    }
  }
  System().visa.viClose(vi);
  return result;
}

std::string IdentifyText(const IdentifyResult& result) {
  switch (result.outcome) {
    case IDENTIFY_REPLY: return result.reply.empty() ? "(empty reply)" : result.reply;
    case IDENTIFY_LOCKED: return "(locked)";
    case IDENTIFY_TIMEOUT: return "(no answer)";
    case IDENTIFY_NOT_MESSAGE: return "(not message-based)";
    default: return "(failed: " + result.reply + ")";
  }
}
