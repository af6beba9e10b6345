// SPDX-License-Identifier: MIT
// The HiSLIP wire format as morven-serve reads and writes it: the 16-byte
// header ("HS", message type, control code, message parameter, payload
// length), the message types of HiSLIP 1.0 and 2.0, the error codes, and an
// incremental parser that cuts a byte stream of one channel into messages.
//
// The parser is pure (bytes in, messages or one error out) so that it can be
// fuzzed on its own; it never holds more than one message's payload, and a
// payload longer than the limit it was given is an error before any of it is
// buffered. The server's connections (server.cpp) own one parser per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace serve {

enum MsgType : uint8_t {
  kInitialize = 0,
  kInitializeResponse = 1,
  kFatalError = 2,
  kError = 3,
  kAsyncLock = 4,
  kAsyncLockResponse = 5,
  kData = 6,
  kDataEnd = 7,
  kDeviceClearComplete = 8,
  kDeviceClearAcknowledge = 9,
  kAsyncRemoteLocalControl = 10,
  kAsyncRemoteLocalResponse = 11,
  kTrigger = 12,
  kInterrupted = 13,
  kAsyncInterrupted = 14,
  kAsyncMaximumMessageSize = 15,
  kAsyncMaximumMessageSizeResponse = 16,
  kAsyncInitialize = 17,
  kAsyncInitializeResponse = 18,
  kAsyncDeviceClear = 19,
  kAsyncServiceRequest = 20,
  kAsyncStatusQuery = 21,
  kAsyncStatusResponse = 22,
  kAsyncDeviceClearAcknowledge = 23,
  kAsyncLockInfo = 24,
  kAsyncLockInfoResponse = 25,
  // HiSLIP 2.0
  kGetDescriptors = 26,
  kGetDescriptorsResponse = 27,
  kStartTLS = 28,
  kAsyncStartTLS = 29,
  kAsyncStartTLSResponse = 30,
  kEndTLS = 31,
  kAsyncEndTLS = 32,
  kAsyncEndTLSResponse = 33,
  kGetSaslMechanismList = 34,
  kGetSaslMechanismListResponse = 35,
  kAuthenticationStart = 36,
  kAuthenticationExchange = 37,
  kAuthenticationResult = 38,
};

// FatalError control codes.
enum : uint8_t {
  kFatalUnidentified = 0,
  kFatalBadHeader = 1,
  kFatalNoChannels = 2,
  kFatalBadInit = 3,
  kFatalMaxClients = 4,
  kFatalSecureFailed = 5,
};

// Error control codes.
enum : uint8_t {
  kErrorUnidentified = 0,
  kErrorUnknownType = 1,
  kErrorUnknownControl = 2,
  kErrorUnknownVendor = 3,
  kErrorMessageTooLarge = 4,
  kErrorAuthenticationFailed = 5,
};

// AsyncStartTLSResponse / AsyncEndTLSResponse control codes.
enum : uint8_t { kTlsBusy = 0, kTlsSuccess = 1, kTlsError = 3 };

// Control-code bits of InitializeResponse (bit 0: overlapped mode) and of
// AsyncInitializeResponse (bit 0: the server offers encryption).
enum : uint8_t {
  kInitOverlapped = 1,
  kInitEncryptionMandatory = 2,
  kInitEncryptionFirst = 4,
  kAsyncInitSecureSupported = 1,
};

constexpr size_t kHeaderSize = 16;
constexpr uint32_t kFirstMessageId = 0xFFFFFF00u;
constexpr uint16_t kVersion10 = 0x0100;
constexpr uint16_t kVersion20 = 0x0200;

struct Header {
  uint8_t type = 0;
  uint8_t control = 0;
  uint32_t param = 0;
  uint64_t length = 0;
};

struct Message {
  Header h;
  std::vector<uint8_t> payload;
  std::string Text() const { return std::string(payload.begin(), payload.end()); }
};

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]);
// The header and the payload as they go on the wire.
std::vector<uint8_t> EncodeMessage(uint8_t type, uint8_t control, uint32_t param, const void* payload = nullptr,
                                   size_t n = 0);
uint64_t Be64(const uint8_t* p);
void PutBe64(uint64_t v, uint8_t* out);

// Cuts a channel's byte stream into messages. Feed the bytes as they arrive;
// Next gives the messages one at a time.
class MessageParser {
 public:
  enum class Result { kMessage, kNeedMore, kBadHeader, kTooLarge };

  // Payloads longer than maxPayload are refused (kTooLarge) before they
  // are buffered.
  explicit MessageParser(uint64_t maxPayload) : maxPayload_(maxPayload) {}

  // Takes n bytes; returns how many it took (it stops taking after a whole
  // message, or after an error, so that no byte of the next message is held
  // here when a channel changes to TLS).
  size_t Feed(const uint8_t* data, size_t n);
  // The next whole message (kMessage), kNeedMore, or the error that ended the
  // stream (sticky: nothing more is parsed after it).
  Result Next(Message* out);
  // Bytes taken that are not yet part of a message given out.
  // How many bytes the message in progress still needs (its header's rest or
  // its payload's); a reader that asks for no more never reads past it.
  size_t Wanted() const {
    if (!inPayload_) return kHeaderSize - have_;
    uint64_t left = h_.length - payload_.size();
    return left > (1u << 20) ? (1u << 20) : static_cast<size_t>(left);
  }
  size_t Buffered() const { return have_ + payload_.size(); }
  const Header& header() const { return h_; }  // of the error, or of the message in progress

 private:
  uint64_t maxPayload_;
  uint8_t head_[kHeaderSize] = {};
  size_t have_ = 0;  // header bytes
  bool inPayload_ = false;
  bool ready_ = false;
  Result error_ = Result::kNeedMore;
  Header h_;
  std::vector<uint8_t> payload_;
};

}  // namespace serve
