// Shared libraries and module directories on the dynamic linker.
#include "morven/platform.h"

#include <cstdio>
#include <cstring>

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

// Copies the directory part of an absolute file path.
bool CopyDirectory(const char* file, size_t length, char* buffer, size_t size) {
  const char* slash = static_cast<const char*>(memrchr(file, '/', length));
  if (!slash || file[0] != '/') return false;
  size_t n = slash == file ? 1 : static_cast<size_t>(slash - file);
  if (n >= size) return false;
  std::memcpy(buffer, file, n);
  buffer[n] = '\0';
  return true;
}

bool ExecutableDirectory(char* buffer, size_t size) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return false;
  return CopyDirectory(path, static_cast<size_t>(n), buffer, size);
}

// The file mapped at address, from /proc/self/maps (for modules that were
// loaded by a relative path, which the dynamic linker keeps as given).
bool MappedFileDirectory(const void* address, char* buffer, size_t size) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return false;
  auto where = reinterpret_cast<uintptr_t>(address);
  char line[4096 + 128];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 || pathAt == 0) continue;
    if (where < start || where >= end) continue;
    char* path = line + pathAt;
    path[std::strcspn(path, "\n")] = '\0';
    found = CopyDirectory(path, std::strlen(path), buffer, size);
    break;
  }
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

bool GetModuleDirectory(Module module, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  link_map* map = nullptr;
  if (module && dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return false;
  bool ok = false;
  if (!map || !map->l_name || !map->l_name[0])
    ok = ExecutableDirectory(buffer, size);
  else if (map->l_name[0] == '/')
    ok = CopyDirectory(map->l_name, std::strlen(map->l_name), buffer, size);
  else
    ok = MappedFileDirectory(map->l_ld, buffer, size);
  if (!ok) buffer[0] = '\0';
  return ok;
}

bool GetCurrentDir(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  if (!getcwd(buffer, size)) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

bool SetCurrentDir(const char* path, size_t maxLength) {
  if (!path || !*path || strnlen(path, maxLength + 1) > maxLength) return false;
  return chdir(path) == 0;
}

}  // namespace platform
