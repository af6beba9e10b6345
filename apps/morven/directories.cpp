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
  if (!library || !platform::GetModuleSettingsDirectory(library, directory, sizeof directory)) {
    return LibraryDirectory();
  }
  return directory;
}

