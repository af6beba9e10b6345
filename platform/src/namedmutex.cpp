// SPDX-License-Identifier: MIT
// Process-wide named mutexes: a registry of mutex objects by name, each a
// recursive mutex with an owner thread, shared through counted handles.
#include "morven/platform.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace platform {

namespace {

struct MutexObject {
  std::mutex lock;
  std::condition_variable freed;
  unsigned long owner = 0;  // thread id, 0 when free
  unsigned count = 0;       // recursion depth of the owner
  size_t handles = 0;       // guarded by registryLock
};

std::mutex registryLock;

// Never destroyed, so that handles closed during process exit still find it.
std::map<std::string, MutexObject*>& Registry() {
  static auto* registry = new std::map<std::string, MutexObject*>;
  return *registry;
}

}  // namespace

struct NamedMutex {
  MutexObject* object;
  std::map<std::string, MutexObject*>::iterator entry;
};

NamedMutex* CreateNamedMutex(const char* name) {
  if (!name || !*name) return nullptr;
  try {
    std::lock_guard<std::mutex> guard(registryLock);
    auto& registry = Registry();
    auto entry = registry.find(name);
    if (entry == registry.end()) {
      auto* object = new MutexObject;
      try {
        entry = registry.emplace(name, object).first;
      } catch (...) {
        delete object;
        throw;
      }
    }
    auto* handle = new NamedMutex{entry->second, entry};
    ++entry->second->handles;
    return handle;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool WaitNamedMutex(NamedMutex* mutex, unsigned timeoutMs) {
  if (!mutex) return false;
  MutexObject& m = *mutex->object;
  unsigned long self = CurrentThreadId();
  std::unique_lock<std::mutex> guard(m.lock);
  if (m.owner == self) {
    ++m.count;
    return true;
  }
  if (timeoutMs == kWaitForever) {
    m.freed.wait(guard, [&] { return m.owner == 0; });
  } else if (!m.freed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m.owner == 0; })) {
    return false;
  }
  m.owner = self;
  m.count = 1;
  return true;
}

bool ReleaseNamedMutex(NamedMutex* mutex) {
  if (!mutex) return false;
  MutexObject& m = *mutex->object;
  std::lock_guard<std::mutex> guard(m.lock);
  if (m.owner != CurrentThreadId()) return false;
  if (--m.count == 0) {
    m.owner = 0;
    m.freed.notify_one();
  }
  return true;
}

void CloseNamedMutex(NamedMutex* mutex) {
  if (!mutex) return;
  {
    std::lock_guard<std::mutex> guard(registryLock);
    if (--mutex->object->handles == 0) {
      delete mutex->object;
      Registry().erase(mutex->entry);
    }
  }
  delete mutex;
}

}  // namespace platform
