// SPDX-License-Identifier: MIT
// Locks: exclusive and shared, nested, with access keys, across every session
// to one resource in the process (ResourceShared), and held against other
// processes through the resource's lock file (xlocks.cpp).
#include <unistd.h>

#include <cstring>

#include "api/rm.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

std::atomic<uint32_t> keySerial{0};

bool HoldsShared(const ResourceShared& r, ViSession s) { return r.sharedHolders.count(s) != 0; }

// Releases one nesting; *released tells the lock that ended (else VI_NO_LOCK).
ViStatus UnlockLocal(Session& s, ViAccessMode* released) {
  ResourceShared& r = *s.shared;
  ViSession me = s.handle;
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.sharedHolders.find(me);
  if (r.exclusiveOwner == me) {
    if (--r.exclusiveCount > 0) return VI_SUCCESS_NESTED_EXCLUSIVE;
    r.exclusiveOwner = VI_NULL;
    r.changed.notify_all();
    *released = VI_EXCLUSIVE_LOCK;
    return it != r.sharedHolders.end() ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
  }
  if (it == r.sharedHolders.end()) return VI_ERROR_SESN_NLOCKED;
  if (--it->second > 0) return VI_SUCCESS_NESTED_SHARED;
  r.sharedHolders.erase(it);
  if (r.sharedHolders.empty()) r.sharedKey.clear();
  r.changed.notify_all();
  *released = VI_SHARED_LOCK;
  return VI_SUCCESS;
}

}  // namespace

ViStatus CheckAccess(Session& s) {
  ResourceShared& r = *s.shared;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.exclusiveOwner != VI_NULL) return r.exclusiveOwner == s.handle ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
    if (!r.sharedHolders.empty()) return HoldsShared(r, s.handle) ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
  }
  // No lock here: another process may hold one.
  return XLockCheckOthers(r);
}

namespace {

// Releases the lock of `type` a session has just been given.
void UndoLocalLock(Session& s, ViAccessMode type) {
  ResourceShared& r = *s.shared;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (type == VI_EXCLUSIVE_LOCK) {
    if (r.exclusiveOwner == s.handle && --r.exclusiveCount == 0) r.exclusiveOwner = VI_NULL;
  } else {
    auto it = r.sharedHolders.find(s.handle);
    if (it != r.sharedHolders.end() && --it->second == 0) {
      r.sharedHolders.erase(it);
      if (r.sharedHolders.empty()) r.sharedKey.clear();
    }
  }
  r.changed.notify_all();
}

// After a lock ended here: lets go of what the process no longer needs to
// hold against other processes (never waits).
void OthersReleased(ResourceShared& r) { XLockSync(r, false, VI_TMO_IMMEDIATE, {}, nullptr); }

// After a session was given a lock of `type` here: holds it against other
// processes too, within what is left of the viLock time-out; undoes the
// local lock when another process keeps it.
ViStatus OthersLocked(Session& s, ViAccessMode type, ViUInt32 timeoutMs, std::chrono::steady_clock::time_point deadline) {
  ViStatus st = XLockSync(*s.shared, true, timeoutMs, deadline, &s.closed);
  if (st >= VI_SUCCESS) return st;
  UndoLocalLock(s, type);
  OthersReleased(*s.shared);
  return st;
}

// The time-out of the device's lock request: what is left until the
// deadline of viLock, rounded up to whole milliseconds. VI_TMO_IMMEDIATE and
// VI_TMO_INFINITE go as they are. When the wait for the process-wide lock
// used all of it, the device is still asked, with 1 ms, the shortest wait
// the protocols express: the lock here was got within the time-out, and a
// device that is free gives its lock at once, while one that is held
// answers VI_ERROR_TMO, as a viLock with a time-out should (a request with
// 0 would mean "do not wait" and answer VI_ERROR_RSRC_LOCKED).
uint32_t DeviceLockTimeout(ViUInt32 timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs == VI_TMO_IMMEDIATE || timeoutMs == VI_TMO_INFINITE) return timeoutMs;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left < 1) return 1;
  return left >= timeoutMs ? timeoutMs : static_cast<uint32_t>(left);
}

// After the process-wide lock was taken for the first time: takes the
// device's own lock too (a transport that has one), within what is left of
// the viLock time-out `timeoutMs` that ends at `deadline`, and undoes the
// local one when the device refuses.
ViStatus DeviceLocked(Session& s, ViAccessMode type, const std::string& key, ViUInt32 timeoutMs,
                      std::chrono::steady_clock::time_point deadline) {
  if (!s.transport->lock) return VI_SUCCESS;
  ViStatus st = s.transport->lock(s, type, key, DeviceLockTimeout(timeoutMs, deadline));
  if (st >= VI_SUCCESS) return VI_SUCCESS;
  // The device refused: the lock this process gave is taken back.
  UndoLocalLock(s, type);
  OthersReleased(*s.shared);
  return st;
}

// After the last nesting of a lock was released here (`local` the status of
// that release): gives the device's lock back.
ViStatus DeviceUnlocked(Session& s, ViAccessMode type, ViStatus local) {
  if (!s.transport->unlock) return local;
  ViStatus st = s.transport->unlock(s, type);
  if (st >= VI_SUCCESS) return local;
  // The session has let go of the lock all the same (it no longer holds it
  // here, and may not be able to ask the device again), but the failure is
  // not reported as success. viUnlock's own codes have none for a device
  // that fails (VI_ERROR_SESN_NLOCKED would say the session held no lock,
  // which is not so), so the codes of I/O operations tell it: the link gone
  // (VI_ERROR_CONN_LOST: a closed connection, an invalid link) or any other
  // failure of the request (VI_ERROR_IO: an error answered, a release the
  // device refuses, no answer).
  return st == VI_ERROR_CONN_LOST ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
}

}  // namespace

ViStatus LockSession(Session& s, ViAccessMode type, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar* accessKey) {
  if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  std::string requested;
  if (type == VI_SHARED_LOCK && requestedKey) {
    size_t n = ::strnlen(requestedKey, 256);
    if (n > 255) return VI_ERROR_INV_ACCESS_KEY;
    requested.assign(requestedKey, n);
  }
  ResourceShared& r = *s.shared;
  ViSession me = s.handle;
  auto deadline = DeadlineFromTimeout(timeout);
  std::unique_lock<std::mutex> lock(r.mutex);

  // Another thread of this session may get the lock while this one waits,
  // so whether the session holds it already is asked again after every wake:
  // then the call only nests.
  if (type == VI_EXCLUSIVE_LOCK) {
    if (accessKey) accessKey[0] = 0;
    // A session that shares the lock may also take it exclusively.
    auto free = [&] {
      return r.exclusiveOwner == VI_NULL && (r.sharedHolders.empty() || HoldsShared(r, me));
    };
    for (;;) {
      if (r.exclusiveOwner == me) {
        ++r.exclusiveCount;
        return VI_SUCCESS_NESTED_EXCLUSIVE;
      }
      if (free()) break;
      if (timeout == VI_TMO_IMMEDIATE || s.closed.load()) return VI_ERROR_RSRC_LOCKED;
      if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout && r.exclusiveOwner != me && !free())
        return VI_ERROR_TMO;
    }
    // A closing session has released its locks or will do so under r.mutex
    // after this; it must not take a new one that nobody would release.
    if (s.closed.load()) return VI_ERROR_INV_OBJECT;
    r.exclusiveOwner = me;
    r.exclusiveCount = 1;
    lock.unlock();
    ViStatus st = OthersLocked(s, VI_EXCLUSIVE_LOCK, timeout, deadline);
    if (st < VI_SUCCESS) return st;
    return DeviceLocked(s, VI_EXCLUSIVE_LOCK, "", timeout, deadline);
  }

  auto free = [&] {
    if (r.exclusiveOwner != VI_NULL && r.exclusiveOwner != me) return false;
    return r.sharedHolders.empty() || (!requested.empty() && requested == r.sharedKey);
  };
  for (;;) {
    auto it = r.sharedHolders.find(me);
    if (it != r.sharedHolders.end()) {
      if (!requested.empty() && requested != r.sharedKey) return VI_ERROR_INV_ACCESS_KEY;
      ++it->second;
      if (accessKey) std::strcpy(accessKey, r.sharedKey.c_str());
      return VI_SUCCESS_NESTED_SHARED;
    }
    if (free()) break;
    if (timeout == VI_TMO_IMMEDIATE || s.closed.load()) return VI_ERROR_RSRC_LOCKED;
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout && !HoldsShared(r, me) && !free())
      return VI_ERROR_TMO;
  }
  if (s.closed.load()) return VI_ERROR_INV_OBJECT;
  if (r.sharedHolders.empty()) {
    if (requested.empty())
      requested = "morven-lock-" + std::to_string(::getpid()) + "-" + std::to_string(++keySerial);
    r.sharedKey = requested;
  }
  r.sharedHolders[me] = 1;
  if (accessKey) std::strcpy(accessKey, r.sharedKey.c_str());
  std::string key = r.sharedKey;
  lock.unlock();
  ViStatus st = OthersLocked(s, VI_SHARED_LOCK, timeout, deadline);
  if (st < VI_SUCCESS) {
    if (accessKey) accessKey[0] = 0;
    return st;
  }
  return DeviceLocked(s, VI_SHARED_LOCK, key, timeout, deadline);
}

ViStatus UnlockSession(Session& s) {
  ViAccessMode released = VI_NO_LOCK;
  ViStatus status = UnlockLocal(s, &released);
  if (released == VI_NO_LOCK) return status;
  OthersReleased(*s.shared);
  return DeviceUnlocked(s, released, status);
}

void ReleaseLocks(Session& s) {
  ResourceShared& r = *s.shared;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.exclusiveOwner == s.handle) {
      r.exclusiveOwner = VI_NULL;
      r.exclusiveCount = 0;
    }
    r.sharedHolders.erase(s.handle);
    if (r.sharedHolders.empty()) r.sharedKey.clear();
    r.changed.notify_all();
  }
  OthersReleased(r);
}

}  // namespace simvisa
