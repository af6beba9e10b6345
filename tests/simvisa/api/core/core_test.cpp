// SPDX-License-Identifier: MIT
// libmorvenvisa.so through its C API: resource manager, attributes,
// message-based and formatted I/O, locks, real sockets, threads.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Desc(ViStatus st) {
  char buf[256] = "";
  viStatusDesc(VI_NULL, st, buf);
  return buf;
}

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MORVEN_SIM_DEVICES", CORE_DEVICES, 1);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm) viClose(rm);
  }
  ViSession Open(const std::string& name, ViAccessMode mode = VI_NULL) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, name.c_str(), mode, 0, &vi);
    EXPECT_GE(st, VI_SUCCESS) << name << ": " << Desc(st);
    return vi;
  }
  static std::string Query(ViSession vi, const std::string& q, ViStatus* status = nullptr) {
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(q.data()), static_cast<ViUInt32>(q.size()), &n), VI_SUCCESS);
    EXPECT_EQ(n, q.size());
    char buf[512];
    ViStatus st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
    if (status) *status = st;
    return std::string(buf, n);
  }
  static std::string StrAttr(ViObject vi, ViAttr a) {
    char buf[256] = "?";
    EXPECT_EQ(viGetAttribute(vi, a, buf), VI_SUCCESS);
    return buf;
  }
  ViSession rm = VI_NULL;
};

// ------------------------------------------------------------ resource manager

TEST_F(Core, FindExpressions) {
  struct Case {
    const char* expr;
    ViStatus status;
    ViUInt32 count;
  } cases[] = {
      {"?*", VI_SUCCESS, 10},
      {"?*INSTR", VI_SUCCESS, 9},
      {"gpib?*", VI_SUCCESS, 2},
      {"GPIB0::[57]::INSTR", VI_SUCCESS, 2},
      {"GPIB0::[^5]::INSTR", VI_SUCCESS, 1},
      {"(GPIB|ASRL)?*", VI_SUCCESS, 3},
      {"VXI0::?*", VI_SUCCESS, 3},
      {"VXI0::1+::INSTR", VI_SUCCESS, 1},
      {"?*{VI_ATTR_INTF_TYPE == 1 && VI_ATTR_GPIB_PRIMARY_ADDR > 5}", VI_SUCCESS, 1},
      {"?*{VI_ATTR_VXI_LA == 2 || VI_ATTR_MODEL_CODE == 0x5678}", VI_SUCCESS, 2},
      {"?*{VI_ATTR_RSRC_CLASS == \"SOCKET\"}", VI_SUCCESS, 1},
      {"?*{!(VI_ATTR_INTF_TYPE == 2)}", VI_SUCCESS, 7},
      {"NOPE?*", VI_ERROR_RSRC_NFOUND, 0},
      {"*", VI_ERROR_INV_EXPR, 0},
      {"GPIB[", VI_ERROR_INV_EXPR, 0},
      {"?*{VI_ATTR_TMO_VALUE ==}", VI_ERROR_INV_EXPR, 0},
  };
  for (const Case& c : cases) {
    ViFindList list = VI_NULL;
    ViUInt32 count = 99;
    char desc[VI_FIND_BUFLEN] = "";
    ViStatus st = viFindRsrc(rm, c.expr, &list, &count, desc);
    EXPECT_EQ(st, c.status) << c.expr;
    EXPECT_EQ(count, c.count) << c.expr;
    if (st == VI_SUCCESS) {
      // The list gives every match once, then RSRC_NFOUND.
      for (ViUInt32 i = 1; i < count; ++i) EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS) << c.expr;
      EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND) << c.expr;
      EXPECT_EQ(viClose(list), VI_SUCCESS);
    }
  }
  // Without a list: only the first match and the count.
  char desc[VI_FIND_BUFLEN] = "";
  ViUInt32 count = 0;
  EXPECT_EQ(viFindRsrc(rm, "GPIB?*", VI_NULL, &count, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "GPIB0::5::INSTR");
  EXPECT_EQ(viFindRsrc(VI_NULL, "?*", VI_NULL, &count, desc), VI_ERROR_INV_OBJECT);
}

TEST_F(Core, CanonicalNamesAndParsing) {
  ViSession vi = Open("GPIB::5::INSTR");
  EXPECT_EQ(StrAttr(vi, VI_ATTR_RSRC_NAME), "GPIB0::5::INSTR");
  ViSession vi2 = Open("gpib0::5::instr");
  EXPECT_EQ(StrAttr(vi2, VI_ATTR_RSRC_NAME), "GPIB0::5::INSTR");

  ViUInt16 type = 0, num = 9;
  char cls[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
  EXPECT_EQ(viParseRsrcEx(rm, "TCPIP::127.0.0.1::9999::SOCKET", &type, &num, cls, expanded, alias), VI_SUCCESS);
  EXPECT_EQ(type, VI_INTF_TCPIP);
  EXPECT_EQ(num, 0);
  EXPECT_STREQ(cls, "SOCKET");
  EXPECT_STREQ(expanded, "TCPIP0::127.0.0.1::9999::SOCKET");
  EXPECT_EQ(viParseRsrc(rm, "ASRL1::INSTR", &type, &num), VI_SUCCESS);
  EXPECT_EQ(type, VI_INTF_ASRL);
  EXPECT_EQ(viParseRsrc(rm, "BOGUS::1", &type, &num), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(Core, OpenErrors) {
  struct Case {
    const char* name;
    ViAccessMode mode;
    ViStatus status;
  } cases[] = {
      {"GPIB0::6::INSTR", VI_NULL, VI_ERROR_RSRC_NFOUND},
      {"FOO0::1::INSTR", VI_NULL, VI_ERROR_INV_RSRC_NAME},
      {"", VI_NULL, VI_ERROR_INV_RSRC_NAME},
      {"GPIB0::5::INSTR", VI_SHARED_LOCK, VI_ERROR_INV_ACC_MODE},
      {"GPIB0::5::INSTR", 0x100, VI_ERROR_INV_ACC_MODE},
      {"GPIB0::5::INSTR", VI_LOAD_CONFIG, VI_WARN_CONFIG_NLOADED},
      {"GPIB0::7::INSTR", VI_LOAD_CONFIG, VI_SUCCESS},
      {"GPIB0::5::INSTR", VI_EXCLUSIVE_LOCK, VI_SUCCESS},
  };
  for (const Case& c : cases) {
    ViSession vi = 123;
    ViStatus st = viOpen(rm, c.name, c.mode, 0, &vi);
    EXPECT_EQ(st, c.status) << c.name;
    if (st >= VI_SUCCESS) {
      EXPECT_EQ(viClose(vi), VI_SUCCESS);
    } else {
      EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL)) << c.name;
    }
  }
  ViSession vi;
  EXPECT_EQ(viOpen(VI_NULL, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_INV_OBJECT);
  ViSession s = Open("GPIB0::5::INSTR");
  EXPECT_EQ(viOpen(s, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_INV_OBJECT);  // not a resource manager
}

TEST_F(Core, CloseSessionsListsAndManager) {
  ViSession vi = Open("GPIB0::5::INSTR");
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
  ViUInt32 tmo;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);

  // Closing a resource manager closes what was opened through it.
  ViSession rm2 = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  ViSession a = VI_NULL;
  ViFindList list = VI_NULL;
  ASSERT_EQ(viOpen(rm2, "ASRL1::INSTR", VI_NULL, 0, &a), VI_SUCCESS);
  ASSERT_EQ(viFindRsrc(rm2, "?*", &list, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viClose(rm2), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(a, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(list), VI_ERROR_INV_OBJECT);
  // The first manager still works.
  EXPECT_EQ(Query(Open("GPIB0::5::INSTR"), "*IDN?\n"), "MORVEN,TEST-DMM,0,1.0\n");
}

// Opens and finds through a manager race its viClose: each either succeeds
// before the close gathers the manager's objects (and is closed by it) or
// fails with VI_ERROR_INV_OBJECT; nothing of the manager outlives the close,
// not even a lock taken by an exclusive open.
TEST_F(Core, CloseOfAManagerRacingOpensAndFindsLeavesNothingOpen) {
  const auto start = Clock::now();
  int rounds = 0;
  std::atomic<int> wrongStatus{0};
  // At least 20 rounds however loaded the machine is, more while a second lasts.
  auto more = [&] {
    return rounds < 20 || (rounds < 100 && Clock::now() - start < std::chrono::milliseconds(1000));
  };
  for (; more(); ++rounds) {
    ViSession rm2 = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
    std::vector<ViObject> made[3];
    std::atomic<int> working{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        for (bool first = true;; first = false) {
          ViObject h = VI_NULL;
          ViStatus st;
          if (t == 0)
            st = viOpen(rm2, "GPIB0::5::INSTR", VI_NULL, 0, &h);
          else if (t == 1)
            st = viFindRsrc(rm2, "?*INSTR", &h, nullptr, nullptr);
          else
            st = viOpen(rm2, "USB0::0x1234::0x5678::SN1::INSTR", VI_EXCLUSIVE_LOCK, 0, &h);
          if (first) ++working;
          if (st == VI_ERROR_INV_OBJECT) {
            if (h != VI_NULL) ++wrongStatus;
            return;
          }
          if (st != VI_SUCCESS && !(t == 2 && st == VI_ERROR_RSRC_LOCKED)) ++wrongStatus;
          if (h == VI_NULL) continue;
          if (t == 2)
            viClose(h);  // lets the next exclusive open have the resource
          else
            made[t].push_back(h);
        }
      });
    while (working.load() < 3) std::this_thread::yield();
    EXPECT_EQ(viClose(rm2), VI_SUCCESS);
    for (auto& t : threads) t.join();
    for (auto& handles : made)
      for (ViObject h : handles) EXPECT_EQ(viClose(h), VI_ERROR_INV_OBJECT) << "round " << rounds;
    ViSession usb = VI_NULL;
    ASSERT_EQ(viOpen(rm, "USB0::0x1234::0x5678::SN1::INSTR", VI_EXCLUSIVE_LOCK, 0, &usb), VI_SUCCESS)
        << "round " << rounds;
    viClose(usb);
    if (HasFailure()) break;
  }
  EXPECT_EQ(wrongStatus.load(), 0);
}

TEST(Setup, UnusableDeviceFileNamesFileLineAndFault) {
  std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_simvisa_bad_devices.yaml";
  {
    std::ofstream f(path);
    f << "spec: \"1.1\"\ndevices:\n  X:\n    dialogues: [\n";
  }
  ::setenv("MORVEN_SIM_DEVICES", path.c_str(), 1);
  ViSession rm = 77;
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_INV_SETUP);
  EXPECT_EQ(rm, static_cast<ViSession>(VI_NULL));
  std::string text = Desc(VI_ERROR_INV_SETUP);
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_NE(text.find(path + ":"), std::string::npos) << text;

  std::string missing = ::testing::TempDir() + std::to_string(::getpid()) + "_simvisa_no_such_file.yaml";
  ::setenv("MORVEN_SIM_DEVICES", missing.c_str(), 1);
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_INV_SETUP);
  EXPECT_NE(Desc(VI_ERROR_INV_SETUP).find(missing), std::string::npos);
  std::remove(path.c_str());
}

// A device file's attribute defaults are values the attributes can hold: a
// number too wide for the type, a text for a number or a state
// viSetAttribute refuses makes the file unusable, at the value's line; a
// string attribute keeps the text as written, one character too.
TEST(Setup, AttributeDefaultsAreValuesOfTheirAttributes) {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_simvisa_attr_defaults.yaml";
  auto write = [&](const std::string& attribute) {
    std::ofstream f(path);
    f << "spec: \"1.1\"\ndevices:\n  D:\n    eom:\n      GPIB INSTR: {q: \"\\n\", r: \"\\n\"}\n"
         "    morven:\n      attributes:\n        "
      << attribute << "\nresources:\n  GPIB0::1::INSTR: {device: D}\n";
  };
  ::setenv("MORVEN_SIM_DEVICES", path.c_str(), 1);
  const struct {
    const char* attribute;
    const char* fault;
  } bad[] = {
      {"VI_ATTR_TMO_VALUE: 99999999999", "'99999999999' is not a value of VI_ATTR_TMO_VALUE"},
      {"VI_ATTR_TMO_VALUE: -1", "'-1' is not a value of VI_ATTR_TMO_VALUE"},
      {"VI_ATTR_TERMCHAR: 300", "'300' is not a value of VI_ATTR_TERMCHAR"},
      {"VI_ATTR_TERMCHAR: \"ab\"", "VI_ATTR_TERMCHAR takes a number, not 'ab'"},
      {"VI_ATTR_SEND_END_EN: 5", "'5' is not a value of VI_ATTR_SEND_END_EN"},
      {"VI_ATTR_MAX_QUEUE_LENGTH: 0", "'0' is not a value of VI_ATTR_MAX_QUEUE_LENGTH"},
      {"VI_ATTR_IO_PROT: 99", "'99' is not a value of VI_ATTR_IO_PROT"},
  };
  for (const auto& c : bad) {
    write(c.attribute);
    ViSession rm = VI_NULL;
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_INV_SETUP) << c.attribute;
    EXPECT_NE(Desc(VI_ERROR_INV_SETUP).find(path + ":8: " + c.fault), std::string::npos)
        << c.attribute << ": " << Desc(VI_ERROR_INV_SETUP);
    if (rm) viClose(rm);
  }
  const struct {
    const char* attribute;
    ViAttr id;
    uint64_t number;
    const char* text;
  } good[] = {
      {"VI_ATTR_TMO_VALUE: 0xFFFFFFFF", VI_ATTR_TMO_VALUE, VI_TMO_INFINITE, nullptr},
      {"VI_ATTR_TERMCHAR: \"\\r\"", VI_ATTR_TERMCHAR, '\r', nullptr},
      {"VI_ATTR_SEND_END_EN: false", VI_ATTR_SEND_END_EN, VI_FALSE, nullptr},
      {"VI_ATTR_RSRC_MANF_NAME: \"x\"", VI_ATTR_RSRC_MANF_NAME, 0, "x"},
      {"VI_ATTR_RSRC_MANF_NAME: 0x10", VI_ATTR_RSRC_MANF_NAME, 0, "0x10"},
  };
  for (const auto& c : good) {
    write(c.attribute);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS) << c.attribute << ": " << Desc(VI_ERROR_INV_SETUP);
    ASSERT_EQ(viOpen(rm, "GPIB0::1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS) << c.attribute;
    if (c.text) {
      char text[256] = "?";
      EXPECT_EQ(viGetAttribute(vi, c.id, text), VI_SUCCESS) << c.attribute;
      EXPECT_STREQ(text, c.text) << c.attribute;
    } else {
      unsigned char value[8] = {};
      EXPECT_EQ(viGetAttribute(vi, c.id, value), VI_SUCCESS) << c.attribute;
      uint64_t number = 0;
      std::memcpy(&number, value, c.id == VI_ATTR_TMO_VALUE ? 4 : c.id == VI_ATTR_TERMCHAR ? 1 : 2);
      EXPECT_EQ(number, c.number) << c.attribute;
    }
    viClose(rm);
  }
  std::remove(path.c_str());
}

TEST(Setup, BundledDefaultFileBesideTheLibrary) {
  ::unsetenv("MORVEN_SIM_DEVICES");
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS) << Desc(VI_ERROR_INV_SETUP);
  ASSERT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  char text[64] = "";
  EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%t", text), VI_SUCCESS);
  EXPECT_EQ(std::string(text).rfind("MORVEN,", 0), 0u) << text;
  viClose(rm);
}

TEST(Status, EveryCodeHasAText) {
  const ViStatus codes[] = {
      VI_SUCCESS, VI_SUCCESS_EVENT_EN, VI_SUCCESS_EVENT_DIS, VI_SUCCESS_QUEUE_EMPTY, VI_SUCCESS_TERM_CHAR,
      VI_SUCCESS_MAX_CNT, VI_SUCCESS_QUEUE_NEMPTY, VI_SUCCESS_NESTED_SHARED, VI_SUCCESS_NESTED_EXCLUSIVE,
      VI_SUCCESS_SYNC, VI_SUCCESS_DEV_NPRESENT, VI_WARN_CONFIG_NLOADED, VI_WARN_NSUP_ATTR_STATE,
      VI_WARN_UNKNOWN_STATUS, VI_WARN_NSUP_BUF, VI_ERROR_SYSTEM_ERROR, VI_ERROR_INV_SESSION, VI_ERROR_RSRC_LOCKED,
      VI_ERROR_INV_EXPR, VI_ERROR_RSRC_NFOUND, VI_ERROR_INV_RSRC_NAME, VI_ERROR_INV_ACC_MODE, VI_ERROR_TMO,
      VI_ERROR_CLOSING_FAILED, VI_ERROR_INV_DEGREE, VI_ERROR_INV_JOB_ID, VI_ERROR_NSUP_ATTR,
      VI_ERROR_NSUP_ATTR_STATE, VI_ERROR_ATTR_READONLY, VI_ERROR_INV_LOCK_TYPE, VI_ERROR_INV_ACCESS_KEY,
      VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH, VI_ERROR_HNDLR_NINSTALLED, VI_ERROR_INV_HNDLR_REF,
      VI_ERROR_INV_CONTEXT, VI_ERROR_ABORT, VI_ERROR_RAW_WR_PROT_VIOL, VI_ERROR_RAW_RD_PROT_VIOL,
      VI_ERROR_OUTP_PROT_VIOL, VI_ERROR_INP_PROT_VIOL, VI_ERROR_BERR, VI_ERROR_INV_SETUP, VI_ERROR_QUEUE_ERROR,
      VI_ERROR_ALLOC, VI_ERROR_INV_MASK, VI_ERROR_IO, VI_ERROR_INV_FMT, VI_ERROR_NSUP_FMT, VI_ERROR_LINE_IN_USE,
      VI_ERROR_SRQ_NOCCURRED, VI_ERROR_INV_SPACE, VI_ERROR_INV_OFFSET, VI_ERROR_NSUP_OFFSET,
      VI_ERROR_WINDOW_NMAPPED, VI_ERROR_NLISTENERS, VI_ERROR_NCIC, VI_ERROR_NSUP_OPER, VI_ERROR_ASRL_PARITY,
      VI_ERROR_ASRL_FRAMING, VI_ERROR_ASRL_OVERRUN, VI_ERROR_NSUP_WIDTH, VI_ERROR_INV_PARAMETER, VI_ERROR_INV_PROT,
      VI_ERROR_INV_SIZE, VI_ERROR_WINDOW_MAPPED, VI_ERROR_NIMPL_OPER, VI_ERROR_INV_LENGTH, VI_ERROR_SESN_NLOCKED,
      VI_ERROR_MEM_NSHARED, VI_ERROR_NSUP_ALIGN_OFFSET, VI_ERROR_USER_BUF, VI_ERROR_RSRC_BUSY, VI_ERROR_NENABLED,
      VI_ERROR_RESP_PENDING, VI_ERROR_NSYS_CNTLR, VI_ERROR_INV_MODE, VI_ERROR_LIBRARY_NFOUND,
      VI_ERROR_CONN_LOST, VI_ERROR_NSUP_MECH, VI_WARN_QUEUE_OVERFLOW};
  EXPECT_EQ(sizeof codes / sizeof codes[0], 81u);
  for (ViStatus code : codes) {
    char buf[256] = "";
    EXPECT_EQ(viStatusDesc(VI_NULL, code, buf), VI_SUCCESS) << std::hex << code;
    EXPECT_GT(std::strlen(buf), 10u) << std::hex << code;
  }
  EXPECT_EQ(Desc(VI_ERROR_TMO), "Timeout expired before operation completed.");
  char buf[256];
  EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0xBFFF0001), buf), VI_WARN_UNKNOWN_STATUS);
  EXPECT_NE(std::string(buf).find("0xBFFF0001"), std::string::npos);
}

// ------------------------------------------------------------ attributes

TEST_F(Core, AttributeValuesByInterface) {
  struct Case {
    const char* rsrc;
    ViAttr attr;
    ViStatus status;
    unsigned width;  // bytes viGetAttribute writes
    uint64_t value;
  } cases[] = {
      {"GPIB0::5::INSTR", VI_ATTR_INTF_TYPE, VI_SUCCESS, 2, VI_INTF_GPIB},
      {"GPIB0::5::INSTR", VI_ATTR_GPIB_PRIMARY_ADDR, VI_SUCCESS, 2, 5},
      {"GPIB0::5::INSTR", VI_ATTR_GPIB_SECONDARY_ADDR, VI_SUCCESS, 2, VI_NO_SEC_ADDR},
      {"GPIB0::5::INSTR", VI_ATTR_TMO_VALUE, VI_SUCCESS, 4, 2000},
      {"GPIB0::5::INSTR", VI_ATTR_TERMCHAR, VI_SUCCESS, 1, '\n'},
      {"GPIB0::5::INSTR", VI_ATTR_SEND_END_EN, VI_SUCCESS, 2, VI_TRUE},
      {"GPIB0::5::INSTR", VI_ATTR_RSRC_LOCK_STATE, VI_SUCCESS, 4, VI_NO_LOCK},
      {"GPIB0::5::INSTR", VI_ATTR_ASRL_BAUD, VI_ERROR_NSUP_ATTR, 0, 0},
      {"GPIB0::5::INSTR", VI_ATTR_VXI_LA, VI_ERROR_NSUP_ATTR, 0, 0},
      {"GPIB0::5::INSTR", 0x3FFFFFFF, VI_ERROR_NSUP_ATTR, 0, 0},
      {"GPIB0::7::INSTR", VI_ATTR_TMO_VALUE, VI_SUCCESS, 4, 300},  // from the device file
      {"VXI0::1::INSTR", VI_ATTR_VXI_LA, VI_SUCCESS, 2, 1},
      {"VXI0::1::INSTR", VI_ATTR_MEM_SPACE, VI_SUCCESS, 2, VI_A24_SPACE},
      {"VXI0::1::INSTR", VI_ATTR_MEM_BASE_32, VI_SUCCESS, 4, 0x200000},
      {"VXI0::1::INSTR", VI_ATTR_MEM_BASE_64, VI_SUCCESS, 8, 0x200000},
      {"VXI0::1::INSTR", VI_ATTR_MEM_SIZE_32, VI_SUCCESS, 4, 0x1000},
      {"VXI0::1::INSTR", VI_ATTR_SLOT, VI_SUCCESS, 2, 4},
      {"VXI0::1::INSTR", VI_ATTR_VXI_DEV_CLASS, VI_SUCCESS, 2, VI_VXI_CLASS_MESSAGE},
      {"VXI0::1::INSTR", VI_ATTR_WIN_ACCESS, VI_SUCCESS, 2, VI_NMAPPED},
      {"VXI0::2::INSTR", VI_ATTR_SLOT, VI_SUCCESS, 2, 0xFFFF},  // unknown: -1
      {"VXI0::2::INSTR", VI_ATTR_TERMCHAR, VI_ERROR_NSUP_ATTR, 0, 0},  // register-based
      {"VXI0::3::INSTR", VI_ATTR_MEM_SPACE, VI_ERROR_NSUP_ATTR, 0, 0},
      {"ASRL1::INSTR", VI_ATTR_ASRL_BAUD, VI_SUCCESS, 4, 19200},
      {"ASRL1::INSTR", VI_ATTR_ASRL_END_IN, VI_SUCCESS, 2, VI_ASRL_END_TERMCHAR},
      {"ASRL1::INSTR", VI_ATTR_ASRL_STOP_BITS, VI_SUCCESS, 2, VI_ASRL_STOP_ONE},
      {"PXI0::1-12.0::INSTR", VI_ATTR_PXI_DEV_NUM, VI_SUCCESS, 2, 12},
      {"PXI0::1-12.0::INSTR", VI_ATTR_PXI_BUS_NUM, VI_SUCCESS, 2, 1},
      {"PXI0::1-12.0::INSTR", VI_ATTR_PXI_MEM_TYPE_BAR0, VI_SUCCESS, 2, VI_PXI_ADDR_MEM},
      {"PXI0::1-12.0::INSTR", VI_ATTR_PXI_MEM_SIZE_BAR0_32, VI_SUCCESS, 4, 4096},
      {"PXI0::1-12.0::INSTR", VI_ATTR_PXI_MEM_SIZE_BAR0_64, VI_SUCCESS, 8, 4096},
      {"PXI0::1-12.0::INSTR", VI_ATTR_PXI_MEM_TYPE_BAR1, VI_SUCCESS, 2, VI_PXI_ADDR_NONE},
      {"PXI0::1-12.0::INSTR", VI_ATTR_SEND_END_EN, VI_ERROR_NSUP_ATTR, 0, 0},
      {"USB0::0x1234::0x5678::SN1::INSTR", VI_ATTR_MANF_ID, VI_SUCCESS, 2, 0x1234},
      {"USB0::0x1234::0x5678::SN1::INSTR", VI_ATTR_MODEL_CODE, VI_SUCCESS, 2, 0x5678},
      {"USB0::0x1234::0x5678::SN1::INSTR", VI_ATTR_GPIB_PRIMARY_ADDR, VI_ERROR_NSUP_ATTR, 0, 0},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_TCPIP_PORT, VI_SUCCESS, 2, 5025},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_INTF_TYPE, VI_SUCCESS, 2, VI_INTF_TCPIP},
  };
  for (const Case& c : cases) {
    ViSession vi = Open(c.rsrc);
    uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(viGetAttribute(vi, c.attr, buf), c.status) << c.rsrc << " " << std::hex << c.attr;
    if (c.status == VI_SUCCESS) {
      uint64_t v = 0;
      std::memcpy(&v, buf, c.width);
      EXPECT_EQ(v, c.value) << c.rsrc << " " << std::hex << c.attr;
      EXPECT_EQ(buf[c.width], 0xAA) << "wrote past the attribute's width: " << c.rsrc << " " << std::hex << c.attr;
    }
    viClose(vi);
  }
  ViSession usb = Open("USB0::0x1234::0x5678::SN1::INSTR");
  EXPECT_EQ(StrAttr(usb, VI_ATTR_USB_SERIAL_NUM), "SN1");
  EXPECT_EQ(StrAttr(usb, VI_ATTR_RSRC_CLASS), "INSTR");
  ViSession sock = Open("TCPIP0::10.0.0.1::5025::SOCKET");
  EXPECT_EQ(StrAttr(sock, VI_ATTR_TCPIP_HOSTNAME), "10.0.0.1");
  EXPECT_EQ(StrAttr(sock, VI_ATTR_RSRC_CLASS), "SOCKET");
}

TEST_F(Core, SettingAttributesChecksAccessTypeAndRange) {
  struct Case {
    const char* rsrc;
    ViAttr attr;
    ViAttrState value;
    ViStatus status;
  } cases[] = {
      {"GPIB0::5::INSTR", VI_ATTR_TMO_VALUE, 5000, VI_SUCCESS},
      {"GPIB0::5::INSTR", VI_ATTR_TMO_VALUE, VI_TMO_INFINITE, VI_SUCCESS},
      {"GPIB0::5::INSTR", VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
      {"GPIB0::5::INSTR", VI_ATTR_INTF_TYPE, 2, VI_ERROR_ATTR_READONLY},
      {"GPIB0::5::INSTR", VI_ATTR_TERMCHAR, 0x0D, VI_SUCCESS},
      {"GPIB0::5::INSTR", VI_ATTR_TERMCHAR, 0x100, VI_ERROR_NSUP_ATTR_STATE},
      {"GPIB0::5::INSTR", VI_ATTR_SEND_END_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
      {"GPIB0::5::INSTR", VI_ATTR_TRIG_ID, 0, VI_ERROR_ATTR_READONLY},
      {"GPIB0::5::INSTR", VI_ATTR_ASRL_BAUD, 9600, VI_ERROR_NSUP_ATTR},
      {"GPIB0::5::INSTR", VI_ATTR_MAX_QUEUE_LENGTH, 0, VI_ERROR_NSUP_ATTR_STATE},
      {"GPIB0::5::INSTR", VI_ATTR_IO_PROT, 77, VI_ERROR_NSUP_ATTR_STATE},
      {"VXI0::1::INSTR", VI_ATTR_TRIG_ID, 3, VI_SUCCESS},
      {"VXI0::1::INSTR", VI_ATTR_TRIG_ID, static_cast<ViAttrState>(-1), VI_SUCCESS},  // VI_TRIG_SW
      {"VXI0::1::INSTR", VI_ATTR_TRIG_ID, 20, VI_ERROR_NSUP_ATTR_STATE},
      {"VXI0::1::INSTR", VI_ATTR_SRC_INCREMENT, 0, VI_SUCCESS},
      {"VXI0::1::INSTR", VI_ATTR_SRC_INCREMENT, 2, VI_ERROR_NSUP_ATTR_STATE},
      {"VXI0::1::INSTR", VI_ATTR_MEM_BASE_32, 0, VI_ERROR_ATTR_READONLY},
      {"ASRL1::INSTR", VI_ATTR_ASRL_DATA_BITS, 7, VI_SUCCESS},
      {"ASRL1::INSTR", VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
      {"ASRL1::INSTR", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_SUCCESS},
      {"ASRL1::INSTR", VI_ATTR_ASRL_STOP_BITS, 12, VI_ERROR_NSUP_ATTR_STATE},
      {"ASRL1::INSTR", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_SPACE, VI_SUCCESS},
      {"ASRL1::INSTR", VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE},
      {"ASRL1::INSTR", VI_ATTR_ASRL_CTS_STATE, 0, VI_ERROR_ATTR_READONLY},
      {"ASRL1::INSTR", VI_ATTR_ASRL_RTS_STATE, 0, VI_SUCCESS},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_TCPIP_NODELAY, VI_FALSE, VI_SUCCESS},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_TCPIP_PORT, 1, VI_ERROR_ATTR_READONLY},
      // I/O protocols: TCPIP has normal transfers and 488.2 strings only.
      {"GPIB0::5::INSTR", VI_ATTR_IO_PROT, VI_PROT_HS488, VI_SUCCESS},
      {"USB0::0x1234::0x5678::SN1::INSTR", VI_ATTR_IO_PROT, VI_PROT_USBTMC_VENDOR, VI_SUCCESS},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_IO_PROT, VI_PROT_NORMAL, VI_SUCCESS},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_IO_PROT, VI_PROT_4882_STRS, VI_SUCCESS},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_IO_PROT, VI_PROT_FDC, VI_ERROR_NSUP_ATTR_STATE},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_IO_PROT, VI_PROT_HS488, VI_ERROR_NSUP_ATTR_STATE},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_IO_PROT, VI_PROT_USBTMC_VENDOR, VI_ERROR_NSUP_ATTR_STATE},
      {"TCPIP0::10.0.0.2::inst0::INSTR", VI_ATTR_IO_PROT, VI_PROT_4882_STRS, VI_SUCCESS},
      {"TCPIP0::10.0.0.2::inst0::INSTR", VI_ATTR_IO_PROT, VI_PROT_HS488, VI_ERROR_NSUP_ATTR_STATE},
      {"TCPIP0::10.0.0.2::inst0::INSTR", VI_ATTR_IO_PROT, VI_PROT_USBTMC_VENDOR, VI_ERROR_NSUP_ATTR_STATE},
      // DMA permission: a boolean on every interface.
      {"TCPIP0::10.0.0.2::inst0::INSTR", VI_ATTR_DMA_ALLOW_EN, VI_TRUE, VI_SUCCESS},
      {"TCPIP0::10.0.0.2::inst0::INSTR", VI_ATTR_DMA_ALLOW_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
      {"TCPIP0::10.0.0.1::5025::SOCKET", VI_ATTR_DMA_ALLOW_EN, VI_TRUE, VI_SUCCESS},
      {"USB0::0x1234::0x5678::SN1::INSTR", VI_ATTR_DMA_ALLOW_EN, VI_TRUE, VI_SUCCESS},
      {"PXI0::1-12.0::INSTR", VI_ATTR_DMA_ALLOW_EN, VI_TRUE, VI_SUCCESS},
      {"GPIB0::5::INSTR", VI_ATTR_DMA_ALLOW_EN, VI_TRUE, VI_SUCCESS},
  };
  for (const Case& c : cases) {
    ViSession vi = Open(c.rsrc);
    ViStatus st = viSetAttribute(vi, c.attr, c.value);
    EXPECT_EQ(st, c.status) << c.rsrc << " " << std::hex << c.attr << " = " << c.value;
    viClose(vi);
  }
  // Values set read back at their width; a 32-bit id sets the low half.
  ViSession vi = Open("GPIB0::5::INSTR");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_64, 0x1122334455667788ull), VI_SUCCESS);
  ViUInt32 low = 0;
  ViUInt64 all = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_32, &low), VI_SUCCESS);
  EXPECT_EQ(low, 0x55667788u);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_32, 0xAABBCCDD), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_64, &all), VI_SUCCESS);
  EXPECT_EQ(all, 0x11223344AABBCCDDull);
  ViSession lan = Open("TCPIP0::10.0.0.2::inst0::INSTR");
  ViBoolean dma = VI_TRUE;
  EXPECT_EQ(viGetAttribute(lan, VI_ATTR_DMA_ALLOW_EN, &dma), VI_SUCCESS);
  EXPECT_EQ(dma, VI_FALSE);
  ASSERT_EQ(viSetAttribute(lan, VI_ATTR_DMA_ALLOW_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(lan, VI_ATTR_DMA_ALLOW_EN, &dma), VI_SUCCESS);
  EXPECT_EQ(dma, VI_TRUE);
  ViSession vxi = Open("VXI0::1::INSTR");
  ASSERT_EQ(viSetAttribute(vxi, VI_ATTR_TRIG_ID, static_cast<ViUInt32>(static_cast<ViInt32>(VI_TRIG_SW))), VI_SUCCESS);
  ViInt16 trig = 0;
  EXPECT_EQ(viGetAttribute(vxi, VI_ATTR_TRIG_ID, &trig), VI_SUCCESS);
  EXPECT_EQ(trig, VI_TRIG_SW);
  // The resource manager has its own few.
  EXPECT_EQ(viSetAttribute(rm, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
  ViUInt32 tmo = 0;
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(tmo, 1234u);
}

// ------------------------------------------------------------ message-based I/O

TEST_F(Core, ReadEndsAtEndTermCharCountOrTimeout) {
  ViSession vi = Open("GPIB0::5::INSTR");
  ViStatus st;
  EXPECT_EQ(Query(vi, "*IDN?\n", &st), "MORVEN,TEST-DMM,0,1.0\n");
  EXPECT_EQ(st, VI_SUCCESS);

  // Buffer smaller than the response: MAX_CNT, the rest comes next.
  ViUInt32 n = 0;
  char buf[64];
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), 6, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(std::string(buf, n), "MORVEN");
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(buf, n), ",TEST-DMM,0,1.0\n");

  // Termination character.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "*IDN?\n", &st), "MORVEN,");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);

  // END suppressed: the response arrives, then the time-out with the partial data.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "*IDN?\n", &st), "MORVEN,TEST-DMM,0,1.0\n");
  EXPECT_EQ(st, VI_ERROR_TMO);

  // Nothing to read: the time-out, bounded.
  ViSession mute = Open("GPIB0::7::INSTR");
  auto t0 = Clock::now();
  EXPECT_EQ(viRead(mute, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_EQ(n, 0u);
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), 0, &n), VI_SUCCESS_MAX_CNT);
}

TEST_F(Core, DeviceModelAnswersDialoguesPropertiesAndErrors) {
  ViSession vi = Open("USB0::0x1234::0x5678::SN1::INSTR");
  ViUInt32 n;
  EXPECT_EQ(Query(vi, "VOLT?\n"), "1.250\n");
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("VOLT 2.5\n"), 9, &n), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "VOLT?\n"), "2.500\n");
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("BOGUS\n"), 6, &n), VI_SUCCESS);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x04, 0x04);
  EXPECT_EQ(Query(vi, "SYST:ERR?\n"), "-113,\"Undefined header\"\n");
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x10, 0x10);  // message available
  // viClear drops the queued response.
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  char buf[64];
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO);

  // Serial: CR LF ends a command, the answer ends at the termination character.
  ViSession asrl = Open("ASRL1::INSTR");
  ViStatus st;
  EXPECT_EQ(Query(asrl, "*IDN?\r\n", &st), "MORVEN,TEST-PSU,0,1.0\n");
  EXPECT_EQ(st, VI_SUCCESS);
  // VI_ATTR_ASRL_AVAIL_NUM: the bytes a read could take now.
  auto avail = [&] {
    ViUInt32 a = 0xDEAD;
    EXPECT_EQ(viGetAttribute(asrl, VI_ATTR_ASRL_AVAIL_NUM, &a), VI_SUCCESS);
    return a;
  };
  EXPECT_EQ(avail(), 0u);
  ASSERT_EQ(viWrite(asrl, reinterpret_cast<ViConstBuf>("*IDN?\r\n*IDN?\r\n"), 14, &n), VI_SUCCESS);
  EXPECT_EQ(avail(), 2 * 22u);
  char part[5];
  EXPECT_EQ(viRead(asrl, reinterpret_cast<ViPBuf>(part), sizeof part, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(avail(), 2 * 22u - 5);
  EXPECT_EQ(viFlush(asrl, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(avail(), 0u);
  // A listed SOCKET resource is simulated, whatever its address.
  EXPECT_EQ(Query(Open("TCPIP0::10.0.0.1::5025::SOCKET"), "*IDN?\n"), "MORVEN,TEST-DMM,0,1.0\n");
}

TEST_F(Core, InterfaceSpecificOperations) {
  ViSession gpib = Open("GPIB0::5::INSTR");
  ViSession asrl = Open("ASRL1::INSTR");
  ViSession vxi = Open("VXI0::1::INSTR");
  ViSession reg = Open("VXI0::2::INSTR");
  ViSession pxi = Open("PXI0::1-12.0::INSTR");
  ViUInt32 resp = 0, n = 0;
  char buf[16];
  struct Case {
    const char* what;
    ViStatus got, want;
  } cases[] = {
      {"trigger gpib", viAssertTrigger(gpib, VI_TRIG_PROT_DEFAULT), VI_SUCCESS},
      {"trigger gpib on", viAssertTrigger(gpib, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT},
      {"trigger pxi", viAssertTrigger(pxi, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER},
      {"trigger vxi sw sync", viAssertTrigger(vxi, VI_TRIG_PROT_SYNC), VI_ERROR_INV_PROT},
      {"ren assert", viGpibControlREN(gpib, VI_GPIB_REN_ASSERT), VI_SUCCESS},
      {"ren bad mode", viGpibControlREN(gpib, 7), VI_ERROR_INV_MODE},
      {"ren serial", viGpibControlREN(asrl, VI_GPIB_REN_ASSERT), VI_ERROR_NSUP_OPER},
      {"cmd query", viVxiCommandQuery(vxi, VI_VXI_CMD16_RESP16, 0xFFFF, &resp), VI_SUCCESS},
      {"cmd query mode", viVxiCommandQuery(vxi, 0x9999, 0xFFFF, &resp), VI_ERROR_INV_MODE},
      {"cmd query gpib", viVxiCommandQuery(gpib, VI_VXI_CMD16, 0x1, &resp), VI_ERROR_NSUP_OPER},
      {"cmd query register", viVxiCommandQuery(reg, VI_VXI_CMD16, 0x1, &resp), VI_ERROR_NSUP_OPER},
      {"read register", viRead(reg, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_NSUP_OPER},
      {"write pxi", viWrite(pxi, reinterpret_cast<ViConstBuf>("x"), 1, &n), VI_ERROR_NSUP_OPER},
      {"setbuf serial", viSetBuf(asrl, VI_IO_IN_BUF | VI_IO_OUT_BUF, 1024), VI_SUCCESS},
      {"setbuf gpib io", viSetBuf(gpib, VI_IO_IN_BUF, 1024), VI_WARN_NSUP_BUF},
      {"setbuf mask", viSetBuf(gpib, 0x100, 1024), VI_ERROR_INV_MASK},
      {"flush both", viFlush(gpib, VI_READ_BUF | VI_READ_BUF_DISCARD), VI_ERROR_INV_MASK},
      {"flush serial", viFlush(asrl, VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF), VI_SUCCESS},
      {"gpib command", viGpibCommand(gpib, reinterpret_cast<ViConstBuf>("?"), 1, &n), VI_ERROR_NSUP_OPER},
      {"stb", viReadSTB(gpib, nullptr), VI_ERROR_INV_PARAMETER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  ViInt16 ren = 0;
  EXPECT_EQ(viGetAttribute(gpib, VI_ATTR_GPIB_REN_STATE, &ren), VI_SUCCESS);
  EXPECT_EQ(ren, VI_STATE_ASSERTED);
  EXPECT_EQ(viGpibControlREN(gpib, VI_GPIB_REN_DEASSERT_GTL), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(gpib, VI_ATTR_GPIB_REN_STATE, &ren), VI_SUCCESS);
  EXPECT_EQ(ren, VI_STATE_UNASSERTED);
  ViUInt32 rd = 0;
  EXPECT_EQ(viSetBuf(gpib, VI_READ_BUF, 100), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(gpib, VI_ATTR_RD_BUF_SIZE, &rd), VI_SUCCESS);
  EXPECT_EQ(rd, 100u);
}

// What a serial write puts on the line, seen by a device model whose
// messages have no query eom (each write is one message): END_OUT with and
// without SEND_END_EN, and the data bits masking every byte.
TEST(Serial, EndOutAndDataBitsShapeTheBytesSent) {
  std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_simvisa_serial_line.yaml";
  {
    std::ofstream f(path);
    f << R"~~(spec: "1.1"
devices:
  LINE:
    eom:
      ASRL INSTR: {q: "", r: "\n"}
    error: {response: {command_error: "unmatched"}}
    dialogues:
      - {q: "ab", r: "plain"}
      - {q: "ab\n", r: "termchar"}
      - {q: "aBYTES(\xe2)", r: "top bit 8"}
      - {q: "!b", r: "top bit 7"}
      - {q: "BYTES(\x01\x02)", r: "five bits"}
resources:
  ASRL1::INSTR: {device: LINE}
)~~";
  }
  ::setenv("MORVEN_SIM_DEVICES", path.c_str(), 1);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS) << Desc(VI_ERROR_INV_SETUP);
  ASSERT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  struct Case {
    ViUInt16 endOut;
    ViBoolean sendEnd;
    ViUInt16 dataBits;
    const char* write;
    const char* reply;
  } cases[] = {
      {VI_ASRL_END_NONE, VI_TRUE, 8, "ab", "plain\n"},
      {VI_ASRL_END_NONE, VI_FALSE, 8, "ab", "plain\n"},
      {VI_ASRL_END_TERMCHAR, VI_TRUE, 8, "ab", "termchar\n"},
      {VI_ASRL_END_TERMCHAR, VI_FALSE, 8, "ab", "plain\n"},
      {VI_ASRL_END_LAST_BIT, VI_TRUE, 8, "ab", "top bit 8\n"},
      {VI_ASRL_END_LAST_BIT, VI_FALSE, 8, "\xe1\xe2", "plain\n"},
      {VI_ASRL_END_LAST_BIT, VI_TRUE, 7, "ab", "top bit 7\n"},  // 0x40 is the top bit: 'a' -> '!'
      {VI_ASRL_END_NONE, VI_TRUE, 7, "\xe1\xe2", "plain\n"},
      {VI_ASRL_END_NONE, VI_TRUE, 5, "ab", "five bits\n"},
  };
  for (const Case& c : cases) {
    std::string what = std::to_string(c.endOut) + "/" + std::to_string(c.sendEnd) + "/" + std::to_string(c.dataBits);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, c.endOut), VI_SUCCESS) << what;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, c.sendEnd), VI_SUCCESS) << what;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, c.dataBits), VI_SUCCESS) << what;
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(c.write), static_cast<ViUInt32>(std::strlen(c.write)), &n),
              VI_SUCCESS)
        << what;
    EXPECT_EQ(n, std::strlen(c.write)) << what;
    char buf[64];
    ViStatus st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
    EXPECT_EQ(st, VI_SUCCESS) << what;
    EXPECT_EQ(std::string(buf, n), c.reply) << what;
  }
  viClose(rm);
  std::remove(path.c_str());
}

TEST_F(Core, FileTransfers) {
  ViSession vi = Open("GPIB0::5::INSTR");
  const std::string prefix = ::testing::TempDir() + std::to_string(::getpid());
  std::string in = prefix + "_simvisa_cmd.txt", out = prefix + "_simvisa_out.txt";
  {
    std::ofstream f(in, std::ios::binary);
    f << "*IDN?\n";
  }
  ViUInt32 n = 0;
  EXPECT_EQ(viWriteFromFile(vi, in.c_str(), 100, &n), VI_SUCCESS);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(viReadToFile(vi, out.c_str(), 100, &n), VI_SUCCESS);
  EXPECT_EQ(n, 22u);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "MORVEN,TEST-DMM,0,1.0\n");
  EXPECT_EQ(viWriteFromFile(vi, "/nonexistent/dir/x", 10, &n), VI_ERROR_FILE_ACCESS);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// ------------------------------------------------------------ formatted I/O

// An installed locale whose decimal separator is a comma; nullptr when none is.
const char* CommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8"}) {
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (!l) continue;
    const bool comma = std::strcmp(nl_langinfo_l(RADIXCHAR, l), ",") == 0;
    freelocale(l);
    if (comma) return name;
  }
  return nullptr;
}

// A client that set its user's locale (a Qt application does) with a
// decimal comma: the device file's numbers still read, and formatted I/O
// still writes and reads decimal points, as instruments expect.
TEST_F(Core, NumbersKeepTheDecimalPointWhateverTheClientsLocale) {
  const char* comma = CommaLocale();
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed (de_DE.UTF-8, say)";
  viClose(rm);
  rm = VI_NULL;
  const std::string before = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, comma), nullptr);
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS) << "the device file, read in " << comma;
  if (rm) {
    ViSession vi = Open("GPIB0::5::INSTR");
    char out[64] = "";
    EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%f %.2e", 3.5, 1250.0), VI_SUCCESS);
    EXPECT_STREQ(out, "3.500000 1.25e+03");
    ViReal64 d = 0;
    EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("2.25"), "%lf", &d), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(d, 2.25);
    ViReal64 volt = 0;
    EXPECT_EQ(viPrintf(vi, "VOLT %f\n", 3.5), VI_SUCCESS);
    EXPECT_EQ(viQueryf(vi, "VOLT?\n", "%lf", &volt), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(volt, 3.5);
  }
  setlocale(LC_ALL, before.c_str());
}

TEST_F(Core, FormattedQueries) {
  ViSession vi = Open("GPIB0::5::INSTR");
  char text[64] = "";
  EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%t", text), VI_SUCCESS);
  EXPECT_STREQ(text, "MORVEN,TEST-DMM,0,1.0\n");
  EXPECT_EQ(viPrintf(vi, "VOLT %f\n", 3.5), VI_SUCCESS);
  ViReal64 volt = 0;
  EXPECT_EQ(viQueryf(vi, "VOLT?\n", "%lf", &volt), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(volt, 3.5);
  ViInt32 list[3] = {};
  EXPECT_EQ(viQueryf(vi, "%s\n", "%,3d", "LIST?", list), VI_SUCCESS);
  EXPECT_EQ(list[0] * 100 + list[1] * 10 + list[2], 123);
  ViInt32 count = 10;
  ViByte block[10] = {};
  EXPECT_EQ(viQueryf(vi, "BLOCK?\n", "%#b", &count, block), VI_SUCCESS);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "ABCD");
  // %s stops at white space; the rest of the message is dropped by the next command.
  char word[16] = "";
  EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%6c", word), VI_SUCCESS);
  EXPECT_EQ(std::string(word, 6), "MORVEN");
  EXPECT_EQ(viFlush(vi, VI_READ_BUF), VI_SUCCESS);
  EXPECT_EQ(viQueryf(vi, "VOLT?\n", "%lf", &volt), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(volt, 3.5);

  // Buffered writes go out on viFlush.
  ViUInt32 n = 0;
  EXPECT_EQ(viBufWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?"), 5, &n), VI_SUCCESS);
  EXPECT_EQ(viBufWrite(vi, reinterpret_cast<ViConstBuf>("\n"), 1, &n), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  char buf[64];
  EXPECT_EQ(viBufRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "MORVEN,TEST-DMM,0,1.0\n");

  // A scan with nothing to read ends with the time-out.
  ViSession mute = Open("GPIB0::7::INSTR");
  ViInt32 x = 0;
  EXPECT_EQ(viScanf(mute, "%d", &x), VI_ERROR_TMO);
}

TEST_F(Core, FormattingToAndFromBuffers) {
  ViSession vi = Open("GPIB0::5::INSTR");
  char out[256];
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%d-%x-%s-%c-%.2f-%5d|%-3d|", 42, 255, "ab", 'z', 1.5, 7, 8),
            VI_SUCCESS);
  EXPECT_STREQ(out, "42-ff-ab-z-1.50-    7|8  |");
  ViInt32 arr[3] = {1, -2, 3};
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%,3d;%lld", arr, 1234567890123ll), VI_SUCCESS);
  EXPECT_STREQ(out, "1,-2,3;1234567890123");
  ViUInt16 words[2] = {0x1234, 0x5678};
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%*hb", 2, words), VI_SUCCESS);
  EXPECT_EQ(std::string(out, 7), std::string("#14\x12\x34\x56\x78", 7));
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%!ol*hb", 1, words), VI_SUCCESS);
  EXPECT_EQ(std::string(out, 5), std::string("#12\x34\x12", 5));
  EXPECT_EQ(viSPrintf(vi, reinterpret_cast<ViPBuf>(out), "%q", 1), VI_ERROR_NSUP_FMT);
  // The byte order goes on either side of the count, given or taken from the arguments.
  const std::string little("\x34\x12\x78\x56", 4), big("\x12\x34\x56\x78", 4);
  struct Order {
    const char* fmt;
    bool countArg;
    std::string want;
  } orders[] = {
      {"%2!olhb", false, "#14" + little}, {"%!ol2hb", false, "#14" + little}, {"%2!obhb", false, "#14" + big},
      {"%*!olhb", true, "#14" + little},  {"%!ol*hb", true, "#14" + little},  {"%2!olhy", false, little},
      {"%!ol2hy", false, little},         {"%*!olhy", true, little},          {"%*!obhy", true, big},
  };
  for (const Order& o : orders) {
    std::memset(out, 0, sizeof out);
    ViStatus st = o.countArg ? viSPrintf(vi, reinterpret_cast<ViPBuf>(out), o.fmt, 2, words)
                             : viSPrintf(vi, reinterpret_cast<ViPBuf>(out), o.fmt, words);
    EXPECT_EQ(st, VI_SUCCESS) << o.fmt;
    EXPECT_EQ(std::string(out, o.want.size()), o.want) << o.fmt;
  }

  ViInt32 i = 0;
  ViReal64 d = 0;
  ViReal32 f = 0;
  char word[16] = "";
  ViInt16 h = 0;
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("12 3.5 word -7 0x1f 2.25"), "%d %lf %s %hd %x %f", &i, &d,
                     word, &h, &arr[0], &f),
            VI_SUCCESS);
  EXPECT_EQ(i, 12);
  EXPECT_DOUBLE_EQ(d, 3.5);
  EXPECT_STREQ(word, "word");
  EXPECT_EQ(h, -7);
  EXPECT_EQ(arr[0], 0x1f);
  EXPECT_FLOAT_EQ(f, 2.25f);
  ViInt32 size = 4;
  char small[4];
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("abcdefgh"), "%#s", &size, small), VI_SUCCESS);
  EXPECT_EQ(size, 3);  // the buffer's size holds the terminator too
  EXPECT_STREQ(small, "abc");
  ViInt32 none = 0;
  char mark = 'Z';  // a room of no bytes: not even the terminator goes in
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("abc"), "%#s", &none, &mark), VI_SUCCESS);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(mark, 'Z');
  ViInt32 negative = -1;  // no room can be negative: refused, nothing written
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("abc"), "%#s", &negative, &mark), VI_ERROR_INV_FMT);
  EXPECT_EQ(mark, 'Z');
  ViInt32 n = 5;
  ViInt32 vals[5] = {};
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("4,5,6"), "%,#d", &n, vals), VI_SUCCESS);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(vals[2], 6);
  ViInt32 bn = 8;
  ViUInt16 bw[8] = {};
  EXPECT_EQ(viSScanf(vi, reinterpret_cast<ViConstBuf>("#14\x12\x34\x56\x78"), "%#hb", &bn, bw), VI_SUCCESS);
  EXPECT_EQ(bn, 2);
  EXPECT_EQ(bw[0], 0x1234);
  EXPECT_EQ(bw[1], 0x5678);
}

// ------------------------------------------------------------ locks

TEST_F(Core, ExclusiveLocksNestAndShutOthersOut) {
  ViSession a = Open("GPIB0::5::INSTR"), b = Open("GPIB::5::INSTR");
  ViUInt32 n;
  EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viWrite(b, reinterpret_cast<ViConstBuf>("*RST\n"), 5, &n), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viPrintf(b, "*RST\n"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  auto t0 = Clock::now();
  EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 150, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(140));
  ViUInt32 state = 0;
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);  // reading is always allowed
  EXPECT_EQ(state, static_cast<ViUInt32>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(viSetAttribute(b, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);  // a local attribute
  EXPECT_EQ(viUnlock(b), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS);
  EXPECT_EQ(viUnlock(a), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(viWrite(b, reinterpret_cast<ViConstBuf>("*RST\n"), 5, &n), VI_SUCCESS);
  EXPECT_EQ(viLock(a, 3, 0, VI_NULL, VI_NULL), VI_ERROR_INV_LOCK_TYPE);

  // A waiting lock gets the resource when its holder lets go.
  ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ViStatus waited = 0;
  std::thread t([&] { waited = viLock(b, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(viUnlock(a), VI_SUCCESS);
  t.join();
  EXPECT_EQ(waited, VI_SUCCESS);
  // Opening with an exclusive lock while another session holds one fails;
  // closing the holder frees the resource.
  ViSession c = VI_NULL;
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_EXCLUSIVE_LOCK, 0, &c), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viClose(b), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_EXCLUSIVE_LOCK, 0, &c), VI_SUCCESS);
  EXPECT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("*RST\n"), 5, &n), VI_ERROR_RSRC_LOCKED);
}

TEST_F(Core, SharedLocksByAccessKey) {
  ViSession a = Open("ASRL1::INSTR"), b = Open("ASRL1::INSTR"), c = Open("ASRL1::INSTR");
  // A session of another resource manager of the process is shut out too.
  ViSession rm2 = VI_NULL, d = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm2, "ASRL1::INSTR", VI_NULL, 0, &d), VI_SUCCESS);
  char key[256] = "";
  EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
  EXPECT_GT(std::strlen(key), 0u);  // made up
  char keyB[256] = "";
  EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, key, keyB), VI_SUCCESS);
  EXPECT_STREQ(keyB, key);
  EXPECT_EQ(viLock(c, VI_SHARED_LOCK, 0, "other", VI_NULL), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, VI_NULL, keyB), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, "wrong", keyB), VI_ERROR_INV_ACCESS_KEY);
  ViUInt32 n;
  EXPECT_EQ(viWrite(b, reinterpret_cast<ViConstBuf>("*IDN?\r\n"), 7, &n), VI_SUCCESS);
  EXPECT_EQ(viWrite(c, reinterpret_cast<ViConstBuf>("*IDN?\r\n"), 7, &n), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viWrite(d, reinterpret_cast<ViConstBuf>("*IDN?\r\n"), 7, &n), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viSetAttribute(c, VI_ATTR_ASRL_BAUD, 4800), VI_ERROR_RSRC_LOCKED);  // a global attribute
  ViUInt32 state = 0;
  EXPECT_EQ(viGetAttribute(c, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, static_cast<ViUInt32>(VI_SHARED_LOCK));
  // A holder of the shared lock may take it exclusively as well.
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("*IDN?\r\n"), 7, &n), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(b), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(b), VI_SUCCESS);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS);
  EXPECT_EQ(viLock(c, VI_SHARED_LOCK, 0, "other", key), VI_SUCCESS);
  EXPECT_STREQ(key, "other");
  viClose(rm2);
}

// Two threads of one session wait for a lock another session holds: when it
// is let go, one of them takes it and the other nests, so that the session
// must unlock twice. (The outcome is the same when a thread only arrives after
// the unlock; the pause before it only makes the waiting likely.)
TEST_F(Core, ThreadsOfOneSessionWaitingForALockNest) {
  struct Case {
    ViAccessMode type;
    const char* key;
    ViStatus nested;
  };
  const Case cases[] = {{VI_SHARED_LOCK, "k1", VI_SUCCESS_NESTED_SHARED},
                        {VI_EXCLUSIVE_LOCK, VI_NULL, VI_SUCCESS_NESTED_EXCLUSIVE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ViSession a = Open("GPIB0::5::INSTR"), b = Open("GPIB0::5::INSTR");
    ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViStatus got[2] = {0, 0};
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (ViStatus& st : got)
      waiters.emplace_back([&, out = &st] {
        ++started;
        *out = viLock(b, c.type, 3000, c.key, VI_NULL);
      });
    while (started.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viUnlock(a), VI_SUCCESS);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(std::min(got[0], got[1]), VI_SUCCESS);
    EXPECT_EQ(std::max(got[0], got[1]), c.nested);
    EXPECT_EQ(viUnlock(b), c.nested);
    EXPECT_EQ(viLock(a, VI_SHARED_LOCK, 0, "k2", VI_NULL), VI_ERROR_RSRC_LOCKED);  // b still holds it
    EXPECT_EQ(viUnlock(b), VI_SUCCESS);
    EXPECT_EQ(viUnlock(b), VI_ERROR_SESN_NLOCKED);
    EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    viClose(a);
    viClose(b);
  }
}

// ------------------------------------------------------------ real sockets

void EchoServer(int fd, const std::atomic<bool>& stop) {
  std::string line;
  while (LoopbackServer::ReadLine(fd, stop, &line)) {
    if (line == "CLOSE") return;
    if (line == "SILENT") continue;
    if (line == "PART") {
      LoopbackServer::Send(fd, "PART");
      continue;
    }
    LoopbackServer::Send(fd, "ECHO:" + line + "\n");
  }
}

TEST_F(Core, SocketSessionsTalkToARealServer) {
  LoopbackServer server(EchoServer);
  ViSession vi = Open(server.Resource());
  ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
  EXPECT_EQ(StrAttr(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  EXPECT_EQ(StrAttr(vi, VI_ATTR_TCPIP_HOSTNAME), "127.0.0.1");
  EXPECT_EQ(StrAttr(vi, VI_ATTR_RSRC_CLASS), "SOCKET");
  ViUInt16 port = 0;
  ViBoolean nodelay = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
  EXPECT_EQ(port, server.port());
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &nodelay), VI_SUCCESS);
  EXPECT_EQ(nodelay, VI_TRUE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE), VI_SUCCESS);

  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Query(vi, "HELLO\n", &st), "ECHO:HELLO\n");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  // Count smaller than the reply: MAX_CNT and the rest next time.
  ViUInt32 n = 0;
  char buf[64];
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("AB\n"), 3, &n), VI_SUCCESS);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), 4, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(buf, n), ":AB\n");
  // Silence: time-out; a partial line: time-out with what came.
  EXPECT_EQ(Query(vi, "SILENT\n", &st), "");
  EXPECT_EQ(st, VI_ERROR_TMO);
  EXPECT_EQ(Query(vi, "PART\n", &st), "PART");
  EXPECT_EQ(st, VI_ERROR_TMO);
  // Formatted I/O over the socket.
  char text[64] = "";
  EXPECT_EQ(viQueryf(vi, "FMT %d\n", "%t", 7, text), VI_SUCCESS);
  EXPECT_STREQ(text, "ECHO:FMT 7\n");
  // The peer goes away.
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("CLOSE\n"), 6, &n), VI_SUCCESS);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_CONN_LOST);
  ViStatus w = VI_SUCCESS;
  for (int i = 0; i < 50 && w >= VI_SUCCESS; ++i) w = viWrite(vi, reinterpret_cast<ViConstBuf>("X\n"), 2, &n);
  EXPECT_EQ(w, VI_ERROR_CONN_LOST);
}

// A bracketed IPv6 literal reaches a server that listens on ::1 only.
TEST_F(Core, SocketOverIpv6) {
  LoopbackServer server(EchoServer, 20000, true);
  ViSession vi = Open(server.Resource());
  ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
  EXPECT_EQ(StrAttr(vi, VI_ATTR_RSRC_NAME), server.Resource());
  EXPECT_EQ(StrAttr(vi, VI_ATTR_TCPIP_ADDR), "::1");
  EXPECT_EQ(StrAttr(vi, VI_ATTR_TCPIP_HOSTNAME), "::1");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Query(vi, "SIX\n", &st), "ECHO:SIX\n");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
}

TEST_F(Core, SocketWithoutTermCharEndsWithTheDataThatArrived) {
  LoopbackServer server(EchoServer);
  ViSession vi = Open(server.Resource());
  ViStatus st;
  EXPECT_EQ(Query(vi, "RAW\n", &st), "ECHO:RAW\n");
  EXPECT_EQ(st, VI_SUCCESS);
}

TEST_F(Core, ClearOnASocketDropsPendingInput) {
  // BURST answers three lines at once: one is read, one stays in the
  // session's buffer; a second BURST waits unread in the socket.
  // LATE answers after a moment (a reply on its way when the clear starts);
  // FLOOD never stops sending.
  LoopbackServer server([](int fd, const std::atomic<bool>& stop) {
    std::string line;
    while (LoopbackServer::ReadLine(fd, stop, &line)) {
      if (line == "LATE") {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        LoopbackServer::Send(fd, "LATE REPLY\n");
      } else if (line == "FLOOD") {
        for (int i = 0; i < 2000 && !stop; ++i) {
          LoopbackServer::Send(fd, "x");
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      } else {
        LoopbackServer::Send(fd, line == "BURST" ? "ONE\nTWO\nTHREE\n" : "ECHO:" + line + "\n");
      }
    }
  });
  ViSession vi = Open(server.Resource());
  ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Query(vi, "BURST\n", &st), "ONE\n");
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("BURST\n"), 6, &n), VI_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "AFTER\n", &st), "ECHO:AFTER\n");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  // The clear waits for the line to be quiet: a reply still on its way is
  // dropped too, and the next read has nothing.
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("LATE\n"), 5, &n), VI_SUCCESS);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  char buf[64];
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO);
  EXPECT_EQ(n, 0u);
  // A line that never goes quiet: the clear ends with the time-out.
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("FLOOD\n"), 6, &n), VI_SUCCESS);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(viClear(vi), VI_ERROR_TMO);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200 + 500));
}

TEST_F(Core, SocketConnectFailures) {
  // A port nobody listens on: bind one, then let it go.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  std::string name = "TCPIP0::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
  ViSession vi = 5;
  EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 1000, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  // An unlisted non-socket resource is not found.
  EXPECT_EQ(viOpen(rm, "TCPIP0::127.0.0.1::inst0::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
}

// A read waiting on another thread: for data with nothing asked, for the
// reply to a command that gets none (the wait of a synchronous read is then
// the receive itself), on a simulated device that never answers.
TEST_F(Core, CloseEndsABlockedRead) {
  LoopbackServer server(EchoServer);
  struct Case {
    const char* name;
    bool socket;
    const char* command;  // written first (nullptr: none)
    ViUInt32 timeout;
  };
  const Case cases[] = {
      {"socket, nothing asked", true, nullptr, VI_TMO_INFINITE},
      {"socket, awaiting a reply", true, "SILENT\n", VI_TMO_INFINITE},
      {"socket, awaiting a reply within a time-out", true, "SILENT\n", 60000},
      {"simulated", false, nullptr, VI_TMO_INFINITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViSession vi = Open(c.socket ? server.Resource() : "GPIB0::7::INSTR");
    ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, c.timeout), VI_SUCCESS);
    ViUInt32 n = 0;
    if (c.command) {
      ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(c.command), static_cast<ViUInt32>(std::strlen(c.command)), &n),
                VI_SUCCESS);
    }
    ViStatus st = VI_SUCCESS;
    std::thread reader([&] {
      char buf[16];
      ViUInt32 got;
      st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &got);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = Clock::now();
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    reader.join();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(st, VI_ERROR_ABORT);
  }
}

// An asynchronous read awaiting a reply ends with viTerminate, and the
// connection goes on serving the synchronous reads after it.
TEST_F(Core, TerminateEndsASocketJobAwaitingAReply) {
  LoopbackServer server(EchoServer);
  ViSession vi = Open(server.Resource());
  ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 60000), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("SILENT\n"), 7, &n), VI_SUCCESS);
  char buf[64];
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &job), VI_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(viTerminate(vi, VI_NULL, job), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, &type, &ctx), VI_SUCCESS);
  ViStatus jobStatus = VI_SUCCESS;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &jobStatus), VI_SUCCESS);
  EXPECT_EQ(jobStatus, VI_ERROR_ABORT);
  viClose(ctx);
  ViStatus st;
  for (const char* line : {"ONE\n", "TWO\n"}) {
    EXPECT_EQ(Query(vi, line, &st), std::string("ECHO:") + line);
    EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  }
  // A time-out shorter than before still ends a read awaiting a reply.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "SILENT\n", &st), "");
  EXPECT_EQ(st, VI_ERROR_TMO);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// ------------------------------------------------------------ threads

TEST_F(Core, ManyThreadsManySessions) {
  LoopbackServer server(EchoServer);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const char* names[] = {"GPIB0::5::INSTR", "USB0::0x1234::0x5678::SN1::INSTR", "ASRL1::INSTR"};
      for (int i = 0; i < 30; ++i) {
        ViSession vi = VI_NULL;
        if (viOpen(rm, names[(t + i) % 3], VI_NULL, 0, &vi) != VI_SUCCESS) {
          ++failures;
          continue;
        }
        char text[64] = "";
        const char* q = (t + i) % 3 == 2 ? "*IDN?\r\n" : "*IDN?\n";
        // Another thread may hold the resource locked for a moment.
        ViStatus st = viQueryf(vi, q, "%t", text);
        if (st != VI_ERROR_RSRC_LOCKED && (st != VI_SUCCESS || std::strncmp(text, "MORVEN,", 7) != 0)) ++failures;
        ViUInt32 state;
        viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state);
        if (i % 5 == 0 && viLock(vi, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL) == VI_SUCCESS) viUnlock(vi);
        viClose(vi);
      }
    });
  }
  // One session shared by two threads, each writing and reading in turn.
  ViSession shared = Open("GPIB0::5::INSTR");
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      ViUInt32 tmo;
      viGetAttribute(shared, VI_ATTR_TMO_VALUE, &tmo);
      viSetAttribute(shared, VI_ATTR_TMO_VALUE, 1000 + i);
    }
  });
  for (int i = 0; i < 50; ++i) {
    char text[64] = "";
    ViStatus st = viQueryf(shared, "*IDN?\n", "%t", text);
    if (st != VI_SUCCESS && st != VI_ERROR_RSRC_LOCKED) ++failures;
  }
  other.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
