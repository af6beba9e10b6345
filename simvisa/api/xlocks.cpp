// SPDX-License-Identifier: MIT
// VISA locks across processes: the lock folder, the lock file of each
// resource and the open-file-description locks on it, and the `held` hint.
// A holder that ends, however it ends, loses its file locks with its files.
#include "api/xlocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "api/internal.h"
#include "trace/trace_note.h"

namespace simvisa {

namespace {

constexpr off_t kKeyOffset = 16;   // the shared lock's access key, as text
constexpr size_t kKeyMax = 256;    // an access key is at most 255 characters
constexpr size_t kNameMax = 200;   // longest file name made from the hex of a name

// The lock folder and the hint, found once per process.
struct Folder {
  bool on = false;
  std::string dir;
  int64_t* held = nullptr;  // the `held` counter (a shared mapping), or none
};

std::string ChooseDir() {
  if (const char* d = std::getenv("MORVEN_VISA_LOCK_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') return std::string(x) + "/morven-visa-locks";
  return "/tmp/morven-visa-locks-" + std::to_string(::geteuid());
}

Folder& TheFolder() {
  static Folder folder = [] {
    Folder f;
    f.dir = ChooseDir();
    if (f.dir == "off") return f;
    ::mkdir(f.dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(f.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
      TraceNote("cross-process locks off: the lock folder " + f.dir +
                    " is not a folder of this user only (mode 0700)",
                false);
      return f;
    }
    f.on = true;
    int fd = ::open((f.dir + "/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return f;
    struct stat hs {};
    if (::fstat(fd, &hs) == 0 && (hs.st_size >= 8 || ::ftruncate(fd, 8) == 0)) {
      void* p = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) f.held = static_cast<int64_t*>(p);
    }
    ::close(fd);
    return f;
  }();
  return folder;
}

// The file name of a resource: the hex of its key; a long one keeps its
// beginning and adds a hash of the whole.
std::string FileName(const std::string& key) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : key) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  if (hex.size() <= kNameMax) return hex;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  hex.resize(kNameMax - 17);
  hex.push_back('-');
  for (int i = 15; i >= 0; --i) hex.push_back(digits[(h >> (i * 4)) & 15]);
  return hex;
}

int FileOf(ResourceShared& r) {
  XLockFile& x = r.xlock;
  int fd = x.fd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> lock(x.openMutex);
  fd = x.fd.load(std::memory_order_relaxed);
  if (fd >= 0 || x.openFailed) return fd;
  fd = ::open((TheFolder().dir + "/" + FileName(r.key)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) x.openFailed = true;
  x.fd.store(fd, std::memory_order_release);
  return fd;
}

struct flock Range(short type, off_t start) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  return fl;
}

// Sets (F_RDLCK, F_WRLCK, F_UNLCK) the lock on byte `at` without waiting.
bool SetLock(int fd, short type, off_t at) {
  struct flock fl = Range(type, at);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// What another open file holds on byte 0 (F_UNLCK nothing, F_RDLCK,
// F_WRLCK); F_WRLCK when the kernel cannot say.
short OthersHold(int fd) {
  struct flock fl = Range(F_WRLCK, 0);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return F_WRLCK;
  return fl.l_type;
}

void CountHeld(int delta) {
  if (int64_t* held = TheFolder().held) std::atomic_ref<int64_t>(*held).fetch_add(delta, std::memory_order_acq_rel);
}

// Takes the key mutex (byte 1), briefly retrying.
bool TakeKeyMutex(int fd) {
  for (int i = 0; i < 200; ++i) {
    if (SetLock(fd, F_WRLCK, 1)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

void WriteKey(int fd, const std::string& key) {
  if (::pwrite(fd, key.data(), key.size(), kKeyOffset) == static_cast<ssize_t>(key.size()))
    (void)::ftruncate(fd, kKeyOffset + static_cast<off_t>(key.size()));
}

std::string ReadKey(int fd) {
  char buf[kKeyMax];
  ssize_t n = ::pread(fd, buf, sizeof buf, kKeyOffset);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// One attempt at the shared hold with `key`.
bool TryShared(int fd, const std::string& key) {
  if (!TakeKeyMutex(fd)) return false;
  bool got = false;
  short others = OthersHold(fd);
  if (others == F_UNLCK) {
    got = SetLock(fd, F_RDLCK, 0);
    if (got) WriteKey(fd, key);
  } else if (others == F_RDLCK && ReadKey(fd) == key) {
    got = SetLock(fd, F_RDLCK, 0);
  }
  SetLock(fd, F_UNLCK, 1);
  return got;
}

}  // namespace

XLockFile::~XLockFile() {
  int f = fd.load();
  if (f < 0) return;
  if (held != kNone) CountHeld(-1);
  ::close(f);
}

namespace {

// One step of XLockSync, under the file's mutex: lets go of what is no
// longer needed, or makes one attempt at what is (with `acquire`).
// *done: nothing is left to do.
void SyncOnce(ResourceShared& r, bool acquire, bool* done) {
  XLockFile& x = r.xlock;
  std::lock_guard<std::mutex> hold(x.mutex);
  int want = kNone;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.exclusiveOwner != VI_NULL)
      want = kExclusive;
    else if (!r.sharedHolders.empty())
      want = kShared;
    key = r.sharedKey;
  }
  *done = true;
  if (want == x.held) return;
  int fd = FileOf(r);
  if (fd < 0) return;  // no lock file: this resource stays within the process
  if (want < x.held) {
    if (want == kShared) {
      // From exclusive to shared: the key goes in while nobody else can read it.
      WriteKey(fd, key);
      SetLock(fd, F_RDLCK, 0);
    } else {
      SetLock(fd, F_UNLCK, 0);
      CountHeld(-1);
    }
    x.held = want;
    return;
  }
  if (!acquire) return;
  if (want == kExclusive ? SetLock(fd, F_WRLCK, 0) : TryShared(fd, key)) {
    if (x.held == kNone) CountHeld(1);
    x.held = want;
    return;
  }
  *done = false;
}

}  // namespace

// The file's mutex is not held while waiting: the process's other sessions
// let go of their locks meanwhile, and a session that joins a shared lock
// here while another waits for it finds it taken once that one has it.
ViStatus XLockSync(ResourceShared& r, bool acquire, ViUInt32 timeoutMs,
                   std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
  if (!TheFolder().on) return VI_SUCCESS;
  auto sleep = std::chrono::milliseconds(1);
  for (;;) {
    bool done = false;
    SyncOnce(r, acquire, &done);
    if (done) return VI_SUCCESS;
    if (timeoutMs == VI_TMO_IMMEDIATE || (cancel && cancel->load())) return VI_ERROR_RSRC_LOCKED;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return VI_ERROR_TMO;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(sleep, deadline - now));
    if (sleep < std::chrono::milliseconds(10)) sleep += std::chrono::milliseconds(1);
  }
}

ViStatus XLockCheckOthers(ResourceShared& r) {
  Folder& f = TheFolder();
  if (!f.on) return VI_SUCCESS;
  if (f.held && std::atomic_ref<int64_t>(*f.held).load(std::memory_order_acquire) == 0) return VI_SUCCESS;
  int fd = FileOf(r);
  if (fd < 0) return VI_SUCCESS;
  return OthersHold(fd) == F_UNLCK ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
}

}  // namespace simvisa
