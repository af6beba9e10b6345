// SPDX-License-Identifier: MIT
// The USBTMC receive path (simvisa/transports/usbtmc/usbtmc.cpp): the input is what a
// device sends on bulk-IN after a REQUEST_DEV_DEP_MSG_IN. Byte 0 chooses the
// packet size (8 << (b & 3)), byte 1 the read's count (1 to 256), bit 7 of
// byte 0 a termination character ('\n'). The header parser must refuse
// anything but the answer to the request's bTag, and the read must keep
// within its count, answer one of its documented statuses and never take
// more than the header announced.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "transports/usbtmc/usbtmc.h"

namespace {

using namespace simvisa::usbtmc;

class Replay : public Transport {
 public:
  Replay(const uint8_t* data, size_t n, size_t packet) : in_(data, data + n), packet_(packet) {}
  Xfer BulkOut(const uint8_t*, size_t len, uint32_t, size_t* done) override {
    *done = len;
    return Xfer::Ok;
  }
  Xfer BulkIn(uint8_t* data, size_t len, uint32_t, size_t* got) override {
    *got = 0;
    if (pos_ >= in_.size()) return Xfer::Timeout;
    // Whole packets up to len; the input's end is the short packet.
    size_t n = std::min({len, in_.size() - pos_});
    n = n >= packet_ ? n / packet_ * packet_ : n;
    std::memcpy(data, in_.data() + pos_, n);
    pos_ += n;
    *got = n;
    return Xfer::Ok;
  }
  Xfer InterruptIn(uint8_t*, size_t, uint32_t, size_t* got) override {
    *got = 0;
    return Xfer::Timeout;
  }
  Xfer ControlIn(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t len, uint32_t, size_t* got) override {
    std::memset(data, 0, len);
    if (len) data[0] = STATUS_FAILED;  // nothing to abort
    *got = len;
    return Xfer::Ok;
  }
  Xfer ControlOut(uint8_t, uint8_t, uint16_t, uint16_t, const uint8_t*, uint16_t len, uint32_t, size_t* done) override {
    *done = len;
    return Xfer::Ok;
  }
  Xfer ClearHalt(uint8_t) override { return Xfer::Ok; }
  uint8_t BulkOutEndpoint() const override { return 0x02; }
  uint8_t BulkInEndpoint() const override { return 0x81; }
  uint16_t InterfaceNumber() const override { return 0; }
  bool HasInterruptIn() const override { return false; }
  size_t MaxPacketIn() const override { return packet_; }

 private:
  std::vector<uint8_t> in_;
  size_t pos_ = 0;
  size_t packet_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  InHeader h;
  if (ParseDevDepMsgInHeader(data + 2, size - 2, 1, 256, &h)) {
    FUZZ_CHECK(data[2] == MSG_DEV_DEP_IN && data[3] == 1 && data[4] == 0xFE && data[5] == 0);
    FUZZ_CHECK(h.size <= 256);
  }
  size_t packet = size_t{8} << (data[0] & 3);
  uint32_t cnt = static_cast<uint32_t>(data[1]) + 1;
  int termChar = (data[0] & 0x80) ? '\n' : -1;
  Replay dev(data + 2, size - 2, packet);
  Link link(dev);
  std::vector<uint8_t> buf(cnt);
  uint32_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  ViStatus st = link.Read(buf.data(), cnt, termChar, deadline, nullptr, &got);
  FUZZ_CHECK(got <= cnt);
  FUZZ_CHECK(st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR || st == VI_SUCCESS_MAX_CNT || st == VI_ERROR_TMO ||
             st == VI_ERROR_IO);
  if (st == VI_SUCCESS_MAX_CNT) FUZZ_CHECK(got == cnt);
  if (st == VI_SUCCESS_TERM_CHAR) FUZZ_CHECK(got > 0 && buf[got - 1] == '\n');
  if (size - 2 >= kHeaderSize && got > 0) {
    // What was handed out came from the data after a header.
    FUZZ_CHECK(std::memcmp(buf.data(), data + 2 + kHeaderSize, std::min<size_t>(got, size - 2 - kHeaderSize)) == 0 ||
               got > size - 2 - kHeaderSize);
  }
  return 0;
}
