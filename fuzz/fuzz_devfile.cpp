// SPDX-License-Identifier: MIT
// Device files: any text either loads or gives one fault text
// "FILE:LINE: what". A file that loads is then used as a session would use
// it: every resource is found by its canonical name, every dialogue and
// property command is sent to its device and the answer read, every space
// is read at its ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "devices/devfile.h"

namespace {

const char kName[] = "/nonexistent-morven-fuzz/devices.yaml";

// True when error is "PATH:LINE: what" with LINE >= 1.
bool HasFileAndLine(const std::string& error) {
  const size_t colon = error.find(":");
  if (colon == std::string::npos || colon == 0) return false;
  // The path of a referenced file may hold colons too: take the last
  // ":digits: " that is followed by a text.
  for (size_t at = error.find(':'); at != std::string::npos; at = error.find(':', at + 1)) {
    size_t i = at + 1;
    long line = 0;
    size_t digits = 0;
    while (i < error.size() && error[i] >= '0' && error[i] <= '9' && digits < 9) {
      line = line * 10 + (error[i++] - '0');
      ++digits;
    }
    if (digits > 0 && line >= 1 && error.compare(i, 2, ": ") == 0 && error.size() > i + 2) return true;
  }
  return false;
}

void Converse(devfile::Device& device, const devfile::Bytes& q) {
  std::string message = q + device.eom().q;
  device.Write(reinterpret_cast<const uint8_t*>(message.data()), message.size(), true);
  devfile::ReadOptions options;
  options.deadline = std::chrono::steady_clock::now();
  uint8_t buf[256];
  for (int i = 0; i < 8; ++i) {
    devfile::ReadResult r = device.Read(buf, sizeof buf, options);
    FUZZ_CHECK(r.count <= sizeof buf);
    if (r.count == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  devfile::LoadOptions options;
  options.resolveAttr = [](std::string_view name, uint32_t* id) {
    if (name.rfind("VI_ATTR_", 0) != 0) return false;
    *id = 0x3FFF0000u + static_cast<uint32_t>(name.size());
    return true;
  };
  devfile::LoadResult loaded = devfile::LoadDeviceText(text, kName, options);
  if (std::getenv("MORVEN_FUZZ_VERBOSE"))
    std::fprintf(stderr, "%s\n", loaded.file ? "loaded" : loaded.error.c_str());
  if (!loaded.file) {
    if (!HasFileAndLine(loaded.error)) std::fprintf(stderr, "fault text: %s\n", loaded.error.c_str());
    FUZZ_CHECK(HasFileAndLine(loaded.error));
    return 0;
  }
  devfile::DeviceFile& file = *loaded.file;
  int budget = 64;  // commands sent per input, so that one input stays quick
  for (size_t i = 0; i < file.ResourceCount(); ++i) {
    const devfile::ResourceDef& r = file.ResourceAt(i);
    FUZZ_CHECK(r.device != nullptr);
    FUZZ_CHECK(file.FindResource(r.parsed.canonical) == &r);
    devfile::Device* device = file.DeviceOf(r);
    FUZZ_CHECK(device != nullptr);
    const devfile::DeviceDef& def = device->def();
    for (const devfile::Dialogue& d : def.dialogues)
      if (budget-- > 0) Converse(*device, d.q);
    for (const devfile::Property& p : def.properties) {
      if (p.hasGetter && budget-- > 0) Converse(*device, p.getterQ);
      if (p.hasSetter && budget-- > 0) {
        std::string setter = p.setterQ;
        const size_t open = setter.find('{'), close = setter.find('}', open);
        if (open != std::string::npos && close != std::string::npos)
          setter.replace(open, close - open + 1, p.defaultValue);
        Converse(*device, setter);
      }
    }
    for (const devfile::ErrorQueueDef& e : def.error.errorQueues)
      if (budget-- > 0) Converse(*device, e.q);
    if (budget-- > 0) Converse(*device, "*IDN?");
    device->ReadStatusByte();
    device->AssertTrigger();
    for (const devfile::SpaceDef& s : def.spaces) {
      for (unsigned width : {1u, 2u, 4u, 8u}) {
        uint64_t value = 0;
        device->In(s.space, 0, width, &value);
        if (s.size >= width) device->In(s.space, s.size - width, width, &value);
        device->Out(s.space, 0, width, value);
        device->In(s.space, s.size, width, &value);
      }
    }
    if (device->HasMemPool()) {
      uint64_t a = 0, b = 0;
      const bool gotA = device->MemAlloc(16, &a);
      const bool gotB = device->MemAlloc(1, &b);
      if (gotA && gotB) FUZZ_CHECK(a != b);
      if (gotA) FUZZ_CHECK(device->MemFree(a));
      if (gotB) FUZZ_CHECK(device->MemFree(b));
    }
    device->Clear();
  }
  return 0;
}
