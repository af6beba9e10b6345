// TCPIP INSTR sessions to real LAN instruments (lan.h): opening the
// transport of the resource, and the VISA locks that also lock the device.
#include "lan_session.h"

#include "lan.h"
#include "regio_events.h"
#include "rm.h"

namespace simvisa {

bool IsHislipDeviceName(const std::string& device) {
  if (device.size() < 6) return false;
  std::string head = device.substr(0, 6);
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return head == "hislip";
}

ViStatus OpenLanSession(const std::shared_ptr<Session>& s, uint32_t timeoutMs) {
  const std::string& host = s->rsrc.parts[0];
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

ViStatus LanLocked(Session& s, ViAccessMode type, const std::string& key, ViUInt32 timeoutMs, ViStatus local) {
  if (!s.lan || local != VI_SUCCESS) return local;
  ViStatus st = s.lan->Lock(type, key, timeoutMs);
  if (st >= VI_SUCCESS) return local;
  // The device refused: the lock this process gave is taken back.
  UndoLocalLock(s, type);
  return st;
}

void LanUnlocked(Session& s, ViAccessMode type) {
  if (s.lan) s.lan->Unlock(type);
}

}  // namespace simvisa
