// Real resources of the machine (realrsrc.h).
#include "realrsrc.h"

#include "serial.h"
#include "serial_session.h"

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
  return list;
}

bool RealBackendOf(const devfile::RsrcName& rsrc, Backend* backend) {
  if (rsrc.intfType == VI_INTF_ASRL && rsrc.rsrcClass == "INSTR") {
    *backend = Backend::Serial;
    return true;
  }
  return false;
}

ViStatus OpenRealResource(Session& s) {
  std::string why;
  ViStatus status = VI_ERROR_RSRC_NFOUND;
  if (s.backend == Backend::Serial) status = SerialOpen(s, &why);
  if (status < VI_SUCCESS) lastOpenFault = {status, why};
  return status;
}

std::string OpenFaultText(ViStatus status) {
  return lastOpenFault.status == status && status < VI_SUCCESS ? lastOpenFault.why : std::string();
}

void ClearOpenFault() { lastOpenFault = {}; }

}  // namespace simvisa
