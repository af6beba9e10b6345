// TCPIP INSTR sessions to real LAN instruments (lan.h): opening the
// transport of the resource, and the VISA locks that also lock the device.
#include "transports/lan/lan_session.h"

#include "transports/lan/lan.h"
#include "api/regio_events.h"
#include "api/rm.h"

namespace simvisa {

bool IsHislipDeviceName(const std::string& device) {
  if (device.size() < 6) return false;
  std::string head = device.substr(0, 6);
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return head == "hislip";
}

ViStatus OpenLanSession(const std::shared_ptr<Session>& s, uint32_t timeoutMs) {
  const std::string host = devfile::HostAddress(s->rsrc.parts[0]);
  const std::string& device = s->rsrc.parts[1];
  std::weak_ptr<Session> weak = s;
  auto onSrq = [weak] {
    std::shared_ptr<Session> self = weak.lock();
    if (!self) return;
    EventData d;
    d.type = VI_EVENT_SERVICE_REQ;
    try {
      RaiseEvent(self, d);
    } catch (...) {
      // out of memory: the occurrence is lost
    }
  };
  s->backend = Backend::Lan;
  return IsHislipDeviceName(device) ? OpenHislip(host, device, timeoutMs, onSrq, &s->lan)
                                    : OpenVxi11(host, device, timeoutMs, onSrq, &s->lan);
}

namespace {

// The time-out of the device's lock request: what is left until the
// deadline of viLock, rounded up to whole milliseconds. VI_TMO_IMMEDIATE and
// VI_TMO_INFINITE go as they are. When the wait for the process-wide lock
// used all of it, the device is still asked, with 1 ms, the shortest wait
// both protocols express: the lock here was got within the time-out, and a
// device that is free gives its lock at once, while one that is held
// answers VI_ERROR_TMO, as a viLock with a time-out should (a request with
// 0 would mean "do not wait" and answer VI_ERROR_RSRC_LOCKED).
uint32_t DeviceLockTimeout(ViUInt32 timeoutMs, Clock::time_point deadline) {
  if (timeoutMs == VI_TMO_IMMEDIATE || timeoutMs == VI_TMO_INFINITE) return timeoutMs;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 1) return 1;
  return left >= timeoutMs ? timeoutMs : static_cast<uint32_t>(left);
}

}  // namespace

ViStatus LanLocked(Session& s, ViAccessMode type, const std::string& key, ViUInt32 timeoutMs,
                   Clock::time_point deadline, ViStatus local) {
  if (!s.lan || local != VI_SUCCESS) return local;
  ViStatus st = s.lan->Lock(type, key, DeviceLockTimeout(timeoutMs, deadline));
  if (st >= VI_SUCCESS) return local;
  // The device refused: the lock this process gave is taken back.
  UndoLocalLock(s, type);
  return st;
}

ViStatus LanUnlocked(Session& s, ViAccessMode type, ViStatus local) {
  if (!s.lan) return local;
  ViStatus st = s.lan->Unlock(type);
  if (st >= VI_SUCCESS) return local;
  // The session has let go of the lock all the same (it no longer holds it
  // here, and may not be able to ask the device again), but the failure is
  // not reported as success. viUnlock's own codes have none for a device
  // that fails (VI_ERROR_SESN_NLOCKED would say the session held no lock,
  // which is not so), so the codes of I/O operations tell it: the link gone
  // (VI_ERROR_CONN_LOST: a closed connection, an invalid link) or any other
  // failure of the request (VI_ERROR_IO: an error answered, a release the
  // device refuses, no answer).
  return st == VI_ERROR_CONN_LOST ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
}

}  // namespace simvisa
