// A tiny stand-in for a VISA library: every entry point the binding
// resolves, a few with behaviour the tests can see, and build options that
// leave one out (FAKEVISA_WITHOUT_REN, FAKEVISA_WITHOUT_MEMFREE).
// FAKEVISA_LOAD_DELAY_MS makes loading slow, to widen races.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "fakevisa_counter.h"

namespace {

using ViStatus = int32_t;
using ViSession = uint32_t;

char printed[256];

__attribute__((constructor)) void Loaded() {
  if (const char* delay = std::getenv("FAKEVISA_LOAD_DELAY_MS")) usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
  ++fakeVisaLoads;
}
__attribute__((destructor)) void Unloaded() {
  ++fakeVisaUnloads;
}

}  // namespace

extern "C" {

FAKEVISA_API ViStatus viOpenDefaultRM(ViSession* vi) {
  *vi = 0x1234;
  return 0;
}

FAKEVISA_API ViStatus viStatusDesc(ViSession vi, ViStatus status, char desc[]) {
  std::snprintf(desc, 256, "fake %u 0x%08X", vi, static_cast<unsigned>(status));
  return 0x3FFF0085;
}

FAKEVISA_API ViStatus viIn8(ViSession vi, uint16_t space, uint64_t offset, uint8_t* val8) {
  *val8 = static_cast<uint8_t>(vi + space + (offset >> 40));
  return 0x3FFF0006;
}

FAKEVISA_API void viPeek16(ViSession vi, void* address, uint16_t* val16) {
  *val16 = static_cast<uint16_t>(vi + *static_cast<uint16_t*>(address));
}

FAKEVISA_API ViStatus viMove(ViSession vi, uint16_t srcSpace, uint64_t srcOffset, uint16_t srcWidth, uint16_t destSpace,
                             uint64_t destOffset, uint16_t destWidth, uint64_t length) {
  std::snprintf(printed, sizeof printed, "%u %u %llx %u %u %llx %u %llx", vi, srcSpace,
                static_cast<unsigned long long>(srcOffset), srcWidth, destSpace,
                static_cast<unsigned long long>(destOffset), destWidth, static_cast<unsigned long long>(length));
  return 0;
}

FAKEVISA_API ViStatus viVPrintf(ViSession, const char* writeFmt, va_list params) {
  std::vsnprintf(printed, sizeof printed, writeFmt, params);
  return 0;
}

FAKEVISA_API ViStatus viVSPrintf(ViSession, unsigned char* buf, const char* writeFmt, va_list params) {
  std::vsnprintf(reinterpret_cast<char*>(buf), 64, writeFmt, params);
  return 0;
}

FAKEVISA_API ViStatus viRead(ViSession, unsigned char* buf, uint32_t cnt, uint32_t* retCnt) {
  size_t n = std::strlen(printed) < cnt ? std::strlen(printed) : cnt;
  std::memcpy(buf, printed, n);
  *retCnt = static_cast<uint32_t>(n);
  return 0;
}

FAKEVISA_API ViStatus viVScanf(ViSession, const char* readFmt, va_list arglist) {
  return std::vsscanf("42 abc", readFmt, arglist) == 2 ? 0 : -1;
}

FAKEVISA_API ViStatus viVSScanf(ViSession, const unsigned char* buf, const char* readFmt, va_list arglist) {
  return std::vsscanf(reinterpret_cast<const char*>(buf), readFmt, arglist) == 1 ? 0 : -1;
}

// The write format must hold no conversions: the arguments are all read ones.
FAKEVISA_API ViStatus viVQueryf(ViSession, const char* writeFmt, const char* readFmt, va_list params) {
  std::snprintf(printed, sizeof printed, "%s", writeFmt);
  return std::vsscanf("7", readFmt, params) == 1 ? 0 : -1;
}

#ifndef FAKEVISA_WITHOUT_REN
FAKEVISA_API ViStatus viGpibControlREN(ViSession, uint16_t mode) {
  return 0x3FFF0000 + mode;
}
#endif

// Entry points the tests never call: present, without behaviour.
#define FAKE_ENTRY(name) \
  FAKEVISA_API ViStatus name() { return 0; }
FAKE_ENTRY(viFindRsrc)
FAKE_ENTRY(viFindNext)
FAKE_ENTRY(viOpen)
FAKE_ENTRY(viClose)
FAKE_ENTRY(viSetAttribute)
FAKE_ENTRY(viGetAttribute)
FAKE_ENTRY(viTerminate)
FAKE_ENTRY(viLock)
FAKE_ENTRY(viUnlock)
FAKE_ENTRY(viEnableEvent)
FAKE_ENTRY(viDisableEvent)
FAKE_ENTRY(viDiscardEvents)
FAKE_ENTRY(viWaitOnEvent)
FAKE_ENTRY(viInstallHandler)
FAKE_ENTRY(viUninstallHandler)
FAKE_ENTRY(viReadAsync)
FAKE_ENTRY(viWrite)
FAKE_ENTRY(viWriteAsync)
FAKE_ENTRY(viAssertTrigger)
FAKE_ENTRY(viReadSTB)
FAKE_ENTRY(viClear)
FAKE_ENTRY(viSetBuf)
FAKE_ENTRY(viFlush)
FAKE_ENTRY(viOut8)
FAKE_ENTRY(viIn16)
FAKE_ENTRY(viOut16)
FAKE_ENTRY(viIn32)
FAKE_ENTRY(viOut32)
FAKE_ENTRY(viMoveIn8)
FAKE_ENTRY(viMoveOut8)
FAKE_ENTRY(viMoveIn16)
FAKE_ENTRY(viMoveOut16)
FAKE_ENTRY(viMoveIn32)
FAKE_ENTRY(viMoveOut32)
FAKE_ENTRY(viMapAddress)
FAKE_ENTRY(viUnmapAddress)
FAKE_ENTRY(viPeek8)
FAKE_ENTRY(viPoke8)
FAKE_ENTRY(viPoke16)
FAKE_ENTRY(viPeek32)
FAKE_ENTRY(viPoke32)
FAKE_ENTRY(viMemAlloc)
#ifndef FAKEVISA_WITHOUT_MEMFREE
FAKE_ENTRY(viMemFree)
#endif
FAKE_ENTRY(viMoveAsync)
FAKE_ENTRY(viBufWrite)
FAKE_ENTRY(viBufRead)
FAKE_ENTRY(viVxiCommandQuery)

}  // extern "C"
