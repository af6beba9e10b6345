// SPDX-License-Identifier: MIT
// The finders of viFindRsrc (discovery.h, kFinders): LAN discovery for
// TCPIP expressions, the real GPIB boards of visa.yaml for GPIB ones.
#include "discovery/discovery.h"

namespace simvisa {

const Finder kFinders[] = {
    {"TCPIP", DiscoverLanInstruments},
    {"GPIB", ListGpibInstruments},
    {nullptr, nullptr},
};

}  // namespace simvisa
