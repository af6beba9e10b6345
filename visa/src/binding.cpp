// SPDX-License-Identifier: MIT
// The VISA binding: the entry table, the loader and the forwarders.
#include "morven/visabinding.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "morven/platform.h"
#include "morven/visaentries.h"
#include "morven/visatracer.h"

namespace {

#define ENTRY_INDEX(kind, name, params, args) ENTRY_##name,
enum Entry : int { VISA_REQUIRED_ENTRIES(ENTRY_INDEX) VISA_OPTIONAL_ENTRIES(ENTRY_INDEX) ENTRY_COUNT };
#undef ENTRY_INDEX
constexpr int REQUIRED_ENTRY_COUNT = ENTRY_viMemFree + 1;
static_assert(REQUIRED_ENTRY_COUNT == 51 && ENTRY_COUNT == 59);

#define ENTRY_NAME(kind, name, params, args) #name,
const char* const entryNames[ENTRY_COUNT] = {VISA_REQUIRED_ENTRIES(ENTRY_NAME) VISA_OPTIONAL_ENTRIES(ENTRY_NAME)};
#undef ENTRY_NAME

// Set once the library is loaded and every required entry is resolved;
// never cleared. The entry table is complete before it is set.
std::atomic<bool> loaded{false};
// Written only while the load mutex is held and the loaded flag is clear.
platform::Module library = nullptr;
void* entries[ENTRY_COUNT];
// The flag of the binding's trace hub; set before the loaded flag.
const std::atomic<bool>* traceFlag = nullptr;
// Kept open for the life of the process once made.
std::atomic<platform::NamedMutex*> loadMutex{nullptr};

struct BuiltInDescription {
  ViStatus code;
  const char* text;
};
const BuiltInDescription builtInDescriptions[] = {
    {VI_SUCCESS, "Operation completed successfully."},
    {VI_ERROR_ALLOC, "Insufficient system resources to perform necessary memory allocation."},
    {VI_ERROR_INV_SESSION, "The given session or object reference is invalid."},
    {VI_ERROR_SYSTEM_ERROR, "Unknown system error (miscellaneous error).  Possibly, unable to load visa32.dll."},
    {VI_ERROR_INV_SETUP, "Some implementation-specific configuration file is corrupt or does not exist."},
    {VI_ERROR_LIBRARY_NFOUND, "A code library required by VISA could not be located or loaded."},
    {0, nullptr},
};

// VISA's size of a description buffer.
constexpr size_t kDescriptionSize = 256;

template <class Fn>
Fn EntryAs(Entry entry) {
  return reinterpret_cast<Fn>(entries[entry]);
}

TraceContext TracedCalls() { return {VisaTrace(), EntryAs<decltype(&::viGetAttribute)>(ENTRY_viGetAttribute)}; }

// ---------------------------------------------------------------- handlers
//
// The library calls a handler with an event context only; the calls the
// handler makes with it reach the forwarders without their session. So a
// handler is installed as RunHandler with a thunk of its own (the caller's
// handler and user handle) in place of the user handle: while the trace is
// on, RunHandler tells it which session the context belongs to for as long
// as the handler runs. A thunk is made once for each pair of handler and
// user handle and kept for the life of the process (a handler may still be
// running with it when it is uninstalled); uninstalling a pair finds its
// thunk, VI_ANY_HNDLR goes to the library as it is.

struct HandlerThunk {
  ViHndlr handler;
  ViAddr userHandle;
};

decltype(&::viInstallHandler) libraryInstallHandler = nullptr;
decltype(&::viUninstallHandler) libraryUninstallHandler = nullptr;

std::mutex thunkMutex;
// Never destroyed: handlers may run on the library's threads at exit.
auto* const thunks = new std::map<std::pair<ViHndlr, ViAddr>, std::unique_ptr<HandlerThunk>>;

ViStatus _VI_FUNCH RunHandler(ViSession vi, ViEventType eventType, ViEvent context, ViAddr userHandle) {
  const auto* thunk = static_cast<const HandlerThunk*>(userHandle);
  if (!TraceOn(*traceFlag)) [[likely]]
    return thunk->handler(vi, eventType, context, thunk->userHandle);
  const TraceContext traced = TracedCalls();
  TraceEventContext(traced, context, vi);
  const ViStatus status = thunk->handler(vi, eventType, context, thunk->userHandle);
  TraceEventContextDone(traced, context);
  return status;
}

// The thunk of the pair; made when make, otherwise nullptr when there is none.
HandlerThunk* ThunkOf(ViHndlr handler, ViAddr userHandle, bool make) {
  std::lock_guard<std::mutex> lock(thunkMutex);
  auto found = thunks->find({handler, userHandle});
  if (found != thunks->end()) return found->second.get();
  if (!make) return nullptr;
  auto made = std::make_unique<HandlerThunk>(HandlerThunk{handler, userHandle});
  HandlerThunk* thunk = made.get();
  thunks->emplace(std::make_pair(handler, userHandle), std::move(made));
  return thunk;
}

ViStatus _VI_FUNC InstallThunkedHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
  // A null handler is the library's to refuse.
  if (!handler) return libraryInstallHandler(vi, eventType, handler, userHandle);
  return libraryInstallHandler(vi, eventType, RunHandler, ThunkOf(handler, userHandle, true));
}

ViStatus _VI_FUNC UninstallThunkedHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
  HandlerThunk* thunk = handler ? ThunkOf(handler, userHandle, false) : nullptr;
  if (!thunk) return libraryUninstallHandler(vi, eventType, handler, userHandle);
  return libraryUninstallHandler(vi, eventType, RunHandler, thunk);
}

// Takes the load mutex, making it first if no thread has yet.
bool TakeLoadMutex() {
  platform::NamedMutex* known = loadMutex.load(std::memory_order_acquire);
  if (known) return platform::WaitNamedMutex(known);
  char name[64];
  std::snprintf(name, sizeof name, "Corvane Tessera/PAV VISA Library %d", platform::CurrentProcessId());
  platform::NamedMutex* made = platform::CreateNamedMutex(name);
  if (!made) return false;
  if (!platform::WaitNamedMutex(made)) {
    platform::CloseNamedMutex(made);
    return false;
  }
  if (loadMutex.compare_exchange_strong(known, made, std::memory_order_acq_rel)) return true;
  // Another thread stored its handle while this one waited: use that one.
  platform::ReleaseNamedMutex(made);
  platform::CloseNamedMutex(made);
  return platform::WaitNamedMutex(known);
}

// Loads the library and resolves its entries; on failure *why (when given)
// says why in words.
ViStatus LoadVisaLibrary(std::string* why = nullptr) {
  if (loaded.load(std::memory_order_acquire)) return VI_SUCCESS;
  if (!TakeLoadMutex()) {
    if (why) *why = "cannot make the VISA library's load mutex";
    return VI_ERROR_SYSTEM_ERROR;
  }
  platform::NamedMutex* mutex = loadMutex.load(std::memory_order_acquire);
  if (library) {
    platform::ReleaseNamedMutex(mutex);
    return VI_SUCCESS;
  }
  const char* file = VisaLibraryName();
  platform::Module visa = platform::LoadSharedLibrary(file);
  if (!visa) {
    if (why) *why = std::string("cannot load ") + file + ": " + platform::LastLibraryError();
    platform::ReleaseNamedMutex(mutex);
    return VI_ERROR_LIBRARY_NFOUND;
  }
  for (int i = 0; i < REQUIRED_ENTRY_COUNT; ++i) {
    entries[i] = platform::ResolveName(visa, entryNames[i]);
    if (!entries[i]) {
      if (why) *why = std::string(file) + " does not export " + entryNames[i];
      for (void*& entry : entries) entry = nullptr;
      platform::UnloadSharedLibrary(visa);
      platform::ReleaseNamedMutex(mutex);
      return VI_ERROR_SYSTEM_ERROR;
    }
  }
  for (int i = REQUIRED_ENTRY_COUNT; i < ENTRY_COUNT; ++i) entries[i] = platform::ResolveName(visa, entryNames[i]);
  // Handlers go through their thunks (above).
  libraryInstallHandler = reinterpret_cast<decltype(&::viInstallHandler)>(entries[ENTRY_viInstallHandler]);
  libraryUninstallHandler = reinterpret_cast<decltype(&::viUninstallHandler)>(entries[ENTRY_viUninstallHandler]);
  entries[ENTRY_viInstallHandler] = reinterpret_cast<void*>(&InstallThunkedHandler);
  entries[ENTRY_viUninstallHandler] = reinterpret_cast<void*>(&UninstallThunkedHandler);
  library = visa;
  traceFlag = &TraceFlag(VisaTrace());
  loaded.store(true, std::memory_order_release);
  platform::ReleaseNamedMutex(mutex);
  return VI_SUCCESS;
}


}  // namespace

TraceHub* VisaTrace() {
  // The process's one hub: the binding is linked once, into libmorven.so,
  // and a host reaches this hub through the library's host calls
  // (morven/hostcalls.h).
  static TraceHub* const hub = CreateTraceHub();
  return hub;
}

bool IsVisaLibraryLoaded() {
  return loaded.load(std::memory_order_acquire);
}

const char* VisaLibraryName() {
  const char* file = std::getenv("MORVEN_VISA_LIBRARY");
  return file && *file ? file : kDefaultVisaLibrary;
}

ViStatus LoadVisaLibraryExplained(std::string* why) {
  std::string reason;
  const ViStatus status = LoadVisaLibrary(&reason);
  if (why) *why = status < VI_SUCCESS ? reason : std::string();
  return status;
}

// ---------------------------------------------------------------- forwarders

#define LOAD_OR_RETURN(onFailure)                        \
  if (!loaded.load(std::memory_order_acquire)) {         \
    ViStatus loadStatus = LoadVisaLibrary();             \
    if (loadStatus < VI_SUCCESS) return onFailure;       \
  }
// Traced, the call goes through TraceOf (morven/visatracer.h); untraced it
// costs one relaxed load more than the call itself.
#define TRACED(name, params, entry, args) \
  [&](auto... a) { return TraceOf<&::name>::Call(TracedCalls(), #name, #params, entry, a...); } args
#define FORWARD_REQUIRED_S(name, params, args)                           \
  extern "C" ViStatus name params {                                      \
    LOAD_OR_RETURN(loadStatus)                                           \
    auto entry = EntryAs<decltype(&::name)>(ENTRY_##name);               \
    if (TraceOn(*traceFlag)) [[unlikely]]                                \
      return TRACED(name, params, entry, args);                          \
    return entry args;                                                   \
  }
#define FORWARD_REQUIRED_V(name, params, args)                           \
  extern "C" void name params {                                          \
    LOAD_OR_RETURN()                                                     \
    auto entry = EntryAs<decltype(&::name)>(ENTRY_##name);               \
    if (TraceOn(*traceFlag)) [[unlikely]]                                \
      return TRACED(name, params, entry, args);                          \
    entry args;                                                          \
  }
#define FORWARD_OPTIONAL_S(name, params, args)                           \
  extern "C" ViStatus name params {                                      \
    LOAD_OR_RETURN(loadStatus)                                           \
    auto entry = EntryAs<decltype(&::name)>(ENTRY_##name);               \
    if (!entry) return VI_ERROR_NIMPL_OPER;                              \
    if (TraceOn(*traceFlag)) [[unlikely]]                                \
      return TRACED(name, params, entry, args);                          \
    return entry args;                                                   \
  }
// viStatusDesc has a forwarder of its own, below.
#define FORWARD_REQUIRED_D(name, params, args)
#define FORWARD_REQUIRED(kind, name, params, args) FORWARD_REQUIRED_##kind(name, params, args)
#define FORWARD_OPTIONAL(kind, name, params, args) FORWARD_OPTIONAL_##kind(name, params, args)

VISA_REQUIRED_ENTRIES(FORWARD_REQUIRED)
VISA_OPTIONAL_ENTRIES(FORWARD_OPTIONAL)

// The description comes from the library when it is loaded, otherwise from
// the built-in table.
extern "C" ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  if (!loaded.load(std::memory_order_acquire)) LoadVisaLibrary();
  if (loaded.load(std::memory_order_acquire)) {
    auto entry = EntryAs<decltype(&::viStatusDesc)>(ENTRY_viStatusDesc);
    if (TraceOn(*traceFlag)) [[unlikely]]
      return TRACED(viStatusDesc, (ViObject vi, ViStatus status, ViChar desc[]), entry, (vi, status, desc));
    return entry(vi, status, desc);
  }
  for (const BuiltInDescription* d = builtInDescriptions; d->text; ++d) {
    if (d->code == status) {
      std::snprintf(desc, kDescriptionSize, "%s", d->text);
      return VI_SUCCESS;
    }
  }
  std::snprintf(desc, kDescriptionSize, "Unknown status value 0x%08lX", static_cast<unsigned long>(static_cast<ViUInt32>(status)));
  return VI_WARN_UNKNOWN_STATUS;
}

// ---------------------------------------------------------------- formatted I/O

extern "C" ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  va_list params;
  va_start(params, writeFmt);
  ViStatus status = viVPrintf(vi, writeFmt, params);
  va_end(params);
  return status;
}

extern "C" ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
  va_list arglist;
  va_start(arglist, readFmt);
  ViStatus status = viVScanf(vi, readFmt, arglist);
  va_end(arglist);
  return status;
}

extern "C" ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  va_list params;
  va_start(params, readFmt);
  ViStatus status = viVQueryf(vi, writeFmt, readFmt, params);
  va_end(params);
  return status;
}

extern "C" ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  va_list params;
  va_start(params, writeFmt);
  ViStatus status = viVSPrintf(vi, buf, writeFmt, params);
  va_end(params);
  return status;
}

extern "C" ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  va_list arglist;
  va_start(arglist, readFmt);
  ViStatus status = viVSScanf(vi, buf, readFmt, arglist);
  va_end(arglist);
  return status;
}
