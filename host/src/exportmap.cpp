// SPDX-License-Identifier: MIT
// Build-time helper: writes the linker version script of libmorven.so (the
// nine entry points, the host calls and every callback of the combined table, nothing else)
// and the list of the names it exports, one a line.
#include <cstdio>
#include <set>
#include <string>

#include "morven/extensions.h"
#include "morven/host.h"

namespace {

const char* const kEntryPoints[] = {
    "LoadInitialPanels", "OpenVisaSession",      "CloseAllWindows",
    "UpdatePanelPrefs",  "QueryReallyQuit",      "CloseAllExtResources",
    "InstallWindowHook", "GetMorvenPathNames",   "_SetDir_",
    "GetMorvenHostCalls",  // the host calls (morven/hostcalls.h)
    nullptr,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: morven_exportmap VERSION_SCRIPT NAMES\n");
    return 2;
  }
  RegisterSystemModules();  // done at process attach already; harmless again
  const ui::CallbackName* table = CombinedCallbackNames();
  if (!table) return 1;
  std::set<std::string> callbacks;
  for (const ui::CallbackName* row = table; row->name; ++row) callbacks.insert(row->name);

  FILE* map = std::fopen(argv[1], "w");
  FILE* names = std::fopen(argv[2], "w");
  if (!map || !names) {
    std::fprintf(stderr, "morven_exportmap: cannot write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  std::fprintf(map, "{\n  global:\n");
  for (const char* const* name = kEntryPoints; *name; ++name) {
    std::fprintf(map, "    %s;\n", *name);
    std::fprintf(names, "%s\n", *name);
  }
  // A callback is exported under its own name whether it has C or C++
  // linkage, with the signature of a control or of a panel callback.
  for (const std::string& name : callbacks) std::fprintf(map, "    %s;\n", name.c_str());
  std::fprintf(map, "    extern \"C++\" {\n");
  for (const std::string& name : callbacks) {
    std::fprintf(map, "      \"%s(int, int, int, void*, int, int)\";\n", name.c_str());
    std::fprintf(map, "      \"%s(int, int, void*, int, int)\";\n", name.c_str());
    std::fprintf(names, "%s\n", name.c_str());
  }
  std::fprintf(map, "    };\n  local: *;\n};\n");
  bool ok = std::fclose(map) == 0;
  ok = std::fclose(names) == 0 && ok;
  return ok ? 0 : 1;
}
