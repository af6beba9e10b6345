// SPDX-License-Identifier: MIT
// LAN instruments found for viFindRsrc (discovery.cpp): a VXI-11 broadcast
// portmapper query and an mDNS/DNS-SD query, both at once, bounded by a
// short time-out.
//
// Settings (environment):
//   MORVEN_LAN_DISCOVERY          "off" (or "0") switches discovery off; a
//                                 number is the time-out in milliseconds
//                                 (default 300, at most 5000)
//   MORVEN_LAN_DISCOVERY_TO       addresses (comma-separated) the queries go
//                                 to instead of the interfaces' broadcast
//                                 addresses and the mDNS group (tests)
//   MORVEN_MDNS_PORT              the mDNS port (default 5353; tests)
//   MORVEN_VXI11_PORTMAPPER_PORT  the portmapper port (default 111)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simvisa {

// Canonical resource names of the instruments that answered, sorted, each
// once. Empty at once when discovery is off or no interface can broadcast.
std::vector<std::string> DiscoverLanInstruments();

// The instruments that answer on the real GPIB boards of visa.yaml
// (transports/gpib_find.cpp): each board's primary addresses 1..30 that
// answer a serial poll within 50 ms.
std::vector<std::string> ListGpibInstruments();

// What viFindRsrc asks beyond the device file and the transports' lists: a
// search whose expression begins with `prefix` (an interface name, any case)
// also lists what `find` gives. Ended by an all-zero row.
struct Finder {
  const char* prefix;
  std::vector<std::string> (*find)();
};
extern const Finder kFinders[];

// Reads an mDNS response (a DNS message) and adds the resource names of
// the services it announces: _vxi-11._tcp (TCPIP0::addr::inst0::INSTR),
// _hislip._tcp (TCPIP0::addr::SUB[,port]::INSTR, SUB the TXT string
// "share=SUB" of the service, else hislip0) and _scpi-raw._tcp
// (TCPIP0::addr::port::SOCKET). The address is the A record of the
// service's target, else `sourceIp` (host order). False for a malformed
// message.
bool ParseMdnsResponse(const uint8_t* data, size_t n, uint32_t sourceIp, std::vector<std::string>* names);

// The mDNS query for the three service types (PTR, unicast response asked).
std::vector<uint8_t> MdnsQuery();

}  // namespace simvisa
