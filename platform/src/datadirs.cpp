// Where a module's shipped files and its user's settings are: beside the
// module in the build tree, under share/morven and the user's configuration
// directory once installed.
#include "morven/platform.h"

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

// <prefix>/share/morven for a module in <prefix>/lib or <prefix>/bin, when
// that directory exists (absolute, without "..").
bool InstalledDataDirectory(const char* moduleDirectory, char* resolved) {
  char candidate[PATH_MAX];
  int n = std::snprintf(candidate, sizeof candidate, "%s/%s", moduleDirectory, kInstalledDataPath);
  if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) return false;
  struct stat st;
  if (::stat(candidate, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::realpath(candidate, resolved) != nullptr;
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
    char home[PATH_MAX];
    int n = -1;
    if (config && config[0] == '/') {
      n = std::snprintf(buffer, size, "%s/morven", config);
    } else if (GetHomeDirectory(home, sizeof home)) {
      n = std::snprintf(buffer, size, "%s/.config/morven", home);
    }
    ok = n >= 0 && static_cast<size_t>(n) < size;
  }
  if (!ok) buffer[0] = '\0';
  return ok;
}

}  // namespace platform
