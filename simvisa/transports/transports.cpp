// SPDX-License-Identifier: MIT
// The registry of transports: which transport serves a resource name that
// no device file lists, keyed by interface type and resource class. A new
// transport is a folder of its own and one row here.
#include "transports/transport.h"

#include <cstring>

namespace simvisa {

// viFindRsrc lists the resources of the rows in this order.
const TransportRow kTransportTable[] = {
    {VI_INTF_TCPIP, "SOCKET", nullptr, &kSocketTransport},
    {VI_INTF_ASRL, "INSTR", nullptr, &kSerialTransport},
    {VI_INTF_USB, "INSTR", nullptr, &kUsbtmcTransport},
    {VI_INTF_TCPIP, "INSTR", ServesHislip, &kHislipTransport},
    {VI_INTF_TCPIP, "INSTR", nullptr, &kVxi11Transport},
    {VI_INTF_GPIB, "INSTR", ServesPrologix, &kPrologixTransport},
    {VI_INTF_GPIB, "INTFC", ServesPrologix, &kPrologixTransport},
    {VI_INTF_GPIB, "INSTR", ServesLinuxGpib, &kLinuxGpibTransport},
    {VI_INTF_GPIB, "INTFC", ServesLinuxGpib, &kLinuxGpibTransport},
    {0, nullptr, nullptr, nullptr},
};

const Transport* FindTransport(const devfile::RsrcName& rsrc) {
  for (const TransportRow* row = kTransportTable; row->transport; ++row) {
    if (row->intfType != rsrc.intfType || rsrc.rsrcClass != row->rsrcClass) continue;
    if (!row->serves || row->serves(rsrc)) return row->transport;
  }
  return nullptr;
}

}  // namespace simvisa
