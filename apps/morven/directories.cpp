// Where morven finds its files and keeps the user's: the directories of the
// executable, of libmorven.so, of the host's data and of the settings.
#include <filesystem>
#include <string>

#include "app.h"
#include "morven/exports.h"
#include "morven/platform.h"

std::string ExecutableDirectory() {
  char directory[4096];
  if (!platform::GetModuleDirectory(nullptr, directory, sizeof directory)) return ".";
  return directory;
}

std::string LibraryDirectory() {
  char directory[4096];
  platform::Module library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  if (!library || !platform::GetModuleDirectory(library, directory, sizeof directory)) {
    return ExecutableDirectory();
  }
  // Installed, the loader names the library through the executable's RPATH
  // (P/bin/../lib); the user is shown P/lib.
  return std::filesystem::path(directory).lexically_normal().string();
}

std::string DataDirectory() {
  char directory[4096];
  if (!platform::GetModuleDataDirectory(nullptr, directory, sizeof directory)) return ".";
  return directory;
}

std::string SettingsDirectory() {
  char directory[4096];
  platform::Module library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  if (!library) return LibraryDirectory();
  // Installed without a home folder there is none: "" (never the prefix).
  if (!platform::GetModuleSettingsDirectory(library, directory, sizeof directory)) return "";
  return directory;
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
