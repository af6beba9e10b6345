// SPDX-License-Identifier: MIT
// Attributes of instrument sessions: the table of every attribute the
// library knows (type, interfaces, access, valid values), the defaults of a
// new session, and viGetAttribute/viSetAttribute on sessions.
#include <algorithm>
#include <cstring>

#include "api/internal.h"
#include "transports/transport.h"
#include "morven/version.h"

namespace simvisa {

namespace {

constexpr int64_t END = INT64_MIN;

// Interface bits: 1 << VI_INTF_xxx.
constexpr uint16_t GPIB = 1 << VI_INTF_GPIB;
constexpr uint16_t VXI = 1 << VI_INTF_VXI;
constexpr uint16_t GVXI = 1 << VI_INTF_GPIB_VXI;
constexpr uint16_t ASRL = 1 << VI_INTF_ASRL;
constexpr uint16_t PXI = 1 << VI_INTF_PXI;
constexpr uint16_t TCPIP = 1 << VI_INTF_TCPIP;
constexpr uint16_t USB = 1 << VI_INTF_USB;
constexpr uint16_t ALL = GPIB | VXI | GVXI | ASRL | PXI | TCPIP | USB;
constexpr uint16_t MSGI = GPIB | VXI | GVXI | ASRL | TCPIP | USB;
constexpr uint16_t VXIS = VXI | GVXI;
constexpr uint16_t REG = VXI | GVXI | PXI;

constexpr int64_t ioProts[] = {VI_PROT_NORMAL, VI_PROT_FDC, VI_PROT_HS488, VI_PROT_4882_STRS, VI_PROT_USBTMC_VENDOR, END};
// TCPIP INSTR and SOCKET know only normal transfers and 488.2 strings.
constexpr int64_t tcpipProts[] = {VI_PROT_NORMAL, VI_PROT_4882_STRS, END};
constexpr int64_t rdModes[] = {VI_FLUSH_ON_ACCESS, VI_FLUSH_DISABLE, END};
constexpr int64_t wrModes[] = {VI_FLUSH_ON_ACCESS, VI_FLUSH_WHEN_FULL, END};
constexpr int64_t fdcModes[] = {VI_FDC_NORMAL, VI_FDC_STREAM, END};
constexpr int64_t zeroOne[] = {0, 1, END};
constexpr int64_t trigIds[] = {VI_TRIG_SW, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, END};
constexpr int64_t stopBits[] = {VI_ASRL_STOP_ONE, VI_ASRL_STOP_ONE5, VI_ASRL_STOP_TWO, END};
constexpr int64_t flows[] = {0, 1, 2, 3, 4, 5, END};

using T = AttrType;
#define A(name, type, mask, flags) {#name, name, name, T::type, mask, flags, 0, 0, nullptr}
#define A2(name, store, type, mask, flags) {#name, name, store, T::type, mask, flags, 0, 0, nullptr}
#define AR(name, type, mask, flags, lo, hi) {#name, name, name, T::type, mask, (flags) | ATTR_RANGE, lo, hi, nullptr}
#define AL(name, type, mask, flags, list) {#name, name, name, T::type, mask, (flags) | ATTR_LIST, 0, 0, list}

constexpr uint16_t RO = ATTR_RO;
constexpr uint16_t MSG = ATTR_MSG;
constexpr uint16_t GLB = ATTR_GLOBAL;
constexpr uint16_t MEM = ATTR_MEMSPACE;

const AttrDesc attrTable[] = {
    // every session
    A(VI_ATTR_RSRC_CLASS, Str, ALL, RO),
    A(VI_ATTR_RSRC_NAME, Str, ALL, RO),
    A(VI_ATTR_RSRC_IMPL_VERSION, U32, ALL, RO),
    A(VI_ATTR_RSRC_LOCK_STATE, U32, ALL, RO),
    AR(VI_ATTR_MAX_QUEUE_LENGTH, U32, ALL, 0, 1, 0xFFFFFFFF),
    A2(VI_ATTR_USER_DATA_32, VI_ATTR_USER_DATA_64, U32, ALL, 0),
    A(VI_ATTR_USER_DATA_64, U64, ALL, 0),
    A(VI_ATTR_RSRC_SPEC_VERSION, U32, ALL, RO),
    A(VI_ATTR_RSRC_MANF_NAME, Str, ALL, RO),
    A(VI_ATTR_RSRC_MANF_ID, U16, ALL, RO),
    A(VI_ATTR_INTF_TYPE, U16, ALL, RO),
    A(VI_ATTR_INTF_NUM, U16, ALL, RO),
    A(VI_ATTR_INTF_INST_NAME, Str, ALL, RO),
    A(VI_ATTR_TMO_VALUE, U32, ALL, 0),
    // message-based
    A(VI_ATTR_SEND_END_EN, Bool, MSGI, MSG),
    A(VI_ATTR_TERMCHAR, U8, MSGI, MSG),
    A(VI_ATTR_TERMCHAR_EN, Bool, MSGI, MSG),
    AL(VI_ATTR_IO_PROT, U16, MSGI & ~TCPIP, MSG, ioProts),
    AL(VI_ATTR_IO_PROT, U16, TCPIP, MSG, tcpipProts),
    A(VI_ATTR_SUPPRESS_END_EN, Bool, MSGI, MSG),
    AL(VI_ATTR_RD_BUF_OPER_MODE, U16, MSGI, MSG, rdModes),
    A(VI_ATTR_RD_BUF_SIZE, U32, MSGI, MSG | RO),
    AL(VI_ATTR_WR_BUF_OPER_MODE, U16, MSGI, MSG, wrModes),
    A(VI_ATTR_WR_BUF_SIZE, U32, MSGI, MSG | RO),
    A(VI_ATTR_FILE_APPEND_EN, Bool, MSGI, MSG),
    A(VI_ATTR_DMA_ALLOW_EN, Bool, ALL, 0),
    A(VI_ATTR_4882_COMPLIANT, Bool, TCPIP | USB, RO | ATTR_INSTR),
    // fast data channel
    AR(VI_ATTR_FDC_CHNL, U16, VXIS, MSG, 0, 7),
    AL(VI_ATTR_FDC_MODE, U16, VXIS, MSG, fdcModes),
    A(VI_ATTR_FDC_GEN_SIGNAL_EN, Bool, VXIS, MSG),
    A(VI_ATTR_FDC_USE_PAIR, Bool, VXIS, MSG),
    // GPIB
    A(VI_ATTR_GPIB_PRIMARY_ADDR, U16, GPIB | GVXI, RO),
    A(VI_ATTR_GPIB_SECONDARY_ADDR, U16, GPIB | GVXI, RO),
    A(VI_ATTR_GPIB_READDR_EN, Bool, GPIB | GVXI, 0),
    A(VI_ATTR_GPIB_UNADDR_EN, Bool, GPIB | GVXI, 0),
    A(VI_ATTR_GPIB_REN_STATE, I16, GPIB, RO),
    A(VI_ATTR_TRIG_ID, I16, GPIB, RO),
    AL(VI_ATTR_TRIG_ID, I16, VXIS, 0, trigIds),
    // VXI and GPIB-VXI
    A(VI_ATTR_VXI_LA, I16, VXIS, RO),
    A(VI_ATTR_CMDR_LA, I16, VXIS, RO),
    A(VI_ATTR_MAINFRAME_LA, I16, VXIS, RO),
    A(VI_ATTR_MANF_ID, U16, VXIS | PXI | USB, RO),
    A(VI_ATTR_MODEL_CODE, U16, VXIS | PXI | USB, RO),
    A(VI_ATTR_MANF_NAME, Str, VXIS | PXI | USB, RO),
    A(VI_ATTR_MODEL_NAME, Str, VXIS | PXI | USB, RO),
    A(VI_ATTR_MEM_SPACE, U16, VXIS, RO | MEM),
    A2(VI_ATTR_MEM_BASE_32, VI_ATTR_MEM_BASE_64, U32, VXIS, RO | MEM),
    A(VI_ATTR_MEM_BASE_64, U64, VXIS, RO | MEM),
    A2(VI_ATTR_MEM_SIZE_32, VI_ATTR_MEM_SIZE_64, U32, VXIS, RO | MEM),
    A(VI_ATTR_MEM_SIZE_64, U64, VXIS, RO | MEM),
    A(VI_ATTR_SLOT, I16, VXIS | PXI, RO),
    A(VI_ATTR_IMMEDIATE_SERV, Bool, VXIS, RO),
    A(VI_ATTR_VXI_DEV_CLASS, U16, VXIS, RO),
    A(VI_ATTR_VXI_TRIG_SUPPORT, U32, VXIS, RO),
    A(VI_ATTR_INTF_PARENT_NUM, U16, GVXI, RO),
    // register-based access
    A2(VI_ATTR_WIN_BASE_ADDR_32, VI_ATTR_WIN_BASE_ADDR_64, U32, REG, RO),
    A(VI_ATTR_WIN_BASE_ADDR_64, U64, REG, RO),
    A2(VI_ATTR_WIN_SIZE_32, VI_ATTR_WIN_SIZE_64, U32, REG, RO),
    A(VI_ATTR_WIN_SIZE_64, U64, REG, RO),
    A(VI_ATTR_WIN_ACCESS, U16, REG, RO),
    AL(VI_ATTR_SRC_INCREMENT, I32, REG, 0, zeroOne),
    AL(VI_ATTR_DEST_INCREMENT, I32, REG, 0, zeroOne),
    AR(VI_ATTR_DEST_ACCESS_PRIV, U16, VXIS, 0, 0, 7),
    AL(VI_ATTR_DEST_BYTE_ORDER, U16, VXIS, 0, zeroOne),
    AR(VI_ATTR_SRC_ACCESS_PRIV, U16, VXIS, 0, 0, 7),
    AL(VI_ATTR_SRC_BYTE_ORDER, U16, VXIS, 0, zeroOne),
    AR(VI_ATTR_WIN_ACCESS_PRIV, U16, VXIS, 0, 0, 7),
    AL(VI_ATTR_WIN_BYTE_ORDER, U16, VXIS, 0, zeroOne),
    // serial
    A(VI_ATTR_ASRL_AVAIL_NUM, U32, ASRL, RO),
    AR(VI_ATTR_ASRL_BAUD, U32, ASRL, GLB, 1, 0xFFFFFFFF),
    AR(VI_ATTR_ASRL_DATA_BITS, U16, ASRL, GLB, 5, 8),
    AR(VI_ATTR_ASRL_PARITY, U16, ASRL, GLB, 0, 4),
    AL(VI_ATTR_ASRL_STOP_BITS, U16, ASRL, GLB, stopBits),
    AL(VI_ATTR_ASRL_FLOW_CNTRL, U16, ASRL, GLB, flows),
    AR(VI_ATTR_ASRL_END_IN, U16, ASRL, 0, 0, 2),
    AR(VI_ATTR_ASRL_END_OUT, U16, ASRL, 0, 0, 3),
    A(VI_ATTR_ASRL_CTS_STATE, I16, ASRL, RO),
    A(VI_ATTR_ASRL_DCD_STATE, I16, ASRL, RO),
    A(VI_ATTR_ASRL_DSR_STATE, I16, ASRL, RO),
    AL(VI_ATTR_ASRL_DTR_STATE, I16, ASRL, GLB, zeroOne),
    A(VI_ATTR_ASRL_RI_STATE, I16, ASRL, RO),
    AL(VI_ATTR_ASRL_RTS_STATE, I16, ASRL, GLB, zeroOne),
    A(VI_ATTR_ASRL_XON_CHAR, U8, ASRL, GLB),
    A(VI_ATTR_ASRL_XOFF_CHAR, U8, ASRL, GLB),
    A(VI_ATTR_ASRL_REPLACE_CHAR, U8, ASRL, GLB),
    A(VI_ATTR_ASRL_DISCARD_NULL, Bool, ASRL, GLB),
    AL(VI_ATTR_ASRL_BREAK_STATE, I16, ASRL, GLB, zeroOne),
    AR(VI_ATTR_ASRL_BREAK_LEN, I16, ASRL, GLB, 1, 500),
    A(VI_ATTR_ASRL_ALLOW_TRANSMIT, Bool, ASRL, GLB),
    A(VI_ATTR_ASRL_WIRE_MODE, I16, ASRL, RO),
    A(VI_ATTR_ASRL_CONNECTED, Bool, ASRL, RO),
    // PXI
    A(VI_ATTR_PXI_DEV_NUM, U16, PXI, RO),
    A(VI_ATTR_PXI_FUNC_NUM, U16, PXI, RO),
    A(VI_ATTR_PXI_BUS_NUM, U16, PXI, RO),
    A(VI_ATTR_PXI_SUB_MANF_ID, U16, PXI, RO),
    A(VI_ATTR_PXI_SUB_MODEL_CODE, U16, PXI, RO),
    A(VI_ATTR_PXI_CHASSIS, I16, PXI, RO),
    A(VI_ATTR_PXI_SLOTPATH, Str, PXI, RO),
    A(VI_ATTR_PXI_IS_EXPRESS, Bool, PXI, RO),
    A(VI_ATTR_PXI_MEM_TYPE_BAR0, U16, PXI, RO),
    A(VI_ATTR_PXI_MEM_TYPE_BAR1, U16, PXI, RO),
    A(VI_ATTR_PXI_MEM_TYPE_BAR2, U16, PXI, RO),
    A(VI_ATTR_PXI_MEM_TYPE_BAR3, U16, PXI, RO),
    A(VI_ATTR_PXI_MEM_TYPE_BAR4, U16, PXI, RO),
    A(VI_ATTR_PXI_MEM_TYPE_BAR5, U16, PXI, RO),
    A2(VI_ATTR_PXI_MEM_BASE_BAR0_32, VI_ATTR_PXI_MEM_BASE_BAR0_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_BASE_BAR1_32, VI_ATTR_PXI_MEM_BASE_BAR1_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_BASE_BAR2_32, VI_ATTR_PXI_MEM_BASE_BAR2_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_BASE_BAR3_32, VI_ATTR_PXI_MEM_BASE_BAR3_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_BASE_BAR4_32, VI_ATTR_PXI_MEM_BASE_BAR4_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_BASE_BAR5_32, VI_ATTR_PXI_MEM_BASE_BAR5_64, U32, PXI, RO),
    A(VI_ATTR_PXI_MEM_BASE_BAR0_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_BASE_BAR1_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_BASE_BAR2_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_BASE_BAR3_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_BASE_BAR4_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_BASE_BAR5_64, U64, PXI, RO),
    A2(VI_ATTR_PXI_MEM_SIZE_BAR0_32, VI_ATTR_PXI_MEM_SIZE_BAR0_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_SIZE_BAR1_32, VI_ATTR_PXI_MEM_SIZE_BAR1_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_SIZE_BAR2_32, VI_ATTR_PXI_MEM_SIZE_BAR2_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_SIZE_BAR3_32, VI_ATTR_PXI_MEM_SIZE_BAR3_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_SIZE_BAR4_32, VI_ATTR_PXI_MEM_SIZE_BAR4_64, U32, PXI, RO),
    A2(VI_ATTR_PXI_MEM_SIZE_BAR5_32, VI_ATTR_PXI_MEM_SIZE_BAR5_64, U32, PXI, RO),
    A(VI_ATTR_PXI_MEM_SIZE_BAR0_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_SIZE_BAR1_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_SIZE_BAR2_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_SIZE_BAR3_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_SIZE_BAR4_64, U64, PXI, RO),
    A(VI_ATTR_PXI_MEM_SIZE_BAR5_64, U64, PXI, RO),
    // TCPIP
    A(VI_ATTR_TCPIP_ADDR, Str, TCPIP, RO),
    A(VI_ATTR_TCPIP_HOSTNAME, Str, TCPIP, RO),
    A(VI_ATTR_TCPIP_PORT, U16, TCPIP, RO | ATTR_SOCKET),
    A(VI_ATTR_TCPIP_DEVICE_NAME, Str, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_NODELAY, Bool, TCPIP, ATTR_SOCKET),
    A(VI_ATTR_TCPIP_KEEPALIVE, Bool, TCPIP, ATTR_SOCKET),
    A(VI_ATTR_TCPIP_IS_HISLIP, Bool, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_HISLIP_VERSION, U32, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, Bool, TCPIP, ATTR_INSTR),
    AR(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, U32, TCPIP, ATTR_INSTR, 1, 0xFFFFFFFF),
    A(VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, Bool, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_TLS_CIPHER_SUITE, Str, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_SASL_MECHANISM, Str, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME, Str, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME, Str, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE, Str, TCPIP, RO | ATTR_INSTR),
    A(VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL, Bool, TCPIP, RO | ATTR_INSTR),
    // USB
    A(VI_ATTR_USB_SERIAL_NUM, Str, USB, RO),
    A(VI_ATTR_USB_INTFC_NUM, I16, USB, RO),
    A(VI_ATTR_USB_PROTOCOL, I16, USB, RO),
    A(VI_ATTR_USB_MAX_INTR_SIZE, U16, USB, 0),
    {nullptr, 0, 0, T::U32, 0, 0, 0, 0, nullptr},
};

#undef A
#undef A2
#undef AR
#undef AL

bool Applies(const AttrDesc& d, const Session& s) {
  uint16_t intf = s.rsrc.intfType;
  if (intf > VI_INTF_USB || !(d.intfMask & (1 << intf))) return false;
  if ((d.flags & ATTR_MSG) && !s.messageBased) return false;
  if ((d.flags & ATTR_SOCKET) && s.rsrc.rsrcClass != "SOCKET") return false;
  if ((d.flags & ATTR_INSTR) && s.rsrc.rsrcClass != "INSTR") return false;
  if ((d.flags & ATTR_MEMSPACE) && s.rdef && !s.rdef->intf.memSpaceReadable) return false;
  return true;
}

// Width-correct reinterpretation of a value given as ViAttrState: signed
// types accept their value sign-extended to 32 or 64 bits or as the bare
// bit pattern of their width. False when it does not fit the type.
bool Narrow(AttrType type, uint64_t in, int64_t* out) {
  auto fitsSigned = [&](int bits) {
    uint64_t mask = (uint64_t{1} << bits) - 1;
    uint64_t low = in & mask;
    int64_t value = static_cast<int64_t>(low);
    if (low & (uint64_t{1} << (bits - 1))) value -= static_cast<int64_t>(uint64_t{1} << bits);
    uint64_t ext64 = static_cast<uint64_t>(value);
    uint64_t ext32 = ext64 & 0xFFFFFFFFu;
    if (in == low || in == ext64 || in == ext32) {
      *out = value;
      return true;
    }
    return false;
  };
  switch (type) {
    case AttrType::U8:
      if (in > 0xFF) return false;
      *out = static_cast<int64_t>(in);
      return true;
    case AttrType::U16:
      if (in > 0xFFFF) return false;
      *out = static_cast<int64_t>(in);
      return true;
    case AttrType::Bool:
      if (in != VI_TRUE && in != VI_FALSE) return false;
      *out = static_cast<int64_t>(in);
      return true;
    case AttrType::U32:
      if (in > 0xFFFFFFFFu) return false;
      *out = static_cast<int64_t>(in);
      return true;
    case AttrType::I16:
      return fitsSigned(16);
    case AttrType::I32:
      return fitsSigned(32);
    case AttrType::U64:
    case AttrType::Ptr:
      *out = static_cast<int64_t>(in);
      return true;
    case AttrType::Str:
      return false;
  }
  return false;
}

void Put(std::map<ViAttr, AttrValue>& m, ViAttr id, uint64_t v) { m[id].num = v; }
void PutI(std::map<ViAttr, AttrValue>& m, ViAttr id, int64_t v) { m[id].num = static_cast<uint64_t>(v); }
void PutS(std::map<ViAttr, AttrValue>& m, ViAttr id, std::string v) { m[id].text = std::move(v); }

uint64_t ParseNum(const std::string& text, uint64_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  return (end && *end == 0) ? v : fallback;
}

const char* IntfName(uint16_t intf) {
  switch (intf) {
    case VI_INTF_GPIB: return "GPIB";
    case VI_INTF_VXI: return "VXI";
    case VI_INTF_GPIB_VXI: return "GPIB-VXI";
    case VI_INTF_ASRL: return "ASRL";
    case VI_INTF_PXI: return "PXI";
    case VI_INTF_TCPIP: return "TCPIP";
    case VI_INTF_USB: return "USB";
  }
  return "";
}

}  // namespace

const AttrDesc* FindAttrDesc(ViAttr id) {
  for (const AttrDesc* d = attrTable; d->name; ++d)
    if (d->id == id) return d;
  return nullptr;
}

std::string AttrDefaultFault(ViAttr id, const devfile::AttrDefault& a) {
  const AttrDesc* d = FindAttrDesc(id);
  if (!d || d->type == AttrType::Str) return "";
  if (a.isText) return std::string(d->name) + " takes a number, not '" + a.text + "'";
  // The checks of viSetAttribute on the value (not its access): it fits the
  // type and is one of the states the attribute can take.
  int64_t v = 0;
  bool ok = Narrow(d->type, a.value, &v);
  if (ok && (d->flags & ATTR_RANGE)) ok = v >= d->lo && v <= d->hi;
  if (ok && (d->flags & ATTR_LIST)) {
    ok = false;
    for (const int64_t* p = d->valid; *p != END; ++p) ok = ok || *p == v;
  }
  return ok ? "" : "'" + a.text + "' is not a value of " + d->name;
}

const AttrDesc* FindAttrDescByName(const std::string& name) {
  for (const AttrDesc* d = attrTable; d->name; ++d)
    if (name == d->name) return d;
  // The plain names of attributes with _32 and _64 forms mean the 64-bit one.
  for (const AttrDesc* d = attrTable; d->name; ++d) {
    size_t n = std::strlen(d->name);
    if (n == name.size() + 3 && std::strncmp(d->name, name.c_str(), name.size()) == 0 &&
        std::strcmp(d->name + name.size(), "_64") == 0)
      return d;
  }
  return nullptr;
}

const AttrDesc* SessionAttrDesc(const Session& s, ViAttr id) {
  for (const AttrDesc* d = attrTable; d->name; ++d)
    if (d->id == id && Applies(*d, s)) return d;
  return nullptr;
}

namespace {

// The interface details of a session whose device file gives none.
const devfile::IntfDetails kNoDetails;

// What every session has: its resource, the library, the time-out and the
// message-based settings.
void InitCommon(Session& s) {
  auto& m = s.attrs;
  const devfile::RsrcName& rn = s.rsrc;
  uint16_t type = rn.intfType;

  // Every attribute that applies starts at 0 / empty.
  for (const AttrDesc* d = attrTable; d->name; ++d)
    if (Applies(*d, s)) m[d->storeId];

  PutS(m, VI_ATTR_RSRC_CLASS, rn.rsrcClass);
  PutS(m, VI_ATTR_RSRC_NAME, rn.canonical);
  Put(m, VI_ATTR_RSRC_IMPL_VERSION, MORVEN_VISA_IMPL_VERSION);
  Put(m, VI_ATTR_MAX_QUEUE_LENGTH, 50);
  Put(m, VI_ATTR_RSRC_SPEC_VERSION, VI_SPEC_VERSION);
  PutS(m, VI_ATTR_RSRC_MANF_NAME, "Morven");
  Put(m, VI_ATTR_RSRC_MANF_ID, 0x0FFF);
  Put(m, VI_ATTR_INTF_TYPE, type);
  Put(m, VI_ATTR_INTF_NUM, rn.board);
  PutS(m, VI_ATTR_INTF_INST_NAME, std::string(IntfName(type)) + std::to_string(rn.board));
  Put(m, VI_ATTR_TMO_VALUE, kDefaultTimeoutMs);

  if (s.messageBased) {
    Put(m, VI_ATTR_SEND_END_EN, VI_TRUE);
    Put(m, VI_ATTR_TERMCHAR, '\n');
    Put(m, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    Put(m, VI_ATTR_IO_PROT, VI_PROT_NORMAL);
    Put(m, VI_ATTR_SUPPRESS_END_EN, VI_FALSE);
    Put(m, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE);
    Put(m, VI_ATTR_RD_BUF_SIZE, 4096);
    Put(m, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL);
    Put(m, VI_ATTR_WR_BUF_SIZE, 4096);
  }
  if (m.count(VI_ATTR_4882_COMPLIANT)) Put(m, VI_ATTR_4882_COMPLIANT, VI_TRUE);
}

void InitGpib(Session& s) {
  auto& m = s.attrs;
  const devfile::RsrcName& rn = s.rsrc;
  uint64_t primary = rn.parts.empty() ? 0 : ParseNum(rn.parts[0], 0);
  uint64_t secondary = rn.parts.size() > 1 ? ParseNum(rn.parts[1], VI_NO_SEC_ADDR) : VI_NO_SEC_ADDR;
  Put(m, VI_ATTR_GPIB_PRIMARY_ADDR, primary);
  Put(m, VI_ATTR_GPIB_SECONDARY_ADDR, secondary);
  Put(m, VI_ATTR_GPIB_READDR_EN, VI_TRUE);
  Put(m, VI_ATTR_GPIB_UNADDR_EN, VI_FALSE);
  PutI(m, VI_ATTR_GPIB_REN_STATE, VI_STATE_UNASSERTED);
  PutI(m, VI_ATTR_TRIG_ID, VI_TRIG_SW);
}

void InitVxi(Session& s) {
  auto& m = s.attrs;
  const devfile::RsrcName& rn = s.rsrc;
  const devfile::IntfDetails* intf = s.rdef ? &s.rdef->intf : &kNoDetails;
  uint16_t type = rn.intfType;
  int64_t la = intf->logicalAddress ? *intf->logicalAddress
                                    : static_cast<int64_t>(rn.parts.empty() ? 0 : ParseNum(rn.parts[0], 0));
  PutI(m, VI_ATTR_VXI_LA, la);
  PutI(m, VI_ATTR_CMDR_LA, intf->commanderLa);
  PutI(m, VI_ATTR_MAINFRAME_LA, intf->mainframeLa);
  Put(m, VI_ATTR_MANF_ID, intf->manufacturerId);
  Put(m, VI_ATTR_MODEL_CODE, intf->modelCode);
  PutS(m, VI_ATTR_MANF_NAME, intf->manufacturerName);
  PutS(m, VI_ATTR_MODEL_NAME, intf->modelName);
  if (m.count(VI_ATTR_MEM_SPACE)) {
    Put(m, VI_ATTR_MEM_SPACE, intf->memSpace);
    Put(m, VI_ATTR_MEM_BASE_64, intf->memBase.value_or(0));
    uint64_t size = intf->memSize.value_or(0);
    if (!intf->memSize && s.device)
      if (devfile::Space* sp = s.device->FindSpace(intf->memSpace)) size = sp->size;
    Put(m, VI_ATTR_MEM_SIZE_64, size);
  }
  PutI(m, VI_ATTR_SLOT, intf->slot);
  Put(m, VI_ATTR_IMMEDIATE_SERV, VI_FALSE);
  Put(m, VI_ATTR_VXI_DEV_CLASS, intf->deviceClass);
  Put(m, VI_ATTR_VXI_TRIG_SUPPORT, 0x3FF);
  PutI(m, VI_ATTR_TRIG_ID, VI_TRIG_SW);
  Put(m, VI_ATTR_SRC_INCREMENT, 1);
  Put(m, VI_ATTR_DEST_INCREMENT, 1);
  Put(m, VI_ATTR_WIN_ACCESS, VI_NMAPPED);
  Put(m, VI_ATTR_FDC_MODE, VI_FDC_NORMAL);
  if (type == VI_INTF_GPIB_VXI) {
    Put(m, VI_ATTR_INTF_PARENT_NUM, rn.board);
    Put(m, VI_ATTR_GPIB_PRIMARY_ADDR, 9);
    Put(m, VI_ATTR_GPIB_SECONDARY_ADDR, static_cast<uint64_t>(la) < 31 ? static_cast<uint64_t>(la) : VI_NO_SEC_ADDR);
    Put(m, VI_ATTR_GPIB_READDR_EN, VI_TRUE);
  }
}

void InitAsrl(Session& s) {
  auto& m = s.attrs;
  Put(m, VI_ATTR_ASRL_BAUD, 9600);
  Put(m, VI_ATTR_ASRL_DATA_BITS, 8);
  Put(m, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE);
  Put(m, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE);
  Put(m, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE);
  Put(m, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR);
  Put(m, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE);
  PutI(m, VI_ATTR_ASRL_CTS_STATE, VI_STATE_ASSERTED);
  PutI(m, VI_ATTR_ASRL_DCD_STATE, VI_STATE_UNASSERTED);
  PutI(m, VI_ATTR_ASRL_DSR_STATE, VI_STATE_ASSERTED);
  PutI(m, VI_ATTR_ASRL_DTR_STATE, VI_STATE_ASSERTED);
  PutI(m, VI_ATTR_ASRL_RI_STATE, VI_STATE_UNASSERTED);
  PutI(m, VI_ATTR_ASRL_RTS_STATE, VI_STATE_ASSERTED);
  Put(m, VI_ATTR_ASRL_XON_CHAR, 0x11);
  Put(m, VI_ATTR_ASRL_XOFF_CHAR, 0x13);
  Put(m, VI_ATTR_ASRL_BREAK_LEN, 250);
  Put(m, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_TRUE);
  PutI(m, VI_ATTR_ASRL_WIRE_MODE, 128);  // RS-232 DTE
  Put(m, VI_ATTR_ASRL_CONNECTED, VI_TRUE);
}

void InitPxi(Session& s) {
  auto& m = s.attrs;
  const devfile::IntfDetails* intf = s.rdef ? &s.rdef->intf : &kNoDetails;
  Put(m, VI_ATTR_PXI_BUS_NUM, intf->pxiBus);
  Put(m, VI_ATTR_PXI_DEV_NUM, intf->pxiDevice);
  Put(m, VI_ATTR_PXI_FUNC_NUM, intf->pxiFunction);
  Put(m, VI_ATTR_MANF_ID, intf->pxiVendorId);
  Put(m, VI_ATTR_MODEL_CODE, intf->pxiDeviceId);
  Put(m, VI_ATTR_PXI_SUB_MANF_ID, intf->pxiSubVendorId);
  Put(m, VI_ATTR_PXI_SUB_MODEL_CODE, intf->pxiSubDeviceId);
  PutS(m, VI_ATTR_MANF_NAME, intf->manufacturerName);
  PutS(m, VI_ATTR_MODEL_NAME, intf->modelName);
  PutI(m, VI_ATTR_SLOT, intf->slot);
  PutI(m, VI_ATTR_PXI_CHASSIS, VI_UNKNOWN_CHASSIS);
  Put(m, VI_ATTR_SRC_INCREMENT, 1);
  Put(m, VI_ATTR_DEST_INCREMENT, 1);
  Put(m, VI_ATTR_WIN_ACCESS, VI_NMAPPED);
  uint64_t base = 0x80000000u;
  for (uint16_t bar = 0; bar < 6; ++bar) {
    devfile::Space* sp = s.device ? s.device->FindSpace(static_cast<uint16_t>(devfile::SPACE_PXI_BAR0 + bar)) : nullptr;
    uint64_t kind = VI_PXI_ADDR_NONE;
    if (sp && s.rdef)
      for (const devfile::SpaceDef& def : s.rdef->device->spaces)
        if (def.space == sp->space) kind = def.io ? VI_PXI_ADDR_IO : VI_PXI_ADDR_MEM;
    Put(m, VI_ATTR_PXI_MEM_TYPE_BAR0 + bar, kind);
    Put(m, VI_ATTR_PXI_MEM_BASE_BAR0_64 + bar, sp ? base : 0);
    Put(m, VI_ATTR_PXI_MEM_SIZE_BAR0_64 + bar, sp ? sp->size : 0);
    if (sp) base += (sp->size + 0xFFFFF) & ~uint64_t{0xFFFFF};
  }
}

void InitTcpip(Session& s) {
  auto& m = s.attrs;
  const devfile::RsrcName& rn = s.rsrc;
  std::string host = rn.parts.empty() ? "" : devfile::HostAddress(rn.parts[0]);
  PutS(m, VI_ATTR_TCPIP_HOSTNAME, host);
  PutS(m, VI_ATTR_TCPIP_ADDR, host);  // a transport puts the numeric address of its peer
  if (rn.rsrcClass == "SOCKET") {
    Put(m, VI_ATTR_TCPIP_PORT, rn.parts.size() > 1 ? ParseNum(rn.parts[1], 0) : 0);
    Put(m, VI_ATTR_TCPIP_NODELAY, VI_TRUE);
    Put(m, VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE);
  } else {
    PutS(m, VI_ATTR_TCPIP_DEVICE_NAME, rn.parts.size() > 1 ? rn.parts[1] : "inst0");
    Put(m, VI_ATTR_TCPIP_IS_HISLIP, rn.parts.size() > 1 && devfile::IsHislipDeviceName(rn.parts[1]));
    Put(m, VI_ATTR_TCPIP_HISLIP_VERSION, 0);
    Put(m, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_FALSE);
    Put(m, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, kHislipDefaultMaxMessageKb);
    Put(m, VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, VI_FALSE);
    Put(m, VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL, VI_FALSE);
    for (ViAttr text : {VI_ATTR_TCPIP_TLS_CIPHER_SUITE, VI_ATTR_TCPIP_SASL_MECHANISM,
                        VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME, VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME,
                        VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE})
      PutS(m, text, "");
  }
}

void InitUsb(Session& s) {
  auto& m = s.attrs;
  const devfile::RsrcName& rn = s.rsrc;
  const devfile::IntfDetails* intf = s.rdef ? &s.rdef->intf : &kNoDetails;
  uint64_t vid = rn.parts.size() > 0 ? ParseNum(rn.parts[0], 0) : 0;
  uint64_t pid = rn.parts.size() > 1 ? ParseNum(rn.parts[1], 0) : 0;
  Put(m, VI_ATTR_MANF_ID, intf->usbVendorId ? intf->usbVendorId : vid);
  Put(m, VI_ATTR_MODEL_CODE, intf->usbProductId ? intf->usbProductId : pid);
  PutS(m, VI_ATTR_USB_SERIAL_NUM, !intf->usbSerial.empty() ? intf->usbSerial : (rn.parts.size() > 2 ? rn.parts[2] : ""));
  PutI(m, VI_ATTR_USB_INTFC_NUM, static_cast<int64_t>(rn.parts.size() > 3 ? ParseNum(rn.parts[3], 0) : 0));
  PutI(m, VI_ATTR_USB_PROTOCOL, rn.rsrcClass == "INSTR" ? 1 : 0);
  Put(m, VI_ATTR_USB_MAX_INTR_SIZE, 64);
  PutS(m, VI_ATTR_MANF_NAME, intf->manufacturerName);
  PutS(m, VI_ATTR_MODEL_NAME, intf->modelName);
}

// The attributes of each interface type, ended by an all-zero row.
struct IntfInit {
  uint16_t intfType;
  void (*init)(Session& s);
};
const IntfInit kIntfInits[] = {
    {VI_INTF_GPIB, InitGpib},   {VI_INTF_VXI, InitVxi},     {VI_INTF_GPIB_VXI, InitVxi}, {VI_INTF_ASRL, InitAsrl},
    {VI_INTF_PXI, InitPxi},     {VI_INTF_TCPIP, InitTcpip}, {VI_INTF_USB, InitUsb},      {0, nullptr},
};

// Defaults the device file gives (device first, then the resource).
void InitFromDeviceFile(Session& s) {
  auto& m = s.attrs;
  if (s.rdef) {
    auto apply = [&](const devfile::AttrDefault& a) {
      const AttrDesc* d = a.id ? nullptr : FindAttrDescByName(a.name);
      ViAttr id = a.id ? a.id : (d ? d->id : 0);
      const AttrDesc* applied = id ? SessionAttrDesc(s, id) : nullptr;
      if (!applied) return;
      auto it = m.find(applied->storeId);
      if (it == m.end()) return;
      if (applied->type == AttrType::Str)
        it->second.text = a.text;
      else if (!a.isText)
        it->second.num = a.value;
    };
    if (s.rdef->device)
      for (const devfile::AttrDefault& a : s.rdef->device->attributes) apply(a);
    for (const devfile::AttrDefault& a : s.rdef->attributes) apply(a);
  }
}

}  // namespace

void InitAttributes(Session& s) {
  InitCommon(s);
  for (const IntfInit* row = kIntfInits; row->init; ++row)
    if (row->intfType == s.rsrc.intfType) row->init(s);
  if (s.transport && s.transport->initAttributes) s.transport->initAttributes(s);
  InitFromDeviceFile(s);
}

uint64_t AttrNum(Session& s, ViAttr id, uint64_t fallback) {
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.attrs.find(id);
  return it == s.attrs.end() ? fallback : it->second.num;
}

void SetAttrNum(Session& s, ViAttr id, uint64_t value) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.attrs[id].num = value;
}

ViStatus ApplyAttribute(Session& s, ViAttr storeId, uint64_t value) {
  if (!s.transport->applyAttribute) return VI_SUCCESS;
  return s.transport->applyAttribute(s, storeId, value);
}

ViStatus Session::GetAttribute(ViAttr attr, void* value) {
  const AttrDesc* d = SessionAttrDesc(*this, attr);
  if (!d) return VI_ERROR_NSUP_ATTR;
  if (!value) return VI_ERROR_INV_PARAMETER;
  AttrValue v;
  if (d->storeId == VI_ATTR_RSRC_LOCK_STATE) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    v.num = shared->exclusiveOwner ? VI_EXCLUSIVE_LOCK : (!shared->sharedHolders.empty() ? VI_SHARED_LOCK : VI_NO_LOCK);
  } else if (transport->liveAttribute && transport->liveAttribute(*this, d->storeId, &v.num)) {
    // read from the device or the connection
  } else {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = attrs.find(d->storeId);
    if (it == attrs.end()) return VI_ERROR_NSUP_ATTR;
    v = it->second;
  }
  switch (d->type) {
    case AttrType::U8: {
      ViUInt8 x = static_cast<ViUInt8>(v.num);
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case AttrType::U16:
    case AttrType::I16:
    case AttrType::Bool: {
      ViUInt16 x = static_cast<ViUInt16>(v.num);
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case AttrType::U32:
    case AttrType::I32: {
      ViUInt32 x = static_cast<ViUInt32>(v.num);
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case AttrType::U64:
    case AttrType::Ptr: {
      ViUInt64 x = v.num;
      std::memcpy(value, &x, sizeof x);
      break;
    }
    case AttrType::Str: {
      size_t n = std::min<size_t>(v.text.size(), 255);
      std::memcpy(value, v.text.data(), n);
      static_cast<char*>(value)[n] = 0;
      break;
    }
  }
  return VI_SUCCESS;
}

ViStatus Session::SetAttribute(ViAttr attr, ViAttrState value) {
  const AttrDesc* d = SessionAttrDesc(*this, attr);
  if (!d) {
    // A row for another interface of this id means: known, but not here.
    return VI_ERROR_NSUP_ATTR;
  }
  if (d->flags & ATTR_RO) return VI_ERROR_ATTR_READONLY;
  // The queue length is fixed from the session's first viEnableEvent on.
  if (d->storeId == VI_ATTR_MAX_QUEUE_LENGTH && EventsEnabledOnce(*this)) return VI_ERROR_ATTR_READONLY;
  if (d->type == AttrType::Str) return VI_ERROR_NSUP_ATTR_STATE;
  int64_t v = 0;
  if (!Narrow(d->type, value, &v)) return VI_ERROR_NSUP_ATTR_STATE;
  if ((d->flags & ATTR_RANGE) && (v < d->lo || v > d->hi)) return VI_ERROR_NSUP_ATTR_STATE;
  if (d->flags & ATTR_LIST) {
    bool ok = false;
    for (const int64_t* p = d->valid; *p != END; ++p) ok = ok || *p == v;
    if (!ok) return VI_ERROR_NSUP_ATTR_STATE;
  }
  if (d->flags & ATTR_GLOBAL) {
    ViStatus st = CheckAccess(*this);
    if (st < VI_SUCCESS) return st;
  }
  uint64_t stored = static_cast<uint64_t>(v);
  ViStatus st = ApplyAttribute(*this, d->storeId, stored);
  if (st < VI_SUCCESS) return st;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = attrs.find(d->storeId);
  if (it == attrs.end()) return VI_ERROR_NSUP_ATTR;
  if (d->storeId != d->id)  // a _32 id sets the low half of the 64-bit value
    it->second.num = (it->second.num & ~uint64_t{0xFFFFFFFF}) | (stored & 0xFFFFFFFF);
  else
    it->second.num = stored;
  return st;  // a warning of ApplyAttribute (a line the port does not have)
}

}  // namespace simvisa
