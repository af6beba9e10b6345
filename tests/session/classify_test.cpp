// SPDX-License-Identifier: MIT
// The interface class of a session, branch by branch, over the fake VISA
// library (tests/fakevisa) whose sessions answer as their numbers say.
// Bits 0-3: interface type (VI_INTF_...); bit 4: the type cannot be read;
// bit 5: VI_ATTR_VXI_LA cannot be read; bit 6: VI_ATTR_MEM_SPACE cannot be
// read; bit 7: viIn16 fails; bit 8: logical address 256 (else 12);
// bits 16-31: the ID register value.
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "fakevisa.h"
#include "morven/session.h"
#include "morven/visa.h"

namespace {

constexpr uint32_t kNoType = 0x10, kNoLa = 0x20, kNoMem = 0x40, kNoIdRegister = 0x80, kHighLa = 0x100;
constexpr uint32_t Id(uint16_t value) {
  return static_cast<uint32_t>(value) << 16;
}

int in16Calls = 0;

ViStatus GetAttribute(ViObject vi, ViAttr attr, void* value) {
  switch (attr) {
    case VI_ATTR_INTF_TYPE:
      if (vi & kNoType) return VI_ERROR_SYSTEM_ERROR;
      *static_cast<ViUInt16*>(value) = static_cast<ViUInt16>(vi & 0xF);
      return VI_SUCCESS;
    case VI_ATTR_VXI_LA:
      if (vi & kNoLa) return VI_ERROR_SYSTEM_ERROR;
      *static_cast<ViInt16*>(value) = (vi & kHighLa) ? 256 : 12;
      return VI_SUCCESS;
    case VI_ATTR_MEM_SPACE:
      if (vi & kNoMem) return VI_ERROR_SYSTEM_ERROR;
      *static_cast<ViUInt16*>(value) = VI_A24_SPACE;
      return VI_SUCCESS;
    default:
      return VI_ERROR_SYSTEM_ERROR;
  }
}

ViStatus In16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 value) {
  ++in16Calls;
  if ((vi & kNoIdRegister) || space != VI_A16_SPACE || offset != 0) return VI_ERROR_SYSTEM_ERROR;
  *value = static_cast<ViUInt16>(vi >> 16);
  return VI_SUCCESS;
}

struct Case {
  const char* what;
  uint32_t session;
  uint16_t expected;
  bool readsIdRegister;
};

TEST(ClassifyInterface, EveryBranch) {
  setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
  FakeVisaBehaviour answers;
  answers.viGetAttribute = GetAttribute;
  answers.viIn16 = In16;
  FakeVisaUse(answers);
  const Case cases[] = {
      {"type unreadable", kNoType | 1, INTF_ANY, false},
      {"GPIB", 1, INTF_GPIB, false},
      {"VXI message-based", 2 | Id(0x8FFB), INTF_VXI_MSG, true},
      {"VXI register-based", 2 | Id(0xDFFB), INTF_VXI_REG, true},
      {"VXI extended class", 2 | Id(0x4FFB), INTF_VXI_REG, true},
      {"VXI memory class", 2 | Id(0x0FFB), INTF_VXI_REG, true},
      {"VXI ID register unreadable", 2 | kNoIdRegister | Id(0xDFFB), INTF_VXI_MSG, true},
      {"VXI memory space unreadable", 2 | kNoMem | kHighLa, INTF_VXI_NO_MEM, false},
      {"VXI logical address 256", 2 | kHighLa | Id(0xDFFB), INTF_VXI_HIGH_LA, false},
      {"VXI logical address unreadable", 2 | kNoLa | Id(0xDFFB), INTF_VXI_REG, true},
      {"VXI logical address unreadable, message-based", 2 | kNoLa | Id(0x8FFB), INTF_VXI_MSG, true},
      {"GPIB-VXI message-based", 3 | Id(0x8FFB), INTF_GPIB_VXI_MSG, true},
      {"GPIB-VXI register-based", 3 | Id(0xDFFB), INTF_GPIB_VXI_REG, true},
      {"GPIB-VXI at logical address 256", 3 | kHighLa | Id(0xDFFB), INTF_GPIB_VXI_REG, true},
      {"GPIB-VXI ID register unreadable", 3 | kNoIdRegister | Id(0xDFFB), INTF_GPIB_VXI_MSG, true},
      {"GPIB-VXI memory space unreadable", 3 | kNoMem, INTF_GPIB_VXI_NO_MEM, false},
      {"ASRL", 4, INTF_ASRL, false},
      {"PXI", 5, INTF_PXI, false},
      {"TCPIP", 6, INTF_ANY, false},
      {"USB", 7, INTF_ANY, false},
      {"unknown type", 9, INTF_ANY, false},
  };
  ViSession rm = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);  // loads the library
  for (const Case& c : cases) {
    int before = in16Calls;
    EXPECT_EQ(ClassifyInterface(c.session), c.expected) << c.what;
    EXPECT_EQ(in16Calls - before, c.readsIdRegister ? 1 : 0) << c.what;
  }
}

}  // namespace
