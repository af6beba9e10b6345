// HiSLIP instruments (TCPIP INSTR with a hislip device name).
#include "lan.h"

namespace simvisa {

ViStatus OpenHislip(const std::string&, const std::string&, uint32_t, std::function<void()>,
                    std::unique_ptr<LanInstr>*) {
  return VI_ERROR_RSRC_NFOUND;
}

}  // namespace simvisa
