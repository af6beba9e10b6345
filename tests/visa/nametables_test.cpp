// SPDX-License-Identifier: MIT
#include "morven/nametables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace {

template <class Row>
int RowsBeforeEnd(const Row* table) {
  int n = 0;
  while (table[n].name) ++n;
  return n;
}

TEST(NameTables, SizesEndRowsAndUniqueCodes) {
  ASSERT_EQ(RowsBeforeEnd(statusNameTable), 78);
  EXPECT_EQ(statusNameTable[78].code, 0);
  ASSERT_EQ(RowsBeforeEnd(eventTable), 8);
  EXPECT_EQ(eventTable[8].description, nullptr);
  EXPECT_EQ(eventTable[8].eventType, 0u);
  EXPECT_EQ(eventTable[8].interfaceMask, 0u);
  ASSERT_EQ(RowsBeforeEnd(attributeTable), 89);
  const AttributeTableEntry& end = attributeTable[89];
  EXPECT_TRUE(!end.description && !end.attributeId && !end.typeCode && !end.flags);

  std::set<ViStatus> codes;
  for (int i = 0; i < 78; ++i) codes.insert(statusNameTable[i].code);
  EXPECT_EQ(codes.size(), 78u);
  int writable = 0;
  for (int i = 0; i < 89; ++i) writable += IsAttributeWritable(attributeTable[i]);
  EXPECT_EQ(writable, 35);
}

TEST(NameTables, RowsWhereTheyBelong) {
  struct StatusRow {
    int index;
    const char* name;
    ViUInt32 code;
  } statuses[] = {
      {0, "VI_SUCCESS", 0x00000000},           {10, "VI_SUCCESS_DEV_NPRESENT", 0x3FFF007D},
      {15, "VI_ERROR_SYSTEM_ERROR", 0xBFFF0000}, {39, "VI_ERROR_OUTP_PROT_VIOL", 0xBFFF0036},
      {70, "VI_ERROR_NSUP_ALIGN_OFFSET", 0xBFFF0070}, {77, "VI_ERROR_LIBRARY_NFOUND", 0xBFFF009E},
  };
  for (const StatusRow& s : statuses) {
    EXPECT_STREQ(statusNameTable[s.index].name, s.name);
    EXPECT_EQ(static_cast<ViUInt32>(statusNameTable[s.index].code), s.code) << s.name;
  }
  struct EventRow {
    int index;
    const char* name;
    const char* description;
    ViUInt32 type;
    uint32_t mask;
  } events[] = {
      {0, "VI_ALL_ENABLED_EVENTS", "All Enabled Events", 0x3FFF7FFF, 0x03FF},
      {2, "VI_EVENT_EXCEPTION", "Error Exception", 0xBFFF200E, 0x03FF},
      {5, "VI_EVENT_VXI_VME_INTR", "VXI or VME Interrupt", 0xBFFF2021, 0x0026},
      {7, "VI_EVENT_PXI_INTR", "PXI Interrupt", 0x3FFF2022, 0x0200},
  };
  for (const EventRow& e : events) {
    const EventTableEntry& row = eventTable[e.index];
    EXPECT_STREQ(row.name, e.name);
    EXPECT_STREQ(row.description, e.description);
    EXPECT_EQ(row.eventType, e.type) << e.name;
    EXPECT_EQ(row.interfaceMask, e.mask) << e.name;
  }
  struct AttributeRow {
    int index;
    const char* name;
    const char* description;
    ViUInt32 id;
    uint32_t type;
    uint32_t mask;
    bool writable;
  } attributes[] = {
      {0, "VI_ATTR_USER_DATA", "User Data", 0x3FFF0007, 0x407, 0x03FF, true},
      {1, "VI_ATTR_RSRC_NAME", "Resource Name", 0xBFFF0002, 0x005, 0x03FF, false},
      {16, "VI_ATTR_TMO_VALUE", "Timeout Value", 0x3FFF001A, 0x207, 0x027F, true},
      {34, "VI_ATTR_DEST_ACCESS_PRIV", "Address Modifier (Dest.)", 0x3FFF0039, 0x206, 0x01BE, true},
      {47, "VI_ATTR_TRIG_ID", "Trigger Identifier", 0x3FFF0177, 0x202, 0x0001, false},
      {48, "VI_ATTR_TRIG_ID", "Trigger Identifier", 0x3FFF0177, 0x202, 0x001E, true},
      {57, "VI_ATTR_ASRL_CTS_STATE", "Modem Clear-To-Send", 0x3FFF00AE, 0x202, 0x0040, false},
      {84, "VI_ATTR_PXI_MEM_SIZE_BAR5", "BAR 5 Memory Size", 0x3FFF0236, 0x407, 0x0200, false},
      {88, "VI_ATTR_GPIB_REN_STATE", "Remote Enable Line State", 0x3FFF0181, 0x106, 0x0001, false},
  };
  for (const AttributeRow& a : attributes) {
    const AttributeTableEntry& row = attributeTable[a.index];
    SCOPED_TRACE(a.index);
    EXPECT_STREQ(row.name, a.name);
    EXPECT_STREQ(row.description, a.description);
    EXPECT_EQ(row.attributeId, a.id);
    EXPECT_EQ(row.typeCode, a.type);
    EXPECT_EQ(AttributeInterfaceMask(row), a.mask);
    EXPECT_EQ(IsAttributeWritable(row), a.writable);
  }
}

TEST(NameTables, Lookups) {
  struct StatusCase {
    ViUInt32 code;
    const char* name;
  } statuses[] = {
      {0x00000000, "VI_SUCCESS"},          {0xBFFF0015, "VI_ERROR_TMO"},
      {0xBFFF0081, "VI_ERROR_NIMPL_OPER"}, {0xBFFF000E, "VI_ERROR_INV_SESSION"},
      {0xBFFF009E, "VI_ERROR_LIBRARY_NFOUND"}, {0xBFFF0001, "<Unknown>"},
      {0x3FFF000C, "<Unknown>"},           {0xFFFFFFFF, "<Unknown>"},
  };
  for (const StatusCase& s : statuses) EXPECT_STREQ(GetStatusName(static_cast<ViStatus>(s.code)), s.name) << s.code;

  struct EventCase {
    ViUInt32 type;
    const char* name;
  } events[] = {
      {0x3FFF2009, "VI_EVENT_IO_COMPLETION"}, {0x3FFF7FFF, "VI_ALL_ENABLED_EVENTS"},
      {0xBFFF200A, "VI_EVENT_TRIG"},          {0x3FFF2022, "VI_EVENT_PXI_INTR"},
      {0x3FFF200C, "0x3FFF200C"},             {0, "0x00000000"},
      {0xFFFFFFFF, "0xFFFFFFFF"},
  };
  for (const EventCase& e : events) EXPECT_STREQ(GetEventTypeName(e.type), e.name);
  EXPECT_EQ(FindEventEntry(0x3FFF200B), &eventTable[3]);
  EXPECT_EQ(FindEventEntry(0x12345678), nullptr);

  EXPECT_EQ(FindAttributeEntry(0x3FFF0177), &attributeTable[47]);  // the first of the two rows
  EXPECT_EQ(FindAttributeEntry(0x3FFF0181), &attributeTable[88]);
  EXPECT_EQ(FindAttributeEntry(0x3FFF000A), nullptr);  // the 64-bit id is not in the table
  EXPECT_EQ(FindAttributeEntry(0), nullptr);
}

// The trace names what the library reports beyond the panels' tables
// (which stay as they are: the panels list and name codes by them alone).
TEST(NameTables, TheTraceNamesTheLibrarysFurtherCodesAndTheSecureHislipAttributes) {
  struct StatusCase {
    ViUInt32 code;
    const char* name;
  } statuses[] = {
      {0xBFFF0015, "VI_ERROR_TMO"},                   {0x3FFF000C, "VI_WARN_QUEUE_OVERFLOW"},
      {0xBFFF00A6, "VI_ERROR_CONN_LOST"},             {0xBFFF00A8, "VI_ERROR_NPERMISSION"},
      {0xBFFF00B0, "VI_ERROR_SERVER_CERT"},           {0xBFFF00B1, "VI_ERROR_SERVER_CERT_UNTRUSTED"},
      {0xBFFF00B2, "VI_ERROR_SERVER_CERT_EXPIRED"},   {0xBFFF00B3, "VI_ERROR_SERVER_CERT_REVOKED"},
      {0xBFFF00B4, "VI_ERROR_SERVER_CERT_INV_SUBJECT"}, {0xBFFF0001, "<Unknown>"},
  };
  for (const StatusCase& s : statuses) EXPECT_STREQ(GetTraceStatusName(static_cast<ViStatus>(s.code)), s.name) << s.code;
  EXPECT_STREQ(GetStatusName(static_cast<ViStatus>(0xBFFF00B0)), "<Unknown>");

  std::set<ViStatus> codes;
  for (int i = 0; statusNameTable[i].name; ++i) codes.insert(statusNameTable[i].code);
  for (int i = 0; traceStatusNameTable[i].name; ++i)
    EXPECT_TRUE(codes.insert(traceStatusNameTable[i].code).second) << traceStatusNameTable[i].name;

  struct AttrCase {
    ViAttr id;
    const char* name;
    bool text;
  } attrs[] = {
      {VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, "VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN", false},
      {VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME, "VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME", true},
      {VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME, "VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME", true},
      {VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE, "VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE", true},
      {VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL, "VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL", false},
      {VI_ATTR_TCPIP_SASL_MECHANISM, "VI_ATTR_TCPIP_SASL_MECHANISM", true},
      {VI_ATTR_TCPIP_TLS_CIPHER_SUITE, "VI_ATTR_TCPIP_TLS_CIPHER_SUITE", true},
  };
  for (const AttrCase& a : attrs) {
    const AttributeTableEntry* row = FindTraceAttributeEntry(a.id);
    ASSERT_NE(row, nullptr) << a.name;
    EXPECT_STREQ(row->name, a.name);
    EXPECT_EQ((row->typeCode & (ATTR_BOOLEAN | ATTR_DECIMAL | ATTR_HEX)) == 0, a.text) << a.name;
    EXPECT_FALSE(IsAttributeWritable(*row)) << a.name;
    EXPECT_EQ(FindAttributeEntry(a.id), nullptr) << a.name;  // no panel lists it
  }
  EXPECT_EQ(FindTraceAttributeEntry(VI_ATTR_TMO_VALUE), FindAttributeEntry(VI_ATTR_TMO_VALUE));
  EXPECT_EQ(FindTraceAttributeEntry(0x3FFF4010U), FindEventAttributeEntry(0x3FFF4010U));
  EXPECT_EQ(FindTraceAttributeEntry(0), nullptr);
}

// The formatted name of an unknown type belongs to the calling thread.
TEST(NameTables, FormattedEventNameIsPerThread) {
  const char* mine = GetEventTypeName(0x11111111);
  std::string theirs;
  std::thread other([&] {
    const char* text = GetEventTypeName(0x22222222);
    theirs = text;
    EXPECT_NE(text, mine);
  });
  other.join();
  EXPECT_STREQ(mine, "0x11111111");
  EXPECT_EQ(theirs, "0x22222222");
}

}  // namespace
