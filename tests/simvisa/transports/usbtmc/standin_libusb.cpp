// SPDX-License-Identifier: MIT
// A stand-in libusb-1.0.so.0 for session tests of the library's usbtmc
// transport: the calls of libusb's API that it uses, over one USB488
// interface of its own (vendor 0x1A2B, product 0x0001, serial "STANDIN1",
// interface 0 with bulk-out 0x01, bulk-in 0x82 and interrupt-in 0x83).
// Every control request (and clear halt) is noted in a log the test reads through
// standin_log(); standin_* are the test's own controls.
//
// GET_CAPABILITIES answers a USB488.2 interface with TRIGGER, SR1 and RL1,
// and with REN_CONTROL (USB488 interface capabilities D1) unless the test
// took it away. REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT answer
// STATUS_SUCCESS when the interface has them and stall otherwise, as a
// device does with a request it does not take; they keep the device's REN
// and lockout state for the test. Bulk transfers take what is written and
// have nothing to read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // the header's zero-size arrays
#include <libusb.h>
#pragma GCC diagnostic pop

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex mutex;
std::string callLog;             // one line a control request
bool renCapable = true;          // what GET_CAPABILITIES says
bool refuseLockout = false;      // LOCAL_LOCKOUT stalls all the same
int remote = 0, lockout = 0;     // what REN_CONTROL and LOCAL_LOCKOUT left

// The one device, its configuration and handle (their contents are never
// looked at by the caller, only passed back).
struct Token {
  int unused;
};
Token context, device, handle;
libusb_device* deviceList[] = {reinterpret_cast<libusb_device*>(&device), nullptr};

const libusb_endpoint_descriptor kEndpoints[] = {
    {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, 0x01, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
    {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, 0x82, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
    {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, 0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 8, 1, 0, 0, nullptr, 0},
};
const libusb_interface_descriptor kAltSetting = {
    LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, 0, 0, 3, 0xFE, 0x03, 0x01, 0, kEndpoints, nullptr, 0};
const libusb_interface kInterface = {&kAltSetting, 1};
const libusb_config_descriptor kConfig = {
    LIBUSB_DT_CONFIG_SIZE, LIBUSB_DT_CONFIG, 0, 1, 1, 0, 0x80, 50, &kInterface, nullptr, 0};

constexpr uint8_t kStatusSuccess = 1;

void Note(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  char line[64];
  std::snprintf(line, sizeof line, "%02X %u %04X %04X %u\n", type, request, value, index, length);
  callLog += line;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ the test's controls

__attribute__((visibility("default"))) const char* standin_log() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(mutex);
  copy = callLog;
  return copy.c_str();
}
// `flags`: 1 the interface has REN_CONTROL, 2 it stalls LOCAL_LOCKOUT anyway.
__attribute__((visibility("default"))) void standin_reset(int flags) {
  std::lock_guard<std::mutex> lock(mutex);
  callLog.clear();
  renCapable = (flags & 1) != 0;
  refuseLockout = (flags & 2) != 0;
  remote = lockout = 0;
}
__attribute__((visibility("default"))) int standin_remote() {
  std::lock_guard<std::mutex> lock(mutex);
  return remote;
}
__attribute__((visibility("default"))) int standin_lockout() {
  std::lock_guard<std::mutex> lock(mutex);
  return lockout;
}

// ------------------------------------------------------------ libusb

int libusb_init(libusb_context** ctx) {
  if (ctx) *ctx = reinterpret_cast<libusb_context*>(&context);
  return 0;
}
ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  *list = deviceList;
  return 1;
}
void libusb_free_device_list(libusb_device**, int) {}
libusb_device* libusb_ref_device(libusb_device* dev) { return dev; }
void libusb_unref_device(libusb_device*) {}
int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* d) {
  *d = libusb_device_descriptor{LIBUSB_DT_DEVICE_SIZE, LIBUSB_DT_DEVICE, 0x0200, 0, 0, 0, 64, 0x1A2B, 0x0001,
                                0x0100, 1, 2, 3, 1};
  return 0;
}
int libusb_get_active_config_descriptor(libusb_device*, libusb_config_descriptor** config) {
  *config = const_cast<libusb_config_descriptor*>(&kConfig);
  return 0;
}
void libusb_free_config_descriptor(libusb_config_descriptor*) {}
uint8_t libusb_get_bus_number(libusb_device*) { return 1; }
uint8_t libusb_get_device_address(libusb_device*) { return 2; }
int libusb_get_port_numbers(libusb_device*, uint8_t* ports, int len) {
  if (len < 1) return LIBUSB_ERROR_OVERFLOW;
  ports[0] = 1;
  return 1;
}
int libusb_open(libusb_device*, libusb_device_handle** h) {
  *h = reinterpret_cast<libusb_device_handle*>(&handle);
  return 0;
}
void libusb_close(libusb_device_handle*) {}
int libusb_get_string_descriptor_ascii(libusb_device_handle*, uint8_t index, unsigned char* data, int length) {
  if (index != 3 || length < 9) return LIBUSB_ERROR_INVALID_PARAM;
  std::memcpy(data, "STANDIN1", 9);
  return 8;
}
int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int libusb_release_interface(libusb_device_handle*, int) { return 0; }
int libusb_clear_halt(libusb_device_handle*, unsigned char endpoint) {
  std::lock_guard<std::mutex> lock(mutex);
  char line[32];
  std::snprintf(line, sizeof line, "clear halt %02X\n", endpoint);
  callLog += line;
  return 0;
}
const char* libusb_strerror(int) { return "stand-in error"; }

int libusb_control_transfer(libusb_device_handle*, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                            unsigned char* data, uint16_t length, unsigned int) {
  std::lock_guard<std::mutex> lock(mutex);
  Note(type, request, value, index, length);
  if (type != 0xA1 || index != 0) return LIBUSB_ERROR_PIPE;
  switch (request) {
    case 7: {  // GET_CAPABILITIES
      uint8_t caps[0x18] = {kStatusSuccess, 0, 0x00, 0x01, 0, 0x01};
      caps[12] = 0x00;  // bcdUSB488 1.00
      caps[13] = 0x01;
      caps[14] = static_cast<uint8_t>(0x04 | 0x01 | (renCapable ? 0x02 : 0));  // 488.2, TRIGGER, REN_CONTROL
      caps[15] = 0x04 | 0x02 | 0x01;                                          // SR1, RL1, DT1
      uint16_t n = std::min<uint16_t>(length, sizeof caps);
      std::memcpy(data, caps, n);
      return n;
    }
    case 160:  // REN_CONTROL
    case 161:  // GO_TO_LOCAL
    case 162:  // LOCAL_LOCKOUT
      if (!renCapable || length < 1 || (request == 162 && refuseLockout)) return LIBUSB_ERROR_PIPE;
      if (request == 160) remote = value & 1;
      if (request == 160 && !remote) lockout = 0;  // REN unasserted ends a lockout
      if (request == 162) lockout = 1;
      data[0] = kStatusSuccess;
      return 1;
    default:
      return LIBUSB_ERROR_PIPE;
  }
}

int libusb_bulk_transfer(libusb_device_handle*, unsigned char endpoint, unsigned char*, int length, int* transferred,
                         unsigned int) {
  *transferred = 0;
  if (endpoint & 0x80) return LIBUSB_ERROR_TIMEOUT;  // nothing to read
  *transferred = length;
  return 0;
}

int libusb_interrupt_transfer(libusb_device_handle*, unsigned char, unsigned char*, int, int* transferred,
                              unsigned int timeout) {
  *transferred = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout, 5u)));
  return LIBUSB_ERROR_TIMEOUT;
}

}  // extern "C"
