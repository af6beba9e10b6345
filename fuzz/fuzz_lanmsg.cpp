// SPDX-License-Identifier: MIT
// The parsers of what LAN instruments send (simvisa/transports/vxi11/
// oncrpc.cpp, transports/hislip/hislip.cpp, discovery/discovery.cpp). Byte 0
// of the input chooses the parser, the rest is the message:
//   0  an ONC RPC reply, then its results read as a device_read reply
//      (error, reason, opaque data) and as a create_link reply
//   1  an ONC RPC call (the interrupt channel's server side)
//   2  HiSLIP headers: every 16 bytes decoded, encoded again and compared
//   3  an mDNS response: every name it gives is a TCPIP resource name
// Nothing may be read outside the message; opaque data lies inside it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "discovery/discovery.h"
#include "transports/hislip/hislip.h"
#include "transports/vxi11/oncrpc.h"

using namespace simvisa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* msg = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {
      uint32_t xid = 0;
      rpc::XdrReader r;
      if (rpc::ParseReply(msg, n, &xid, &r) < VI_SUCCESS) break;
      rpc::XdrReader again = r;
      r.U32();
      r.U32();
      const uint8_t* bytes = nullptr;
      size_t len = 0;
      if (r.Opaque(&bytes, &len, 1u << 20)) FUZZ_CHECK(bytes >= msg && bytes + len <= msg + n);
      FUZZ_CHECK(r.left() <= n);
      for (int i = 0; i < 4; ++i) again.U32();
      FUZZ_CHECK(again.ok() || again.left() == 0);
      break;
    }
    case 1: {
      uint32_t xid, prog, vers, proc;
      rpc::XdrReader args;
      if (!rpc::ParseCall(msg, n, &xid, &prog, &vers, &proc, &args)) break;
      const uint8_t* bytes = nullptr;
      size_t len = 0;
      if (args.Opaque(&bytes, &len, 40)) FUZZ_CHECK(len <= 40 && bytes >= msg && bytes + len <= msg + n);
      break;
    }
    case 2: {
      for (size_t at = 0; at + hislip::kHeaderSize <= n; at += hislip::kHeaderSize) {
        hislip::Header h;
        bool ok = hislip::DecodeHeader(msg + at, &h);
        FUZZ_CHECK(ok == (msg[at] == 'H' && msg[at + 1] == 'S'));
        if (!ok) continue;
        uint8_t out[hislip::kHeaderSize];
        hislip::EncodeHeader(h, out);
        FUZZ_CHECK(std::memcmp(out, msg + at, hislip::kHeaderSize) == 0);
      }
      break;
    }
    case 3: {
      std::vector<std::string> names;
      ParseMdnsResponse(msg, n, 0x7F000001, &names);
      for (const std::string& name : names) FUZZ_CHECK(name.rfind("TCPIP0::", 0) == 0);
      break;
    }
  }
  return 0;
}
