// SPDX-License-Identifier: MIT
// What the fake VISA library answers in the binding's tests, installed
// before the first call: a few entries with behaviour the tests can see,
// each showing that its arguments arrived whole.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fakevisa.h"

namespace {

char printed[256];

ViStatus OpenDefaultRM(ViPSession vi) {
  *vi = 0x1234;
  return VI_SUCCESS;
}

ViStatus StatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  std::snprintf(desc, 256, "fake %u 0x%08X", vi, static_cast<unsigned>(status));
  return VI_WARN_UNKNOWN_STATUS;
}

ViStatus In8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8) {
  *val8 = static_cast<ViUInt8>(vi + space + (offset >> 40));
  return VI_SUCCESS_MAX_CNT;
}

void Peek16(ViSession vi, ViAddr address, ViPUInt16 val16) {
  *val16 = static_cast<ViUInt16>(vi + *static_cast<ViUInt16*>(address));
}

ViStatus Move(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
              ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) {
  std::snprintf(printed, sizeof printed, "%u %u %llx %u %u %llx %u %llx", vi, srcSpace,
                static_cast<unsigned long long>(srcOffset), srcWidth, destSpace,
                static_cast<unsigned long long>(destOffset), destWidth, static_cast<unsigned long long>(length));
  return VI_SUCCESS;
}

ViStatus VPrintf(ViSession, ViConstString writeFmt, ViVAList params) {
  std::vsnprintf(printed, sizeof printed, writeFmt, params);
  return VI_SUCCESS;
}

ViStatus VSPrintf(ViSession, ViPBuf buf, ViConstString writeFmt, ViVAList params) {
  std::vsnprintf(reinterpret_cast<char*>(buf), 64, writeFmt, params);
  return VI_SUCCESS;
}

// What the last printf or move wrote.
ViStatus Read(ViSession, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  size_t n = std::strlen(printed) < cnt ? std::strlen(printed) : cnt;
  std::memcpy(buf, printed, n);
  *retCnt = static_cast<ViUInt32>(n);
  return VI_SUCCESS;
}

ViStatus VScanf(ViSession, ViConstString readFmt, ViVAList arglist) {
  return std::vsscanf("42 abc", readFmt, arglist) == 2 ? VI_SUCCESS : -1;
}

ViStatus VSScanf(ViSession, ViConstBuf buf, ViConstString readFmt, ViVAList arglist) {
  return std::vsscanf(reinterpret_cast<const char*>(buf), readFmt, arglist) == 1 ? VI_SUCCESS : -1;
}

// The write format must hold no conversions: the arguments are all read ones.
ViStatus VQueryf(ViSession, ViConstString writeFmt, ViConstString readFmt, ViVAList params) {
  std::snprintf(printed, sizeof printed, "%s", writeFmt);
  return std::vsscanf("7", readFmt, params) == 1 ? VI_SUCCESS : -1;
}

ViStatus GpibControlREN(ViSession, ViUInt16 mode) {
  return static_cast<ViStatus>(0x3FFF0000 + mode);
}

[[maybe_unused]] const bool installed = [] {
  FakeVisaBehaviour b;
  b.viOpenDefaultRM = OpenDefaultRM;
  b.viStatusDesc = StatusDesc;
  b.viIn8 = In8;
  b.viPeek16 = Peek16;
  b.viMove = Move;
  b.viVPrintf = VPrintf;
  b.viVSPrintf = VSPrintf;
  b.viRead = Read;
  b.viVScanf = VScanf;
  b.viVSScanf = VSScanf;
  b.viVQueryf = VQueryf;
  b.viGpibControlREN = GpibControlREN;
  FakeVisaUse(b);
  return true;
}();

}  // namespace
