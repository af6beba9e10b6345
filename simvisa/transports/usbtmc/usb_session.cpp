// SPDX-License-Identifier: MIT
// Sessions on real USBTMC instruments through libusb-1.0: the usbtmc
// transport. Finding the interface that a
// USB[board]::vid::pid::serial[::interface]::INSTR name means, claiming it,
// and running the USBTMC protocol (usbtmc.h) over it. A thread per session
// reads the interrupt-IN endpoint of a USB488 interface: service requests
// become VI_EVENT_SERVICE_REQ, status bytes go to viReadSTB. The instruments
// attached are listed when USB can be looked at (not without usbfs, as in
// most containers).

#include <dlfcn.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // the header's zero-size arrays
#include <libusb.h>
#pragma GCC diagnostic pop
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>
#include <thread>

#include "api/regio_events.h"
#include "transports/transport.h"
#include "transports/usbtmc/usbtmc.h"

namespace simvisa {

namespace {

constexpr uint8_t kClassTestMeasurement = 0xFE;
constexpr uint8_t kSubclassUsbtmc = 0x03;

// libusb-1.0, loaded when USB is first looked at: the library itself runs
// (and loads) where libusb is not installed, and needs it only on a machine
// with USB devices.
struct UsbApi {
  decltype(&::libusb_bulk_transfer) bulk_transfer = nullptr;
  decltype(&::libusb_claim_interface) claim_interface = nullptr;
  decltype(&::libusb_clear_halt) clear_halt = nullptr;
  decltype(&::libusb_close) close = nullptr;
  decltype(&::libusb_control_transfer) control_transfer = nullptr;
  decltype(&::libusb_free_config_descriptor) free_config_descriptor = nullptr;
  decltype(&::libusb_free_device_list) free_device_list = nullptr;
  decltype(&::libusb_get_active_config_descriptor) get_active_config_descriptor = nullptr;
  decltype(&::libusb_get_bus_number) get_bus_number = nullptr;
  decltype(&::libusb_get_device_address) get_device_address = nullptr;
  decltype(&::libusb_get_device_descriptor) get_device_descriptor = nullptr;
  decltype(&::libusb_get_device_list) get_device_list = nullptr;
  decltype(&::libusb_get_port_numbers) get_port_numbers = nullptr;
  decltype(&::libusb_get_string_descriptor_ascii) get_string_descriptor_ascii = nullptr;
  decltype(&::libusb_init) init = nullptr;
  decltype(&::libusb_interrupt_transfer) interrupt_transfer = nullptr;
  decltype(&::libusb_open) open = nullptr;
  decltype(&::libusb_ref_device) ref_device = nullptr;
  decltype(&::libusb_release_interface) release_interface = nullptr;
  decltype(&::libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver = nullptr;
  decltype(&::libusb_strerror) strerror = nullptr;
  decltype(&::libusb_unref_device) unref_device = nullptr;
};

const UsbApi* Api() {
  static const UsbApi* api = [] {
    static UsbApi u;
    void* lib = ::dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return static_cast<const UsbApi*>(nullptr);
    struct Entry {
      const char* name;
      void** slot;
    };
    // Ended by an all-zero row.
    const Entry entries[] = {
    {"libusb_bulk_transfer", reinterpret_cast<void**>(&u.bulk_transfer)},
    {"libusb_claim_interface", reinterpret_cast<void**>(&u.claim_interface)},
    {"libusb_clear_halt", reinterpret_cast<void**>(&u.clear_halt)},
    {"libusb_close", reinterpret_cast<void**>(&u.close)},
    {"libusb_control_transfer", reinterpret_cast<void**>(&u.control_transfer)},
    {"libusb_free_config_descriptor", reinterpret_cast<void**>(&u.free_config_descriptor)},
    {"libusb_free_device_list", reinterpret_cast<void**>(&u.free_device_list)},
    {"libusb_get_active_config_descriptor", reinterpret_cast<void**>(&u.get_active_config_descriptor)},
    {"libusb_get_bus_number", reinterpret_cast<void**>(&u.get_bus_number)},
    {"libusb_get_device_address", reinterpret_cast<void**>(&u.get_device_address)},
    {"libusb_get_device_descriptor", reinterpret_cast<void**>(&u.get_device_descriptor)},
    {"libusb_get_device_list", reinterpret_cast<void**>(&u.get_device_list)},
    {"libusb_get_port_numbers", reinterpret_cast<void**>(&u.get_port_numbers)},
    {"libusb_get_string_descriptor_ascii", reinterpret_cast<void**>(&u.get_string_descriptor_ascii)},
    {"libusb_init", reinterpret_cast<void**>(&u.init)},
    {"libusb_interrupt_transfer", reinterpret_cast<void**>(&u.interrupt_transfer)},
    {"libusb_open", reinterpret_cast<void**>(&u.open)},
    {"libusb_ref_device", reinterpret_cast<void**>(&u.ref_device)},
    {"libusb_release_interface", reinterpret_cast<void**>(&u.release_interface)},
    {"libusb_set_auto_detach_kernel_driver", reinterpret_cast<void**>(&u.set_auto_detach_kernel_driver)},
    {"libusb_strerror", reinterpret_cast<void**>(&u.strerror)},
    {"libusb_unref_device", reinterpret_cast<void**>(&u.unref_device)},
        {nullptr, nullptr},
    };
    for (const Entry* e = entries; e->name; ++e) {
      *e->slot = ::dlsym(lib, e->name);
      if (!*e->slot) return static_cast<const UsbApi*>(nullptr);
    }
    return static_cast<const UsbApi*>(&u);
  }();
  return api;
}

// One libusb context for the process, made on first use and kept (libusb's
// own threads live as long). Null where the machine's USB cannot be looked at.
libusb_context* Context() {
  static libusb_context* ctx = [] {
    struct stat st {};
    if (::stat("/dev/bus/usb", &st) != 0) return static_cast<libusb_context*>(nullptr);
    libusb_context* c = nullptr;
    return Api() && Api()->init(&c) == 0 ? c : nullptr;
  }();
  return ctx;
}

usbtmc::Xfer Map(int rc) {
  switch (rc) {
    case 0: return usbtmc::Xfer::Ok;
    case LIBUSB_ERROR_TIMEOUT: return usbtmc::Xfer::Timeout;
    case LIBUSB_ERROR_PIPE: return usbtmc::Xfer::Stall;
    case LIBUSB_ERROR_NO_DEVICE: return usbtmc::Xfer::Gone;
    default: return usbtmc::Xfer::Error;
  }
}

// A USBTMC interface of a device.
struct Candidate {
  libusb_device* dev = nullptr;
  uint16_t vid = 0, pid = 0;
  int iface = 0;
  uint8_t outEp = 0, inEp = 0, intEp = 0;
  uint16_t inMax = 64, intMax = 8;
  uint8_t serialIndex = 0;
};

std::vector<Candidate> Interfaces(libusb_device* dev) {
  std::vector<Candidate> found;
  libusb_device_descriptor dd{};
  if (Api()->get_device_descriptor(dev, &dd) != 0) return found;
  libusb_config_descriptor* cfg = nullptr;
  if (Api()->get_active_config_descriptor(dev, &cfg) != 0 || !cfg) return found;
  for (int i = 0; i < cfg->bNumInterfaces; ++i) {
    if (cfg->interface[i].num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = cfg->interface[i].altsetting[0];
    if (alt.bInterfaceClass != kClassTestMeasurement || alt.bInterfaceSubClass != kSubclassUsbtmc) continue;
    Candidate c;
    c.dev = dev;
    c.vid = dd.idVendor;
    c.pid = dd.idProduct;
    c.iface = alt.bInterfaceNumber;
    c.serialIndex = dd.iSerialNumber;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      int type = ep.bmAttributes & 0x03;
      bool in = (ep.bEndpointAddress & 0x80) != 0;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && !c.outEp) c.outEp = ep.bEndpointAddress;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && in && !c.inEp) {
        c.inEp = ep.bEndpointAddress;
        c.inMax = ep.wMaxPacketSize;
      }
      if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && !c.intEp) {
        c.intEp = ep.bEndpointAddress;
        c.intMax = ep.wMaxPacketSize;
      }
    }
    if (c.outEp && c.inEp) found.push_back(c);
  }
  Api()->free_config_descriptor(cfg);
  return found;
}

// The serial number string: from the device when it may be opened, else
// from sysfs (readable by everyone).
std::string SerialOf(const Candidate& c) {
  if (c.serialIndex) {
    libusb_device_handle* h = nullptr;
    if (Api()->open(c.dev, &h) == 0) {
      unsigned char text[256] = {};
      int n = Api()->get_string_descriptor_ascii(h, c.serialIndex, text, sizeof text);
      Api()->close(h);
      if (n > 0) return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
    }
  }
  uint8_t ports[8];
  int n = Api()->get_port_numbers(c.dev, ports, sizeof ports);
  if (n <= 0) return "";
  std::string path = "/sys/bus/usb/devices/" + std::to_string(Api()->get_bus_number(c.dev)) + "-";
  for (int i = 0; i < n; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  std::string serial;
  std::getline(std::ifstream(path + "/serial"), serial);
  return serial;
}

std::string NameOf(const Candidate& c, const std::string& serial) {
  char head[64];
  std::snprintf(head, sizeof head, "USB0::0x%04X::0x%04X::", c.vid, c.pid);
  std::string name = head + serial;
  if (c.iface) name += "::" + std::to_string(c.iface);
  return name + "::INSTR";
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}


// The claimed interface, its transport for the protocol and the
// interrupt-IN reader.
struct UsbDevice : usbtmc::Transport {
  libusb_device_handle* handle = nullptr;
  Candidate c;
  std::unique_ptr<usbtmc::Link> link;

  // interrupt-IN: the reader thread hands status-byte packets over here
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::vector<uint8_t>> statusPackets;

  ~UsbDevice() override {
    stop = true;
    if (reader.joinable()) reader.join();
    if (handle) {
      Api()->release_interface(handle, c.iface);
      Api()->close(handle);
    }
  }

  usbtmc::Xfer BulkOut(const uint8_t* data, size_t len, uint32_t timeoutMs, size_t* done) override {
    int n = 0;
    int rc = Api()->bulk_transfer(handle, c.outEp, const_cast<uint8_t*>(data), static_cast<int>(len), &n, timeoutMs);
    *done = static_cast<size_t>(n);
    return Map(rc);
  }
  usbtmc::Xfer BulkIn(uint8_t* data, size_t len, uint32_t timeoutMs, size_t* got) override {
    int n = 0;
    int rc = Api()->bulk_transfer(handle, c.inEp, data, static_cast<int>(len), &n, timeoutMs);
    *got = static_cast<size_t>(n);
    return Map(rc);
  }
  usbtmc::Xfer InterruptIn(uint8_t* data, size_t len, uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    if (reader.joinable()) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !statusPackets.empty(); }))
        return usbtmc::Xfer::Timeout;
      std::vector<uint8_t> p = std::move(statusPackets.front());
      statusPackets.pop_front();
      *got = std::min(len, p.size());
      std::memcpy(data, p.data(), *got);
      return usbtmc::Xfer::Ok;
    }
    int n = 0;
    int rc = Api()->interrupt_transfer(handle, c.intEp, data, static_cast<int>(len), &n, timeoutMs);
    *got = static_cast<size_t>(n);
    return Map(rc);
  }
  usbtmc::Xfer ControlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t len,
                         uint32_t timeoutMs, size_t* got) override {
    *got = 0;
    int rc = Api()->control_transfer(handle, type, request, value, index, data, len, timeoutMs);
    if (rc < 0) return Map(rc);
    *got = static_cast<size_t>(rc);
    return usbtmc::Xfer::Ok;
  }
  usbtmc::Xfer ControlOut(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                          uint16_t len, uint32_t timeoutMs, size_t* done) override {
    *done = 0;
    // libusb takes a non-const buffer for both directions; host to device it only reads it.
    int rc = Api()->control_transfer(handle, type, request, value, index, const_cast<uint8_t*>(data), len, timeoutMs);
    if (rc < 0) return Map(rc);
    *done = static_cast<size_t>(rc);
    return usbtmc::Xfer::Ok;
  }
  usbtmc::Xfer ClearHalt(uint8_t endpoint) override { return Map(Api()->clear_halt(handle, endpoint)); }
  uint8_t BulkOutEndpoint() const override { return c.outEp; }
  uint8_t BulkInEndpoint() const override { return c.inEp; }
  uint16_t InterfaceNumber() const override { return static_cast<uint16_t>(c.iface); }
  bool HasInterruptIn() const override { return c.intEp != 0; }
  size_t MaxPacketIn() const override { return c.inMax; }

  // Reads interrupt-IN until the session closes: service requests
  // (bNotify1 0x81) become events of the session `vi`, other notifications
  // (status bytes answering READ_STATUS_BYTE) wait for the link.
  void Run(ViSession vi) {
    std::vector<uint8_t> buf(std::max<uint16_t>(c.intMax, 2));
    while (!stop.load()) {
      int n = 0;
      int rc = Api()->interrupt_transfer(handle, c.intEp, buf.data(), static_cast<int>(buf.size()), &n, 100);
      if (rc == LIBUSB_ERROR_NO_DEVICE) return;
      if (rc != 0 || n < 2) continue;
      if (buf[0] == 0x81) {
        if (std::shared_ptr<Session> s = FindSession(vi)) {
          EventData d;
          d.type = VI_EVENT_SERVICE_REQ;
          RaiseEvent(s, d);
        }
      } else if (buf[0] & 0x80) {
        std::lock_guard<std::mutex> lock(mutex);
        statusPackets.emplace_back(buf.begin(), buf.begin() + n);
        arrived.notify_all();
      }
    }
  }
};

// The session's state: the claimed interface, shared with its reader thread.
struct UsbLink : TransportState {
  explicit UsbLink(std::shared_ptr<UsbDevice> d) : dev(std::move(d)) {}
  std::shared_ptr<UsbDevice> dev;
};

UsbDevice* Dev(const Session& s) {
  UsbLink* link = LinkOf<UsbLink>(s);
  return link ? link->dev.get() : nullptr;
}

// The USBTMC interfaces attached now, as canonical USB...::INSTR names (the
// interface number only when it is not 0).
std::vector<std::string> ListUsbtmcDevices() {
  std::vector<std::string> names;
  libusb_context* ctx = Context();
  if (!ctx) return names;
  libusb_device** list = nullptr;
  ssize_t count = Api()->get_device_list(ctx, &list);
  for (ssize_t i = 0; i < count; ++i) {
    for (const Candidate& c : Interfaces(list[i])) {
      std::string serial = SerialOf(c);
      devfile::RsrcName parsed;
      std::string name = NameOf(c, serial);
      if (!serial.empty() && devfile::ParseRsrcName(name, &parsed)) names.push_back(parsed.canonical);
    }
  }
  if (list) Api()->free_device_list(list, 1);
  return names;
}

ViStatus UsbOpen(const std::shared_ptr<Session>& session, uint32_t, std::string* why) {
  Session& s = *session;
  const devfile::RsrcName& r = s.rsrc;
  if (r.rsrcClass != "INSTR" || r.parts.size() < 3) {
    *why = r.canonical + ": only USBTMC INSTR resources can be opened on real devices";
    return VI_ERROR_RSRC_NFOUND;
  }
  uint16_t vid = static_cast<uint16_t>(std::stoul(r.parts[0], nullptr, 16));
  uint16_t pid = static_cast<uint16_t>(std::stoul(r.parts[1], nullptr, 16));
  int iface = r.parts.size() > 3 ? std::stoi(r.parts[3]) : 0;
  libusb_context* ctx = Context();
  if (!ctx) {
    *why = "this machine's USB devices cannot be looked at (no /dev/bus/usb, or libusb-1.0 is not installed)";
    return VI_ERROR_RSRC_NFOUND;
  }
  libusb_device** list = nullptr;
  ssize_t count = Api()->get_device_list(ctx, &list);
  Candidate match;
  for (ssize_t i = 0; i < count && !match.dev; ++i)
    for (const Candidate& c : Interfaces(list[i]))
      if (c.vid == vid && c.pid == pid && c.iface == iface && SameText(SerialOf(c), r.parts[2])) {
        match = c;
        Api()->ref_device(match.dev);
        break;
      }
  if (list) Api()->free_device_list(list, 1);
  if (!match.dev) {
    *why = r.canonical + " is not attached (no USBTMC interface with that vendor, product, serial number and interface)";
    return VI_ERROR_RSRC_NFOUND;
  }
  auto dev = std::make_shared<UsbDevice>();
  dev->c = match;
  int rc = Api()->open(match.dev, &dev->handle);
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", Api()->get_bus_number(match.dev),
                Api()->get_device_address(match.dev));
  Api()->unref_device(match.dev);
  if (rc == LIBUSB_ERROR_ACCESS) {
    char rule[160];
    std::snprintf(rule, sizeof rule,
                  "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", MODE=\"0660\", "
                  "GROUP=\"plugdev\"",
                  vid, pid);
    *why = std::string("permission denied: this user may not read and write ") + node +
           "; add the udev rule '" + rule +
           "' to /etc/udev/rules.d/99-usbtmc.rules, run 'sudo udevadm control --reload && sudo udevadm trigger', "
           "be in group plugdev and plug the device in again";
    return VI_ERROR_RSRC_BUSY;
  }
  if (rc != 0) {
    dev->handle = nullptr;
    *why = std::string(node) + ": " + Api()->strerror(static_cast<libusb_error>(rc));
    return VI_ERROR_RSRC_NFOUND;
  }
  Api()->set_auto_detach_kernel_driver(dev->handle, 1);  // the kernel's usbtmc driver lets go
  rc = Api()->claim_interface(dev->handle, match.iface);
  if (rc != 0) {
    *why = std::string(node) + (rc == LIBUSB_ERROR_BUSY ? " is in use by another program (its interface is claimed)"
                                                        : std::string(": ") +
                                                              Api()->strerror(static_cast<libusb_error>(rc)));
    return VI_ERROR_RSRC_BUSY;
  }
  dev->link = std::make_unique<usbtmc::Link>(*dev);
  // What the interface takes decides how reads end at the termination
  // character and which USB488 requests go out.
  ViStatus caps = dev->link->ReadCapabilities(1000);
  if (caps < VI_SUCCESS) {
    *why = std::string(node) + ": the device does not answer GET_CAPABILITIES";
    return caps;
  }
  s.link = std::make_unique<UsbLink>(dev);
  return VI_SUCCESS;
}

void UsbOnOpen(Session& s) {
  if (Dev(s) && Dev(s)->HasInterruptIn()) {
    UsbDevice* dev = Dev(s);
    ViSession vi = s.handle;
    dev->reader = std::thread([dev, vi] { dev->Run(vi); });
  }
}

void UsbOnClose(Session& s) {
  if (!Dev(s)) return;
  Dev(s)->stop = true;
  if (Dev(s)->reader.joinable()) Dev(s)->reader.join();
}

// The session time-out for one transfer: libusb waits for ever on 0,
// which VI_TMO_IMMEDIATE must not mean.
uint32_t TransferTimeout(Session& s) {
  auto ms = static_cast<uint32_t>(AttrNum(s, VI_ATTR_TMO_VALUE, kDefaultTimeoutMs));
  return ms == 0 ? 1 : ms;
}

ViStatus UsbWrite(Session& s, const IoSettings&, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                  const std::atomic<bool>* abort, bool allowEnd) {
  bool sendEnd = allowEnd && AttrNum(s, VI_ATTR_SEND_END_EN, 1) != 0;
  auto deadline = DeadlineFromTimeout(static_cast<uint32_t>(AttrNum(s, VI_ATTR_TMO_VALUE, kDefaultTimeoutMs)));
  return Dev(s)->link->Write(buf, cnt, sendEnd, deadline, abort, retCnt);
}

ViStatus UsbRead(Session& s, const IoSettings&, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                 const std::atomic<bool>* abort) {
  int termChar = AttrNum(s, VI_ATTR_TERMCHAR_EN, 0) ? static_cast<int>(AttrNum(s, VI_ATTR_TERMCHAR, '\n') & 0xFF) : -1;
  auto deadline = DeadlineFromTimeout(static_cast<uint32_t>(AttrNum(s, VI_ATTR_TMO_VALUE, kDefaultTimeoutMs)));
  return Dev(s)->link->Read(buf, cnt, termChar, deadline, abort, retCnt);
}

ViStatus UsbReadStb(Session& s, ViPUInt16 status) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  uint8_t stb = 0;
  ViStatus st = Dev(s)->link->ReadStatusByte(TransferTimeout(s), &stb);
  if (st >= VI_SUCCESS) *status = stb;
  return st;
}

ViStatus UsbClear(Session& s) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Dev(s)->link->Clear(TransferTimeout(s));
}

ViStatus UsbControlIn(Session& s, ViInt16 requestType, ViInt16 request, ViUInt16 value, ViUInt16 index,
                      ViUInt16 length, ViPBuf buf, ViUInt16* retCnt) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  ViUInt16 got = 0;
  ViStatus st = Dev(s)->link->ControlIn(static_cast<uint8_t>(requestType), static_cast<uint8_t>(request), value, index,
                                       buf, length, TransferTimeout(s), &got);
  if (retCnt) *retCnt = got;
  return st;
}

ViStatus UsbControlOut(Session& s, ViInt16 requestType, ViInt16 request, ViUInt16 value, ViUInt16 index,
                       ViUInt16 length, ViConstBuf buf) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Dev(s)->link->ControlOut(static_cast<uint8_t>(requestType), static_cast<uint8_t>(request), value, index, buf,
                                 length, TransferTimeout(s));
}

ViStatus UsbControlRen(Session& s, ViUInt16 mode) {
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Dev(s)->link->RenControl(mode, TransferTimeout(s));
}

ViStatus UsbTrigger(Session& s, ViUInt16 protocol) {
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  return Dev(s)->link->Trigger(TransferTimeout(s));
}

}  // namespace

const Transport kUsbtmcTransport = {
    .name = "usbtmc",
    .open = UsbOpen,
    .onOpen = UsbOnOpen,
    .onClose = UsbOnClose,
    .close = nullptr,
    .write = UsbWrite,
    .read = UsbRead,
    .readStb = UsbReadStb,
    .clear = UsbClear,
    .trigger = UsbTrigger,
    .remoteLocal = UsbControlRen,
    .flushIo = nullptr,
    .lock = nullptr,
    .unlock = nullptr,
    .controlIn = UsbControlIn,
    .controlOut = UsbControlOut,
    .initAttributes = nullptr,
    .applyAttribute = nullptr,
    .liveAttribute = nullptr,
    .wake = nullptr,
    .abortTransfer = nullptr,
    .list = ListUsbtmcDevices,
};

}  // namespace simvisa
