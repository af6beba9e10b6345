// Asynchronous jobs: viReadAsync, viWriteAsync, viMoveAsync, viTerminate.
// Placeholders until the job module lands.
#include "internal.h"

namespace simvisa {
void AsyncOnClose(Session&) {}
}  // namespace simvisa

using namespace simvisa;

SIMVISA_EXPORT ViStatus viReadAsync(ViSession, ViPBuf, ViUInt32, ViPJobId) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viWriteAsync(ViSession, ViConstBuf, ViUInt32, ViPJobId) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viMoveAsync(ViSession, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16,
                                    ViBusSize, ViPJobId) {
  return VI_ERROR_NSUP_OPER;
}
SIMVISA_EXPORT ViStatus viTerminate(ViObject, ViUInt16, ViJobId) { return VI_ERROR_NSUP_OPER; }
