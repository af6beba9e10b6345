// SPDX-License-Identifier: MIT
// Arbitrary client writes against loaded device models: the input's first
// byte picks a resource of the bundled default device file, the rest is
// written with viWrite (split at each zero byte into separate writes, so
// that one input can hold several commands); then whatever the device
// answers is read until it has nothing more, and the first command goes
// out once more through viQueryf, its answer read with %#t. Each input gets a fresh
// session; the device state a model keeps lives on between inputs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "morven/visa.h"

namespace {

ViSession rm = VI_NULL;

const char* const kResources[] = {
    "GPIB0::5::INSTR", "GPIB0::12::INSTR", "VXI0::1::INSTR", "GPIB-VXI0::24::INSTR",
    "ASRL1::INSTR",    "USB0::0x1234::0x5678::SIM0001::INSTR", "TCPIP0::192.0.2.10::inst0::INSTR",
    nullptr,
};

size_t ResourceCount() {
  size_t n = 0;
  while (kResources[n]) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MORVEN_SIM_DEVICES", MORVEN_FUZZ_DEVICES, 1);
  if (viOpenDefaultRM(&rm) != VI_SUCCESS) {
    std::fprintf(stderr, "viOpenDefaultRM failed on %s\n", MORVEN_FUZZ_DEVICES);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (rm == VI_NULL) LLVMFuzzerInitialize(nullptr, nullptr);
  if (size < 1) return 0;
  const char* rsrc = kResources[data[0] % ResourceCount()];
  ViSession vi = VI_NULL;
  if (viOpen(rm, rsrc, VI_NULL, 0, &vi) < VI_SUCCESS) {
    std::fprintf(stderr, "cannot open %s\n", rsrc);
    std::abort();
  }
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1);
  ++data;
  --size;
  const uint8_t* const start = data;
  const size_t startSize = size;
  std::vector<ViByte> reply(256);
  while (size > 0) {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    ViUInt32 written = 0;
    ViStatus st = viWrite(vi, data, static_cast<ViUInt32>(n), &written);
    if (st >= VI_SUCCESS) FUZZ_CHECK(written <= n);
    // Read the answer, if any, until the device has nothing more.
    for (int i = 0; i < 64; ++i) {
      ViUInt32 got = 0;
      st = viRead(vi, reply.data(), static_cast<ViUInt32>(reply.size()), &got);
      if (st < VI_SUCCESS) break;
      FUZZ_CHECK(got <= reply.size());
      if (st != VI_SUCCESS_MAX_CNT) break;
    }
    data += n < size ? n + 1 : n;
    size -= n < size ? n + 1 : n;
  }
  // The first command again as a formatted query: its answer read back
  // through the formatted-read conversions into a buffer of exactly 64 bytes.
  const std::string first(reinterpret_cast<const char*>(start), startSize);  // up to the first zero byte
  std::vector<char> answer(64);
  ViInt32 room = static_cast<ViInt32>(answer.size());
  if (viQueryf(vi, "%s", "%#t", first.c_str(), &room, answer.data()) >= VI_SUCCESS)
    FUZZ_CHECK(room >= 0 && room < static_cast<ViInt32>(answer.size()));
  ViUInt16 stb = 0;
  viReadSTB(vi, &stb);
  FUZZ_CHECK(viClose(vi) == VI_SUCCESS);
  return 0;
}
