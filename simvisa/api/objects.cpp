// SPDX-License-Identifier: MIT
// The object table, shared resource state and session look-up.
#include <unordered_map>

#include "api/internal.h"

namespace simvisa {

namespace {

std::mutex tableMutex;
std::unordered_map<ViObject, std::shared_ptr<Object>> table;
// Handles count up from a start that does not look like a small number, so
// that a stale or made-up handle is unlikely to name a live object.
ViObject nextHandle = 0x00010001;

// Under tableMutex: gives the object the next handle and enters it.
ViObject EnterObject(const std::shared_ptr<Object>& object) {
  ViObject handle = nextHandle++;
  if (nextHandle == VI_NULL) nextHandle = 0x00010001;
  object->handle = handle;
  table.emplace(handle, object);
  return handle;
}

std::mutex sharedMutex;
std::map<std::string, std::weak_ptr<ResourceShared>> sharedByName;

}  // namespace

ViStatus Object::GetAttribute(ViAttr, void*) { return VI_ERROR_NSUP_ATTR; }
ViStatus Object::SetAttribute(ViAttr, ViAttrState) { return VI_ERROR_NSUP_ATTR; }

ViObject RegisterObject(const std::shared_ptr<Object>& object) {
  try {
    std::lock_guard<std::mutex> lock(tableMutex);
    return EnterObject(object);
  } catch (const std::bad_alloc&) {
    object->handle = VI_NULL;
    return VI_NULL;
  }
}

ViStatus RegisterOwnedObject(const std::shared_ptr<Object>& object, ViObject* handle) {
  *handle = VI_NULL;
  try {
    std::lock_guard<std::mutex> lock(tableMutex);
    // The owner's viClose removes it from the table before it gathers what
    // the owner holds (both under tableMutex), so an object entered here is
    // either gathered and closed with it or not entered at all.
    auto owner = table.find(object->rm);
    if (owner == table.end() || owner->second->closed.load()) return VI_ERROR_INV_OBJECT;
    *handle = EnterObject(object);
    return VI_SUCCESS;
  } catch (const std::bad_alloc&) {
    object->handle = VI_NULL;
    return VI_ERROR_ALLOC;
  }
}

std::shared_ptr<Object> FindObject(ViObject handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  auto it = table.find(handle);
  if (it == table.end() || it->second->closed.load()) return nullptr;
  return it->second;
}

std::shared_ptr<Object> TakeObject(ViObject handle) {
  std::lock_guard<std::mutex> lock(tableMutex);
  auto it = table.find(handle);
  if (it == table.end()) return nullptr;
  std::shared_ptr<Object> object = std::move(it->second);
  table.erase(it);
  object->closed.store(true);
  return object;
}

std::vector<ViObject> ObjectsOf(ViSession rm) {
  std::vector<ViObject> out;
  std::lock_guard<std::mutex> lock(tableMutex);
  for (auto& [handle, object] : table)
    if (object->rm == rm) out.push_back(handle);
  return out;
}

std::shared_ptr<ResourceShared> ShareResource(const std::string& canonical) {
  std::string key;
  key.reserve(canonical.size());
  for (char c : canonical) key.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  std::lock_guard<std::mutex> lock(sharedMutex);
  for (auto it = sharedByName.begin(); it != sharedByName.end();) {
    if (it->second.expired())
      it = sharedByName.erase(it);
    else
      ++it;
  }
  auto& slot = sharedByName[key];
  std::shared_ptr<ResourceShared> shared = slot.lock();
  if (!shared) {
    shared = std::make_shared<ResourceShared>();
    shared->name = canonical;
    shared->key = key;
    slot = shared;
  }
  return shared;
}

std::shared_ptr<Session> FindSession(ViSession vi) {
  std::shared_ptr<Object> object = FindObject(vi);
  if (!object || object->kind != ObjKind::Session) return nullptr;
  return std::static_pointer_cast<Session>(object);
}

ViStatus AcquireSession(ViSession vi, bool needAccess, std::shared_ptr<Session>* out) {
  std::shared_ptr<Session> s = FindSession(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (needAccess) {
    ViStatus st = CheckAccess(*s);
    if (st < VI_SUCCESS) return st;
  }
  *out = std::move(s);
  return VI_SUCCESS;
}

std::chrono::steady_clock::time_point DeadlineFromTimeout(uint32_t timeoutMs) {
  if (timeoutMs == VI_TMO_INFINITE) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace simvisa
