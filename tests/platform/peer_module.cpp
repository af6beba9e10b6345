// SPDX-License-Identifier: MIT
// A second module of the process: it forms mutex names on its own and
// records its process attach and detach.
#include "morven/platform.h"

namespace {

platform::Module attachedAs = nullptr;
platform::Module* detachNote = nullptr;

void OnAttach(platform::Module module) {
  attachedAs = module;
}
void OnDetach(platform::Module module) {
  if (detachNote) *detachNote = module;
}

platform::ProcessHooks hooks(OnAttach, OnDetach);

}  // namespace

// Opens the mutex by name and tries to take it within timeoutMs; releases
// and closes it again. true when it could be taken.
extern "C" __attribute__((visibility("default"))) bool PeerTakeMutex(const char* name, unsigned timeoutMs) {
  platform::NamedMutex* m = platform::CreateNamedMutex(name);
  if (!m) return false;
  bool taken = platform::WaitNamedMutex(m, timeoutMs);
  if (taken) platform::ReleaseNamedMutex(m);
  platform::CloseNamedMutex(m);
  return taken;
}

extern "C" __attribute__((visibility("default"))) platform::Module PeerAttachedAs() {
  return attachedAs;
}

extern "C" __attribute__((visibility("default"))) void PeerNoteDetach(platform::Module* note) {
  detachNote = note;
}
