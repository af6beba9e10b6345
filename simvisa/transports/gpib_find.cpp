// SPDX-License-Identifier: MIT
// viFindRsrc's finder of real GPIB instruments: every board of visa.yaml,
// scanned by its transport (discovery.h, ListGpibInstruments).
#include "config/libconfig.h"
#include "discovery/discovery.h"
#include "transports/linuxgpib/linuxgpib.h"
#include "transports/prologix/prologix.h"

namespace simvisa {

std::vector<std::string> ListGpibInstruments() {
  std::vector<std::string> found;
  std::shared_ptr<const libconfig::Config> config = libconfig::Current();
  for (const libconfig::GpibBoard& b : config->boards) {
    std::vector<std::string> names =
        b.kind == libconfig::BoardKind::Prologix ? ScanPrologixBoard(b) : ScanLinuxGpibBoard(b);
    found.insert(found.end(), names.begin(), names.end());
  }
  return found;
}

}  // namespace simvisa
