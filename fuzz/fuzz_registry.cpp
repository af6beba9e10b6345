// SPDX-License-Identifier: MIT
// The registry stand-in (platform/src/registry.cpp): a key name and the
// default value file of a key. The input up to its first newline is a key
// name, opened under a scratch root; the rest is the content of the value
// file of SOFTWARE\Corvane\Fernway. A name never opens a key outside the
// root (".." and '/' are refused); the value reads back whole, with its
// size, and a buffer one byte short is refused with the size needed and
// left untouched past its end.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "check.h"
#include "morven/platform.h"

namespace {

std::string root;
std::string valueFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/morven-fuzz-registry-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = dir;
  const std::string key = root + "/SOFTWARE/Corvane/Fernway";
  for (const std::string& d : {root + "/SOFTWARE", root + "/SOFTWARE/Corvane", key}) mkdir(d.c_str(), 0700);
  valueFile = key + "/@default";
  setenv("MORVEN_REGISTRY_ROOT", root.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (root.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const char* text = reinterpret_cast<const char*>(data);
  const char* nl = static_cast<const char*>(std::memchr(text, '\n', size));
  const std::string name(text, nl ? static_cast<size_t>(nl - text) : size);
  const std::string value = nl ? std::string(nl + 1, text + size) : std::string();

  FILE* f = std::fopen(valueFile.c_str(), "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(std::fwrite(value.data(), 1, value.size(), f) == value.size());
  FUZZ_CHECK(std::fclose(f) == 0);

  // Any name: refused, absent, or a directory under the root.
  platform::RegistryKey* key = nullptr;
  long r = platform::OpenRegistryKey(name.c_str(), &key);
  FUZZ_CHECK(r == platform::REG_OK || r == platform::REG_BAD_NAME || r == platform::REG_NOT_FOUND ||
             r == platform::REG_ACCESS_DENIED);
  FUZZ_CHECK((r == platform::REG_OK) == (key != nullptr));
  if (key) {
    const std::string cname = name.c_str();  // the name is a C string
    FUZZ_CHECK(cname.find('/') == std::string::npos);
    size_t from = 0;
    while (!cname.empty()) {  // the empty name is the root itself
      const size_t to = cname.find('\\', from);
      const std::string part = cname.substr(from, to == std::string::npos ? std::string::npos : to - from);
      FUZZ_CHECK(!part.empty() && part != "." && part != "..");
      if (to == std::string::npos) break;
      from = to + 1;
    }
    unsigned type = 0, need = 0;
    platform::QueryRegistryDefaultValue(key, &type, nullptr, &need);
    platform::CloseRegistryKey(key);
  }

  // The value file reads back whole.
  FUZZ_CHECK(platform::OpenRegistryKey("SOFTWARE\\Corvane\\Fernway", &key) == platform::REG_OK);
  unsigned type = 0, need = 0;
  FUZZ_CHECK(platform::QueryRegistryDefaultValue(key, &type, nullptr, &need) == platform::REG_OK);
  FUZZ_CHECK(type == platform::REG_TYPE_SZ && need == value.size() + 1);
  auto buf = std::make_unique<char[]>(need + 1);
  std::memset(buf.get(), 0x5a, need + 1);
  unsigned have = need - 1;
  FUZZ_CHECK(platform::QueryRegistryDefaultValue(key, &type, buf.get(), &have) == platform::REG_MORE_DATA);
  FUZZ_CHECK(have == need);
  FUZZ_CHECK(static_cast<unsigned char>(buf[need - 1]) == 0x5a);
  have = need;
  FUZZ_CHECK(platform::QueryRegistryDefaultValue(key, &type, buf.get(), &have) == platform::REG_OK);
  FUZZ_CHECK(have == need && buf[need - 1] == '\0' && std::memcmp(buf.get(), value.data(), value.size()) == 0);
  FUZZ_CHECK(static_cast<unsigned char>(buf[need]) == 0x5a);
  platform::CloseRegistryKey(key);
  return 0;
}
