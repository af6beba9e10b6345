// SPDX-License-Identifier: MIT
// The platform layer: the few operating-system services Morven needs, in one
// small procedural interface. libmorvenui.so carries the whole layer and
// exports it, so every module of the process shares one instance of its
// state (the named-mutex registry above all). Every function may be called
// from any thread, never throws, and reports failure as a result.
// docs/platform.md describes the registry tree and the environment settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define PLATFORM_API __attribute__((visibility("default")))

namespace platform {

// ---------------------------------------------------------------- threads
using ThreadBody = void (*)(void* arg);
struct Thread;  // opaque; owned by the caller until joined or detached

// Starts body(arg) on a new thread; nullptr when the thread cannot be made.
PLATFORM_API Thread* CreateThread(ThreadBody body, void* arg);
// Waits for the thread to end and frees the handle. false for nullptr or
// when the thread cannot be joined (the handle is freed all the same).
PLATFORM_API bool JoinThread(Thread* thread);
// Lets the thread run on its own and frees the handle.
PLATFORM_API bool DetachThread(Thread* thread);

PLATFORM_API void Sleep(unsigned milliseconds);
// Operating-system id of the calling thread; never 0.
PLATFORM_API unsigned long CurrentThreadId();
PLATFORM_API int CurrentProcessId();

// Runs fn(data) when the calling thread ends (for the process's first thread:
// at normal process exit). Several hooks run in reverse order of
// registration. false when the hook cannot be recorded.
using ThreadExitHook = void (*)(void* data);
PLATFORM_API bool AtThreadExit(ThreadExitHook fn, void* data);

// ---------------------------------------------------------------- named mutex
// One mutex per name in the process, shared by every module that forms the
// same name. Each create gives a handle of its own; the mutex lives while a
// handle is open. Like the mutexes of the system Morven came from, it is
// recursive: the owning thread may wait again and must release as often.
struct NamedMutex;
constexpr unsigned kWaitForever = 0xFFFFFFFFu;

// Creates the mutex, not owned, or opens it when the name exists already.
// nullptr for an empty name or when memory runs out.
PLATFORM_API NamedMutex* CreateNamedMutex(const char* name);
// true once the calling thread owns the mutex; false on time-out or for
// nullptr. kWaitForever waits without time-out.
PLATFORM_API bool WaitNamedMutex(NamedMutex* mutex, unsigned timeoutMs = kWaitForever);
// false when the calling thread does not own the mutex.
PLATFORM_API bool ReleaseNamedMutex(NamedMutex* mutex);
// Closes the handle (it must not be used again). Closing does not release.
PLATFORM_API void CloseNamedMutex(NamedMutex* mutex);

// ---------------------------------------------------------------- modules
// A module handle identifies a loaded executable or shared library. Handles
// from LoadSharedLibrary and from ModuleOfAddress are of the same kind.
using Module = void*;

// Loads a shared library by path or name, resolving every symbol now and
// keeping its symbols local to it (never global). nullptr on failure;
// LastLibraryError() then tells why.
PLATFORM_API Module LoadSharedLibrary(const char* pathOrName);
// The address an exported name stands for, or nullptr.
PLATFORM_API void* ResolveName(Module library, const char* name);
// Drops one load of the library (the counterpart of LoadSharedLibrary).
PLATFORM_API bool UnloadSharedLibrary(Module library);
// The text of the latest load or resolve failure on this thread ("" if none).
PLATFORM_API const char* LastLibraryError();

// The module that contains the address (code or data), or nullptr.
PLATFORM_API Module ModuleOfAddress(const void* address);
// The absolute directory of the module (nullptr: the executable), without a
// trailing '/'; "" when it is unknown.
PLATFORM_API std::string GetModuleDirectory(Module module);

// The files a module ships (resource files, help, device files) sit beside
// it in the build tree. Installed, the module is in one of the prefix's
// folders for programs and libraries (<prefix>/bin, <prefix>/<libdir>,
// <prefix>/<libdir>/morven; morven/installdirs.h) and its files are in
// <prefix>/share/morven: a module counts as installed when its folder ends
// in one of those and <prefix>/share/morven is a directory.
// The directory of the module's files (nullptr: the executable's):
// <prefix>/share/morven (resolved, absolute) when the module is installed,
// else the module's own directory; "" as GetModuleDirectory.
PLATFORM_API std::string GetModuleDataDirectory(Module module);
// The directory of the user's settings files (morven.ini): the module's own
// directory in the build tree; installed (share/ being read-only),
// $XDG_CONFIG_HOME/morven when that variable holds an absolute path, else
// HOME/.config/morven with HOME from GetHomeDirectory (neither is created
// here); "" as GetModuleDirectory, and when installed without a home folder
// (never the prefix: it is not the user's to write).
PLATFORM_API std::string GetModuleSettingsDirectory(Module module);
// The user's home folder: $HOME when set and not empty, else the password
// database's entry of the real user id; "" when neither gives one.
PLATFORM_API std::string GetHomeDirectory();

// ---------------------------------------------------------------- process attach/detach
// Gives a module process attach and detach: define one object of this type
// at namespace scope in the module; attach(module) runs when the module is
// loaded (its static initialisation) and detach(module) when it is unloaded
// or the process ends (its static destruction). Either may be nullptr.
class ProcessHooks {
 public:
  using Hook = void (*)(Module module);
  ProcessHooks(Hook attach, Hook detach) noexcept : detach_(detach), module_(ModuleOfAddress(this)) {
    if (attach) attach(module_);
  }
  ~ProcessHooks() {
    if (detach_) detach_(module_);
  }
  ProcessHooks(const ProcessHooks&) = delete;
  ProcessHooks& operator=(const ProcessHooks&) = delete;

 private:
  Hook detach_;
  Module module_;
};

// ---------------------------------------------------------------- current directory
// The current directory; "" when it cannot be found (removed, unreadable).
PLATFORM_API std::string GetCurrentDir();
// Makes path the current directory. A path longer than maxLength characters
// is refused and changes nothing; so does a path that cannot be entered.
PLATFORM_API bool SetCurrentDir(const char* path, size_t maxLength);

// ---------------------------------------------------------------- files
// Opens an existing file that comes from the user for reading, without ever
// waiting in open() (a FIFO without a writer, a device), and accepts only a
// regular file. Returns the descriptor (close-on-exec, reads block as usual)
// or -1 with errno set: the open's own error, EISDIR for a directory, EINVAL
// for any other file that is not regular. reason, when given, receives a
// short text of why ("No such file or directory", "Permission denied",
// "Is a directory", "Is a FIFO, not a regular file", ...); "" on success.
PLATFORM_API int OpenRegularFile(const char* path, char* reason = nullptr, size_t reasonSize = 0);
// Replaces the file at path with size bytes of data, safely: they are written
// to a temporary file beside it (path.tmpPID), flushed to the disk and
// renamed over path, so a reader sees the old file or the new one, never a
// part. false (errno set, the temporary removed, path untouched) on failure.
PLATFORM_API bool ReplaceFile(const char* path, const void* data, size_t size);
// Removes the temporaries ReplaceFile left beside path (path.tmpPID) when
// their process is gone (killed during a save); those of running processes
// stay. Returns how many were removed.
PLATFORM_API int RemoveStaleTemporaries(const char* path);

// ---------------------------------------------------------------- registry
// A directory tree stands in for HKEY_LOCAL_MACHINE (docs/platform.md): the
// key "SOFTWARE\\Corvane\\Fernway" is the directory SOFTWARE/Corvane/Fernway
// under the root, and its default (unnamed) value is the file "@default" in
// that directory. Results are the Windows error numbers below.
enum : long {
  REG_OK = 0,
  REG_NOT_FOUND = 2,       // no such key, or the key has no default value
  REG_ACCESS_DENIED = 5,   // the key's directory or value file cannot be read
  REG_OUT_OF_MEMORY = 14,
  REG_INVALID_PARAMETER = 87,
  REG_BAD_NAME = 161,      // empty component, "." or "..", or '/' in a key name
  REG_MORE_DATA = 234,     // the data buffer is too small; *size has the size needed
};
enum : unsigned { REG_TYPE_NONE = 0, REG_TYPE_SZ = 1 };  // the default value is text
struct RegistryKey;

// The root of the tree: $MORVEN_REGISTRY_ROOT when set and not empty,
// otherwise $XDG_CONFIG_HOME/morven/registry, otherwise
// $HOME/.config/morven/registry. "" when none can be formed.
PLATFORM_API std::string GetRegistryRoot();
// Opens the key (backslash-separated path below the root) with query access.
PLATFORM_API long OpenRegistryKey(const char* subKey, RegistryKey** key);
// Queries the key's default value. type and size may each be nullptr; with
// data nullptr only type and size are asked for. The size counts the text and
// its terminating zero. With data, *size gives the buffer's size on entry;
// too small gives REG_MORE_DATA and the size needed.
PLATFORM_API long QueryRegistryDefaultValue(RegistryKey* key, unsigned* type, char* data, unsigned* size);
PLATFORM_API void CloseRegistryKey(RegistryKey* key);

}  // namespace platform
