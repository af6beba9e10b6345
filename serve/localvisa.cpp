// SPDX-License-Identifier: MIT
// Loading the VISA library of morven-serve's shares (localvisa.h).
#include "localvisa.h"

#include <cstdlib>
#include <mutex>

#include "morven/platform.h"

namespace serve {

namespace {

constexpr char kBundledVisaLibrary[] = "libmorvenvisa.so";

struct EntryRow {
  const char* name;
  void** slot;
  bool optional;
};

LocalVisa table;

}  // namespace

const LocalVisa* LoadLocalVisa(std::string* error) {
  static std::once_flag once;
  static const LocalVisa* loaded = nullptr;
  static std::string why;
  std::call_once(once, [] {
    std::string file;
    const char* named = std::getenv("MORVEN_VISA_LIBRARY");
    platform::Module lib = nullptr;
    if (named && *named) {
      file = named;
      lib = platform::LoadSharedLibrary(named);
    } else {
      std::string dir = platform::GetModuleDirectory(nullptr);
      if (!dir.empty()) {
        for (const char* rel : {"/", "/" MORVEN_SERVE_BUNDLED_VISA_DIR "/"}) {
          file = dir + rel + kBundledVisaLibrary;
          lib = platform::LoadSharedLibrary(file.c_str());
          if (lib) break;
        }
      }
    }
    if (!lib) {
      why = "cannot load the VISA library " + file + ": " + platform::LastLibraryError();
      return;
    }
#define ROW(name, optional) {#name, reinterpret_cast<void**>(&table.name), optional}
    const EntryRow rows[] = {
        ROW(viOpenDefaultRM, false), ROW(viOpen, false),          ROW(viClose, false),
        ROW(viWrite, false),         ROW(viRead, false),          ROW(viReadSTB, false),
        ROW(viClear, false),         ROW(viAssertTrigger, false), ROW(viGpibControlREN, true),
        ROW(viLock, false),          ROW(viUnlock, false),        ROW(viSetAttribute, false),
        ROW(viGetAttribute, false),  ROW(viEnableEvent, false),   ROW(viInstallHandler, false),
        ROW(viUninstallHandler, false), {nullptr, nullptr, false},
    };
#undef ROW
    for (const EntryRow* r = rows; r->name; ++r) {
      *r->slot = platform::ResolveName(lib, r->name);
      if (!*r->slot && !r->optional) {
        why = file + " does not export " + r->name;
        return;
      }
    }
    loaded = &table;
  });
  if (!loaded && error) *error = why;
  return loaded;
}

}  // namespace serve
