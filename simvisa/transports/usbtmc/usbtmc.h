// SPDX-License-Identifier: MIT
// USBTMC with the USB488 subclass: the message protocol of a USB test and
// measurement interface, apart from the USB stack below it. The library runs
// it over libusb (usb_session.cpp); the tests run it over a scripted
// transport. Everything here is little-endian as on the bus.
//
// Bulk-OUT messages start with a 12-byte header: MsgID, bTag, ~bTag, 0, then
// the transfer size (4 bytes) and attributes. DEV_DEP_MSG_OUT carries data
// (EOM in bit 0 of the attributes, data padded to a multiple of 4);
// REQUEST_DEV_DEP_MSG_IN asks for at most the transfer size of a response
// (bit 1: stop at the termination character given in byte 9). The device
// answers on bulk-IN with a DEV_DEP_MSG_IN header of the same bTag (EOM in
// bit 0, "ended at the termination character" in bit 1) and the data. bTag
// runs 1..255 and never 0.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <morven/visa.h>

namespace simvisa::usbtmc {

enum : uint8_t {
  MSG_DEV_DEP_OUT = 1,
  MSG_REQUEST_DEV_DEP_IN = 2,
  MSG_DEV_DEP_IN = 2,
  MSG_TRIGGER = 128,  // USB488
};

enum : uint8_t {
  REQ_INITIATE_ABORT_BULK_OUT = 1,
  REQ_CHECK_ABORT_BULK_OUT_STATUS = 2,
  REQ_INITIATE_ABORT_BULK_IN = 3,
  REQ_CHECK_ABORT_BULK_IN_STATUS = 4,
  REQ_INITIATE_CLEAR = 5,
  REQ_CHECK_CLEAR_STATUS = 6,
  REQ_GET_CAPABILITIES = 7,
  REQ_READ_STATUS_BYTE = 128,  // USB488
  REQ_REN_CONTROL = 160,       // USB488
  REQ_GO_TO_LOCAL = 161,       // USB488
  REQ_LOCAL_LOCKOUT = 162,     // USB488
};

// What GET_CAPABILITIES says the interface takes (USBTMC 1.0 §4.2.1.8,
// USB488 §4.2.2). Until the device answers, or when it refuses the request,
// everything but the REN requests is taken to be there.
struct Capabilities {
  bool answered = false;
  bool termChar = true;     // ends a response at TermChar (USBTMC device capabilities, D0)
  bool usb488 = true;       // a USB488 interface (bcdUSB488 not 0)
  bool trigger = true;      // the TRIGGER message (USB488 interface capabilities, D0)
  bool renControl = false;  // REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT (D1)
  bool statusByte = true;   // READ_STATUS_BYTE, service requests: SR1 (USB488 device capabilities, D2)
};
// Reads a GET_CAPABILITIES response of `n` bytes (false: not one).
bool ParseCapabilities(const uint8_t* p, size_t n, Capabilities* out);

enum : uint8_t {
  STATUS_SUCCESS = 0x01,
  STATUS_PENDING = 0x02,
  STATUS_FAILED = 0x80,
  STATUS_TRANSFER_NOT_IN_PROGRESS = 0x81,
};

// bmRequestType of the class requests: device to host, class, to the
// interface or to an endpoint.
constexpr uint8_t kToInterface = 0xA1;
constexpr uint8_t kToEndpoint = 0xA2;
constexpr size_t kHeaderSize = 12;

// Outcome of one transfer on the bus.
enum class Xfer { Ok, Timeout, Stall, Gone, Error };

// The USB stack below the protocol.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Xfer BulkOut(const uint8_t* data, size_t len, uint32_t timeoutMs, size_t* done) = 0;
  // One bulk-IN read of up to `len` bytes (a multiple of the packet size);
  // it ends early at a short packet.
  virtual Xfer BulkIn(uint8_t* data, size_t len, uint32_t timeoutMs, size_t* got) = 0;
  virtual Xfer InterruptIn(uint8_t* data, size_t len, uint32_t timeoutMs, size_t* got) = 0;
  // A request on the control pipe, device to host (the protocol's class
  // requests, and viUsbControlIn's) and host to device (viUsbControlOut's).
  virtual Xfer ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                         uint16_t len, uint32_t timeoutMs, size_t* got) = 0;
  virtual Xfer ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                          uint16_t len, uint32_t timeoutMs, size_t* done) = 0;
  virtual Xfer ClearHalt(uint8_t endpoint) = 0;
  virtual uint8_t BulkOutEndpoint() const = 0;
  virtual uint8_t BulkInEndpoint() const = 0;
  virtual uint16_t InterfaceNumber() const = 0;
  virtual bool HasInterruptIn() const = 0;
  virtual size_t MaxPacketIn() const = 0;
};

// Headers (pure functions; the parser takes bytes from the device).
std::array<uint8_t, kHeaderSize> DevDepMsgOutHeader(uint8_t tag, uint32_t size, bool eom);
std::array<uint8_t, kHeaderSize> RequestDevDepMsgInHeader(uint8_t tag, uint32_t maxSize, int termChar);
std::array<uint8_t, kHeaderSize> TriggerHeader(uint8_t tag);
struct InHeader {
  uint32_t size = 0;
  bool eom = false;
  bool endedAtTermChar = false;
};
// False when the bytes are not the DEV_DEP_MSG_IN header answering `tag`
// (or the size is more than was asked for).
bool ParseDevDepMsgInHeader(const uint8_t* p, size_t n, uint8_t tag, uint32_t asked, InHeader* out);

// One USBTMC interface. Not thread-safe: the session's ioMutex orders
// transfers; ReadStatusByte, Clear and the aborts are called under it too.
class Link {
 public:
  explicit Link(Transport& t) : t_(t) {}

  // GET_CAPABILITIES. A device that refuses it keeps the defaults.
  ViStatus ReadCapabilities(uint32_t timeoutMs);
  const Capabilities& capabilities() const { return caps_; }

  // DEV_DEP_MSG_OUT with EOM on the last message when `eom`.
  ViStatus Write(const uint8_t* buf, uint32_t cnt, bool eom, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>* abort, uint32_t* ret);
  // REQUEST_DEV_DEP_MSG_IN until EOM (VI_SUCCESS), the termination
  // character when `termChar` >= 0 (VI_SUCCESS_TERM_CHAR), `cnt` bytes
  // (VI_SUCCESS_MAX_CNT), the deadline (VI_ERROR_TMO) or the abort flag
  // (VI_ERROR_ABORT); a transfer cut short is aborted on the bus. A device
  // without TermChar support is not asked for it: its response is split at
  // the character here, the rest kept for the next read.
  ViStatus Read(uint8_t* buf, uint32_t cnt, int termChar, std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>* abort, uint32_t* ret);
  // INITIATE_CLEAR, CHECK_CLEAR_STATUS while pending, then the bulk-OUT halt cleared.
  ViStatus Clear(uint32_t timeoutMs);
  // USB488 READ_STATUS_BYTE; the byte comes on the interrupt-IN endpoint
  // when the interface has one, else in the control response.
  // Both VI_ERROR_NSUP_OPER where the capabilities lack them.
  ViStatus ReadStatusByte(uint32_t timeoutMs, uint8_t* stb);
  ViStatus Trigger(uint32_t timeoutMs);
  // viGpibControlREN's modes as USB488's REN_CONTROL, GO_TO_LOCAL and
  // LOCAL_LOCKOUT: VI_ERROR_NSUP_OPER without them, VI_ERROR_INV_MODE for
  // another mode, VI_ERROR_IO when the device answers a failure.
  ViStatus RenControl(uint16_t mode, uint32_t timeoutMs);
  // Waits up to `timeoutMs` for a service request on the interrupt-IN
  // endpoint: true with the status byte it carries.
  bool WaitServiceRequest(uint32_t timeoutMs, uint8_t* stb);
  // INITIATE_ABORT_BULK_IN/OUT of the last transfer and their status checks.
  ViStatus AbortBulkIn(uint32_t timeoutMs);
  ViStatus AbortBulkOut(uint32_t timeoutMs);

  // viUsbControlIn / viUsbControlOut: a request of the caller's on the
  // control pipe. The direction bit of `requestType` must match
  // (VI_ERROR_INV_PARAMETER). A request the device refuses (it stalls the
  // pipe) is VI_ERROR_IO; `*ret` is the count of the data stage.
  ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t len,
                     uint32_t timeoutMs, uint16_t* ret);
  ViStatus ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                      uint16_t len, uint32_t timeoutMs);

  uint8_t lastTag() const { return tag_; }
  bool gone() const { return gone_; }

 private:
  uint8_t NextTag();
  ViStatus Fail(Xfer x, uint8_t endpoint);
  ViStatus SendMessage(const uint8_t* msg, size_t len, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>* abort, size_t* done);
  void DrainBulkIn(uint32_t timeoutMs);
  ViStatus Usb488Request(uint8_t request, uint16_t value, uint32_t timeoutMs);
  // Takes bytes of a response split here (see Read) first.
  bool FromStash(uint8_t* buf, uint32_t cnt, int termChar, uint32_t* total, ViStatus* st);

  Transport& t_;
  uint8_t tag_ = 0;      // last bTag used
  uint8_t stbTag_ = 1;   // last READ_STATUS_BYTE bTag (2..127)
  bool gone_ = false;
  std::vector<uint8_t> pendingSrq_;  // status bytes of service requests seen while waiting for a status byte
  Capabilities caps_;
  std::vector<uint8_t> stash_;  // the rest of a response after a termination character found here
  size_t stashPos_ = 0;
  bool stashEom_ = false;       // the response ended with the stash's last byte
};

}  // namespace simvisa::usbtmc
