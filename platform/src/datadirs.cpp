// SPDX-License-Identifier: MIT
// Where a module's shipped files and its user's settings are: beside the
// module in the build tree, under share/morven and the user's configuration
// directory once installed.
#include "morven/platform.h"

#include "morven/installdirs.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>

namespace platform {

namespace {

// The prefix's folders that hold installed modules, ended by an empty row.
const char* const kInstalledModuleFolders[] = {MORVEN_INSTALL_BINDIR, MORVEN_INSTALL_LIBDIR,
                                               MORVEN_INSTALL_PRIVATE_LIBDIR, nullptr};

// The prefix of a module installed in moduleDirectory: the directory with
// the install folder it ends in taken off; "" when it ends in none of them.
std::string InstalledPrefix(const std::string& moduleDirectory) {
  for (const char* const* folder = kInstalledModuleFolders; *folder; ++folder) {
    const std::string tail = std::string("/") + *folder;
    if (tail.size() < 2 || moduleDirectory.size() <= tail.size()) continue;
    if (moduleDirectory.compare(moduleDirectory.size() - tail.size(), tail.size(), tail) != 0) continue;
    return moduleDirectory.substr(0, moduleDirectory.size() - tail.size());
  }
  return {};
}

std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// <prefix>/share/morven for a module installed in <prefix>/bin,
// <prefix>/<libdir> or <prefix>/<libdir>/morven, when that directory exists
// (absolute, without ".."); "" otherwise. The module's folder is taken as
// the loader named it and, when that differs, with its links resolved.
std::string InstalledDataDirectory(const std::string& moduleDirectory) {
  const std::string names[] = {moduleDirectory, RealPath(moduleDirectory)};
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const std::string prefix = InstalledPrefix(name);
    if (prefix.empty()) continue;
    const std::string candidate = prefix + "/" + MORVEN_INSTALL_DATADIR;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string resolved = RealPath(candidate);
    if (!resolved.empty()) return resolved;
  }
  return {};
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
    if (config && config[0] == '/') return std::string(config) + "/morven";
    const std::string home = GetHomeDirectory();
    if (!home.empty()) return home + "/.config/morven";
    return {};  // installed without a home folder: nowhere (never the prefix)
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace platform
