// SPDX-License-Identifier: MIT
// Where morven finds its files and keeps the user's: the directories of the
// executable, of libmorven.so, of the host's data and of the settings.
#include <filesystem>
#include <string>

#include "app.h"
#include "morven/exports.h"
#include "morven/platform.h"

std::string ExecutableDirectory() {
  const std::string directory = platform::GetModuleDirectory(nullptr);
  return directory.empty() ? "." : directory;
}

std::string LibraryDirectory() {
  platform::Module library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  const std::string directory = library ? platform::GetModuleDirectory(library) : std::string();
  if (directory.empty()) return ExecutableDirectory();
  // Installed, the loader names the library through the executable's RPATH
  // (P/bin/../lib); the user is shown P/lib.
  return std::filesystem::path(directory).lexically_normal().string();
}

std::string DataDirectory() {
  const std::string directory = platform::GetModuleDataDirectory(nullptr);
  return directory.empty() ? "." : directory;
}

std::string SettingsDirectory() {
  platform::Module library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  if (!library) return LibraryDirectory();
  // Installed without a home folder there is none: "" (never the prefix).
  return platform::GetModuleSettingsDirectory(library);
}


// Temporaries of the settings files' safe saves (platform::ReplaceFile) that
// a process killed during its save left behind; the write history is
// libmorven.so's, beside them (docs/host.md).
constexpr const char* kSavedSettingsFiles[] = {"morven.ini", "morven.last", "morven.history", nullptr};
void RemoveStaleSaves() {
  const std::string directory = SettingsDirectory();
  if (directory.empty()) return;
  for (const char* const* name = kSavedSettingsFiles; *name; ++name) {
    platform::RemoveStaleTemporaries((directory + "/" + *name).c_str());
  }
}
