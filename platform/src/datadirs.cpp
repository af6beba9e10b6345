// Where a module's shipped files and its user's settings are: beside the
// module in the build tree, under share/morven and the user's configuration
// directory once installed.
#include "morven/platform.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>

namespace platform {

namespace {

// <prefix>/share/morven for a module in <prefix>/lib or <prefix>/bin, when
// that directory exists (absolute, without ".."); "" otherwise.
std::string InstalledDataDirectory(const std::string& moduleDirectory) {
  const std::string candidate = moduleDirectory + "/" + kInstalledDataPath;
  struct stat st;
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(candidate.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::string GetModuleDataDirectory(Module module) {
  try {
    std::string directory = GetModuleDirectory(module);
    if (directory.empty()) return {};
    std::string installed = InstalledDataDirectory(directory);
    return installed.empty() ? directory : installed;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string GetModuleSettingsDirectory(Module module) {
  try {
    std::string directory = GetModuleDirectory(module);
    if (directory.empty() || InstalledDataDirectory(directory).empty()) return directory;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/') return std::string(config) + "/morven";
    if (home && *home) return std::string(home) + "/.config/morven";
    return directory;  // nowhere else to keep them
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace platform
