// SPDX-License-Identifier: MIT
// Reading device files: YAML to DeviceDef and ResourceDef, every fault
// reported as "FILE:LINE: what" (see devfile.h, docs/device-files.md).
#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <unordered_map>

#include "devices/devfile.h"
#include "devices/devfile_text.h"
#include "morven/platform.h"

namespace devfile {

// Fills the private parts of a DeviceFile.
struct LoadAccess {
  static std::string& Path(DeviceFile& f) { return f.path_; }
  static auto& Devices(DeviceFile& f) { return f.devices_; }
  static auto& Resources(DeviceFile& f) { return f.resources_; }
  static auto& Instances(DeviceFile& f) { return f.instances_; }
  static auto& Index(DeviceFile& f) { return f.index_; }
};

namespace {

const char kSpecVersion[] = "1.1";
const char kTooLarge[] = "the device file is larger than the 16 MiB a device file may be";
static_assert(kMaxDeviceFileSize == 16u << 20);

// Reads a whole device file. Only a regular file is read: a FIFO, a device
// or a directory named as the device file is refused at once (never waited
// on), with why in *why.
bool ReadDeviceText(const std::string& path, std::string* text, std::string* why) {
  char reason[160] = "";
  const int fd = platform::OpenRegularFile(path.c_str(), reason, sizeof reason);
  if (fd < 0) {
    *why = reason;
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  std::string data;
  char block[8192];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    data.append(block, static_cast<size_t>(n));
    if (data.size() > kMaxDeviceFileSize) {
      *why = kTooLarge;
      return false;
    }
  }
  *text = std::move(data);
  return true;
}

// A fault at a line of a file; caught in Load.
struct LoadError {
  std::string file;
  int line;
  std::string what;
};

struct FileCtx {
  std::string path;
  YAML::Node root;
  // Text read from the file's nodes so far, aliases expanded (see kMaxExpandedText);
  // shared by all files of one load.
  uint64_t* expanded = nullptr;
  // Faults the load goes past ("FILE:LINE: what"); shared by all files of one load.
  std::vector<std::string>* warnings = nullptr;
  // The devices mapping by name (the last of equal names), built on first look-up.
  std::unordered_map<std::string, YAML::Node> devices;
  bool devicesIndexed = false;
};

int LineOf(const YAML::Node& n) {
  YAML::Mark m = n.Mark();
  return m.line >= 0 ? m.line + 1 : 0;
}

struct Reader {
  const FileCtx* ctx;

  [[noreturn]] void Fail(const YAML::Node& n, const std::string& what) const {
    throw LoadError{ctx->path, LineOf(n), what};
  }
  [[noreturn]] void FailAt(int line, const std::string& what) const { throw LoadError{ctx->path, line, what}; }
  void Warn(const YAML::Node& n, const std::string& what) const {
    if (ctx->warnings) ctx->warnings->push_back(fmt::format("{}:{}: {}", ctx->path, LineOf(n), what));
  }

  void NeedMap(const YAML::Node& n, const std::string& what) const {
    if (!n.IsMap()) Fail(n, what + " must be a mapping");
  }
  void NeedSeq(const YAML::Node& n, const std::string& what) const {
    if (!n.IsSequence()) Fail(n, what + " must be a list");
  }
  std::string Scalar(const YAML::Node& n, const std::string& what) const {
    if (n.IsNull()) return "";
    if (!n.IsScalar()) Fail(n, what + " must be a text");
    const std::string& text = n.Scalar();
    if (ctx->expanded) {
      *ctx->expanded += text.size() + kExpandedPerScalar;
      if (*ctx->expanded > kMaxExpandedText)
        Fail(n, fmt::format("the device file expands (aliases followed) to more than the {} MiB of text a device "
                            "file may",
                            kMaxExpandedText >> 20));
    }
    return text;
  }
  long long Number(const YAML::Node& n, const std::string& what) const {
    std::string s = Scalar(n, what);
    long long v = 0;
    if (!ParseNumber(s, &v)) Fail(n, what + " must be a number, not '" + s + "'");
    return v;
  }
  long long NumberIn(const YAML::Node& n, const std::string& what, long long lo, long long hi) const {
    long long v = Number(n, what);
    if (v < lo || v > hi) Fail(n, fmt::format("{} must lie in {}..{}, not {}", what, lo, hi, v));
    return v;
  }
  uint64_t Size(const YAML::Node& n, const std::string& what, uint64_t max) const {
    std::string s = Scalar(n, what);
    long long v = 0;
    if (!ParseNumber(s, &v) || s.find('-') != std::string::npos) Fail(n, what + " must be a number, not '" + s + "'");
    uint64_t u = static_cast<uint64_t>(v);
    if (u > max) Fail(n, fmt::format("{} {} is larger than {}", what, u, max));
    return u;
  }
  bool Bool(const YAML::Node& n, const std::string& what) const {
    std::string s = ToUpper(Scalar(n, what));
    if (s == "TRUE" || s == "YES" || s == "ON" || s == "1") return true;
    if (s == "FALSE" || s == "NO" || s == "OFF" || s == "0") return false;
    Fail(n, what + " must be true or false");
  }
  // Keys of a mapping of ours must be known ones.
  void KnownKeys(const YAML::Node& n, const std::set<std::string>& keys, const std::string& where) const {
    for (auto it = n.begin(); it != n.end(); ++it) {
      std::string k = it->first.IsScalar() ? it->first.Scalar() : "";
      if (!keys.count(k)) Fail(it->first, "unknown key '" + k + "' in " + where);
    }
  }
};

// A response text: absent, null and null_response mean "no response".
std::optional<Bytes> Response(const Reader& rd, const YAML::Node& n, const std::string& what) {
  if (!n || n.IsNull()) return std::nullopt;
  std::string s(StripBlanks(rd.Scalar(n, what)));
  if (s == "null_response") return std::nullopt;
  return DecodeText(s);
}

uint16_t IntfTypeFromName(std::string name) {
  name = ToUpper(name);
  if (name == "GPIB_VXI") name = "GPIB-VXI";
  for (uint16_t t = INTF_TYPE_GPIB; t <= INTF_TYPE_USB; ++t)
    if (name == IntfTypeName(t)) return t;
  return INTF_TYPE_NONE;
}

struct NamedNumber {
  const char* name;
  uint32_t value;
};

const NamedNumber kSpaceNames[] = {
    {"A16", SPACE_A16},           {"A24", SPACE_A24},           {"A32", SPACE_A32},
    {"A64", SPACE_A64},           {"PXI_CFG", SPACE_PXI_CFG},   {"CFG", SPACE_PXI_CFG},
    {"BAR0", SPACE_PXI_BAR0},     {"BAR1", SPACE_PXI_BAR0 + 1}, {"BAR2", SPACE_PXI_BAR0 + 2},
    {"BAR3", SPACE_PXI_BAR0 + 3}, {"BAR4", SPACE_PXI_BAR0 + 4}, {"BAR5", SPACE_PXI_BAR0 + 5},
    {nullptr, 0},
};

const NamedNumber kEventNames[] = {
    {"IO_COMPLETION", EVENT_IO_COMPLETION},
    {"TRIG", EVENT_TRIG},
    {"SERVICE_REQ", EVENT_SERVICE_REQ},
    {"CLEAR", EVENT_CLEAR},
    {"EXCEPTION", EVENT_EXCEPTION},
    {"GPIB_CIC", EVENT_GPIB_CIC},
    {"GPIB_TALK", EVENT_GPIB_TALK},
    {"GPIB_LISTEN", EVENT_GPIB_LISTEN},
    {"VXI_VME_SYSFAIL", EVENT_VXI_VME_SYSFAIL},
    {"VXI_VME_SYSRESET", EVENT_VXI_VME_SYSRESET},
    {"VXI_SIGP", EVENT_VXI_SIGP},
    {"VXI_VME_INTR", EVENT_VXI_VME_INTR},
    {"PXI_INTR", EVENT_PXI_INTR},
    {"TCPIP_CONNECT", EVENT_TCPIP_CONNECT},
    {"USB_INTR", EVENT_USB_INTR},
    {"ASRL_BREAK", EVENT_ASRL_BREAK},
    {"ASRL_TERMCHAR", EVENT_ASRL_TERMCHAR},
    {"ASRL_CTS", EVENT_ASRL_CTS},
    {"ASRL_DSR", EVENT_ASRL_DSR},
    {"ASRL_DCD", EVENT_ASRL_DCD},
    {"ASRL_RI", EVENT_ASRL_RI},
    {"ASRL_CHAR", EVENT_ASRL_CHAR},
    {nullptr, 0},
};

// "A24", "VI_A24_SPACE", "BAR0", "VI_PXI_BAR0_SPACE", "PXI_CFG", or a number.
uint16_t SpaceId(const Reader& rd, const YAML::Node& n) {
  std::string s = ToUpper(rd.Scalar(n, "address space"));
  std::string bare = s;
  if (bare.rfind("VI_", 0) == 0) bare = bare.substr(3);
  if (bare.size() > 6 && bare.compare(bare.size() - 6, 6, "_SPACE") == 0) bare.resize(bare.size() - 6);
  if (bare.rfind("PXI_BAR", 0) == 0) bare = bare.substr(4);
  for (const NamedNumber* p = kSpaceNames; p->name; ++p)
    if (bare == p->name) return static_cast<uint16_t>(p->value);
  long long v = 0;
  if (ParseNumber(s, &v)) {
    for (const NamedNumber* p = kSpaceNames; p->name; ++p)
      if (v == p->value) return static_cast<uint16_t>(v);
  }
  rd.Fail(n, "unknown address space '" + rd.Scalar(n, "address space") + "'");
}

uint32_t EventType(const Reader& rd, const YAML::Node& n) {
  std::string s = ToUpper(rd.Scalar(n, "event type"));
  std::string bare = s.rfind("VI_EVENT_", 0) == 0 ? s.substr(9) : s;
  for (const NamedNumber* p = kEventNames; p->name; ++p)
    if (bare == p->name) return p->value;
  long long v = 0;
  if (ParseNumber(s, &v)) {
    for (const NamedNumber* p = kEventNames; p->name; ++p)
      if (static_cast<uint32_t>(v) == p->value) return p->value;
  }
  rd.Fail(n, "unknown event type '" + rd.Scalar(n, "event type") + "'");
}

uint64_t DefaultSpaceSize(uint16_t space) {
  switch (space) {
    case SPACE_A16: return 64;
    case SPACE_PXI_CFG: return 256;
    default: return 0x10000;
  }
}

const uint64_t kMaxSpaceSize = 64ull << 20;  // what one simulated space may hold

// ------------------------------------------------------------ pieces

Dialogue ReadDialogue(const Reader& rd, const YAML::Node& n) {
  rd.NeedMap(n, "a dialogue");
  if (!n["q"]) rd.Fail(n, "dialogue without q");
  Dialogue d;
  d.q = DecodeText(StripBlanks(rd.Scalar(n["q"], "dialogue q")));
  d.r = Response(rd, n["r"], "dialogue r");
  // A bad directive spoils its dialogue only: the file loads with a warning
  // and the query fails when it is made (devfile.cpp).
  if (d.r && d.r->find("RANDOM") != Bytes::npos) {
    std::string out, err;
    if (!PyFormat(*d.r, Value(0.0), &out, &err)) {
      d.fault = "dialogue r '" + *d.r + "': " + err;
      rd.Warn(n["r"], d.fault);
    }
  }
  d.line = LineOf(n);
  return d;
}

ValueType ReadType(const Reader& rd, const YAML::Node& n) {
  std::string t = rd.Scalar(n, "specs type");
  if (t == "int") return ValueType::Int;
  if (t == "float") return ValueType::Float;
  if (t == "str") return ValueType::Str;
  rd.Fail(n, "property type must be int, float or str, not '" + t + "'");
}

std::string TypeName(const Value& v) {
  if (std::holds_alternative<long long>(v)) return "int";
  if (std::holds_alternative<double>(v)) return "float";
  return "text";
}

Property ReadProperty(const Reader& rd, const std::string& name, const YAML::Node& n) {
  rd.NeedMap(n, "property '" + name + "'");
  Property p;
  p.name = name;
  p.line = LineOf(n);
  if (n["default"]) p.defaultValue = rd.Scalar(n["default"], "property default");
  if (YAML::Node s = n["specs"]; s && !s.IsNull()) {
    rd.NeedMap(s, "specs");
    if (s.size() > 0) {
      if (!s["type"]) rd.Fail(s, "specs of property '" + name + "' name no type");
      p.type = ReadType(rd, s["type"]);
      auto bound = [&](const char* key) -> std::optional<double> {
        if (!s[key]) return std::nullopt;
        if (p.type == ValueType::Str) rd.Fail(s[key], std::string(key) + " needs an int or float type");
        Value v;
        std::string text = rd.Scalar(s[key], key);
        if (!ConvertTo(p.type, Value(text), &v)) rd.Fail(s[key], std::string(key) + " '" + text + "' is not a number of the type");
        return std::holds_alternative<long long>(v) ? static_cast<double>(std::get<long long>(v)) : std::get<double>(v);
      };
      p.min = bound("min");
      p.max = bound("max");
      if (YAML::Node v = s["valid"]; v && !v.IsNull()) {
        rd.NeedSeq(v, "valid");
        for (const YAML::Node& e : v) {
          std::string text = rd.Scalar(e, "valid value");
          Value c;
          if (!ConvertTo(p.type, Value(text), &c)) rd.Fail(e, "valid value '" + text + "' is not of the type");
          p.valid.push_back(text);
        }
      }
    }
  }
  Value value;
  {
    Value in = p.defaultValue;
    Value v;
    bool ok = p.type == ValueType::None || ConvertTo(p.type, in, &v);
    if (!ok) rd.Fail(n["default"] ? n["default"] : n, "default '" + p.defaultValue + "' of property '" + name + "' is not of its type");
    value = p.type == ValueType::None ? in : v;
    if (p.type != ValueType::None && p.type != ValueType::Str) {
      double d = std::holds_alternative<long long>(value) ? static_cast<double>(std::get<long long>(value))
                                                          : std::get<double>(value);
      if ((p.min && d < *p.min) || (p.max && d > *p.max))
        rd.Fail(n["default"] ? n["default"] : n, "default '" + p.defaultValue + "' of property '" + name + "' is out of range");
    }
    if (!p.valid.empty()) {
      bool found = false;
      for (const std::string& s : p.valid) {
        Value c;
        if (ConvertTo(p.type, Value(s), &c) && c == value) found = true;
      }
      if (!found) rd.Fail(n["default"] ? n["default"] : n, "default '" + p.defaultValue + "' of property '" + name + "' is not a valid value");
    }
  }
  if (YAML::Node g = n["getter"]; g && !g.IsNull()) {
    rd.NeedMap(g, "getter");
    if (!g["q"] || !g["r"]) rd.Fail(g, "getter of property '" + name + "' needs q and r");
    p.hasGetter = true;
    p.getterQ = DecodeText(StripBlanks(rd.Scalar(g["q"], "getter q")));
    p.getterR = std::string(StripBlanks(rd.Scalar(g["r"], "getter r")));
    std::string out, err;
    if (p.type != ValueType::None || p.getterR.find("RANDOM") != std::string::npos) {
      if (!PyFormat(p.getterR, value, &out, &err)) {
        std::string what = "getter format '" + p.getterR + "' cannot show the " + TypeName(value) + " value of '" + name + "': " + err;
        // A bad RANDOM directive spoils the getter's query only (see the dialogues).
        if (p.getterR.find("RANDOM") == std::string::npos) rd.Fail(g["r"], what);
        rd.Warn(g["r"], what);
      }
    }
  }
  if (YAML::Node s = n["setter"]; s && !s.IsNull()) {
    rd.NeedMap(s, "setter");
    if (!s["q"]) rd.Fail(s, "setter of property '" + name + "' needs q");
    p.hasSetter = true;
    p.setterQ = std::string(StripBlanks(rd.Scalar(s["q"], "setter q")));
    p.setterR = Response(rd, s["r"], "setter r");
    p.setterE = Response(rd, s["e"], "setter e");
    SetterPattern sp;
    std::string err;
    if (!CompileSetter(p.setterQ, &sp, &err)) rd.Fail(s["q"], "setter '" + p.setterQ + "': " + err);
  }
  return p;
}

void ReadComponent(const Reader& rd, const YAML::Node& n, std::vector<Dialogue>* dialogues,
                   std::vector<Property>* properties) {
  if (YAML::Node d = n["dialogues"]; d && !d.IsNull()) {
    rd.NeedSeq(d, "dialogues");
    for (const YAML::Node& e : d) dialogues->push_back(ReadDialogue(rd, e));
  }
  if (YAML::Node p = n["properties"]; p && !p.IsNull()) {
    rd.NeedMap(p, "properties");
    for (auto it = p.begin(); it != p.end(); ++it)
      properties->push_back(ReadProperty(rd, rd.Scalar(it->first, "property name"), it->second));
  }
}

void ReadError(const Reader& rd, const YAML::Node& n, ErrorDef* e) {
  if (!n || n.IsNull()) return;
  if (n.IsScalar()) {
    // One text for every kind of error.
    e->commandError = Response(rd, n, "error");
    e->queryError = e->commandError;
    return;
  }
  rd.NeedMap(n, "error");
  if (YAML::Node r = n["response"]; r && !r.IsNull()) {
    rd.NeedMap(r, "error response");
    e->commandError = Response(rd, r["command_error"], "command_error");
    e->queryError = Response(rd, r["query_error"], "query_error");
  }
  if (YAML::Node s = n["status_register"]; s && !s.IsNull()) {
    rd.NeedSeq(s, "status_register");
    for (const YAML::Node& reg : s) {
      rd.NeedMap(reg, "a status register");
      if (!reg["q"]) rd.Fail(reg, "status register without q");
      StatusRegisterDef def;
      def.q = DecodeText(StripBlanks(rd.Scalar(reg["q"], "q")));
      for (auto it = reg.begin(); it != reg.end(); ++it) {
        std::string k = rd.Scalar(it->first, "error name");
        if (k == "q") continue;
        def.bits[k] = static_cast<uint32_t>(rd.NumberIn(it->second, "register bits of " + k, 0, 0xFFFFFFFFll));
      }
      e->statusRegisters.push_back(std::move(def));
    }
  }
  if (YAML::Node s = n["error_queue"]; s && !s.IsNull()) {
    rd.NeedSeq(s, "error_queue");
    for (const YAML::Node& q : s) {
      rd.NeedMap(q, "an error queue");
      if (!q["q"]) rd.Fail(q, "error queue without q");
      if (!q["default"]) rd.Fail(q, "error queue without default (the answer when it is empty)");
      ErrorQueueDef def;
      def.q = DecodeText(StripBlanks(rd.Scalar(q["q"], "q")));
      def.emptyResponse = DecodeText(StripBlanks(rd.Scalar(q["default"], "default")));
      for (auto it = q.begin(); it != q.end(); ++it) {
        std::string k = rd.Scalar(it->first, "error name");
        if (k == "q" || k == "default" || k == "strict") continue;
        def.texts[k] = DecodeText(StripBlanks(rd.Scalar(it->second, k)));
      }
      e->errorQueues.push_back(std::move(def));
    }
  }
}

void ReadIntf(const Reader& rd, const YAML::Node& n, IntfDetails* d) {
  rd.NeedMap(n, "interface");
  static const std::set<std::string> keys = {
      "logical_address", "device_class", "manufacturer_id", "model_code", "id_register",
      "device_type_register", "mem_space", "mem_space_readable", "mem_base", "mem_size", "slot",
      "mainframe_la", "commander_la", "pxi_bus", "pxi_device", "pxi_function", "pxi_vendor_id",
      "pxi_device_id", "pxi_sub_vendor_id", "pxi_sub_device_id", "usb_vendor_id", "usb_product_id",
      "usb_serial", "manufacturer_name", "model_name"};
  rd.KnownKeys(n, keys, "interface");
  auto u16 = [&](const char* k) { return static_cast<uint16_t>(rd.NumberIn(n[k], k, 0, 0xFFFF)); };
  auto i16 = [&](const char* k) { return static_cast<int16_t>(rd.NumberIn(n[k], k, -1, 32767)); };
  if (n["logical_address"]) d->logicalAddress = static_cast<int16_t>(rd.NumberIn(n["logical_address"], "logical_address", 0, 32767));
  if (n["device_class"]) {
    std::string s = rd.Scalar(n["device_class"], "device_class");
    static const char* const names[] = {"memory", "extended", "message", "register", nullptr};
    bool found = false;
    for (int i = 0; names[i]; ++i)
      if (s == names[i] || s == std::string(names[i]) + "-based" || s == std::string(names[i]) + "_based") {
        d->deviceClass = static_cast<uint16_t>(i);
        found = true;
      }
    if (!found) d->deviceClass = static_cast<uint16_t>(rd.NumberIn(n["device_class"], "device_class (memory, extended, message, register or 0..3)", 0, 3));
  }
  if (n["manufacturer_id"]) d->manufacturerId = static_cast<uint16_t>(rd.NumberIn(n["manufacturer_id"], "manufacturer_id", 0, 0xFFF));
  if (n["model_code"]) d->modelCode = u16("model_code");
  if (n["id_register"]) d->idRegister = u16("id_register");
  if (n["device_type_register"]) d->deviceTypeRegister = u16("device_type_register");
  if (n["mem_space"]) {
    d->memSpace = SpaceId(rd, n["mem_space"]);
    if (d->memSpace > SPACE_A64) rd.Fail(n["mem_space"], "mem_space must be A16, A24, A32 or A64");
  }
  if (n["mem_space_readable"]) d->memSpaceReadable = rd.Bool(n["mem_space_readable"], "mem_space_readable");
  if (n["mem_base"]) d->memBase = rd.Size(n["mem_base"], "mem_base", ~0ull);
  if (n["mem_size"]) d->memSize = rd.Size(n["mem_size"], "mem_size", kMaxSpaceSize);
  if (n["slot"]) d->slot = i16("slot");
  if (n["mainframe_la"]) d->mainframeLa = i16("mainframe_la");
  if (n["commander_la"]) d->commanderLa = i16("commander_la");
  if (n["pxi_bus"]) d->pxiBus = static_cast<uint16_t>(rd.NumberIn(n["pxi_bus"], "pxi_bus", 0, 255));
  if (n["pxi_device"]) d->pxiDevice = static_cast<uint16_t>(rd.NumberIn(n["pxi_device"], "pxi_device", 0, 31));
  if (n["pxi_function"]) d->pxiFunction = static_cast<uint16_t>(rd.NumberIn(n["pxi_function"], "pxi_function", 0, 7));
  if (n["pxi_vendor_id"]) d->pxiVendorId = u16("pxi_vendor_id");
  if (n["pxi_device_id"]) d->pxiDeviceId = u16("pxi_device_id");
  if (n["pxi_sub_vendor_id"]) d->pxiSubVendorId = u16("pxi_sub_vendor_id");
  if (n["pxi_sub_device_id"]) d->pxiSubDeviceId = u16("pxi_sub_device_id");
  if (n["usb_vendor_id"]) d->usbVendorId = u16("usb_vendor_id");
  if (n["usb_product_id"]) d->usbProductId = u16("usb_product_id");
  if (n["usb_serial"]) d->usbSerial = rd.Scalar(n["usb_serial"], "usb_serial");
  if (n["manufacturer_name"]) d->manufacturerName = rd.Scalar(n["manufacturer_name"], "manufacturer_name");
  if (n["model_name"]) d->modelName = rd.Scalar(n["model_name"], "model_name");
}

void ReadSpaces(const Reader& rd, const YAML::Node& n, std::vector<SpaceDef>* spaces) {
  rd.NeedMap(n, "spaces");
  for (auto it = n.begin(); it != n.end(); ++it) {
    SpaceDef sd;
    sd.space = SpaceId(rd, it->first);
    sd.line = LineOf(it->first);
    for (const SpaceDef& other : *spaces)
      if (other.space == sd.space) rd.Fail(it->first, "address space listed twice");
    YAML::Node s = it->second;
    bool bar = sd.space >= SPACE_PXI_BAR0 && sd.space <= SPACE_PXI_BAR0 + 5;
    sd.size = DefaultSpaceSize(sd.space);
    if (!s.IsNull()) {
      rd.NeedMap(s, "an address space");
      rd.KnownKeys(s, {"size", "writable", "type", "prefetchable", "contents"}, "address space");
      if (s["size"]) sd.size = rd.Size(s["size"], "size", sd.space == SPACE_A16 ? 0x10000 : sd.space == SPACE_PXI_CFG ? 4096 : kMaxSpaceSize);
      else if (bar) rd.Fail(s, "a BAR needs a size");
      if (s["writable"]) sd.writable = rd.Bool(s["writable"], "writable");
      if (s["type"]) {
        std::string t = rd.Scalar(s["type"], "type");
        if (!bar) rd.Fail(s["type"], "only a BAR has a type");
        if (t == "io") sd.io = true;
        else if (t != "memory" && t != "mem32" && t != "mem64") rd.Fail(s["type"], "BAR type must be memory or io");
      }
      if (s["prefetchable"]) sd.prefetchable = rd.Bool(s["prefetchable"], "prefetchable");
      if (YAML::Node c = s["contents"]; c && !c.IsNull()) {
        rd.NeedSeq(c, "contents");
        for (const YAML::Node& f : c) {
          rd.NeedMap(f, "a content entry");
          rd.KnownKeys(f, {"offset", "width", "value", "bytes", "text"}, "content entry");
          if (!f["offset"]) rd.Fail(f, "content entry without offset");
          SpaceDef::Fill fill{};
          fill.offset = rd.Size(f["offset"], "offset", ~0ull);
          int kinds = (f["value"] ? 1 : 0) + (f["bytes"] ? 1 : 0) + (f["text"] ? 1 : 0);
          if (kinds != 1) rd.Fail(f, "content entry needs exactly one of value, bytes, text");
          uint64_t len = 0;
          if (f["value"]) {
            long long w = f["width"] ? rd.Number(f["width"], "width") : 32;
            if (w != 8 && w != 16 && w != 32 && w != 64) rd.Fail(f["width"], "width must be 8, 16, 32 or 64");
            fill.width = static_cast<uint16_t>(w / 8);
            fill.value = static_cast<uint64_t>(rd.Number(f["value"], "value"));
            if (fill.width < 8 && (fill.value >> (8 * fill.width)) != 0 &&
                static_cast<long long>(fill.value) >= -(1ll << (8 * fill.width - 1)) && static_cast<long long>(fill.value) < 0)
              fill.value &= (1ull << (8 * fill.width)) - 1;  // negative values keep their low bits
            if (fill.width < 8 && (fill.value >> (8 * fill.width)) != 0)
              rd.Fail(f["value"], fmt::format("value does not fit in {} bits", w));
            len = fill.width;
          } else if (f["bytes"]) {
            fill.bytes = DecodeHex(rd.Scalar(f["bytes"], "bytes"));
            std::string hex = rd.Scalar(f["bytes"], "bytes");
            size_t digits = 0;
            for (char ch : hex) {
              if (ch == ' ' || ch == '\t') continue;
              if (!std::isxdigit(static_cast<unsigned char>(ch))) rd.Fail(f["bytes"], "bytes must be hex digits");
              ++digits;
            }
            if (digits % 2) rd.Fail(f["bytes"], "bytes need an even number of hex digits");
            len = fill.bytes.size();
          } else {
            fill.bytes = DecodeText(rd.Scalar(f["text"], "text"));
            len = fill.bytes.size();
          }
          if (fill.offset > sd.size || len > sd.size - fill.offset)
            rd.Fail(f, fmt::format("content at offset 0x{:X} does not fit in the space of 0x{:X} bytes", fill.offset, sd.size));
          sd.fills.push_back(std::move(fill));
        }
      }
    } else if (bar) {
      rd.Fail(it->first, "a BAR needs a size");
    }
    spaces->push_back(std::move(sd));
  }
}

void ReadEvents(const Reader& rd, const YAML::Node& n, std::vector<EventDef>* events) {
  rd.NeedSeq(n, "events");
  for (const YAML::Node& e : n) {
    rd.NeedMap(e, "an event");
    rd.KnownKeys(e, {"type", "command", "trigger", "period_ms", "write", "delay_ms", "trig_id", "status_id",
                     "intr_status_id", "level", "status", "oper_name", "stb"},
                 "event");
    if (!e["type"]) rd.Fail(e, "event without type");
    EventDef ev;
    ev.line = LineOf(e);
    ev.eventType = EventType(rd, e["type"]);
    int causes = (e["command"] ? 1 : 0) + (e["trigger"] ? 1 : 0) + (e["period_ms"] ? 1 : 0) + (e["write"] ? 1 : 0);
    if (causes != 1) rd.Fail(e, "event needs exactly one cause: command, trigger, period_ms or write");
    if (e["command"]) {
      ev.cause = EventCause::Command;
      ev.command = DecodeText(StripBlanks(rd.Scalar(e["command"], "command")));
    } else if (e["trigger"]) {
      ev.cause = EventCause::Trigger;
      if (!rd.Bool(e["trigger"], "trigger")) rd.Fail(e["trigger"], "trigger must be true");
    } else if (e["period_ms"]) {
      ev.cause = EventCause::Periodic;
      ev.periodMs = static_cast<uint32_t>(rd.NumberIn(e["period_ms"], "period_ms", 0, 86400000));
    } else {
      ev.cause = EventCause::Write;
      YAML::Node w = e["write"];
      rd.NeedMap(w, "write");
      rd.KnownKeys(w, {"space", "offset"}, "write");
      if (!w["space"] || !w["offset"]) rd.Fail(w, "write needs space and offset");
      ev.space = SpaceId(rd, w["space"]);
      ev.offset = rd.Size(w["offset"], "offset", ~0ull);
    }
    if (e["delay_ms"]) ev.delayMs = static_cast<uint32_t>(rd.NumberIn(e["delay_ms"], "delay_ms", 0, 86400000));
    if (e["trig_id"]) ev.trigId = static_cast<int16_t>(rd.NumberIn(e["trig_id"], "trig_id", -32768, 32767));
    if (e["status_id"]) ev.sigpStatusId = static_cast<uint16_t>(rd.NumberIn(e["status_id"], "status_id", 0, 0xFFFF));
    if (e["intr_status_id"]) ev.intrStatusId = static_cast<uint32_t>(rd.NumberIn(e["intr_status_id"], "intr_status_id", 0, 0xFFFFFFFFll));
    if (e["level"]) ev.intrLevel = static_cast<int16_t>(rd.NumberIn(e["level"], "level", 0, 7));
    if (e["status"]) ev.status = static_cast<int32_t>(static_cast<uint32_t>(rd.NumberIn(e["status"], "status", INT32_MIN, 0xFFFFFFFFll)));
    if (e["oper_name"]) ev.operName = rd.Scalar(e["oper_name"], "oper_name");
    ev.stbSet = ev.eventType == EVENT_SERVICE_REQ ? 0x40 : 0;
    if (e["stb"]) ev.stbSet = static_cast<uint8_t>(rd.NumberIn(e["stb"], "stb", 0, 255));
    events->push_back(std::move(ev));
  }
}

void ReadAttributes(const Reader& rd, const YAML::Node& n, const LoadOptions& opt, std::vector<AttrDefault>* attrs) {
  rd.NeedMap(n, "attributes");
  for (auto it = n.begin(); it != n.end(); ++it) {
    AttrDefault a;
    a.name = rd.Scalar(it->first, "attribute name");
    a.line = LineOf(it->first);
    long long id = 0;
    if (ParseNumber(a.name, &id)) {
      if (id <= 0 || id > 0xFFFFFFFFll) rd.Fail(it->first, "attribute id out of range");
      a.id = static_cast<uint32_t>(id);
    } else if (opt.resolveAttr) {
      if (!opt.resolveAttr(a.name, &a.id)) rd.Fail(it->first, "unknown attribute '" + a.name + "'");
    }
    YAML::Node v = it->second;
    std::string s = rd.Scalar(v, "attribute value");
    std::string up = ToUpper(s);
    long long num = 0;
    a.text = s;
    if (ParseNumber(s, &num)) {
      a.value = static_cast<uint64_t>(num);
    } else if (up == "TRUE" || up == "VI_TRUE") {
      a.value = 1;
    } else if (up == "FALSE" || up == "VI_FALSE") {
      a.value = 0;
    } else {
      Bytes b = DecodeText(s);
      if (b.size() == 1) a.value = static_cast<uint8_t>(b[0]);
      else a.isText = true;
    }
    if (a.id && opt.checkAttr) {
      std::string fault = opt.checkAttr(a.id, a);
      if (!fault.empty()) rd.Fail(v, fault);
    }
    bool replaced = false;
    for (AttrDefault& old : *attrs)
      if (old.name == a.name) {
        old = a;
        replaced = true;
      }
    if (!replaced) attrs->push_back(std::move(a));
  }
}

void ReadMorven(const Reader& rd, const YAML::Node& n, const LoadOptions& opt, DeviceDef* d) {
  rd.NeedMap(n, "morven");
  rd.KnownKeys(n, {"interface", "spaces", "mem_pool", "status_byte", "events", "attributes", "read_delay_ms",
                   "move_delay_ms", "query_strip_cr", "ignore_empty_messages",
                   "new_message_discards_output"},
               "morven");
  if (n["interface"]) ReadIntf(rd, n["interface"], &d->intf);
  if (n["spaces"] && !n["spaces"].IsNull()) ReadSpaces(rd, n["spaces"], &d->spaces);
  if (YAML::Node p = n["mem_pool"]; p && !p.IsNull()) {
    rd.NeedMap(p, "mem_pool");
    rd.KnownKeys(p, {"space", "offset", "size", "align"}, "mem_pool");
    if (!p["space"] || !p["size"]) rd.Fail(p, "mem_pool needs space and size");
    MemPoolDef m;
    m.space = SpaceId(rd, p["space"]);
    m.offset = p["offset"] ? rd.Size(p["offset"], "offset", kMaxSpaceSize) : 0;
    m.size = rd.Size(p["size"], "size", kMaxSpaceSize);
    if (p["align"]) {
      m.align = rd.Size(p["align"], "align", 4096);
      if (m.align == 0 || (m.align & (m.align - 1))) rd.Fail(p["align"], "align must be a power of two");
    }
    uint64_t spaceSize = 0;
    bool found = false;
    for (const SpaceDef& s : d->spaces)
      if (s.space == m.space) {
        spaceSize = s.size;
        found = true;
      }
    if (!found && m.space == d->intf.memSpace && m.space != SPACE_A16) {
      spaceSize = d->intf.memSize.value_or(0x10000);
      found = true;
    }
    if (!found) rd.Fail(p["space"], "mem_pool lies in a space the device does not have (list it under spaces)");
    if (m.offset > spaceSize || m.size > spaceSize - m.offset)
      rd.Fail(p, fmt::format("mem_pool does not fit in its space of 0x{:X} bytes", spaceSize));
    d->memPool = m;
  }
  if (YAML::Node s = n["status_byte"]; s && !s.IsNull()) {
    if (s.IsScalar()) {
      d->stb.value = static_cast<uint8_t>(rd.NumberIn(s, "status_byte", 0, 255));
    } else {
      rd.NeedMap(s, "status_byte");
      rd.KnownKeys(s, {"value", "mav_bit", "error_bit", "esb_bit"}, "status_byte");
      if (s["value"]) d->stb.value = static_cast<uint8_t>(rd.NumberIn(s["value"], "value", 0, 255));
      if (s["mav_bit"]) d->stb.mavBit = static_cast<uint8_t>(rd.NumberIn(s["mav_bit"], "mav_bit", 0, 255));
      if (s["error_bit"]) d->stb.errBit = static_cast<uint8_t>(rd.NumberIn(s["error_bit"], "error_bit", 0, 255));
      if (s["esb_bit"]) d->stb.esbBit = static_cast<uint8_t>(rd.NumberIn(s["esb_bit"], "esb_bit", 0, 255));
    }
  }
  if (n["events"] && !n["events"].IsNull()) ReadEvents(rd, n["events"], &d->events);
  if (n["attributes"] && !n["attributes"].IsNull()) ReadAttributes(rd, n["attributes"], opt, &d->attributes);
  if (n["query_strip_cr"]) d->queryStripCr = rd.Bool(n["query_strip_cr"], "query_strip_cr");
  if (n["ignore_empty_messages"])
    d->ignoreEmpty = rd.Bool(n["ignore_empty_messages"], "ignore_empty_messages");
  if (n["new_message_discards_output"])
    d->newMessageDiscards = rd.Bool(n["new_message_discards_output"], "new_message_discards_output");
  if (n["read_delay_ms"]) d->readDelayMs = static_cast<uint32_t>(rd.NumberIn(n["read_delay_ms"], "read_delay_ms", 0, 3600000));
  if (n["move_delay_ms"]) d->moveDelayMs = static_cast<uint32_t>(rd.NumberIn(n["move_delay_ms"], "move_delay_ms", 0, 3600000));
}

std::unique_ptr<DeviceDef> ReadDevice(const Reader& rd, const std::string& name, const YAML::Node& n,
                                      const LoadOptions& opt) {
  auto d = std::make_unique<DeviceDef>();
  d->name = name;
  d->file = rd.ctx->path;
  d->line = LineOf(n);
  if (n.IsNull()) return d;
  rd.NeedMap(n, "device '" + name + "'");
  if (n["bases"]) rd.Fail(n["bases"], "bases are not supported");
  if (n["delimiter"]) d->delimiter = DecodeText(rd.Scalar(n["delimiter"], "delimiter"));
  ReadError(rd, n["error"], &d->error);
  if (YAML::Node e = n["eom"]; e && !e.IsNull()) {
    rd.NeedMap(e, "eom");
    for (auto it = e.begin(); it != e.end(); ++it) {
      std::string key = rd.Scalar(it->first, "eom key");
      size_t sp = key.find(' ');
      uint16_t type = sp == std::string::npos ? static_cast<uint16_t>(INTF_TYPE_NONE) : IntfTypeFromName(key.substr(0, sp));
      std::string cls = sp == std::string::npos ? "" : ToUpper(StripBlanks(key.substr(sp + 1)));
      if (type == INTF_TYPE_NONE || cls.empty())
        rd.Fail(it->first, "eom key '" + key + "' is not an interface type and resource class (\"GPIB INSTR\")");
      YAML::Node v = it->second;
      rd.NeedMap(v, "eom of " + key);
      if (!v["q"]) rd.Fail(v, "eom needs q");
      Eom eom;
      eom.q = DecodeText(StripBlanks(rd.Scalar(v["q"], "eom q")));
      eom.r = v["r"] ? DecodeText(StripBlanks(rd.Scalar(v["r"], "eom r"))) : Bytes();
      d->eoms[std::string(IntfTypeName(type)) + " " + cls] = eom;
    }
  }
  ReadComponent(rd, n, &d->dialogues, &d->properties);
  if (YAML::Node c = n["channels"]; c && !c.IsNull()) {
    rd.NeedMap(c, "channels");
    for (auto it = c.begin(); it != c.end(); ++it) {
      ChannelGroup g;
      g.name = rd.Scalar(it->first, "channel name");
      YAML::Node cn = it->second;
      rd.NeedMap(cn, "channel '" + g.name + "'");
      if (YAML::Node ids = cn["ids"]; ids && !ids.IsNull()) {
        rd.NeedSeq(ids, "ids");
        for (const YAML::Node& id : ids) g.ids.push_back(rd.Scalar(id, "channel id"));
      }
      if (cn["can_select"]) g.canSelect = rd.Scalar(cn["can_select"], "can_select") != "False";
      ReadComponent(rd, cn, &g.dialogues, &g.properties);
      d->channels.push_back(std::move(g));
    }
  }
  if (n["morven"] && !n["morven"].IsNull()) ReadMorven(rd, n["morven"], opt, d.get());
  return d;
}

// ------------------------------------------------------------ files

struct Loader {
  const LoadOptions& opt;
  std::map<std::string, std::unique_ptr<FileCtx>> files;  // by path
  std::map<std::pair<std::string, std::string>, DeviceDef*> defs;  // (path, device) -> def
  std::vector<std::unique_ptr<DeviceDef>> owned;

  static FileCtx Parse(std::string_view text, const std::string& path) {
    FileCtx ctx;
    ctx.path = path;
    try {
      ctx.root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
      throw LoadError{path, e.mark.line >= 0 ? e.mark.line + 1 : 0, e.msg};
    }
    Reader rd{&ctx};
    if (!ctx.root || ctx.root.IsNull()) throw LoadError{path, 1, "the file is empty"};
    rd.NeedMap(ctx.root, "the file");
    YAML::Node spec = ctx.root["spec"];
    if (!spec) rd.Fail(ctx.root, "the file names no spec version (spec: \"1.1\")");
    std::string ver = rd.Scalar(spec, "spec");
    long long major = 0, minor = 0;
    size_t dot = ver.find('.');
    if (dot == std::string::npos || !ParseInt(ver.substr(0, dot), &major) || !ParseInt(ver.substr(dot + 1), &minor))
      rd.Fail(spec, "spec version must be X.Y, not '" + ver + "'");
    if (major != 1 || minor > 1)
      rd.Fail(spec, "spec version " + ver + " is not supported (this reader knows " + kSpecVersion + ")");
    if (YAML::Node d = ctx.root["devices"]; d && !d.IsNull()) rd.NeedMap(d, "devices");
    if (YAML::Node r = ctx.root["resources"]; r && !r.IsNull()) rd.NeedMap(r, "resources");
    return ctx;
  }

  uint64_t expanded = 0;
  std::vector<std::string> warnings;

  FileCtx& Load(const std::string& path, const Reader& from, const YAML::Node& at) {
    auto it = files.find(path);
    if (it != files.end()) return *it->second;
    std::string text, why;
    if (!ReadDeviceText(path, &text, &why)) from.Fail(at, "cannot open device file '" + path + "': " + why);
    auto ctx = std::make_unique<FileCtx>(Parse(text, path));
    ctx->expanded = &expanded;
    ctx->warnings = &warnings;
    return *(files[path] = std::move(ctx));
  }

  DeviceDef* Device(FileCtx& ctx, const std::string& name, const Reader& from, const YAML::Node& at) {
    auto key = std::make_pair(ctx.path, name);
    auto it = defs.find(key);
    if (it != defs.end()) return it->second;
    if (!ctx.devicesIndexed) {
      ctx.devicesIndexed = true;
      YAML::Node devices = ctx.root["devices"];
      if (devices && devices.IsMap())
        for (auto d = devices.begin(); d != devices.end(); ++d)
          if (d->first.IsScalar()) ctx.devices.insert_or_assign(d->first.Scalar(), d->second);
    }
    auto dn = ctx.devices.find(name);
    if (dn == ctx.devices.end()) from.Fail(at, "no device '" + name + "' in " + ctx.path);
    Reader rd{&ctx};
    owned.push_back(ReadDevice(rd, name, dn->second, opt));
    return defs[key] = owned.back().get();
  }
};

std::string DirOf(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? std::string() : path.substr(0, s + 1);
}

void Build(Loader& ld, FileCtx& main, DeviceFile& out) {
  Reader rd{&main};
  // Every device of the main file is checked, used or not.
  if (YAML::Node d = main.root["devices"]; d && d.IsMap()) {
    std::set<std::string> seen;
    for (auto it = d.begin(); it != d.end(); ++it) {
      std::string name = rd.Scalar(it->first, "device name");
      if (!seen.insert(name).second) rd.Fail(it->first, "device '" + name + "' defined twice");
      ld.Device(main, name, rd, it->first);
    }
  }
  YAML::Node rs = main.root["resources"];
  if (!rs || rs.IsNull()) return;
  uint64_t declared = 0;  // bytes of register space over all resources so far
  uint64_t contents = 0;  // bytes the listed contents write over all resources so far
  // Canonical names (upper case) of the resources so far -> their lines.
  std::unordered_map<std::string, int> listed;
  for (auto it = rs.begin(); it != rs.end(); ++it) {
    auto r = std::make_unique<ResourceDef>();
    r->name = rd.Scalar(it->first, "resource name");
    r->line = LineOf(it->first);
    if (!ParseRsrcName(r->name, &r->parsed)) rd.Fail(it->first, "'" + r->name + "' is not a valid resource name");
    if (auto [at, fresh] = listed.try_emplace(ToUpper(r->parsed.canonical), r->line); !fresh)
      rd.Fail(it->first, fmt::format("resource '{}' is listed twice (also at line {})", r->name, at->second));
    const YAML::Node rn = it->second;  // const: look-ups of absent keys add no nodes
    rd.NeedMap(rn, "resource '" + r->name + "'");
    if (!rn["device"]) rd.Fail(rn, "resource '" + r->name + "' names no device");
    r->deviceName = rd.Scalar(rn["device"], "device");
    FileCtx* ctx = &main;
    if (YAML::Node fn = rn["filename"]; fn && !fn.IsNull()) {
      std::string file = rd.Scalar(fn, "filename");
      bool bundled = rn["bundled"] && rd.Bool(rn["bundled"], "bundled");
      std::string path;
      if (bundled) {
        if (ld.opt.bundledDir.empty()) rd.Fail(fn, "no folder of bundled device files is known");
        path = ld.opt.bundledDir + "/" + file;
      } else {
        path = !file.empty() && file[0] == '/' ? file : DirOf(main.path) + file;
      }
      ctx = &ld.Load(path, rd, fn);
    }
    DeviceDef* def = ld.Device(*ctx, r->deviceName, rd, rn["device"]);
    // Channel ids given by the resource make a device of its own.
    if (YAML::Node ci = rn["channel_ids"]; ci && !ci.IsNull()) {
      rd.NeedMap(ci, "channel_ids");
      auto copy = std::make_unique<DeviceDef>(*def);
      for (auto c = ci.begin(); c != ci.end(); ++c) {
        std::string g = rd.Scalar(c->first, "channel name");
        bool found = false;
        for (ChannelGroup& grp : copy->channels) {
          if (grp.name != g) continue;
          found = true;
          grp.ids.clear();
          // A copy: c->second belongs to a proxy that ends with the expression.
          const YAML::Node ids = c->second;
          rd.NeedSeq(ids, "channel ids");
          for (const YAML::Node& id : ids) grp.ids.push_back(rd.Scalar(id, "channel id"));
        }
        if (!found) rd.Fail(c->first, "device '" + r->deviceName + "' has no channel '" + g + "'");
      }
      ld.owned.push_back(std::move(copy));
      def = ld.owned.back().get();
    }
    r->device = def;
    r->intf = def->intf;
    if (YAML::Node m = rn["morven"]; m && !m.IsNull()) {
      rd.NeedMap(m, "morven");
      rd.KnownKeys(m, {"interface", "attributes"}, "morven of a resource");
      if (m["interface"]) ReadIntf(rd, m["interface"], &r->intf);
      if (m["attributes"] && !m["attributes"].IsNull()) ReadAttributes(rd, m["attributes"], ld.opt, &r->attributes);
    }
    // Details the resource name gives, unless the file says otherwise.
    const RsrcName& p = r->parsed;
    IntfDetails& in = r->intf;
    if ((p.intfType == INTF_TYPE_VXI || p.intfType == INTF_TYPE_GPIB_VXI) && p.rsrcClass == "INSTR" && !in.logicalAddress)
      in.logicalAddress = static_cast<int16_t>(std::stoi(p.parts[0]));
    if (p.intfType == INTF_TYPE_PXI && p.rsrcClass == "INSTR") {
      bool setByFile = false;
      if (YAML::Node m = rn["morven"]; m && m["interface"] && m["interface"]["pxi_device"]) setByFile = true;
      if (!setByFile) {
        const std::string& a = p.parts[0];
        size_t dash = a.find('-'), dot = a.find('.');
        if (dash == std::string::npos) {
          in.pxiDevice = static_cast<uint16_t>(std::stoi(a));
        } else {
          in.pxiBus = static_cast<uint16_t>(std::stoi(a.substr(0, dash)));
          in.pxiDevice = static_cast<uint16_t>(std::stoi(a.substr(dash + 1)));
          if (dot != std::string::npos) in.pxiFunction = static_cast<uint16_t>(std::stoi(a.substr(dot + 1)));
        }
      }
    }
    if (p.intfType == INTF_TYPE_USB) {
      long long v = 0;
      if (!in.usbVendorId && ParseNumber(p.parts[0], &v)) in.usbVendorId = static_cast<uint16_t>(v);
      if (!in.usbProductId && ParseNumber(p.parts[1], &v)) in.usbProductId = static_cast<uint16_t>(v);
      if (in.usbSerial.empty()) in.usbSerial = p.parts[2];
    }
    // Spaces a VXI device reaches must exist and fit.
    if (in.memSize && (p.intfType == INTF_TYPE_VXI || p.intfType == INTF_TYPE_GPIB_VXI)) {
      for (const SpaceDef& s : def->spaces)
        if (s.space == in.memSpace && *in.memSize > s.size)
          rd.Fail(it->first, fmt::format("mem_size 0x{:X} exceeds the device's space of 0x{:X} bytes", *in.memSize, s.size));
    }
    for (const SpaceDef& s : def->spaces) {
      declared += s.size;
      for (const SpaceDef::Fill& f : s.fills) contents += f.width ? f.width : f.bytes.size();
    }
    if (contents > kMaxContentsTotal)
      rd.Fail(it->first, fmt::format("the contents of the resources' register spaces come to more than the {} MiB a "
                                     "device file may write",
                                     kMaxContentsTotal >> 20));
    // The memory space a VXI resource gets from mem_size when the device lists none.
    if ((p.intfType == INTF_TYPE_VXI || p.intfType == INTF_TYPE_GPIB_VXI) &&
        (in.memSpace == SPACE_A24 || in.memSpace == SPACE_A32) &&
        std::none_of(def->spaces.begin(), def->spaces.end(), [&](const SpaceDef& s) { return s.space == in.memSpace; }))
      declared += in.memSize.value_or(0x10000);
    if (declared > kMaxDeclaredSpaceTotal)
      rd.Fail(it->first, fmt::format("the register spaces of the resources declare more than the {} GiB a device file may",
                                     kMaxDeclaredSpaceTotal >> 30));
    LoadAccess::Resources(out).push_back(std::move(r));
  }
}

LoadResult Load(std::string_view text, const std::string& path, const LoadOptions& opt) {
  LoadResult res;
  try {
    if (text.size() > kMaxDeviceFileSize) throw LoadError{path, 0, kTooLarge};
    Loader ld{opt, {}, {}, {}, 0, {}};
    auto main = std::make_unique<FileCtx>(Loader::Parse(text, path));
    main->expanded = &ld.expanded;
    main->warnings = &ld.warnings;
    FileCtx& m = *(ld.files[path] = std::move(main));
    auto file = std::make_unique<DeviceFile>();
    LoadAccess::Path(*file) = path;
    Build(ld, m, *file);
    LoadAccess::Devices(*file) = std::move(ld.owned);
    for (const auto& d : LoadAccess::Devices(*file)) d->compiledSetters = CompileSetters(*d);
    auto& index = LoadAccess::Index(*file);
    index.reserve(LoadAccess::Resources(*file).size());
    for (size_t i = 0; i < LoadAccess::Resources(*file).size(); ++i)
      index.emplace(std::string_view(LoadAccess::Resources(*file)[i]->parsed.canonical), i);
    LoadAccess::Instances(*file).resize(LoadAccess::Resources(*file).size());
    res.file = std::move(file);
    res.warnings = std::move(ld.warnings);
  } catch (const LoadError& e) {
    res.error = e.line > 0 ? fmt::format("{}:{}: {}", e.file, e.line, e.what) : fmt::format("{}: {}", e.file, e.what);
  } catch (const YAML::Exception& e) {
    res.error = fmt::format("{}:{}: {}", path, e.mark.line >= 0 ? e.mark.line + 1 : 0, e.msg);
  } catch (const std::bad_alloc&) {
    res.error = path + ": out of memory while loading";
  } catch (const std::exception& e) {
    res.error = path + ": " + e.what();
  }
  return res;
}

}  // namespace

LoadResult LoadDeviceText(std::string_view text, const std::string& name, const LoadOptions& options) {
  return Load(text, name, options);
}

LoadResult LoadDeviceFile(const std::string& path, const LoadOptions& options) {
  LoadResult res;
  try {
    std::string text, why;
    if (!ReadDeviceText(path, &text, &why)) {
      res.error = path + ": cannot open the device file: " + why;
      return res;
    }
    return Load(text, path, options);
  } catch (const std::exception&) {
    res.error = path + ": cannot read the device file";
    return res;
  }
}

}  // namespace devfile
