// Register-based I/O: viIn/viOut, block moves, mapping with peek/poke, and
// device memory. Placeholders until the register module lands.
#include "internal.h"

namespace simvisa {
void RegioOnClose(Session&) {}
}  // namespace simvisa

using namespace simvisa;

SIMVISA_EXPORT ViStatus viIn8(ViSession, ViUInt16, ViBusAddress, ViPUInt8) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viIn16(ViSession, ViUInt16, ViBusAddress, ViPUInt16) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viIn32(ViSession, ViUInt16, ViBusAddress, ViPUInt32) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viIn64(ViSession, ViUInt16, ViBusAddress, ViPUInt64) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viOut8(ViSession, ViUInt16, ViBusAddress, ViUInt8) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viOut16(ViSession, ViUInt16, ViBusAddress, ViUInt16) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viOut32(ViSession, ViUInt16, ViBusAddress, ViUInt32) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viOut64(ViSession, ViUInt16, ViBusAddress, ViUInt64) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveIn8(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveIn16(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveIn32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveIn64(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveOut8(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveOut16(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveOut32(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveOut64(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMove(ViSession, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize) {
  return VI_ERROR_NSUP_OPER;
}
SIMVISA_EXPORT ViStatus viMapAddress(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViPAddr) {
  return VI_ERROR_NSUP_OPER;
}
SIMVISA_EXPORT ViStatus viUnmapAddress(ViSession) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT void viPeek8(ViSession, ViAddr, ViPUInt8) {}
SIMVISA_EXPORT void viPeek16(ViSession, ViAddr, ViPUInt16) {}
SIMVISA_EXPORT void viPeek32(ViSession, ViAddr, ViPUInt32) {}
SIMVISA_EXPORT void viPeek64(ViSession, ViAddr, ViPUInt64) {}
SIMVISA_EXPORT void viPoke8(ViSession, ViAddr, ViUInt8) {}
SIMVISA_EXPORT void viPoke16(ViSession, ViAddr, ViUInt16) {}
SIMVISA_EXPORT void viPoke32(ViSession, ViAddr, ViUInt32) {}
SIMVISA_EXPORT void viPoke64(ViSession, ViAddr, ViUInt64) {}
SIMVISA_EXPORT ViStatus viMemAlloc(ViSession, ViBusSize, ViPBusAddress) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMemFree(ViSession, ViBusAddress) { return VI_ERROR_NSUP_OPER; }
