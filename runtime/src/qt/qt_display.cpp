// SPDX-License-Identifier: MIT
#include "qt/qt_display.h"

#include <QLibraryInfo>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ui::detail::qt {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t end = s.find(sep, start);
    const std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The platform plugin file for `name` in the places Qt looks.
bool PluginExists(const std::string& name) {
  std::vector<std::string> dirs;
  for (const auto& d : Split(Env("QT_QPA_PLATFORM_PLUGIN_PATH"), ':')) dirs.push_back(d);
  for (const auto& d : Split(Env("QT_PLUGIN_PATH"), ':')) dirs.push_back(d + "/platforms");
  dirs.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  for (const auto& d : dirs) {
    if (FileExists(d + "/libq" + name + ".so")) return true;
  }
  return false;
}

// Opens and closes an X connection through libxcb, as Qt's xcb plugin would.
bool XcbConnects(const std::string& display, std::string* why) {
  if (display.empty()) {
    *why = "DISPLAY is not set";
    return false;
  }
  void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    *why = "libxcb.so.1 cannot be loaded";
    return false;
  }
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(lib, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(lib, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "xcb_disconnect"));
  bool ok = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    void* c = connect(display.c_str(), nullptr);
    ok = c != nullptr && hasError(c) == 0;
    if (c != nullptr) disconnect(c);
  }
  ::dlclose(lib);
  if (!ok) *why = "cannot connect to the X display \"" + display + "\"";
  return ok;
}

bool WaylandReachable(std::string* why) {
  std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) {
    *why = "WAYLAND_DISPLAY is not set";
    return false;
  }
  if (name[0] != '/') name = Env("XDG_RUNTIME_DIR") + "/" + name;
  if (!FileExists(name)) {
    *why = "no Wayland socket at " + name;
    return false;
  }
  return true;
}

bool PlatformStarts(const std::string& spec, const std::string& xDisplay, std::string* why) {
  const std::string name = spec.substr(0, spec.find(':'));
  if (!PluginExists(name)) {
    *why = "the Qt platform plugin \"" + name + "\" is not installed";
    return false;
  }
  if (name == "xcb") return XcbConnects(xDisplay, why);
  if (name.rfind("wayland", 0) == 0) return WaylandReachable(why);
  return true;  // offscreen, minimal, vnc, ...: need no display server
}

}  // namespace

bool DisplayAvailable(int argc, char** argv, std::string* why) {
  std::string platform;
  std::string xDisplay = Env("DISPLAY");
  for (int i = 1; argv != nullptr && i + 1 < argc; ++i) {
    if (argv[i] == nullptr || argv[i + 1] == nullptr) continue;
    if (std::strcmp(argv[i], "-platform") == 0) platform = argv[i + 1];
    if (std::strcmp(argv[i], "-display") == 0) xDisplay = argv[i + 1];
  }
  if (platform.empty()) platform = Env("QT_QPA_PLATFORM");
  if (platform.empty()) {
    if (xDisplay.empty() && Env("WAYLAND_DISPLAY").empty()) {
      *why =
          "no display: DISPLAY and WAYLAND_DISPLAY are not set (run with a display, set "
          "QT_QPA_PLATFORM=offscreen, or use the headless view)";
      return false;
    }
    // Qt's choice on Linux: Wayland first in a Wayland session, else X11.
    platform = Env("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
  }
  std::string reasons;
  for (const auto& spec : Split(platform, ';')) {
    std::string reason;
    if (PlatformStarts(spec, xDisplay, &reason)) return true;
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
  }
  *why = "no display: " + (reasons.empty() ? std::string("QT_QPA_PLATFORM names no platform") : reasons);
  return false;
}

}  // namespace ui::detail::qt
