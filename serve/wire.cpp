// SPDX-License-Identifier: MIT
// The HiSLIP header codec and the message parser of morven-serve (wire.h).
#include "wire.h"

#include <algorithm>
#include <cstring>

namespace serve {

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
  out[0] = 'H';
  out[1] = 'S';
  out[2] = h.type;
  out[3] = h.control;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(h.param >> (24 - 8 * i));
  PutBe64(h.length, out + 8);
}

std::vector<uint8_t> EncodeMessage(uint8_t type, uint8_t control, uint32_t param, const void* payload, size_t n) {
  std::vector<uint8_t> out(kHeaderSize + n);
  Header h;
  h.type = type;
  h.control = control;
  h.param = param;
  h.length = n;
  EncodeHeader(h, out.data());
  if (n) std::memcpy(out.data() + kHeaderSize, payload, n);
  return out;
}

uint64_t Be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void PutBe64(uint64_t v, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

size_t MessageParser::Feed(const uint8_t* data, size_t n) {
  size_t taken = 0;
  while (taken < n && !ready_ && error_ == Result::kNeedMore) {
    if (!inPayload_) {
      size_t k = std::min(kHeaderSize - have_, n - taken);
      std::memcpy(head_ + have_, data + taken, k);
      have_ += k;
      taken += k;
      if (have_ < kHeaderSize) break;
      if (head_[0] != 'H' || head_[1] != 'S') {
        error_ = Result::kBadHeader;
        break;
      }
      h_.type = head_[2];
      h_.control = head_[3];
      h_.param = (uint32_t{head_[4]} << 24) | (uint32_t{head_[5]} << 16) | (uint32_t{head_[6]} << 8) | head_[7];
      h_.length = Be64(head_ + 8);
      have_ = 0;
      if (h_.length > maxPayload_) {
        error_ = Result::kTooLarge;
        break;
      }
      payload_.clear();
      payload_.reserve(static_cast<size_t>(std::min<uint64_t>(h_.length, 1u << 16)));
      inPayload_ = true;
    }
    size_t k = static_cast<size_t>(std::min<uint64_t>(h_.length - payload_.size(), n - taken));
    payload_.insert(payload_.end(), data + taken, data + taken + k);
    taken += k;
    if (payload_.size() == h_.length) {
      inPayload_ = false;
      ready_ = true;
    }
  }
  return taken;
}

MessageParser::Result MessageParser::Next(Message* out) {
  if (ready_) {
    ready_ = false;
    out->h = h_;
    out->payload = std::move(payload_);
    payload_.clear();
    return Result::kMessage;
  }
  return error_;
}

}  // namespace serve
