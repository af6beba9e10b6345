// Real resources of the machine (realrsrc.h).
#include "transports/realrsrc.h"

#include "transports/serial/serial.h"
#include "transports/serial/serial_session.h"
#include "transports/usbtmc/usb_session.h"

namespace simvisa {

namespace {

struct OpenFault {
  ViStatus status = VI_SUCCESS;
  std::string why;
};
thread_local OpenFault lastOpenFault;

}  // namespace

std::vector<RealResource> ListRealResources() {
  std::vector<RealResource> list;
  for (std::string& name : ListSerialPorts()) list.push_back({std::move(name), Backend::Serial});
  for (std::string& name : ListUsbtmcDevices()) list.push_back({std::move(name), Backend::Usb});
  return list;
}

bool RealBackendOf(const devfile::RsrcName& rsrc, Backend* backend) {
  if (rsrc.intfType == VI_INTF_ASRL && rsrc.rsrcClass == "INSTR") {
    *backend = Backend::Serial;
    return true;
  }
  if (rsrc.intfType == VI_INTF_USB && rsrc.rsrcClass == "INSTR") {
    *backend = Backend::Usb;
    return true;
  }
  return false;
}

ViStatus OpenRealResource(Session& s) {
  std::string why;
  ViStatus status = VI_ERROR_RSRC_NFOUND;
  if (s.backend == Backend::Serial) status = SerialOpen(s, &why);
  if (s.backend == Backend::Usb) status = UsbOpen(s, &why);
  if (status < VI_SUCCESS) lastOpenFault = {status, why};
  return status;
}

void RealOnOpen(Session& s) {
  if (s.backend == Backend::Usb) UsbOnOpen(s);
}

void RealOnClose(Session& s) {
  if (s.backend == Backend::Usb) UsbOnClose(s);
}

std::string OpenFaultText(ViStatus status) {
  return lastOpenFault.status == status && status < VI_SUCCESS ? lastOpenFault.why : std::string();
}

void ClearOpenFault() { lastOpenFault = {}; }

}  // namespace simvisa
