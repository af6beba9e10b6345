// SPDX-License-Identifier: MIT
// Resource names: what each interface class accepts, the canonical form of
// what it accepts (keywords in capitals, numbers without leading zeros,
// board and class filled in), and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "devices/devfile_rsrcname.h"

using namespace devfile;

namespace {

struct Case {
  const char* in;
  const char* canonical;  // nullptr: refused
  uint16_t type;
  uint16_t board;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.in);
  RsrcName r;
  bool ok = ParseRsrcName(c.in, &r);
  if (!c.canonical) {
    EXPECT_FALSE(ok) << "parsed as " << r.canonical;
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.canonical, c.canonical);
  EXPECT_EQ(r.intfType, c.type);
  EXPECT_EQ(r.board, c.board);
  EXPECT_EQ(r.canonical.substr(r.canonical.rfind("::") + 2), r.rsrcClass);
  // The canonical name is a fixed point: it parses to the same name.
  RsrcName again;
  ASSERT_TRUE(ParseRsrcName(r.canonical, &again));
  EXPECT_EQ(again.canonical, r.canonical);
  EXPECT_EQ(again.parts, r.parts);
}

TEST(RsrcName, Gpib) {
  const Case cases[] = {
      {"GPIB::5", "GPIB0::5::INSTR", INTF_TYPE_GPIB, 0},
      {"gpib0::05::instr", "GPIB0::5::INSTR", INTF_TYPE_GPIB, 0},
      {"Gpib2::5::Instr", "GPIB2::5::INSTR", INTF_TYPE_GPIB, 2},
      {"GPIB1::5::96::INSTR", "GPIB1::5::96::INSTR", INTF_TYPE_GPIB, 1},
      {"GPIB0::0::0::INSTR", "GPIB0::0::0::INSTR", INTF_TYPE_GPIB, 0},
      {"GPIB0::30::30::INSTR", "GPIB0::30::30::INSTR", INTF_TYPE_GPIB, 0},
      {"GPIB0::30::126::INSTR", "GPIB0::30::126::INSTR", INTF_TYPE_GPIB, 0},
      {"GPIB0::INTFC", "GPIB0::INTFC", INTF_TYPE_GPIB, 0},
      {"gpib3::intfc", "GPIB3::INTFC", INTF_TYPE_GPIB, 3},
      {"GPIB0::31::INSTR", nullptr, 0, 0},      // primary beyond 30
      {"GPIB0::5::31::INSTR", nullptr, 0, 0},   // secondary 31-95 is no address
      {"GPIB0::5::40::INSTR", nullptr, 0, 0},
      {"GPIB0::5::95::INSTR", nullptr, 0, 0},
      {"GPIB0::5::127::INSTR", nullptr, 0, 0},
      {"GPIB0::INSTR", nullptr, 0, 0},          // no primary address
      {"GPIB0", nullptr, 0, 0},
      {"GPIB0::1::2::3::INSTR", nullptr, 0, 0},
      {"GPIB0::-1::INSTR", nullptr, 0, 0},
      {"GPIB0::+5::INSTR", nullptr, 0, 0},
      {"GPIB0::0x5::INSTR", nullptr, 0, 0},
      {"GPIB0::5::INTFC", nullptr, 0, 0},       // an interface has no address
      {"GPIB0::5::SOCKET", nullptr, 0, 0},
      {"GPIB0::5::RAW", nullptr, 0, 0},
      {"GPIB0::BACKPLANE", nullptr, 0, 0},
      {"GPIB0::5::FOO", nullptr, 0, 0},         // an unknown class reads as an address
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, Boards) {
  const Case cases[] = {
      {"GPIB007::5", "GPIB7::5::INSTR", INTF_TYPE_GPIB, 7},
      {"GPIB65535::5::INSTR", "GPIB65535::5::INSTR", INTF_TYPE_GPIB, 65535},
      {"TCPIP12::host::INSTR", "TCPIP12::host::inst0::INSTR", INTF_TYPE_TCPIP, 12},
      {"USB3::1::2::S::RAW", "USB3::0x0001::0x0002::S::RAW", INTF_TYPE_USB, 3},
      {"GPIB65536::5::INSTR", nullptr, 0, 0},
      {"GPIB99999999999::5::INSTR", nullptr, 0, 0},
      {"GPIBX::5::INSTR", nullptr, 0, 0},
      {"GPIB-1::5::INSTR", nullptr, 0, 0},
      {"GPIB 0::5::INSTR", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, VxiAndGpibVxi) {
  const Case cases[] = {
      {"GPIB-VXI::24", "GPIB-VXI0::24::INSTR", INTF_TYPE_GPIB_VXI, 0},
      {"gpib-vxi1::0::instr", "GPIB-VXI1::0::INSTR", INTF_TYPE_GPIB_VXI, 1},
      {"VXI0::256::INSTR", "VXI0::256::INSTR", INTF_TYPE_VXI, 0},
      {"VXI::0032767", "VXI0::32767::INSTR", INTF_TYPE_VXI, 0},
      {"VXI::MEMACC", "VXI0::MEMACC", INTF_TYPE_VXI, 0},
      {"VXI0::BACKPLANE", "VXI0::BACKPLANE", INTF_TYPE_VXI, 0},
      {"VXI0::02::BACKPLANE", "VXI0::2::BACKPLANE", INTF_TYPE_VXI, 0},
      {"GPIB-VXI0::3::BACKPLANE", "GPIB-VXI0::3::BACKPLANE", INTF_TYPE_GPIB_VXI, 0},
      {"vxi1::servant", "VXI1::SERVANT", INTF_TYPE_VXI, 1},
      {"VXI0::32768::INSTR", nullptr, 0, 0},
      {"VXI0::INSTR", nullptr, 0, 0},
      {"VXI0::1::2::INSTR", nullptr, 0, 0},
      {"VXI0::1::MEMACC", nullptr, 0, 0},
      {"VXI0::1::SERVANT", nullptr, 0, 0},
      {"VXI0::1::2::BACKPLANE", nullptr, 0, 0},
      {"VXI0::32768::BACKPLANE", nullptr, 0, 0},
      {"VXI0::INTFC", nullptr, 0, 0},
      {"GPIB-VXI0::5::SOCKET", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, Asrl) {
  const Case cases[] = {
      {"ASRL1::INSTR", "ASRL1::INSTR", INTF_TYPE_ASRL, 1},
      {"asrl10", "ASRL10::INSTR", INTF_TYPE_ASRL, 10},
      {"ASRL0::instr", "ASRL0::INSTR", INTF_TYPE_ASRL, 0},
      {"ASRL::INSTR", nullptr, 0, 0},  // the port number must be written
      {"ASRL", nullptr, 0, 0},
      {"ASRL1::2::INSTR", nullptr, 0, 0},
      {"ASRL1::RAW", nullptr, 0, 0},
      {"ASRL1::INTFC", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, Pxi) {
  const Case cases[] = {
      {"PXI0::1-12.0::INSTR", "PXI0::1-12.0::INSTR", INTF_TYPE_PXI, 0},
      {"PXI::3::INSTR", "PXI0::3::INSTR", INTF_TYPE_PXI, 0},
      {"pxi1::02-05::instr", "PXI1::2-5::INSTR", INTF_TYPE_PXI, 1},
      {"PXI0::255-31.7::INSTR", "PXI0::255-31.7::INSTR", INTF_TYPE_PXI, 0},
      {"PXI0::BACKPLANE", "PXI0::BACKPLANE", INTF_TYPE_PXI, 0},
      {"PXI0::32::INSTR", nullptr, 0, 0},       // device beyond 31
      {"PXI0::256-1::INSTR", nullptr, 0, 0},    // bus beyond 255
      {"PXI0::1-3.8::INSTR", nullptr, 0, 0},    // function beyond 7
      {"PXI0::3.1::INSTR", nullptr, 0, 0},      // a function needs the bus
      {"PXI0::-3::INSTR", nullptr, 0, 0},
      {"PXI0::1-::INSTR", nullptr, 0, 0},
      {"PXI0::1-2.::INSTR", nullptr, 0, 0},
      {"PXI0::INSTR", nullptr, 0, 0},
      {"PXI0::1::2::INSTR", nullptr, 0, 0},
      {"PXI0::1::BACKPLANE", nullptr, 0, 0},
      {"PXI0::MEMACC", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, TcpipInstrAndSocket) {
  const Case cases[] = {
      {"TCPIP::10.0.0.1::INSTR", "TCPIP0::10.0.0.1::inst0::INSTR", INTF_TYPE_TCPIP, 0},
      {"TCPIP0::host", "TCPIP0::host::inst0::INSTR", INTF_TYPE_TCPIP, 0},
      {"tcpip::MyHost::Inst1", "TCPIP0::MyHost::Inst1::INSTR", INTF_TYPE_TCPIP, 0},  // host and name as written
      {"TCPIP0::host::hislip0::INSTR", "TCPIP0::host::hislip0::INSTR", INTF_TYPE_TCPIP, 0},
      {"tcpip0::host::5025::socket", "TCPIP0::host::5025::SOCKET", INTF_TYPE_TCPIP, 0},
      {"TCPIP1::host::0050::SOCKET", "TCPIP1::host::50::SOCKET", INTF_TYPE_TCPIP, 1},
      {"TCPIP0::host::65535::SOCKET", "TCPIP0::host::65535::SOCKET", INTF_TYPE_TCPIP, 0},
      {"TCPIP0::host::SOCKET", nullptr, 0, 0},          // no port
      {"TCPIP0::host::70000::SOCKET", nullptr, 0, 0},
      {"TCPIP0::host::inst0::SOCKET", nullptr, 0, 0},
      {"TCPIP0::host::1::2::SOCKET", nullptr, 0, 0},
      {"TCPIP0::INSTR", nullptr, 0, 0},                 // no host
      {"TCPIP0::a::b::c::INSTR", nullptr, 0, 0},
      {"TCPIP0::host::RAW", nullptr, 0, 0},
      {"TCPIP0::host::INTFC", nullptr, 0, 0},
      // IPv6 literals in brackets, with a zone id or without, in every form.
      {"TCPIP0::[::1]::5025::SOCKET", "TCPIP0::[::1]::5025::SOCKET", INTF_TYPE_TCPIP, 0},
      {"TCPIP::[fe80::1%eth0]::INSTR", "TCPIP0::[fe80::1%eth0]::inst0::INSTR", INTF_TYPE_TCPIP, 0},
      {"TCPIP0::[2001:db8::7]::hislip0,4880::INSTR", "TCPIP0::[2001:db8::7]::hislip0,4880::INSTR", INTF_TYPE_TCPIP, 0},
      {"TCPIP0::[::ffff:10.0.0.1]", "TCPIP0::[::ffff:10.0.0.1]::inst0::INSTR", INTF_TYPE_TCPIP, 0},
      {"TCPIP0::[::1::INSTR", nullptr, 0, 0},           // unclosed
      {"TCPIP0::[not-an-address]::INSTR", nullptr, 0, 0},
      {"TCPIP0::[::1%]::INSTR", nullptr, 0, 0},         // empty zone
      {"TCPIP0::[::1]x::INSTR", nullptr, 0, 0},
      {"TCPIP0::::1::5025::SOCKET", nullptr, 0, 0},     // unbracketed
      {"GPIB0::[5]::INSTR", nullptr, 0, 0},
      {"TCPIP0::h::[ERVANDOCKET", nullptr, 0, 0},        // a bracket outside the host
      {"TCPIP0::h::[inst0]::INSTR", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, UsbInstrAndRaw) {
  const Case cases[] = {
      {"USB::4660::0x5678::SN1::INSTR", "USB0::0x1234::0x5678::SN1::INSTR", INTF_TYPE_USB, 0},
      {"usb0::0xabcd::0x00ef::sn::instr", "USB0::0xABCD::0x00EF::sn::INSTR", INTF_TYPE_USB, 0},
      {"USB0::0x1234::0x5678::SN1", "USB0::0x1234::0x5678::SN1::INSTR", INTF_TYPE_USB, 0},
      {"USB0::0x1234::0x5678::SN1::0::RAW", "USB0::0x1234::0x5678::SN1::RAW", INTF_TYPE_USB, 0},  // interface 0 is the default
      {"USB0::0x1234::0x5678::SN1::003::INSTR", "USB0::0x1234::0x5678::SN1::3::INSTR", INTF_TYPE_USB, 0},
      {"USB0::0xFFFF::0::SN::raw", "USB0::0xFFFF::0x0000::SN::RAW", INTF_TYPE_USB, 0},
      {"USB0::0x10000::1::SN::INSTR", nullptr, 0, 0},
      {"USB0::65536::1::SN::INSTR", nullptr, 0, 0},
      {"USB0::-1::1::SN::INSTR", nullptr, 0, 0},
      {"USB0::+1::1::SN::INSTR", nullptr, 0, 0},
      {"USB0::vendor::1::SN::INSTR", nullptr, 0, 0},
      {"USB0::0x1234::INSTR", nullptr, 0, 0},
      {"USB0::0x1234::0x5678::INSTR", nullptr, 0, 0},  // no serial number
      {"USB0::1::2::SN::256::INSTR", nullptr, 0, 0},
      {"USB0::1::2::SN::1::2::INSTR", nullptr, 0, 0},
      {"USB0::1::2::SN::SOCKET", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

// What no interface class accepts: unknown keywords, and parts that would
// run into the "::" around them.
TEST(RsrcName, Structure) {
  const Case cases[] = {
      {"GPIB-VXI0::24::INSTR", "GPIB-VXI0::24::INSTR", INTF_TYPE_GPIB_VXI, 0},  // not GPIB with board "-VXI0"
      {"", nullptr, 0, 0},
      {"SERIAL1::INSTR", nullptr, 0, 0},
      {"GPIBVXI0::24::INSTR", nullptr, 0, 0},
      {" GPIB0::5::INSTR", nullptr, 0, 0},
      {"GPIB0::::5::INSTR", nullptr, 0, 0},
      {"GPIB0:::5::INSTR", nullptr, 0, 0},
      {"GPIB0::5:::INSTR", nullptr, 0, 0},
      {"GPIB0::5::", nullptr, 0, 0},
      {"TCPIP0::host:::INSTR", nullptr, 0, 0},
      {"TCPIP0:::host::INSTR", nullptr, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(RsrcName, InterfaceTypeNames) {
  const struct {
    uint16_t type;
    const char* name;
  } names[] = {
      {INTF_TYPE_GPIB, "GPIB"}, {INTF_TYPE_VXI, "VXI"}, {INTF_TYPE_GPIB_VXI, "GPIB-VXI"}, {INTF_TYPE_ASRL, "ASRL"},
      {INTF_TYPE_PXI, "PXI"},   {INTF_TYPE_TCPIP, "TCPIP"}, {INTF_TYPE_USB, "USB"},      {INTF_TYPE_NONE, ""},
      {8, ""},                  {0xFFFF, ""},
  };
  for (const auto& n : names) EXPECT_STREQ(IntfTypeName(n.type), n.name) << n.type;
}

}  // namespace
