// The user's home folder: $HOME, else the password database's entry.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "morven/platform.h"

namespace platform {
namespace {

bool Copy(const char* text, char* buffer, size_t size) {
  const size_t n = std::strlen(text);
  if (n >= size) return false;
  std::memcpy(buffer, text, n + 1);
  return true;
}

}  // namespace

bool GetHomeDirectory(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  const char* home = std::getenv("HOME");
  if (home && *home) return Copy(home, buffer, size);
  // HOME unset (a service, env -i): the password database knows the user's.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE &&
         scratch.size() < (1u << 20)) {
    scratch.resize(scratch.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return false;
  if (Copy(found->pw_dir, buffer, size)) return true;
  buffer[0] = '\0';
  return false;
}

}  // namespace platform
