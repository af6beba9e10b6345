// SPDX-License-Identifier: MIT
// The status a HiSLIP Error message from the device stands for. morven-serve
// says why it refused a message in the Error's text, beginning with the
// VISA status name (a write to a resource another client has locked); any
// other Error is a failed transfer.
#include <cstring>

#include "transports/hislip/hislip.h"

namespace simvisa::hislip {

ViStatus ErrorStatus(const std::vector<uint8_t>& payload) {
  static const struct {
    const char* name;
    ViStatus status;
  } named[] = {
      {"VI_ERROR_RSRC_LOCKED", VI_ERROR_RSRC_LOCKED},
      {nullptr, 0},
  };
  for (auto* n = named; n->name; ++n) {
    size_t len = std::strlen(n->name);
    if (payload.size() >= len && std::memcmp(payload.data(), n->name, len) == 0 &&
        (payload.size() == len || payload[len] == ':'))
      return n->status;
  }
  return VI_ERROR_IO;
}

}  // namespace simvisa::hislip
