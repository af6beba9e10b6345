// SPDX-License-Identifier: MIT
// Formatted reading of received bytes (viSScanf; viScanf and viQueryf read
// through the same conversions): the input's first byte picks a format,
// the second the room given to a counted conversion, the rest is the text
// read. Every destination is a heap block of exactly the room the call
// promises, so a conversion that writes past it is an AddressSanitizer
// report; a returned count stays within the room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "morven/visa.h"

namespace {

ViSession rm = VI_NULL;
ViSession vi = VI_NULL;

enum Kind {
  kScalar,   // one number into a 16-byte block
  kText,     // count (room, terminator included) + text
  kWidth10,  // %10s-style: 11 bytes
  kBlock,    // count (elements) + elements of `elem` bytes
  kArray5,   // five numbers of `elem` bytes
  kNone,     // suppressed: no argument
};

struct Format {
  const char* fmt;
  Kind kind;
  size_t elem;
};

const Format kFormats[] = {
    {"%d", kScalar, 4},        {"%hhx", kScalar, 1},      {"%lli", kScalar, 8},    {"%lf", kScalar, 8},
    {"%Lf", kScalar, 16},      {"%g", kScalar, 4},        {"%o", kScalar, 4},      {"%hu", kScalar, 2},
    {"%#s", kText, 1},         {"%#c", kText, 1},         {"%#[^,\n]", kText, 1},  {"%#t", kText, 1},
    {"%#T", kText, 1},         {"%10s", kWidth10, 1},     {"%10c", kWidth10, 1},   {"%10[a-z0-9]", kWidth10, 1},
    {"%#b", kBlock, 1},        {"%#hb", kBlock, 2},       {"%#lb", kBlock, 4},     {"%#zb", kBlock, 4},
    {"%#Zb", kBlock, 8},       {"%#!olb", kBlock, 4},     {"%#y", kBlock, 1},      {"%#hy", kBlock, 2},
    {"%#!ol y", kBlock, 4},    {"%,5d", kArray5, 4},      {"%,5lf", kArray5, 8},   {"%,5hx", kArray5, 2},
    {"%*d %*s %*[^\n]", kNone, 0}, {"%*b", kNone, 0},     {"%*t", kNone, 0},       {nullptr, kNone, 0},
};

// A destination of `size` bytes. AddressSanitizer does not see a write
// into a block of no bytes, so an empty room is one byte that must keep
// its mark.
class Room {
 public:
  explicit Room(size_t size) : size_(size), bytes_(std::make_unique<char[]>(size ? size : 1)) {
    if (!size_) bytes_[0] = kMark;
  }
  char* get() { return bytes_.get(); }
  void Check() const {
    if (!size_) FUZZ_CHECK(bytes_[0] == kMark);
  }

 private:
  static constexpr char kMark = 0x5a;
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

size_t FormatCount() {
  size_t n = 0;
  while (kFormats[n].fmt) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MORVEN_SIM_DEVICES", MORVEN_FUZZ_DEVICES, 1);
  if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi) != VI_SUCCESS) {
    std::fprintf(stderr, "cannot open GPIB0::5::INSTR of %s\n", MORVEN_FUZZ_DEVICES);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (vi == VI_NULL) LLVMFuzzerInitialize(nullptr, nullptr);
  if (size < 2) return 0;
  const Format& f = kFormats[data[0] % FormatCount()];
  const ViInt32 room = data[1] % 40;
  // The received text is a C string: it ends at the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto* buf = reinterpret_cast<ViConstBuf>(text.c_str());

  ViInt32 count = room;
  ViStatus status = VI_SUCCESS;
  switch (f.kind) {
    case kScalar: {
      auto dest = std::make_unique<unsigned char[]>(f.elem);
      status = viSScanf(vi, buf, f.fmt, dest.get());
      break;
    }
    case kText: {
      Room dest(static_cast<size_t>(room));
      status = viSScanf(vi, buf, f.fmt, &count, dest.get());
      dest.Check();
      if (status >= VI_SUCCESS) FUZZ_CHECK(count >= 0 && count <= room);
      break;
    }
    case kWidth10: {
      auto dest = std::make_unique<char[]>(11);
      status = viSScanf(vi, buf, f.fmt, dest.get());
      break;
    }
    case kBlock: {
      Room dest(static_cast<size_t>(room) * f.elem);
      status = viSScanf(vi, buf, f.fmt, &count, dest.get());
      dest.Check();
      if (status >= VI_SUCCESS) FUZZ_CHECK(count >= 0 && count <= room);
      break;
    }
    case kArray5: {
      auto dest = std::make_unique<unsigned char[]>(5 * f.elem);
      status = viSScanf(vi, buf, f.fmt, dest.get());
      break;
    }
    case kNone:
      status = viSScanf(vi, buf, f.fmt);
      break;
  }
  (void)status;
  return 0;
}
