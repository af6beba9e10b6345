// SPDX-License-Identifier: MIT
// VISA locks across the processes of one user: a lock file per resource in
// the lock folder, with open-file-description locks on it (byte 0 the
// process's hold on the resource, byte 1 a short mutex around the shared
// lock's access key at offset 16), and the folder's `held` hint that lets
// the access check skip the kernel while no process holds any lock.
#pragma once

#include <morven/visa.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace simvisa {

struct ResourceShared;

// What a process holds on a resource's lock file (byte 0).
enum XLockHold : int { kNone = 0, kShared = 1, kExclusive = 2 };

// The lock file of one resource, kept by its ResourceShared.
struct XLockFile {
  std::mutex mutex;         // one change of the process's hold at a time, never held while waiting
                            // (taken before ResourceShared::mutex)
  std::mutex openMutex;     // opening the file (taken last)
  std::atomic<int> fd{-1};  // the lock file, opened on first need
  bool openFailed = false;  // under openMutex: not opened, not tried again
  int held = kNone;         // under `mutex`: an XLockHold
  XLockFile() = default;
  XLockFile(const XLockFile&) = delete;
  XLockFile& operator=(const XLockFile&) = delete;
  ~XLockFile();
};

// Brings the process's hold on the lock file of `r` in line with the VISA
// locks its sessions have (kExclusive with an exclusive one, kShared with
// only shared ones, kNone without). Letting go never waits. With `acquire`, a
// stronger hold is also taken, waiting until `deadline` (`timeoutMs` the
// viLock time-out; VI_TMO_IMMEDIATE does not wait) while another process
// holds the resource, or `cancel` is set: VI_ERROR_TMO at the deadline,
// VI_ERROR_RSRC_LOCKED without waiting or when cancelled.
ViStatus XLockSync(ResourceShared& r, bool acquire, ViUInt32 timeoutMs,
                   std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);

// VI_ERROR_RSRC_LOCKED when another process holds a VISA lock on `r`; for
// a process that holds none there itself.
ViStatus XLockCheckOthers(ResourceShared& r);

}  // namespace simvisa
