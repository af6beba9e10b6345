// SPDX-License-Identifier: MIT
// The advertisement of morven-serve's shares through avahi (mdns.h).
//
// One entry group per share, so that a name collision on the network
// renames that share's service alone (avahi's alternative name, "SHARE on
// HOST #2"). The client is made with AVAHI_CLIENT_NO_FAIL: with no daemon it
// waits for one, and a daemon that restarts gets the services again.
#include "mdns.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "server.h"

namespace serve {

namespace {

constexpr char kServiceType[] = "_hislip._tcp";
// A one-shot query's answer (as our library's viFindRsrc asks) is at most
// 512 bytes with every share's records: the instrument's answer is cut short.
constexpr size_t kMaxTxtIdn = 96;
constexpr size_t kMaxServiceName = 63;

// Where a service is announced: an interface (AVAHI_IF_UNSPEC: all) and a
// protocol (AVAHI_PROTO_UNSPEC: both), with the port clients connect to.
struct Place {
  AvahiIfIndex interface;
  AvahiProtocol protocol;
  uint16_t port;
  bool operator==(const Place& o) const {
    return interface == o.interface && protocol == o.protocol && port == o.port;
  }
};

struct ShareGroup {
  Advertisement* owner = nullptr;
  AdvertisedShare share;
  std::string serviceName;  // empty until the client knows the host name
  AvahiEntryGroup* group = nullptr;
};

}  // namespace

struct Advertisement {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  std::vector<Place> places;
  std::vector<std::unique_ptr<ShareGroup>> groups;
  bool waitingLogged = false;  // "no avahi daemon" said once
};

namespace {

void OnClient(AvahiClient* c, AvahiClientState state, void* userdata);

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) ||
           (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

bool IsWildcard(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr == htonl(INADDR_ANY);
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
  return IN6_IS_ADDR_UNSPECIFIED(&v6);
}

uint16_t PortOf(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&a)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
}

// The interface that holds a specific address; AVAHI_IF_UNSPEC when none does.
AvahiIfIndex InterfaceOf(const sockaddr_storage& a) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return AVAHI_IF_UNSPEC;
  AvahiIfIndex found = AVAHI_IF_UNSPEC;
  for (ifaddrs* i = list; i && found == AVAHI_IF_UNSPEC; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != a.ss_family) continue;
    bool same = a.ss_family == AF_INET
                    ? reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                          reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr
                    : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, sizeof(in6_addr)) == 0;
    if (same) found = static_cast<AvahiIfIndex>(::if_nametoindex(i->ifa_name));
  }
  ::freeifaddrs(list);
  return found == 0 ? AVAHI_IF_UNSPEC : found;
}

// The places of the listening sockets: loopback ones left out, an address
// bound to every interface of a family covering the specific ones of that
// family and port, and both families on all interfaces made one place.
std::vector<Place> PlacesOf(const std::vector<sockaddr_storage>& bound) {
  std::vector<Place> out;
  auto add = [&](Place p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  for (const sockaddr_storage& a : bound)
    if (!IsLoopback(a) && IsWildcard(a))
      add({AVAHI_IF_UNSPEC, a.ss_family == AF_INET ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6, PortOf(a)});
  for (const sockaddr_storage& a : bound) {
    if (IsLoopback(a) || IsWildcard(a)) continue;
    AvahiProtocol proto = a.ss_family == AF_INET ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6;
    if (std::find(out.begin(), out.end(), Place{AVAHI_IF_UNSPEC, proto, PortOf(a)}) != out.end()) continue;
    add({InterfaceOf(a), proto, PortOf(a)});
  }
  std::vector<Place> merged;
  for (const Place& p : out) {
    Place both{AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, p.port};
    bool v4 = std::find(out.begin(), out.end(), Place{AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, p.port}) != out.end();
    bool v6 = std::find(out.begin(), out.end(), Place{AVAHI_IF_UNSPEC, AVAHI_PROTO_INET6, p.port}) != out.end();
    Place keep = p.interface == AVAHI_IF_UNSPEC && v4 && v6 ? both : p;
    if (std::find(merged.begin(), merged.end(), keep) == merged.end()) merged.push_back(keep);
  }
  return merged;
}

void AddServices(ShareGroup& g, AvahiClient* c);

void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
  auto* g = static_cast<ShareGroup*>(userdata);
  g->group = group;  // the callback may come before avahi_entry_group_new returns
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      LogLine("mDNS: advertising " + g->share.name + " as '" + g->serviceName + "' (" + kServiceType + ")");
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      char* other = avahi_alternative_service_name(g->serviceName.c_str());
      LogLine("mDNS: the name '" + g->serviceName + "' is taken on the network; trying '" + other + "'");
      g->serviceName = other;
      avahi_free(other);
      avahi_entry_group_reset(group);
      AddServices(*g, avahi_entry_group_get_client(group));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      LogLine("mDNS: " + g->share.name + " is not advertised: " +
              avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
      break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: break;
  }
}

void AddServices(ShareGroup& g, AvahiClient* c) {
  if (!g.group) g.group = avahi_entry_group_new(c, OnGroup, &g);
  if (!g.group) {
    LogLine("mDNS: " + g.share.name + " is not advertised: " + avahi_strerror(avahi_client_errno(c)));
    return;
  }
  if (!avahi_entry_group_is_empty(g.group)) return;  // added already (the client is running again)
  if (g.serviceName.empty()) {
    const char* host = avahi_client_get_host_name(c);
    g.serviceName = ShareServiceName(g.share.name, host ? host : "morven-serve");
  }
  AvahiStringList* txt = nullptr;
  for (const std::string& s : ShareTxtStrings(g.share)) txt = avahi_string_list_add(txt, s.c_str());
  int error = 0;
  for (const Place& p : g.owner->places) {
    error = avahi_entry_group_add_service_strlst(g.group, p.interface, p.protocol, static_cast<AvahiPublishFlags>(0),
                                                 g.serviceName.c_str(), kServiceType, nullptr, nullptr, p.port, txt);
    if (error < 0) break;
  }
  avahi_string_list_free(txt);
  if (error >= 0) error = avahi_entry_group_commit(g.group);
  if (error < 0) LogLine("mDNS: " + g.share.name + " is not advertised: " + avahi_strerror(error));
}

void NewClient(Advertisement* a) {
  int error = 0;
  a->client = avahi_client_new(avahi_threaded_poll_get(a->poll), AVAHI_CLIENT_NO_FAIL, OnClient, a, &error);
  if (!a->client)
    LogLine(std::string("mDNS: no avahi daemon can be reached (") + avahi_strerror(error) +
            "); the shares are not advertised");
}

void OnClient(AvahiClient* c, AvahiClientState state, void* userdata) {
  auto* a = static_cast<Advertisement*>(userdata);
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      a->waitingLogged = false;
      for (auto& g : a->groups) AddServices(*g, c);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host's own name is being (re)registered: the services wait for
      // it, and take their names from the new one.
      for (auto& g : a->groups) {
        if (g->group) avahi_entry_group_reset(g->group);
        g->serviceName.clear();
      }
      break;
    case AVAHI_CLIENT_CONNECTING:
      if (!a->waitingLogged) LogLine("mDNS: no avahi daemon runs; the shares are advertised once one does");
      a->waitingLogged = true;
      break;
    case AVAHI_CLIENT_FAILURE:
      // The daemon went away (its groups with it): wait for the next one.
      for (auto& g : a->groups) g->group = nullptr;
      if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
        LogLine("mDNS: the avahi daemon went away; the shares are advertised again once it is back");
        a->waitingLogged = true;
        avahi_client_free(c);
        NewClient(a);
      } else {
        LogLine(std::string("mDNS: the shares are not advertised: ") + avahi_strerror(avahi_client_errno(c)));
      }
      break;
  }
}

// Printable text only (an instrument's answer is outside input).
std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  return out;
}


}  // namespace

std::vector<std::string> ShareTxtStrings(const AdvertisedShare& share) {
  std::vector<std::string> out = {"txtvers=1", "share=" + share.name};
  std::string idn = Printable(share.idn);
  if (idn.size() > kMaxTxtIdn) idn.resize(kMaxTxtIdn);
  if (!idn.empty()) out.push_back("idn=" + idn);
  return out;
}

std::string ShareServiceName(const std::string& share, const std::string& host) {
  std::string name = share + " on " + host;
  if (name.size() <= kMaxServiceName) return name;
  name.resize(kMaxServiceName);
  // Never end in the middle of a UTF-8 sequence.
  while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
  if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) name.pop_back();
  return name;
}

Advertisement* StartAdvertising(const std::vector<std::string>& shares, const std::vector<sockaddr_storage>& bound,
                                const std::function<std::string(const std::string& share)>& identify) {
  std::vector<Place> places = PlacesOf(bound);
  if (places.empty()) {
    LogLine("mDNS: the shares are not advertised: the server listens on loopback only");
    return nullptr;
  }
  auto* a = new Advertisement;
  a->places = std::move(places);
  for (const std::string& name : shares) {
    auto g = std::make_unique<ShareGroup>();
    g->owner = a;
    g->share = {name, identify(name)};
    a->groups.push_back(std::move(g));
  }
  a->poll = avahi_threaded_poll_new();
  if (!a->poll) {
    LogLine("mDNS: the shares are not advertised: no memory for the avahi client");
    delete a;
    return nullptr;
  }
  NewClient(a);
  if (!a->client || avahi_threaded_poll_start(a->poll) < 0) {
    if (a->client) LogLine("mDNS: the shares are not advertised: the avahi client's thread did not start");
    StopAdvertising(a);
    return nullptr;
  }
  return a;
}

void StopAdvertising(Advertisement* a) {
  if (!a) return;
  if (a->poll) avahi_threaded_poll_stop(a->poll);
  // Freeing the client frees its groups, which withdraws the services.
  if (a->client) avahi_client_free(a->client);
  if (a->poll) avahi_threaded_poll_free(a->poll);
  delete a;
}

}  // namespace serve
