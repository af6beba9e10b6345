// A stand-in VISA library for the classification suite: the session number
// says what the session answers. Bits 0-3: interface type (VI_INTF_...);
// bit 4: the type cannot be read; bit 5: VI_ATTR_VXI_LA cannot be read;
// bit 6: VI_ATTR_MEM_SPACE cannot be read; bit 7: viIn16 fails;
// bit 8: logical address 256 (else 12); bits 16-31: the ID register value.
#include <cstdint>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
using ViStatus = int32_t;
using ViSession = uint32_t;
constexpr ViStatus kFail = static_cast<ViStatus>(0xBFFF0000u);  // VI_ERROR_SYSTEM_ERROR
int in16Calls = 0;
}  // namespace

FAKE_API int fakeclassify_In16Calls() {
  return in16Calls;
}

FAKE_API ViStatus viOpenDefaultRM(ViSession* vi) {
  *vi = 1;
  return 0;
}

FAKE_API ViStatus viGetAttribute(ViSession vi, uint32_t attr, void* value) {
  switch (attr) {
    case 0x3FFF0171u:  // VI_ATTR_INTF_TYPE
      if (vi & 0x10) return kFail;
      *static_cast<uint16_t*>(value) = static_cast<uint16_t>(vi & 0xF);
      return 0;
    case 0x3FFF00D5u:  // VI_ATTR_VXI_LA
      if (vi & 0x20) return kFail;
      *static_cast<int16_t*>(value) = (vi & 0x100) ? 256 : 12;
      return 0;
    case 0x3FFF00DEu:  // VI_ATTR_MEM_SPACE
      if (vi & 0x40) return kFail;
      *static_cast<uint16_t*>(value) = 2;
      return 0;
    default:
      return kFail;
  }
}

FAKE_API ViStatus viIn16(ViSession vi, uint16_t space, uint64_t offset, uint16_t* value) {
  ++in16Calls;
  if ((vi & 0x80) || space != 1 || offset != 0) return kFail;
  *value = static_cast<uint16_t>(vi >> 16);
  return 0;
}

// Entry points the suite never calls: present, without behaviour.
#define FAKE_ENTRY(name) \
  FAKE_API ViStatus name() { return 0; }
FAKE_ENTRY(viStatusDesc)
FAKE_ENTRY(viFindRsrc)
FAKE_ENTRY(viFindNext)
FAKE_ENTRY(viOpen)
FAKE_ENTRY(viClose)
FAKE_ENTRY(viSetAttribute)
FAKE_ENTRY(viTerminate)
FAKE_ENTRY(viLock)
FAKE_ENTRY(viUnlock)
FAKE_ENTRY(viEnableEvent)
FAKE_ENTRY(viDisableEvent)
FAKE_ENTRY(viDiscardEvents)
FAKE_ENTRY(viWaitOnEvent)
FAKE_ENTRY(viInstallHandler)
FAKE_ENTRY(viUninstallHandler)
FAKE_ENTRY(viRead)
FAKE_ENTRY(viReadAsync)
FAKE_ENTRY(viWrite)
FAKE_ENTRY(viWriteAsync)
FAKE_ENTRY(viAssertTrigger)
FAKE_ENTRY(viReadSTB)
FAKE_ENTRY(viClear)
FAKE_ENTRY(viSetBuf)
FAKE_ENTRY(viFlush)
FAKE_ENTRY(viVPrintf)
FAKE_ENTRY(viVScanf)
FAKE_ENTRY(viVQueryf)
FAKE_ENTRY(viIn8)
FAKE_ENTRY(viOut8)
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
FAKE_ENTRY(viPeek16)
FAKE_ENTRY(viPoke16)
FAKE_ENTRY(viPeek32)
FAKE_ENTRY(viPoke32)
FAKE_ENTRY(viMemAlloc)
FAKE_ENTRY(viMemFree)
