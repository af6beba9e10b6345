// SPDX-License-Identifier: MIT
// Resource names as libmorvenvisa.so reads them, in device files and in
// viOpen and viParseRsrc: the interface class, board and address parts, and
// the one canonical spelling under which a resource is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devfile {

// VISA interface types (VI_INTF_GPIB ... VI_INTF_USB).
enum : uint16_t {
  INTF_TYPE_NONE = 0,
  INTF_TYPE_GPIB = 1,
  INTF_TYPE_VXI = 2,
  INTF_TYPE_GPIB_VXI = 3,
  INTF_TYPE_ASRL = 4,
  INTF_TYPE_PXI = 5,
  INTF_TYPE_TCPIP = 6,
  INTF_TYPE_USB = 7,
};

// A resource name split into its parts.
//   GPIB[board]::primary[::secondary]::INSTR     parts {primary[, secondary]}
//   VXI[board]::la::INSTR, GPIB-VXI[board]::la::INSTR   parts {la}
//   ASRL[board]::INSTR                            parts {}
//   ASRL/dev/path::INSTR                          parts {"/dev/path"} (board 0)
//   PXI[board]::device::INSTR or ::bus-device[.function]::INSTR  parts {that}
//   TCPIP[board]::host[::lan device name]::INSTR  parts {host, name} (name defaults to "inst0")
//   TCPIP[board]::host::port::SOCKET              parts {host, port}
//   USB[board]::vid::pid::serial[::interface]::INSTR|RAW  parts {vid, pid, serial[, interface]}
// Other classes (INTFC, BACKPLANE, MEMACC, SERVANT) are accepted with the
// parts as written. Board defaults to 0; ASRL's board is the port number.
struct RsrcName {
  uint16_t intfType = INTF_TYPE_NONE;
  uint16_t board = 0;
  std::string rsrcClass;            // "INSTR", "SOCKET", "RAW", ... upper case
  std::vector<std::string> parts;   // address parts between board and class
  std::string canonical;            // e.g. "GPIB0::5::INSTR", "TCPIP0::host::inst0::INSTR"
};

// Parses a resource name (case-insensitive keywords; `GPIB::5` means
// `GPIB0::5::INSTR`). False when the text is not a valid resource name.
bool ParseRsrcName(std::string_view text, RsrcName* out);

// The address of a TCPIP host part as the resolver takes it: an IPv6
// literal without its brackets ("[::1]" -> "::1", zone id kept), other hosts
// as they are.
std::string HostAddress(std::string_view part);

// The HiSLIP form of a lan device name: "hislip<n>[,port]" (any case).
bool IsHislipDeviceName(std::string_view device);

// "GPIB", "VXI", "GPIB-VXI", "ASRL", "PXI", "TCPIP", "USB"; "" for others.
const char* IntfTypeName(uint16_t intfType);

}  // namespace devfile
