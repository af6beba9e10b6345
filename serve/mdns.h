// SPDX-License-Identifier: MIT
// morven-serve's advertisement of its shares on the local network: one
// `_hislip._tcp` service per share through the system's avahi daemon
// (libavahi-client), its TXT record holding the share's name and the
// resource's *IDN? answer, so that an mDNS query elsewhere (our library's
// viFindRsrc("TCPIP?*")) lists TCPIP::thishost::SHARE::INSTR.
//
// It does not query the resources (the server does, before it starts
// this) and it does not decide where the server listens; it announces on
// the interfaces of the addresses it is given, loopback ones left out.
//
// Threads: the avahi client runs in a thread of its own (an avahi threaded
// poll); every callback runs there and logs through LogLine. Start and Stop
// are called from the server's main thread. No daemon, or a daemon that
// goes away, is logged once and never stops the serving.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace serve {

struct AdvertisedShare {
  std::string name;  // the HiSLIP sub-address, "hislip0"
  std::string idn;   // the resource's *IDN? answer (may be empty)
};

struct Advertisement;

// Starts announcing the shares named on the interfaces of the listening
// sockets' bound addresses (`bound`); `identify` gives a share's *IDN?
// answer, asked only when there is somewhere to announce. nullptr when
// there is nothing to announce (every address is a loopback one) or the
// avahi client cannot be made; either is logged in one line.
Advertisement* StartAdvertising(const std::vector<std::string>& shares, const std::vector<sockaddr_storage>& bound,
                                const std::function<std::string(const std::string& share)>& identify);
// Withdraws the services and ends the client's thread; nullptr is fine.
void StopAdvertising(Advertisement* a);

// The TXT strings of a share: "txtvers=1", "share=NAME" and "idn=IDN"
// (none when the IDN is empty), control characters left out and the IDN
// cut at 96 bytes, so that the answer to a one-shot query with the records
// of several shares fits the 512 bytes it may have.
std::vector<std::string> ShareTxtStrings(const AdvertisedShare& share);

// The service instance name, "SHARE on HOST", at most 63 bytes.
std::string ShareServiceName(const std::string& share, const std::string& host);

}  // namespace serve
