// Where a module's shipped files and its user's settings are: beside the
// module in the build tree, under share/morven and the user's configuration
// directory once installed.
#include "morven/platform.h"

#include "morven/installdirs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace platform {

namespace {

bool CopyText(const char* text, char* buffer, size_t size) {
  size_t n = std::strlen(text);
  if (n >= size) return false;
  std::memcpy(buffer, text, n + 1);
  return true;
}

// The prefix's folders that hold installed modules, ended by an empty row.
const char* const kInstalledModuleFolders[] = {MORVEN_INSTALL_BINDIR, MORVEN_INSTALL_LIBDIR,
                                               MORVEN_INSTALL_PRIVATE_LIBDIR, nullptr};

// The prefix of a module installed in moduleDirectory: the directory with
// the install folder it ends in taken off (written to prefix, size
// PATH_MAX); false when it ends in none of them.
bool InstalledPrefix(const char* moduleDirectory, char* prefix) {
  size_t n = std::strlen(moduleDirectory);
  for (const char* const* folder = kInstalledModuleFolders; *folder; ++folder) {
    size_t f = std::strlen(*folder);
    if (f == 0 || f + 1 > n || moduleDirectory[n - f - 1] != '/') continue;
    if (std::strcmp(moduleDirectory + n - f, *folder) != 0) continue;
    if (n - f - 1 >= PATH_MAX) return false;
    std::memcpy(prefix, moduleDirectory, n - f - 1);
    prefix[n - f - 1] = '\0';
    return true;
  }
  return false;
}

// <prefix>/share/morven for a module installed in <prefix>/bin,
// <prefix>/<libdir> or <prefix>/<libdir>/morven, when that directory exists
// (absolute, without ".."). The module's folder is taken as the loader
// named it and, when that differs, with its links resolved.
bool InstalledDataDirectory(const char* moduleDirectory, char* resolved) {
  char real[PATH_MAX];
  const char* names[] = {moduleDirectory, ::realpath(moduleDirectory, real) ? real : nullptr, nullptr};
  for (const char* const* name = names; *name; ++name) {
    char prefix[PATH_MAX];
    if (!InstalledPrefix(*name, prefix)) continue;
    char candidate[PATH_MAX];
    int n = std::snprintf(candidate, sizeof candidate, "%s/%s", prefix, MORVEN_INSTALL_DATADIR);
    if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) continue;
    struct stat st;
    if (::stat(candidate, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::realpath(candidate, resolved) != nullptr) return true;
  }
  return false;
}

}  // namespace

bool GetModuleDataDirectory(Module module, char* buffer, size_t size) {
  char directory[PATH_MAX];
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (!GetModuleDirectory(module, directory, sizeof directory)) return false;
  char installed[PATH_MAX];
  bool ok = InstalledDataDirectory(directory, installed) ? CopyText(installed, buffer, size)
                                                         : CopyText(directory, buffer, size);
  if (!ok) buffer[0] = '\0';
  return ok;
}

bool GetModuleSettingsDirectory(Module module, char* buffer, size_t size) {
  char directory[PATH_MAX];
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (!GetModuleDirectory(module, directory, sizeof directory)) return false;
  char installed[PATH_MAX];
  bool ok = false;
  if (!InstalledDataDirectory(directory, installed)) {
    ok = CopyText(directory, buffer, size);
  } else {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    int n = -1;
    if (config && config[0] == '/') {
      n = std::snprintf(buffer, size, "%s/morven", config);
    } else if (home && *home) {
      n = std::snprintf(buffer, size, "%s/.config/morven", home);
    } else {
      n = std::snprintf(buffer, size, "%s", directory);  // nowhere else to keep them
    }
    ok = n >= 0 && static_cast<size_t>(n) < size;
  }
  if (!ok) buffer[0] = '\0';
  return ok;
}

}  // namespace platform
