// SPDX-License-Identifier: MIT
// Resource names of the simulated devices: parsing and the canonical form
// (devfile_rsrcname.h).
#include "devices/devfile_rsrcname.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include <cstring>

#include "devices/devfile_text.h"

namespace devfile {

namespace {

struct IntfPrefix {
  const char* name;
  uint16_t type;
};
// Longest first, so that GPIB-VXI is not read as GPIB; ended by an all-zero row.
const IntfPrefix kIntfPrefixes[] = {
    {"GPIB-VXI", INTF_TYPE_GPIB_VXI}, {"GPIB", INTF_TYPE_GPIB}, {"VXI", INTF_TYPE_VXI},
    {"ASRL", INTF_TYPE_ASRL},         {"PXI", INTF_TYPE_PXI},   {"TCPIP", INTF_TYPE_TCPIP},
    {"USB", INTF_TYPE_USB},           {nullptr, 0},
};

const char* const kRsrcClasses[] = {"INSTR", "SOCKET", "RAW", "INTFC", "BACKPLANE", "MEMACC", "SERVANT", nullptr};

// Splits at "::", but not inside brackets (an IPv6 literal, "[::1]").
std::vector<std::string> SplitColons(std::string_view s) {
  std::vector<std::string> parts;
  std::string part;
  bool bracket = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '[') bracket = true;
    if (s[i] == ']') bracket = false;
    if (!bracket && s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      parts.push_back(std::move(part));
      part.clear();
      ++i;
      continue;
    }
    part.push_back(s[i]);
  }
  parts.push_back(std::move(part));
  return parts;
}

bool DecimalIn(const std::string& s, long long lo, long long hi, long long* v) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *v = std::stoll(s);
  return *v >= lo && *v <= hi;
}

bool UsbNumber(const std::string& s, long long* v) {
  return ParseNumber(s, v) && *v >= 0 && *v <= 0xFFFF && s[0] != '-' && s[0] != '+';
}

// A TCPIP host: a name or IPv4 address, or an IPv6 literal in brackets with
// an optional zone id ("[fe80::1%eth0]").
bool HostPartValid(const std::string& part) {
  bool open = part.find('[') != std::string::npos, close = part.find(']') != std::string::npos;
  if (!open && !close) return true;
  if (part.size() < 3 || part.front() != '[' || part.back() != ']' || part.find('[', 1) != std::string::npos ||
      part.find(']') != part.size() - 1)
    return false;
  std::string inside = part.substr(1, part.size() - 2);
  size_t zone = inside.find('%');
  if (zone != std::string::npos) {
    if (zone + 1 == inside.size()) return false;
    for (size_t i = zone + 1; i < inside.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(inside[i]);
      if (c <= ' ' || c == ':' || c == '%' || c == '[' || c == ']' || c >= 0x7F) return false;
    }
    inside.resize(zone);
  }
  in6_addr addr{};
  return ::inet_pton(AF_INET6, inside.c_str(), &addr) == 1;
}

}  // namespace

std::string HostAddress(std::string_view part) {
  if (part.size() >= 2 && part.front() == '[' && part.back() == ']') return std::string(part.substr(1, part.size() - 2));
  return std::string(part);
}

const char* IntfTypeName(uint16_t intfType) {
  for (const IntfPrefix* p = kIntfPrefixes; p->name; ++p)
    if (p->type == intfType) return p->name;
  return "";
}

bool ParseRsrcName(std::string_view text, RsrcName* out) {
  std::string upper = ToUpper(text);
  const IntfPrefix* prefix = nullptr;
  for (const IntfPrefix* p = kIntfPrefixes; p->name; ++p) {
    if (upper.rfind(p->name, 0) == 0) {
      prefix = p;
      break;
    }
  }
  if (!prefix) return false;
  std::vector<std::string> parts = SplitColons(text.substr(std::strlen(prefix->name)));
  RsrcName r;
  r.intfType = prefix->type;
  // Board number right after the interface keyword; a serial port may be
  // named by its device path instead (ASRL/dev/ttyUSB0::INSTR), kept as a part.
  const std::string& boardText = parts[0];
  bool asrlPath = r.intfType == INTF_TYPE_ASRL && !boardText.empty() && boardText[0] == '/';
  if (asrlPath) {
    parts.insert(parts.begin() + 1, std::string(parts[0]));  // stays when the board text goes
  } else if (!boardText.empty()) {
    long long b = 0;
    if (!DecimalIn(boardText, 0, 65535, &b)) return false;
    r.board = static_cast<uint16_t>(b);
  }
  parts.erase(parts.begin());
  r.rsrcClass = "INSTR";
  if (!parts.empty()) {
    std::string last = ToUpper(parts.back());
    for (const char* const* c = kRsrcClasses; *c; ++c) {
      if (last == *c) {
        r.rsrcClass = last;
        parts.pop_back();
        break;
      }
    }
  }
  // A part that begins or ends with ':' would run into the "::" around it
  // in the canonical name, which then means something else.
  for (const std::string& p : parts)
    if (p.empty() || p.front() == ':' || p.back() == ':') return false;
  // Brackets hold a TCPIP host's IPv6 literal and nothing else: anywhere
  // else one would make the canonical name split differently.
  for (size_t i = 0; i < parts.size(); ++i)
    if ((i > 0 || r.intfType != INTF_TYPE_TCPIP) && parts[i].find_first_of("[]") != std::string::npos) return false;
  const std::string& cls = r.rsrcClass;
  long long v = 0, w = 0;
  switch (r.intfType) {
    case INTF_TYPE_GPIB:
      if (cls == "INSTR") {
        if (parts.empty() || parts.size() > 2 || !DecimalIn(parts[0], 0, 30, &v)) return false;
        parts[0] = std::to_string(v);
        if (parts.size() == 2) {
          if (!DecimalIn(parts[1], 0, 126, &w) || (w > 30 && w < 96)) return false;
          parts[1] = std::to_string(w);
        }
      } else if (cls != "INTFC" || !parts.empty()) {
        return false;
      }
      break;
    case INTF_TYPE_VXI:
    case INTF_TYPE_GPIB_VXI:
      if (cls == "INSTR") {
        if (parts.size() != 1 || !DecimalIn(parts[0], 0, 32767, &v)) return false;
        parts[0] = std::to_string(v);
      } else if (cls == "SERVANT" || cls == "BACKPLANE" || cls == "MEMACC") {
        if (cls == "BACKPLANE" && parts.size() == 1) {
          if (!DecimalIn(parts[0], 0, 32767, &v)) return false;
          parts[0] = std::to_string(v);
        } else if (!parts.empty()) {
          return false;
        }
      } else {
        return false;
      }
      break;
    case INTF_TYPE_ASRL:
      if (asrlPath) {
        if (cls != "INSTR" || parts.size() != 1) return false;
        break;
      }
      if (cls != "INSTR" || !parts.empty() || text.size() <= 4 ||
          !(text[4] >= '0' && text[4] <= '9'))
        return false;
      break;
    case INTF_TYPE_PXI:
      if (cls == "INSTR") {
        if (parts.size() != 1) return false;
        // device, bus-device or bus-device.function, decimal numbers
        std::string s = parts[0];
        std::string norm;
        size_t dash = s.find('-');
        size_t dot = s.find('.');
        std::string bus = dash == std::string::npos ? "" : s.substr(0, dash);
        std::string dev = s.substr(dash == std::string::npos ? 0 : dash + 1,
                                   dot == std::string::npos ? std::string::npos
                                                            : dot - (dash == std::string::npos ? 0 : dash + 1));
        std::string fn = dot == std::string::npos ? "" : s.substr(dot + 1);
        if (dot != std::string::npos && dash == std::string::npos) return false;
        if (!bus.empty()) {
          if (!DecimalIn(bus, 0, 255, &v)) return false;
          norm = std::to_string(v) + "-";
        } else if (dash != std::string::npos) {
          return false;
        }
        if (!DecimalIn(dev, 0, 31, &v)) return false;
        norm += std::to_string(v);
        if (dot != std::string::npos) {
          if (!DecimalIn(fn, 0, 7, &v)) return false;
          norm += "." + std::to_string(v);
        }
        parts[0] = norm;
      } else if (cls != "BACKPLANE" || !parts.empty()) {
        return false;
      }
      break;
    case INTF_TYPE_TCPIP:
      if (!parts.empty() && !HostPartValid(parts[0])) return false;
      if (cls == "INSTR") {
        if (parts.empty() || parts.size() > 2) return false;
        if (parts.size() == 1) parts.push_back("inst0");
      } else if (cls == "SOCKET") {
        if (parts.size() != 2 || !DecimalIn(parts[1], 0, 65535, &v)) return false;
        parts[1] = std::to_string(v);
      } else {
        return false;
      }
      break;
    case INTF_TYPE_USB:
      if (cls != "INSTR" && cls != "RAW") return false;
      if (parts.size() < 3 || parts.size() > 4) return false;
      if (!UsbNumber(parts[0], &v) || !UsbNumber(parts[1], &w)) return false;
      parts[0] = fmt::format("0x{:04X}", v);
      parts[1] = fmt::format("0x{:04X}", w);
      if (parts.size() == 4) {
        long long n = 0;
        if (!DecimalIn(parts[3], 0, 255, &n)) return false;
        if (n == 0) parts.pop_back();
        else parts[3] = std::to_string(n);
      }
      break;
    default:
      return false;
  }
  r.parts = parts;
  r.canonical = std::string(prefix->name) + (asrlPath ? r.parts[0] : std::to_string(r.board));
  for (size_t i = asrlPath ? 1 : 0; i < r.parts.size(); ++i) r.canonical += "::" + r.parts[i];
  r.canonical += "::" + r.rsrcClass;
  *out = std::move(r);
  return true;
}

bool IsHislipDeviceName(std::string_view device) {
  if (device.size() < 6) return false;
  std::string head(device.substr(0, 6));
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return head == "hislip";
}

}  // namespace devfile
