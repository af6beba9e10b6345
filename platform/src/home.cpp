// SPDX-License-Identifier: MIT
// The user's home folder: $HOME, else the password database's entry.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "morven/platform.h"

namespace platform {

std::string GetHomeDirectory() {
  try {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // HOME unset (a service, env -i): the password database knows the user's.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE &&
           scratch.size() < (1u << 20)) {
      scratch.resize(scratch.size() * 2);
    }
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace platform
