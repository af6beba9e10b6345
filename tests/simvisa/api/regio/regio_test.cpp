// SPDX-License-Identifier: MIT
// Register-based I/O of libmorvenvisa.so, through the C API only, against
// the devices of devices.yaml.
#include <gtest/gtest.h>
#include <morven/visa.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const int kEnv = (setenv("MORVEN_SIM_DEVICES", REGIO_DEVICES, 1), 0);

constexpr const char* kReg = "VXI0::7::INSTR";       // register-based, A16/A24/A32 (A32 read only), pool in A24
constexpr const char* kMsg = "VXI0::8::INSTR";       // message-based, A16 only, no pool
constexpr const char* kGpibVxi = "GPIB-VXI0::9::INSTR";
constexpr const char* kPxi = "PXI0::3-4.0::INSTR";   // configuration space and BAR0

class Regio : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kEnv;
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
  }
  void TearDown() override { viClose(rm_); }
  ViSession Open(const char* name) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm_, name, VI_NULL, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }
  ViSession rm_ = VI_NULL;
};

TEST_F(Regio, IdRegisterGivesTheDeviceClass) {
  struct Case {
    const char* rsrc;
    ViUInt16 classBits;
  } cases[] = {{kReg, 0xC000}, {kMsg, 0x8000}, {kGpibVxi, 0xC000}};
  for (const Case& c : cases) {
    ViSession vi = Open(c.rsrc);
    ViUInt16 id = 0;
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0, &id), VI_SUCCESS) << c.rsrc;
    EXPECT_EQ(id & 0xC000, c.classBits) << c.rsrc;
    EXPECT_EQ(id & 0x0FFF, 0xFFB) << c.rsrc;  // manufacturer id
    // The ID register ignores writes.
    EXPECT_EQ(viOut16(vi, VI_A16_SPACE, 0, 0x1111), VI_SUCCESS);
    ViUInt16 again = 0;
    viIn16(vi, VI_A16_SPACE, 0, &again);
    EXPECT_EQ(again, id);
    viClose(vi);
  }
}

TEST_F(Regio, OutThenInAtEveryWidth) {
  ViSession vi = Open(kReg);
  ViUInt32 v32 = 0;
  EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0, &v32), VI_SUCCESS);
  EXPECT_EQ(v32, 0x11223344u);  // from the file

  EXPECT_EQ(viOut8(vi, VI_A24_SPACE, 0x21, 0xA5), VI_SUCCESS);
  ViUInt8 v8 = 0;
  EXPECT_EQ(viIn8(vi, VI_A24_SPACE, 0x21, &v8), VI_SUCCESS);
  EXPECT_EQ(v8, 0xA5);

  EXPECT_EQ(viOut16(vi, VI_A24_SPACE, 0x22, 0xBEEF), VI_SUCCESS);
  ViUInt16 v16 = 0;
  EXPECT_EQ(viIn16(vi, VI_A24_SPACE, 0x22, &v16), VI_SUCCESS);
  EXPECT_EQ(v16, 0xBEEF);

  EXPECT_EQ(viOut32(vi, VI_A24_SPACE, 0xFC, 0xFFFFFFFFu), VI_SUCCESS);  // last word of the space
  EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0xFC, &v32), VI_SUCCESS);
  EXPECT_EQ(v32, 0xFFFFFFFFu);

  // Host byte order: the 32-bit word at 0x20 holds the byte and the half word.
  EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0x20, &v32), VI_SUCCESS);
  EXPECT_EQ(v32, 0xBEEFA500u);

  ViUInt64 v64 = 0;
  EXPECT_EQ(viIn64(vi, VI_A32_SPACE, 0, &v64), VI_SUCCESS);
  EXPECT_EQ(v64 & 0xFFFFFFFFu, 0xCAFEF00Du);
  viClose(vi);
}

TEST_F(Regio, AccessErrorsAsTheStandardNamesThem) {
  ViSession vi = Open(kReg);
  struct Case {
    ViUInt16 space;
    ViBusAddress offset;
    int width;  // 1, 2, 4, 8; negative: a write of that width
    ViStatus status;
  } cases[] = {
      {VI_LOCAL_SPACE, 0, 2, VI_ERROR_INV_SPACE},
      {99, 0, 2, VI_ERROR_INV_SPACE},
      {VI_A64_SPACE, 0, 2, VI_ERROR_INV_SPACE},        // the device has no A64 memory
      {VI_PXI_BAR0_SPACE, 0, 2, VI_ERROR_INV_SPACE},   // not a VXI space
      {VI_A16_SPACE, 0x10000, 2, VI_ERROR_INV_OFFSET}, // beyond what A16 can address
      {VI_A24_SPACE, 0x1000000, 1, VI_ERROR_INV_OFFSET},
      {VI_A24_SPACE, 0x101, 1, VI_ERROR_BERR},         // inside A24, outside the device
      {VI_A24_SPACE, 0x100, 4, VI_ERROR_BERR},
      {VI_A16_SPACE, 0x40, 2, VI_ERROR_BERR},
      {VI_A24_SPACE, 1, 2, VI_ERROR_NSUP_ALIGN_OFFSET},
      {VI_A24_SPACE, 2, 4, VI_ERROR_NSUP_ALIGN_OFFSET},
      {VI_A24_SPACE, 0, 8, VI_ERROR_NSUP_WIDTH},       // no 64-bit accesses in A24
      {VI_A32_SPACE, 0, -4, VI_ERROR_BERR},            // read-only memory
      {VI_A32_SPACE, 0, 4, VI_SUCCESS},
  };
  for (const Case& c : cases) {
    ViStatus st = VI_SUCCESS;
    ViUInt8 v8 = 0;
    ViUInt16 v16 = 0;
    ViUInt32 v32 = 0;
    ViUInt64 v64 = 0;
    switch (c.width) {
      case 1: st = viIn8(vi, c.space, c.offset, &v8); break;
      case 2: st = viIn16(vi, c.space, c.offset, &v16); break;
      case 4: st = viIn32(vi, c.space, c.offset, &v32); break;
      case 8: st = viIn64(vi, c.space, c.offset, &v64); break;
      case -4: st = viOut32(vi, c.space, c.offset, 1); break;
    }
    EXPECT_EQ(st, c.status) << "space " << c.space << " offset 0x" << std::hex << c.offset << " width "
                            << std::dec << c.width;
  }
  ViUInt32 v32 = 0;
  EXPECT_EQ(viIn32(vi, VI_A32_SPACE, 0, &v32), VI_SUCCESS);
  EXPECT_EQ(v32, 0xCAFEF00Du);  // the refused write changed nothing
  viClose(vi);
}

TEST_F(Regio, MessageOnlyInterfacesHaveNoRegisters) {
  for (const char* rsrc : {"GPIB0::3::INSTR", "ASRL2::INSTR", "TCPIP0::sim.example::inst0::INSTR"}) {
    ViSession vi = Open(rsrc);
    ViUInt16 v16 = 0;
    ViUInt8 buf[4] = {};
    ViAddr addr = nullptr;
    ViBusAddress off = 0;
    EXPECT_EQ(viIn16(vi, VI_A16_SPACE, 0, &v16), VI_ERROR_NSUP_OPER) << rsrc;
    EXPECT_EQ(viOut8(vi, VI_A16_SPACE, 0, 1), VI_ERROR_NSUP_OPER) << rsrc;
    EXPECT_EQ(viMoveIn8(vi, VI_A16_SPACE, 0, 4, buf), VI_ERROR_NSUP_OPER) << rsrc;
    EXPECT_EQ(viMove(vi, VI_A16_SPACE, 0, VI_WIDTH_8, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(buf),
                     VI_WIDTH_8, 4),
              VI_ERROR_NSUP_OPER)
        << rsrc;
    EXPECT_EQ(viMapAddress(vi, VI_A16_SPACE, 0, 4, VI_FALSE, VI_NULL, &addr), VI_ERROR_NSUP_OPER) << rsrc;
    EXPECT_EQ(viUnmapAddress(vi), VI_ERROR_NSUP_OPER) << rsrc;
    EXPECT_EQ(viMemAlloc(vi, 16, &off), VI_ERROR_NSUP_OPER) << rsrc;
    EXPECT_EQ(viMemFree(vi, 0), VI_ERROR_NSUP_OPER) << rsrc;
    viClose(vi);
  }
}

TEST_F(Regio, BlockMovesInAndOut) {
  ViSession vi = Open(kReg);
  ViUInt16 out[4] = {0x0102, 0x0304, 0x0506, 0x0708};
  EXPECT_EQ(viMoveOut16(vi, VI_A24_SPACE, 0x10, 4, out), VI_SUCCESS);
  ViUInt16 in[4] = {};
  EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0x10, 4, in), VI_SUCCESS);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);

  ViUInt8 bytes[8] = {};
  EXPECT_EQ(viMoveIn8(vi, VI_A24_SPACE, 0x40, 8, bytes), VI_SUCCESS);
  const ViUInt8 fromFile[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(bytes, fromFile, 8), 0);

  // A move that runs off the end of the device's memory transfers what lies
  // before the end and reports a bus error.
  ViUInt32 words[4] = {7, 7, 7, 7};
  EXPECT_EQ(viOut32(vi, VI_A24_SPACE, 0xF8, 0xAAAAAAAAu), VI_SUCCESS);
  EXPECT_EQ(viOut32(vi, VI_A24_SPACE, 0xFC, 0xBBBBBBBBu), VI_SUCCESS);
  EXPECT_EQ(viMoveIn32(vi, VI_A24_SPACE, 0xF8, 4, words), VI_ERROR_BERR);
  EXPECT_EQ(words[0], 0xAAAAAAAAu);
  EXPECT_EQ(words[1], 0xBBBBBBBBu);
  EXPECT_EQ(words[2], 7u);
  // The same out of local memory: what fits is written; the bus error comes
  // at once for the first element beyond, and the source is read no
  // further (here it holds one element more than the space).
  const ViUInt32 two[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  EXPECT_EQ(viMoveOut32(vi, VI_A24_SPACE, 0xF8, 4, const_cast<ViUInt32*>(two)), VI_ERROR_BERR);
  ViUInt32 last = 0;
  EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0xFC, &last), VI_SUCCESS);
  EXPECT_EQ(last, 0x22222222u);
  std::vector<ViUInt8> whole(0x101, 0x5C);
  EXPECT_EQ(viMoveOut8(vi, VI_A24_SPACE, 0, 0xFFFFFFFFu, whole.data()), VI_ERROR_BERR);
  ViUInt8 top = 0;
  EXPECT_EQ(viIn8(vi, VI_A24_SPACE, 0xFF, &top), VI_SUCCESS);
  EXPECT_EQ(top, 0x5C);

  EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0x11, 2, in), VI_ERROR_NSUP_ALIGN_OFFSET);
  EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0x10, 0, in), VI_ERROR_INV_LENGTH);
  EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0x10, 2, nullptr), VI_ERROR_INV_PARAMETER);
  viClose(vi);
}

TEST_F(Regio, IncrementOffReadsAndWritesOneRegister) {
  ViSession vi = Open(kReg);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 0), VI_SUCCESS);
  ASSERT_EQ(viOut16(vi, VI_A24_SPACE, 0x30, 0x5A5A), VI_SUCCESS);
  ViUInt16 in[3] = {};
  EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0x30, 3, in), VI_SUCCESS);
  EXPECT_EQ(in[0], 0x5A5A);
  EXPECT_EQ(in[2], 0x5A5A);

  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_DEST_INCREMENT, 0), VI_SUCCESS);
  ViUInt16 out[3] = {1, 2, 3};
  EXPECT_EQ(viMoveOut16(vi, VI_A24_SPACE, 0x30, 3, out), VI_SUCCESS);
  ViUInt16 v = 0, next = 0;
  viIn16(vi, VI_A24_SPACE, 0x30, &v);
  viIn16(vi, VI_A24_SPACE, 0x32, &next);
  EXPECT_EQ(v, 3);     // the last element written
  EXPECT_EQ(next, 0);  // nothing beyond the register
  viClose(vi);
}

TEST_F(Regio, MoveBetweenSpacesAndLocalMemory) {
  ViSession vi = Open(kReg);
  // A24 to A16 register space.
  ASSERT_EQ(viOut32(vi, VI_A24_SPACE, 0x50, 0x01020304u), VI_SUCCESS);
  EXPECT_EQ(viMove(vi, VI_A24_SPACE, 0x50, VI_WIDTH_32, VI_A16_SPACE, 0x20, VI_WIDTH_32, 1), VI_SUCCESS);
  ViUInt32 v = 0;
  viIn32(vi, VI_A16_SPACE, 0x20, &v);
  EXPECT_EQ(v, 0x01020304u);

  // Local memory as either side: the offset is the address.
  ViUInt16 local[3] = {0x1111, 0x2222, 0x3333};
  auto addr = reinterpret_cast<ViBusAddress>(local);
  EXPECT_EQ(viMove(vi, VI_LOCAL_SPACE, addr, VI_WIDTH_16, VI_A24_SPACE, 0x60, VI_WIDTH_16, 3), VI_SUCCESS);
  ViUInt16 back[3] = {};
  EXPECT_EQ(viMove(vi, VI_A24_SPACE, 0x60, VI_WIDTH_16, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress>(back),
                   VI_WIDTH_16, 3),
            VI_SUCCESS);
  EXPECT_EQ(std::memcmp(local, back, sizeof back), 0);

  // Overlapping ranges copy as a whole.
  EXPECT_EQ(viMove(vi, VI_A24_SPACE, 0x60, VI_WIDTH_16, VI_A24_SPACE, 0x62, VI_WIDTH_16, 3), VI_SUCCESS);
  EXPECT_EQ(viMoveIn16(vi, VI_A24_SPACE, 0x62, 3, back), VI_SUCCESS);
  EXPECT_EQ(std::memcmp(local, back, sizeof back), 0);

  struct Case {
    ViUInt16 srcWidth, destWidth;
    ViBusAddress destOffset;
    ViStatus status;
  } cases[] = {
      {3, 3, 0x70, VI_ERROR_INV_WIDTH},
      {VI_WIDTH_16, VI_WIDTH_32, 0x70, VI_ERROR_NSUP_VAR_WIDTH},
      {VI_WIDTH_16, VI_WIDTH_16, 0x71, VI_ERROR_NSUP_ALIGN_OFFSET},
      {VI_WIDTH_16, VI_WIDTH_16, 0xFE, VI_ERROR_BERR},  // the second element lies beyond the end
  };
  for (const Case& c : cases)
    EXPECT_EQ(viMove(vi, VI_A24_SPACE, 0x60, c.srcWidth, VI_A24_SPACE, c.destOffset, c.destWidth, 2), c.status)
        << c.srcWidth << "/" << c.destWidth << " to 0x" << std::hex << c.destOffset;
  EXPECT_EQ(viMove(vi, VI_LOCAL_SPACE, 0, VI_WIDTH_16, VI_A24_SPACE, 0x60, VI_WIDTH_16, 1), VI_ERROR_INV_OFFSET);
  viClose(vi);
}

// A move whose count reaches far beyond its source ends at the bus error
// without first claiming memory for every element asked for (here 200 MB).
TEST_F(Regio, HugeMoveEndsAtTheBusErrorWithoutClaimingItsLength) {
  ViSession vi = Open(kReg);
  auto peakKb = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peakKb();
  EXPECT_EQ(viMove(vi, VI_A16_SPACE, 0, VI_WIDTH_8, VI_A24_SPACE, 0, VI_WIDTH_8, 200'000'000), VI_ERROR_BERR);
  EXPECT_LT(peakKb() - before, 64 * 1024);
  viClose(vi);
}

TEST_F(Regio, MappedWindowWithPeekPokeAndPointer) {
  ViSession vi = Open(kReg);
  ViAddr addr = nullptr;
  ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, 0x80, 0x20, VI_FALSE, VI_NULL, &addr), VI_SUCCESS);
  ASSERT_NE(addr, nullptr);

  ViUInt16 access = 0;
  ViBusAddress base = 0;
  ViBusSize size = 0;
  ViUInt32 base32 = 0, size32 = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
  EXPECT_EQ(access, VI_DEREF_ADDR);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WIN_BASE_ADDR_64, &base), VI_SUCCESS);
  EXPECT_EQ(base, 0x80u);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WIN_SIZE_64, &size), VI_SUCCESS);
  EXPECT_EQ(size, 0x20u);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WIN_BASE_ADDR_32, &base32), VI_SUCCESS);
  EXPECT_EQ(base32, 0x80u);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WIN_SIZE_32, &size32), VI_SUCCESS);
  EXPECT_EQ(size32, 0x20u);

  auto* p = static_cast<ViUInt8*>(addr);
  viPoke32(vi, p + 4, 0xDEADBEEFu);
  ViUInt32 v = 0;
  EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0x84, &v), VI_SUCCESS);
  EXPECT_EQ(v, 0xDEADBEEFu);
  ViUInt32 direct = 0;
  std::memcpy(&direct, p + 4, 4);  // the pointer reaches the device's memory itself
  EXPECT_EQ(direct, 0xDEADBEEFu);

  ASSERT_EQ(viOut16(vi, VI_A24_SPACE, 0x9E, 0x4321), VI_SUCCESS);
  ViUInt16 v16 = 0;
  viPeek16(vi, p + 0x1E, &v16);  // last half word of the window
  EXPECT_EQ(v16, 0x4321);
  ViUInt8 v8 = 0;
  viPeek8(vi, p, &v8);
  viIn32(vi, VI_A24_SPACE, 0x80, &v);
  EXPECT_EQ(v8, v & 0xFF);

  // Outside the window: a peek leaves the value alone, a poke writes nothing.
  ViUInt32 untouched = 0x12345678u;
  viPeek32(vi, p + 0x20, &untouched);
  EXPECT_EQ(untouched, 0x12345678u);
  viPeek32(vi, p - 4, &untouched);
  EXPECT_EQ(untouched, 0x12345678u);
  viPoke32(vi, p + 0x20, 0x99999999u);
  viIn32(vi, VI_A24_SPACE, 0xA0, &v);
  EXPECT_NE(v, 0x99999999u);

  // One window per session.
  ViAddr second = nullptr;
  EXPECT_EQ(viMapAddress(vi, VI_A24_SPACE, 0, 4, VI_FALSE, VI_NULL, &second), VI_ERROR_WINDOW_MAPPED);
  EXPECT_EQ(second, nullptr);

  EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
  EXPECT_EQ(access, VI_NMAPPED);
  EXPECT_EQ(viUnmapAddress(vi), VI_ERROR_WINDOW_NMAPPED);
  viPoke32(vi, p + 4, 0x0BADF00Du);  // no window any more
  viIn32(vi, VI_A24_SPACE, 0x84, &v);
  EXPECT_EQ(v, 0xDEADBEEFu);
  viClose(vi);
}

TEST_F(Regio, MapErrors) {
  ViSession vi = Open(kReg);
  struct Case {
    ViUInt16 space;
    ViBusAddress offset;
    ViBusSize size;
    ViBoolean access;
    ViStatus status;
  } cases[] = {
      {VI_A64_SPACE, 0, 4, VI_FALSE, VI_ERROR_INV_SPACE},
      {VI_A24_SPACE, 0x100, 4, VI_FALSE, VI_ERROR_INV_OFFSET},
      {VI_A24_SPACE, 0, 0, VI_FALSE, VI_ERROR_INV_SIZE},
      {VI_A24_SPACE, 0xF0, 0x20, VI_FALSE, VI_ERROR_INV_SIZE},
      {VI_A24_SPACE, 0, 4, VI_TRUE, VI_ERROR_INV_ACC_MODE},
  };
  for (const Case& c : cases) {
    ViAddr addr = nullptr;
    EXPECT_EQ(viMapAddress(vi, c.space, c.offset, c.size, c.access, VI_NULL, &addr), c.status)
        << c.space << " 0x" << std::hex << c.offset << " 0x" << c.size;
  }
  EXPECT_EQ(viUnmapAddress(vi), VI_ERROR_WINDOW_NMAPPED);  // none of them mapped
  viClose(vi);
}

TEST_F(Regio, DeviceMemoryPool) {
  ViSession vi = Open(kReg);
  ViBusAddress a = 0, b = 0, c = 0;
  ASSERT_EQ(viMemAlloc(vi, 0x20, &a), VI_SUCCESS);
  ASSERT_EQ(viMemAlloc(vi, 0x20, &b), VI_SUCCESS);
  EXPECT_GE(a, 0x80u);
  EXPECT_LE(a + 0x20, 0x100u);
  EXPECT_EQ(a % 16, 0u);
  EXPECT_TRUE(b >= a + 0x20 || a >= b + 0x20);  // no overlap
  EXPECT_EQ(viOut32(vi, VI_A24_SPACE, b, 0x600DCAFEu), VI_SUCCESS);  // the memory lies in the pool's space

  EXPECT_EQ(viMemAlloc(vi, 0x80, &c), VI_ERROR_ALLOC);  // more than is left
  EXPECT_EQ(viMemAlloc(vi, 0, &c), VI_ERROR_INV_SIZE);

  // A second session to the same device shares the pool.
  ViSession other = Open(kReg);
  EXPECT_EQ(viMemAlloc(other, 0x40, &c), VI_SUCCESS);
  EXPECT_EQ(viMemAlloc(other, 0x10, &c), VI_ERROR_ALLOC);

  // Memory the session's window shows is not given back while mapped.
  ViAddr addr = nullptr;
  ASSERT_EQ(viMapAddress(vi, VI_A24_SPACE, a, 0x20, VI_FALSE, VI_NULL, &addr), VI_SUCCESS);
  EXPECT_EQ(viMemFree(vi, a), VI_ERROR_WINDOW_MAPPED);
  EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);

  EXPECT_EQ(viMemFree(vi, a), VI_SUCCESS);
  EXPECT_EQ(viMemFree(vi, a), VI_ERROR_INV_OFFSET);
  EXPECT_EQ(viMemFree(vi, a + 1), VI_ERROR_INV_OFFSET);
  EXPECT_EQ(viMemAlloc(vi, 0x20, &c), VI_SUCCESS);  // the freed block is usable again
  viClose(other);

  ViSession noPool = Open(kMsg);
  EXPECT_EQ(viMemAlloc(noPool, 1, &c), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viMemFree(noPool, 0), VI_ERROR_NSUP_OPER);
  viClose(noPool);
  viClose(vi);
}

TEST_F(Regio, PxiConfigurationSpaceAndBar) {
  ViSession vi = Open(kPxi);
  ViUInt16 vendor = 0, device = 0;
  EXPECT_EQ(viIn16(vi, VI_PXI_CFG_SPACE, 0, &vendor), VI_SUCCESS);
  EXPECT_EQ(viIn16(vi, VI_PXI_CFG_SPACE, 2, &device), VI_SUCCESS);
  EXPECT_EQ(vendor, 0x10EE);
  EXPECT_EQ(device, 0x7021);
  EXPECT_EQ(viOut32(vi, VI_PXI_BAR0_SPACE, 0x10, 0x01234567u), VI_SUCCESS);
  ViUInt32 v = 0;
  EXPECT_EQ(viIn32(vi, VI_PXI_BAR0_SPACE, 0x10, &v), VI_SUCCESS);
  EXPECT_EQ(v, 0x01234567u);
  ViUInt64 v64 = 0;
  EXPECT_EQ(viIn64(vi, VI_PXI_BAR0_SPACE, 0x10, &v64), VI_SUCCESS);
  EXPECT_EQ(viIn32(vi, VI_PXI_BAR1_SPACE, 0, &v), VI_ERROR_INV_SPACE);  // no BAR1
  EXPECT_EQ(viIn32(vi, VI_A16_SPACE, 0, &v), VI_ERROR_INV_SPACE);       // not a PXI space
  EXPECT_EQ(viIn32(vi, VI_PXI_CFG_SPACE, 0x1000, &v), VI_ERROR_INV_OFFSET);
  EXPECT_EQ(viIn32(vi, VI_PXI_BAR0_SPACE, 0x100, &v), VI_ERROR_BERR);
  viClose(vi);
}

// Each width has a form with ViBusAddress offsets and an Ex form with
// ViBusAddress64 offsets over the same registers: what one form writes the
// other reads, and both give the same errors. PXI BAR0 takes every width.
template <class T, class In, class InEx, class Out, class OutEx, class MoveIn, class MoveInEx, class MoveOut,
          class MoveOutEx>
void BothOffsetForms(ViSession vi, In in, InEx inEx, Out out, OutEx outEx, MoveIn moveIn, MoveInEx moveInEx,
                     MoveOut moveOut, MoveOutEx moveOutEx) {
  const auto pattern = static_cast<T>(0x8877665544332211ULL);
  T v = 0;
  EXPECT_EQ(outEx(vi, VI_PXI_BAR0_SPACE, 0x08, pattern), VI_SUCCESS);
  EXPECT_EQ(in(vi, VI_PXI_BAR0_SPACE, 0x08, &v), VI_SUCCESS);
  EXPECT_EQ(v, pattern);
  EXPECT_EQ(out(vi, VI_PXI_BAR0_SPACE, 0x18, static_cast<T>(~pattern)), VI_SUCCESS);
  v = 0;
  EXPECT_EQ(inEx(vi, VI_PXI_BAR0_SPACE, 0x18, &v), VI_SUCCESS);
  EXPECT_EQ(v, static_cast<T>(~pattern));

  T block[4] = {1, 2, static_cast<T>(~pattern), pattern};
  T back[4] = {};
  EXPECT_EQ(moveOutEx(vi, VI_PXI_BAR0_SPACE, 0x40, 4, block), VI_SUCCESS);
  EXPECT_EQ(moveIn(vi, VI_PXI_BAR0_SPACE, 0x40, 4, back), VI_SUCCESS);
  EXPECT_EQ(std::memcmp(block, back, sizeof block), 0);
  std::reverse(std::begin(block), std::end(block));
  EXPECT_EQ(moveOut(vi, VI_PXI_BAR0_SPACE, 0x80, 4, block), VI_SUCCESS);
  EXPECT_EQ(moveInEx(vi, VI_PXI_BAR0_SPACE, 0x80, 4, back), VI_SUCCESS);
  EXPECT_EQ(std::memcmp(block, back, sizeof block), 0);

  // Errors: past the device's memory, beyond 32 bits of offset, misaligned,
  // a space the interface lacks, no value.
  EXPECT_EQ(inEx(vi, VI_PXI_BAR0_SPACE, 0x100, &v), VI_ERROR_BERR);
  EXPECT_EQ(inEx(vi, VI_PXI_BAR0_SPACE, 0x100000000ULL, &v), VI_ERROR_BERR);
  EXPECT_EQ(outEx(vi, VI_PXI_BAR0_SPACE, 0x100000000ULL, pattern), VI_ERROR_BERR);
  T tail[16] = {};  // the elements before the end of memory arrive
  EXPECT_EQ(moveInEx(vi, VI_PXI_BAR0_SPACE, 0xF8, 16, tail), VI_ERROR_BERR);
  if (sizeof(T) > 1) {
    EXPECT_EQ(inEx(vi, VI_PXI_BAR0_SPACE, 0x09, &v), VI_ERROR_NSUP_ALIGN_OFFSET);
    EXPECT_EQ(in(vi, VI_PXI_BAR0_SPACE, 0x09, &v), VI_ERROR_NSUP_ALIGN_OFFSET);
  }
  EXPECT_EQ(outEx(vi, VI_A24_SPACE, 0, pattern), VI_ERROR_INV_SPACE);
  EXPECT_EQ(inEx(vi, VI_PXI_BAR0_SPACE, 0, nullptr), VI_ERROR_INV_PARAMETER);
}

TEST_F(Regio, ExFormsAtEveryWidth) {
  ViSession vi = Open(kPxi);
#define REGIO_BOTH_FORMS(BITS, TYPE)                                                                       \
  {                                                                                                        \
    SCOPED_TRACE(#BITS " bits");                                                                           \
    BothOffsetForms<TYPE>(vi, viIn##BITS, viIn##BITS##Ex, viOut##BITS, viOut##BITS##Ex, viMoveIn##BITS,    \
                          viMoveIn##BITS##Ex, viMoveOut##BITS, viMoveOut##BITS##Ex);                       \
  }
  REGIO_BOTH_FORMS(8, ViUInt8)
  REGIO_BOTH_FORMS(16, ViUInt16)
  REGIO_BOTH_FORMS(32, ViUInt32)
  REGIO_BOTH_FORMS(64, ViUInt64)
#undef REGIO_BOTH_FORMS
  // 64-bit accesses need a space that has them.
  ViSession reg = Open(kReg);
  ViUInt64 v64 = 0;
  EXPECT_EQ(viIn64Ex(reg, VI_A24_SPACE, 0, &v64), VI_ERROR_NSUP_WIDTH);
  EXPECT_EQ(viIn64Ex(reg, VI_A32_SPACE, 0, &v64), VI_SUCCESS);
  viClose(reg);
  viClose(vi);
}

// viMoveEx, viMoveAsyncEx, viMapAddressEx, viMemAllocEx and viMemFreeEx
// behave as their ViBusAddress forms.
TEST_F(Regio, ExMoveMapAndDeviceMemory) {
  ViSession vi = Open(kReg);
  ViUInt8 local[8] = {};
  EXPECT_EQ(viMoveEx(vi, VI_A24_SPACE, 0x40, VI_WIDTH_8, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress64>(local),
                     VI_WIDTH_8, 8),
            VI_SUCCESS);
  const ViUInt8 file[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(local, file, 8), 0);
  EXPECT_EQ(viMoveEx(vi, VI_A24_SPACE, 0x41, VI_WIDTH_16, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress64>(local),
                     VI_WIDTH_16, 1),
            VI_ERROR_NSUP_ALIGN_OFFSET);

  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 words[2] = {};
  ViJobId job = 0;
  ASSERT_EQ(viMoveAsyncEx(vi, VI_A24_SPACE, 0, VI_WIDTH_32, VI_LOCAL_SPACE, reinterpret_cast<ViBusAddress64>(words),
                          VI_WIDTH_32, 2, &job),
            VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 5000, &type, &ctx), VI_SUCCESS);
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  EXPECT_EQ(viGetAttribute(ctx, VI_ATTR_STATUS, &status), VI_SUCCESS);
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(words[0], 0x11223344u);
  viClose(ctx);

  ViBusAddress64 block = 0;
  ASSERT_EQ(viMemAllocEx(vi, 0x10, &block), VI_SUCCESS);
  EXPECT_GE(block, 0x80u);
  EXPECT_EQ(viMemAllocEx(vi, 0x10, nullptr), VI_ERROR_INV_PARAMETER);
  ViAddr addr = nullptr;
  ASSERT_EQ(viMapAddressEx(vi, VI_A24_SPACE, block, 0x10, VI_FALSE, VI_NULL, &addr), VI_SUCCESS);
  viPoke32(vi, addr, 0x5A5A5A5Au);
  ViUInt32 v = 0;
  EXPECT_EQ(viIn32Ex(vi, VI_A24_SPACE, block, &v), VI_SUCCESS);
  EXPECT_EQ(v, 0x5A5A5A5Au);
  EXPECT_EQ(viMapAddressEx(vi, VI_A24_SPACE, block, 0x10, VI_FALSE, VI_NULL, &addr), VI_ERROR_WINDOW_MAPPED);
  EXPECT_EQ(viMemFreeEx(vi, block), VI_ERROR_WINDOW_MAPPED);
  EXPECT_EQ(viUnmapAddress(vi), VI_SUCCESS);
  EXPECT_EQ(viMemFreeEx(vi, block), VI_SUCCESS);
  EXPECT_EQ(viMemFreeEx(vi, block), VI_ERROR_INV_OFFSET);
  EXPECT_EQ(viMapAddressEx(vi, VI_A24_SPACE, 0x1000000, 0x10, VI_FALSE, VI_NULL, &addr), VI_ERROR_INV_OFFSET);
  viClose(vi);
}

TEST_F(Regio, LockedAndClosedSessions) {
  ViSession a = Open(kReg);
  ViSession b = Open(kReg);
  ASSERT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ViUInt16 v = 0;
  ViAddr addr = nullptr;
  EXPECT_EQ(viIn16(a, VI_A24_SPACE, 0, &v), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viOut16(a, VI_A24_SPACE, 0, 1), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viMapAddress(a, VI_A24_SPACE, 0, 4, VI_FALSE, VI_NULL, &addr), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viIn16(b, VI_A24_SPACE, 0, &v), VI_SUCCESS);
  viUnlock(b);

  // A window goes with its session: peeks and pokes through its address do nothing.
  ASSERT_EQ(viMapAddress(a, VI_A24_SPACE, 0, 4, VI_FALSE, VI_NULL, &addr), VI_SUCCESS);
  viClose(a);
  ViUInt32 before = 0, after = 0, peeked = 77;
  viIn32(b, VI_A24_SPACE, 0, &before);
  viPoke32(a, addr, before + 1);
  viPeek32(a, addr, &peeked);
  viIn32(b, VI_A24_SPACE, 0, &after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(peeked, 77u);
  EXPECT_EQ(viIn16(a, VI_A24_SPACE, 0, &v), VI_ERROR_INV_OBJECT);
  viClose(b);
}

// Accesses from several threads and sessions, through viOut/viIn, moves and
// a mapped pointer, on the same memory (for the thread sanitizer).
TEST_F(Regio, ConcurrentAccessesFromThreads) {
  ViSession a = Open(kReg);
  ViSession b = Open(kReg);
  ViAddr addr = nullptr;
  ASSERT_EQ(viMapAddress(b, VI_A24_SPACE, 0xC0, 0x10, VI_FALSE, VI_NULL, &addr), VI_SUCCESS);
  std::atomic<bool> bad{false};
  std::thread writer([&] {
    for (ViUInt32 i = 0; i < 2000; ++i)
      if (viOut32(a, VI_A24_SPACE, 0xC0, (i & 1) ? 0xFFFFFFFFu : 0u) != VI_SUCCESS) bad = true;
  });
  std::thread mover([&] {
    ViUInt32 block[4];
    for (int i = 0; i < 500; ++i)
      if (viMoveIn32(a, VI_A24_SPACE, 0xC0, 4, block) != VI_SUCCESS) bad = true;
  });
  for (int i = 0; i < 2000; ++i) {
    ViUInt32 v = 1;
    viPeek32(b, addr, &v);
    if (v != 0 && v != 0xFFFFFFFFu) bad = true;  // never a torn value
    viPoke16(b, static_cast<ViUInt8*>(addr) + 8, static_cast<ViUInt16>(i));
  }
  writer.join();
  mover.join();
  EXPECT_FALSE(bad.load());
  viClose(b);
  viClose(a);
}

}  // namespace
