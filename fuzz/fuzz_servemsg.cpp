// SPDX-License-Identifier: MIT
// morven-serve's message parser (serve/wire.cpp) over one channel's byte
// stream. Byte 0 of the input chooses the payload limit (0 to 255 bytes)
// and byte 1 the size of the pieces the stream arrives in (1 to 64); the
// rest is the stream. Every message given out encodes back to the bytes it
// came from; its payload is exactly its header's length and within the
// limit; a stream the parser refuses stops there, and the refusal stays.
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint64_t limit = data[0];
  const size_t piece = data[1] % 64 + 1;
  const uint8_t* stream = data + 2;
  const size_t n = size - 2;
  serve::MessageParser parser(limit);
  std::vector<uint8_t> given;  // the messages given out, encoded again
  size_t at = 0;
  serve::MessageParser::Result r = serve::MessageParser::Result::kNeedMore;
  for (;;) {
    serve::Message m;
    r = parser.Next(&m);
    if (r == serve::MessageParser::Result::kMessage) {
      FUZZ_CHECK(m.payload.size() == m.h.length && m.h.length <= limit);
      std::vector<uint8_t> again = serve::EncodeMessage(m.h.type, m.h.control, m.h.param, m.payload.data(),
                                                        m.payload.size());
      given.insert(given.end(), again.begin(), again.end());
      continue;
    }
    if (r != serve::MessageParser::Result::kNeedMore || at == n) break;
    FUZZ_CHECK(parser.Wanted() > 0);
    size_t k = piece < n - at ? piece : n - at;
    size_t taken = parser.Feed(stream + at, k);
    FUZZ_CHECK(taken <= k);
    at += taken;
    if (taken == 0) break;
  }
  // What was given out is the stream's beginning, byte for byte.
  FUZZ_CHECK(given.size() <= at);
  FUZZ_CHECK(given.empty() || std::memcmp(given.data(), stream, given.size()) == 0);
  if (r == serve::MessageParser::Result::kNeedMore) {
    FUZZ_CHECK(at == n);
    FUZZ_CHECK(given.size() + parser.Buffered() == at);
  } else {
    FUZZ_CHECK(r == serve::MessageParser::Result::kBadHeader || r == serve::MessageParser::Result::kTooLarge);
    serve::Message m;
    uint8_t more[serve::kHeaderSize] = {'H', 'S'};
    FUZZ_CHECK(parser.Feed(more, sizeof more) == 0);
    FUZZ_CHECK(parser.Next(&m) == r);
  }
  return 0;
}
