// SPDX-License-Identifier: MIT
// The registry probe: a directory tree under a root stands in for
// HKEY_LOCAL_MACHINE. A key is a directory; its default value is the file
// "@default" in it.
#include "morven/platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct RegistryKey {
  std::string path;
};

namespace {

const char kDefaultValueFile[] = "@default";

std::string Root() {
  const char* root = std::getenv("MORVEN_REGISTRY_ROOT");
  if (root && *root) return root;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/morven/registry";
  const std::string home = GetHomeDirectory();
  if (!home.empty()) return home + "/.config/morven/registry";
  return {};
}

// Appends the key's components to path; false for a malformed name.
bool AppendKey(std::string& path, const char* subKey) {
  const char* p = subKey;
  while (*p) {
    const char* end = std::strchr(p, '\\');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    std::string part(p, n);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
    path += '/';
    path += part;
    if (!end) break;
    p = end + 1;
    if (!*p) return false;  // trailing backslash
  }
  return true;
}

}  // namespace

std::string GetRegistryRoot() {
  try {
    return Root();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

long OpenRegistryKey(const char* subKey, RegistryKey** key) {
  if (!key) return REG_INVALID_PARAMETER;
  *key = nullptr;
  try {
    std::string path = Root();
    if (path.empty()) return REG_NOT_FOUND;
    if (!AppendKey(path, subKey ? subKey : "")) return REG_BAD_NAME;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return REG_NOT_FOUND;
    if (access(path.c_str(), R_OK | X_OK) != 0) return REG_ACCESS_DENIED;
    *key = new RegistryKey{std::move(path)};
    return REG_OK;
  } catch (const std::bad_alloc&) {
    return REG_OUT_OF_MEMORY;
  }
}

long QueryRegistryDefaultValue(RegistryKey* key, unsigned* type, char* data, unsigned* size) {
  if (!key || (data && !size)) return REG_INVALID_PARAMETER;
  try {
    std::string file = key->path + '/' + kDefaultValueFile;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return REG_NOT_FOUND;
    if (st.st_size >= static_cast<off_t>(UINT_MAX)) return REG_ACCESS_DENIED;
    unsigned needed = static_cast<unsigned>(st.st_size) + 1;
    if (type) *type = REG_TYPE_SZ;
    if (!data) {
      if (size) *size = needed;
      return REG_OK;
    }
    if (*size < needed) {
      *size = needed;
      return REG_MORE_DATA;
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return REG_ACCESS_DENIED;
    size_t got = 0;
    while (got < needed - 1) {
      ssize_t n = read(fd, data + got, needed - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    data[got] = '\0';
    *size = static_cast<unsigned>(got + 1);
    return REG_OK;
  } catch (const std::bad_alloc&) {
    return REG_OUT_OF_MEMORY;
  }
}

void CloseRegistryKey(RegistryKey* key) {
  delete key;
}

}  // namespace platform
