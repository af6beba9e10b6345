// Resources of the machine itself that no device file lists: serial ports
// (serial_session.h) and, where built with libusb, USBTMC instruments. The
// resource manager asks here what to list and how to open one.
#pragma once

#include <string>
#include <vector>

#include "api/internal.h"

namespace simvisa {

struct RealResource {
  std::string name;  // canonical resource name
  Backend backend;
};

// Every real resource attached now, serial ports first.
std::vector<RealResource> ListRealResources();

// The backend that serves a resource name no device file lists; false when
// no real resource can have the name.
bool RealBackendOf(const devfile::RsrcName& rsrc, Backend* backend);

// Opens `s.rsrc` on `s.backend` (from RealBackendOf). On failure, viStatusDesc
// for the status then tells why in words (see OpenFaultText).
ViStatus OpenRealResource(Session& s);

// Called once the session is in the table, and when it closes (after its
// transfers were told to stop, before its locks go).
void RealOnOpen(Session& s);
void RealOnClose(Session& s);

// Why the last failed viOpen of the calling thread failed, when it failed
// with `status` ("" otherwise). ClearOpenFault starts each viOpen.
std::string OpenFaultText(ViStatus status);
void ClearOpenFault();

}  // namespace simvisa
