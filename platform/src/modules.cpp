// SPDX-License-Identifier: MIT
// Shared libraries and module directories on the dynamic linker.
#include "morven/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local char lastError[512];

void NoteError() {
  const char* text = dlerror();
  std::snprintf(lastError, sizeof lastError, "%s", text ? text : "");
}

// The directory part of an absolute file path; "" for a relative one.
std::string DirectoryOf(std::string_view file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string_view::npos || file.empty() || file[0] != '/') return {};
  return std::string(file.substr(0, slash == 0 ? 1 : slash));
}

std::string ExecutableDirectory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return {};
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return DirectoryOf(path);
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

// The file mapped at address, from /proc/self/maps (for modules that were
// loaded by a relative path, which the dynamic linker keeps as given).
std::string MappedFileDirectory(const void* address) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return {};
  auto where = reinterpret_cast<uintptr_t>(address);
  char* line = nullptr;
  size_t capacity = 0;
  std::string found;
  ssize_t length;
  while ((length = getline(&line, &capacity, maps)) > 0) {
    unsigned long start = 0, end = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 || pathAt == 0) continue;
    if (where < start || where >= end) continue;
    std::string_view path(line + pathAt, static_cast<size_t>(length) - static_cast<size_t>(pathAt));
    if (!path.empty() && path.back() == '\n') path.remove_suffix(1);
    found = DirectoryOf(path);
    break;
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

}  // namespace

Module LoadSharedLibrary(const char* pathOrName) {
  if (!pathOrName || !*pathOrName) {
    std::snprintf(lastError, sizeof lastError, "no library named");
    return nullptr;
  }
  void* handle = dlopen(pathOrName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) NoteError();
  return handle;
}

void* ResolveName(Module library, const char* name) {
  if (!library || !name) return nullptr;
  dlerror();
  void* address = dlsym(library, name);
  if (!address) NoteError();
  return address;
}

bool UnloadSharedLibrary(Module library) {
  return library && dlclose(library) == 0;
}

const char* LastLibraryError() {
  return lastError;
}

Module ModuleOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return nullptr;
  return map;
}

std::string GetModuleDirectory(Module module) {
  try {
    link_map* map = nullptr;
    if (module && dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return {};
    if (!map || !map->l_name || !map->l_name[0]) return ExecutableDirectory();
    if (map->l_name[0] == '/') return DirectoryOf(map->l_name);
    return MappedFileDirectory(map->l_ld);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string GetCurrentDir() {
  const std::unique_ptr<char, decltype(&std::free)> directory(getcwd(nullptr, 0), &std::free);
  try {
    return directory ? std::string(directory.get()) : std::string();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool SetCurrentDir(const char* path, size_t maxLength) {
  if (!path || !*path || strnlen(path, maxLength + 1) > maxLength) return false;
  return chdir(path) == 0;
}

}  // namespace platform
