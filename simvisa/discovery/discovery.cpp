// SPDX-License-Identifier: MIT
// Discovery of LAN instruments (discovery.h).
#include "discovery/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "transports/vxi11/oncrpc.h"

namespace simvisa {

namespace {

constexpr int kDefaultTimeoutMs = 300;
constexpr int kMaxTimeoutMs = 5000;
constexpr uint32_t kPmapXid = 0x4D565831;  // any fixed id: replies to others are ignored

struct ServiceType {
  const char* name;  // DNS-SD service type
  int kind;          // 0 VXI-11, 1 HiSLIP, 2 raw socket
};
const ServiceType kServiceTypes[] = {
    {"_vxi-11._tcp.local", 0},
    {"_hislip._tcp.local", 1},
    {"_scpi-raw._tcp.local", 2},
    {nullptr, 0},
};

uint16_t EnvPort(const char* name, uint16_t fallback) {
  const char* env = std::getenv(name);
  if (!env || !*env) return fallback;
  char* end = nullptr;
  long v = std::strtol(env, &end, 10);
  return end && *end == 0 && v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : fallback;
}

// -1: off.
int TimeoutMs() {
  const char* env = std::getenv("MORVEN_LAN_DISCOVERY");
  if (!env || !*env) return kDefaultTimeoutMs;
  std::string v = env;
  for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (v == "off" || v == "0" || v == "no" || v == "false") return -1;
  if (v == "on" || v == "yes" || v == "true") return kDefaultTimeoutMs;
  char* end = nullptr;
  long ms = std::strtol(env, &end, 10);
  if (!end || *end != 0 || ms <= 0) return kDefaultTimeoutMs;
  return static_cast<int>(std::min<long>(ms, kMaxTimeoutMs));
}

// Where the queries go: the broadcast address of every IPv4 interface that
// is up and not the loopback, or the addresses the setting names.
std::vector<in_addr> Targets(bool* useMulticast) {
  std::vector<in_addr> out;
  *useMulticast = true;
  if (const char* to = std::getenv("MORVEN_LAN_DISCOVERY_TO"); to && *to) {
    *useMulticast = false;
    std::string list = to;
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      std::string one = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      in_addr a{};
      if (::inet_pton(AF_INET, one.c_str(), &a) == 1) out.push_back(a);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    return out;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_BROADCAST)) continue;
    if (!i->ifa_broadaddr) continue;
    out.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
  }
  ::freeifaddrs(list);
  return out;
}

std::string Ipv4Text(uint32_t hostOrder) {
  in_addr a{};
  a.s_addr = htonl(hostOrder);
  char buf[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The key of the TXT string that names a HiSLIP service's sub-address.
constexpr std::string_view kShareKey = "share=";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool ValidSubAddress(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// ------------------------------------------------------------ DNS messages

class DnsReader {
 public:
  DnsReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U16(uint16_t* v) {
    if (n_ - pos_ < 2 || pos_ > n_) return false;
    *v = static_cast<uint16_t>((p_[pos_] << 8) | p_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t hi, lo;
    if (!U16(&hi) || !U16(&lo)) return false;
    *v = (uint32_t{hi} << 16) | lo;
    return true;
  }
  bool Skip(size_t k) {
    if (n_ - pos_ < k) return false;
    pos_ += k;
    return true;
  }
  // A domain name at the current position (compression pointers followed,
  // at most a bounded number of them), lower case, labels joined by dots.
  bool Name(std::string* out) { return NameAt(pos_, out, true); }
  bool NameAt(size_t at, std::string* out, bool advance) {
    out->clear();
    size_t p = at;
    bool jumped = false;
    for (int hops = 0; hops < 32;) {
      if (p >= n_) return false;
      uint8_t len = p_[p];
      if (len == 0) {
        if (!jumped && advance) pos_ = p + 1;
        return true;
      }
      if ((len & 0xC0) == 0xC0) {
        if (p + 1 >= n_) return false;
        size_t target = (size_t{len & 0x3Fu} << 8) | p_[p + 1];
        if (!jumped && advance) pos_ = p + 2;
        jumped = true;
        p = target;
        ++hops;
        continue;
      }
      if (len & 0xC0) return false;
      if (p + 1 + len > n_ || out->size() + len + 1 > 255) return false;
      if (!out->empty()) out->push_back('.');
      for (size_t i = 0; i < len; ++i) {
        char c = static_cast<char>(p_[p + 1 + i]);
        out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      }
      p += 1 + len;
    }
    return false;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* p_;
  size_t n_, pos_ = 0;
};

void PutName(std::vector<uint8_t>& out, const char* name) {
  const char* p = name;
  while (*p) {
    const char* dot = std::strchr(p, '.');
    size_t len = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), p, p + len);
    p += len;
    if (*p == '.') ++p;
  }
  out.push_back(0);
}

}  // namespace

std::vector<uint8_t> MdnsQuery() {
  std::vector<uint8_t> q = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};  // id 0, flags 0, 3 questions
  for (const ServiceType* t = kServiceTypes; t->name; ++t) {
    PutName(q, t->name);
    q.insert(q.end(), {0, 12, 0x80, 1});  // PTR, class IN with the unicast-response bit
  }
  return q;
}

bool ParseMdnsResponse(const uint8_t* data, size_t n, uint32_t sourceIp, std::vector<std::string>* names) {
  DnsReader r(data, n);
  uint16_t id, flags, qd, an, ns, ar;
  if (!r.U16(&id) || !r.U16(&flags) || !r.U16(&qd) || !r.U16(&an) || !r.U16(&ns) || !r.U16(&ar)) return false;
  if (!(flags & 0x8000)) return true;  // a query, not a response
  for (uint16_t i = 0; i < qd; ++i) {
    std::string name;
    if (!r.Name(&name) || !r.Skip(4)) return false;
  }
  std::multimap<std::string, std::string> ptr;                     // service type -> instance
  std::map<std::string, std::pair<std::string, uint16_t>> srv;     // instance -> target, port
  std::map<std::string, uint32_t> addr;                            // host -> IPv4
  std::map<std::string, std::string> share;                        // instance -> its TXT "share="
  unsigned records = unsigned{an} + ns + ar;
  for (unsigned i = 0; i < records; ++i) {
    std::string name;
    uint16_t type, cls, rdlen;
    uint32_t ttl;
    if (!r.Name(&name) || !r.U16(&type) || !r.U16(&cls) || !r.U32(&ttl) || !r.U16(&rdlen)) return false;
    size_t start = r.pos();
    if (!r.Skip(rdlen)) return false;
    DnsReader rd(data, start + rdlen);
    if (type == 12) {  // PTR
      std::string target;
      if (!rd.NameAt(start, &target, false)) return false;
      ptr.emplace(name, target);
    } else if (type == 33 && rdlen >= 7) {  // SRV: priority, weight, port, target
      uint16_t port = static_cast<uint16_t>((data[start + 4] << 8) | data[start + 5]);
      std::string target;
      if (!rd.NameAt(start + 6, &target, false)) return false;
      srv[name] = {target, port};
    } else if (type == 16) {  // TXT: strings of a length byte each
      for (size_t at = start; at < start + rdlen;) {
        size_t len = data[at];
        if (at + 1 + len > start + rdlen) return false;
        std::string_view text(reinterpret_cast<const char*>(data) + at + 1, len);
        at += 1 + len;
        if (len > kShareKey.size() && EqualsNoCase(text.substr(0, kShareKey.size()), kShareKey))
          share[name] = std::string(text.substr(kShareKey.size()));
      }
    } else if (type == 1 && rdlen == 4) {  // A
      addr[name] = (uint32_t{data[start]} << 24) | (uint32_t{data[start + 1]} << 16) |
                   (uint32_t{data[start + 2]} << 8) | data[start + 3];
    }
  }
  for (const ServiceType* t = kServiceTypes; t->name; ++t) {
    auto range = ptr.equal_range(t->name);
    for (auto it = range.first; it != range.second; ++it) {
      auto s = srv.find(it->second);
      uint16_t port = s == srv.end() ? 0 : s->second.second;
      uint32_t ip = sourceIp;
      if (s != srv.end()) {
        auto a = addr.find(s->second.first);
        if (a != addr.end()) ip = a->second;
      }
      if (!ip) continue;
      std::string host = Ipv4Text(ip);
      if (t->kind == 0) {
        names->push_back("TCPIP0::" + host + "::inst0::INSTR");
      } else if (t->kind == 1) {
        // A server of several devices names the sub-address in its TXT
        // record; one that names none serves hislip0. A name that could
        // not be a sub-address is not listed (it would name another resource).
        auto sub = share.find(it->second);
        std::string device = sub == share.end() ? "hislip0" : sub->second;
        if (!ValidSubAddress(device)) continue;
        bool other = port && port != 4880;
        names->push_back("TCPIP0::" + host + "::" + device + (other ? "," + std::to_string(port) : "") + "::INSTR");
      } else if (port) {
        names->push_back("TCPIP0::" + host + "::" + std::to_string(port) + "::SOCKET");
      }
    }
  }
  return true;
}

std::vector<std::string> DiscoverLanInstruments() {
  std::vector<std::string> names;
  int timeoutMs = TimeoutMs();
  if (timeoutMs < 0) return names;
  bool multicast = true;
  std::vector<in_addr> targets = Targets(&multicast);
  if (targets.empty()) return names;  // offline: nothing to ask

  int pmap = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int mdns = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (pmap < 0 || mdns < 0) {
    if (pmap >= 0) ::close(pmap);
    if (mdns >= 0) ::close(mdns);
    return names;
  }
  int one = 1;
  ::setsockopt(pmap, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);

  rpc::XdrWriter call;
  rpc::WriteCallHeader(call, kPmapXid, 100000, 2, 3);
  call.U32(0x0607AF);
  call.U32(1);
  call.U32(6);
  call.U32(0);
  uint16_t pmapPort = EnvPort("MORVEN_VXI11_PORTMAPPER_PORT", 111);
  uint16_t mdnsPort = EnvPort("MORVEN_MDNS_PORT", 5353);
  std::vector<uint8_t> query = MdnsQuery();
  for (const in_addr& t : targets) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = t;
    a.sin_port = htons(pmapPort);
    ::sendto(pmap, call.bytes().data(), call.bytes().size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (!multicast) {
      a.sin_port = htons(mdnsPort);
      ::sendto(mdns, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  if (multicast) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(mdnsPort);
    ::inet_pton(AF_INET, "224.0.0.251", &a.sin_addr);
    ::sendto(mdns, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[9000];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p[2] = {{pmap, POLLIN, 0}, {mdns, POLLIN, 0}};
    int k = ::poll(p, 2, static_cast<int>(left.count()));
    if (k <= 0) {
      if (k < 0 && errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = ::recvfrom(p[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got <= 0) continue;
      uint32_t source = ntohl(from.sin_addr.s_addr);
      if (i == 0) {
        uint32_t xid = 0;
        rpc::XdrReader r;
        if (rpc::ParseReply(buf, static_cast<size_t>(got), &xid, &r) < VI_SUCCESS || xid != kPmapXid) continue;
        uint32_t port = r.U32();
        if (r.ok() && port) names.push_back("TCPIP0::" + Ipv4Text(source) + "::inst0::INSTR");
      } else {
        ParseMdnsResponse(buf, static_cast<size_t>(got), source, &names);
      }
    }
  }
  ::close(pmap);
  ::close(mdns);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace simvisa
