// SPDX-License-Identifier: MIT
// HiSLIP (IVI-6.1) message layout: the 16-byte header of every message on
// both channels ("HS", message type, control code, message parameter,
// payload length), and the message types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <morven/visa.h>

namespace simvisa::hislip {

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
  kStartTLS = 28,
  kAsyncStartTLS = 29,
  kAsyncStartTLSResponse = 30,
  kGetSaslMechanismList = 34,
  kGetSaslMechanismListResponse = 35,
  kAuthenticationStart = 36,
  kAuthenticationExchange = 37,
  kAuthenticationResult = 38,
};

// Fatal error codes (control code of FatalError).
enum : uint8_t {
  kFatalUnidentified = 0,
  kFatalBadHeader = 1,
  kFatalNoChannels = 2,
  kFatalBadInit = 3,
  kFatalMaxClients = 4,
  kFatalSecureFailed = 5,
};

// Error codes (control code of Error).
enum : uint8_t {
  kErrorUnidentified = 0,
  kErrorMessageTooLarge = 4,
};

constexpr size_t kHeaderSize = 16;
constexpr uint32_t kFirstMessageId = 0xFFFFFF00u;
constexpr uint16_t kDefaultPort = 4880;

struct Header {
  uint8_t type = 0;
  uint8_t control = 0;
  uint32_t param = 0;
  uint64_t length = 0;
};

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]);
// False when the prologue is not "HS".
bool DecodeHeader(const uint8_t in[kHeaderSize], Header* h);
// The status an Error message's payload stands for (hislip_errors.cpp).
ViStatus ErrorStatus(const std::vector<uint8_t>& payload);

}  // namespace simvisa::hislip
