// SPDX-License-Identifier: MIT
// Opening files that come from the user (settings, help database, device
// files, scripts) without letting them block the process: open() never
// waits (O_NONBLOCK), and only a regular file is accepted.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "morven/platform.h"

namespace platform {
namespace {

void PutReason(char* reason, size_t size, const char* text) {
  if (reason && size > 0) std::snprintf(reason, size, "%s", text);
}

// The text of an errno value, thread-safe whichever strerror_r glibc offers.
void PutErrno(char* reason, size_t size, int error) {
  if (!reason || size == 0) return;
  char buffer[128] = "";
  auto put = [&](auto result) {
    if constexpr (std::is_same_v<decltype(result), char*>) {
      PutReason(reason, size, result);
    } else {
      PutReason(reason, size, result == 0 ? buffer : "Unknown error");
    }
  };
  put(strerror_r(error, buffer, sizeof buffer));
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "Is a directory";
  if (S_ISFIFO(mode)) return "Is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  return "Is not a regular file";
}

}  // namespace

int OpenRegularFile(const char* path, char* reason, size_t reasonSize) {
  PutReason(reason, reasonSize, "");
  if (!path || !*path) {
    errno = ENOENT;
    PutErrno(reason, reasonSize, ENOENT);
    return -1;
  }
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    PutErrno(reason, reasonSize, error);
    errno = error;
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    PutErrno(reason, reasonSize, error);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    PutReason(reason, reasonSize, KindOf(info.st_mode));
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file do not wait on a writer; the descriptor reads
  // like any other from here on.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    close(fd);
    PutErrno(reason, reasonSize, error);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace platform

namespace platform {

bool ReplaceFile(const char* path, const void* data, size_t size) {
  if (!path || !*path || (!data && size > 0)) {
    errno = EINVAL;
    return false;
  }
  // A temporary name of this process beside the file, so that the rename
  // stays on one file system and two processes never share a temporary.
  char temp[4096];
  const int n = std::snprintf(temp, sizeof temp, "%s.tmp%d", path, static_cast<int>(getpid()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof temp) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd;
  do {
    fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const auto* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t written = write(fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    p += written;
    left -= static_cast<size_t>(written);
  }
  if (ok) ok = fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp, path) == 0) return true;
  const int failure = ok ? errno : error;
  unlink(temp);
  errno = failure;
  return false;
}

int RemoveStaleTemporaries(const char* path) {
  if (!path || !*path) return 0;
  const std::string full(path);
  const size_t slash = full.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
  const std::string prefix = (slash == std::string::npos ? full : full.substr(slash + 1)) + ".tmp";
  DIR* folder = opendir(directory.c_str());
  if (!folder) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = name + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    if (!*digits || *end || errno != 0 || pid <= 0 || pid > INT_MAX || !std::isdigit(static_cast<unsigned char>(*digits)))
      continue;
    if (pid == getpid()) continue;
    // A process that no longer exists: kill() with no signal finds none. One
    // of another user's that runs (EPERM) keeps its file.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    if (unlinkat(dirfd(folder), name, 0) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

}  // namespace platform
