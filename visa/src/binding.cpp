// The VISA binding: the entry table, the loader and the forwarders.
#include "morven/visabinding.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "morven/platform.h"

// Required entry points, in the order the loader resolves them (it stops at
// the first one missing). S: the function returns a ViStatus; V: it returns
// nothing (the peeks and pokes); D: viStatusDesc, whose forwarder falls back
// to built-in descriptions.
#define VISA_REQUIRED_ENTRIES(X)                                                                                  \
  X(S, viOpenDefaultRM, (ViPSession vi), (vi))                                                                     \
  X(S, viFindRsrc, (ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]),          \
    (sesn, expr, vi, retCnt, desc))                                                                                \
  X(S, viFindNext, (ViFindList vi, ViChar desc[]), (vi, desc))                                                     \
  X(S, viOpen, (ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi),             \
    (sesn, name, mode, timeout, vi))                                                                               \
  X(S, viClose, (ViObject vi), (vi))                                                                               \
  X(S, viSetAttribute, (ViObject vi, ViAttr attrName, ViAttrState attrValue), (vi, attrName, attrValue))           \
  X(S, viGetAttribute, (ViObject vi, ViAttr attrName, void* attrValue), (vi, attrName, attrValue))                 \
  X(D, viStatusDesc, (ViObject vi, ViStatus status, ViChar desc[]), (vi, status, desc))                            \
  X(S, viTerminate, (ViObject vi, ViUInt16 degree, ViJobId jobId), (vi, degree, jobId))                            \
  X(S, viLock,                                                                                                     \
    (ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar accessKey[]),        \
    (vi, lockType, timeout, requestedKey, accessKey))                                                              \
  X(S, viUnlock, (ViSession vi), (vi))                                                                             \
  X(S, viEnableEvent, (ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context),            \
    (vi, eventType, mechanism, context))                                                                           \
  X(S, viDisableEvent, (ViSession vi, ViEventType eventType, ViUInt16 mechanism), (vi, eventType, mechanism))      \
  X(S, viDiscardEvents, (ViSession vi, ViEventType eventType, ViUInt16 mechanism), (vi, eventType, mechanism))     \
  X(S, viWaitOnEvent,                                                                                              \
    (ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType, ViPEvent outContext),     \
    (vi, inEventType, timeout, outEventType, outContext))                                                          \
  X(S, viInstallHandler, (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle),                \
    (vi, eventType, handler, userHandle))                                                                          \
  X(S, viUninstallHandler, (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle),              \
    (vi, eventType, handler, userHandle))                                                                          \
  X(S, viRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))                 \
  X(S, viReadAsync, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId), (vi, buf, cnt, jobId))               \
  X(S, viWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))            \
  X(S, viWriteAsync, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId), (vi, buf, cnt, jobId))          \
  X(S, viAssertTrigger, (ViSession vi, ViUInt16 protocol), (vi, protocol))                                         \
  X(S, viReadSTB, (ViSession vi, ViPUInt16 status), (vi, status))                                                  \
  X(S, viClear, (ViSession vi), (vi))                                                                              \
  X(S, viSetBuf, (ViSession vi, ViUInt16 mask, ViUInt32 size), (vi, mask, size))                                   \
  X(S, viFlush, (ViSession vi, ViUInt16 mask), (vi, mask))                                                         \
  X(S, viVPrintf, (ViSession vi, ViConstString writeFmt, ViVAList params), (vi, writeFmt, params))                 \
  X(S, viVScanf, (ViSession vi, ViConstString readFmt, ViVAList arglist), (vi, readFmt, arglist))                  \
  X(S, viVQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params),                  \
    (vi, writeFmt, readFmt, params))                                                                               \
  X(S, viIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8), (vi, space, offset, val8))       \
  X(S, viOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8), (vi, space, offset, val8))       \
  X(S, viIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16), (vi, space, offset, val16))   \
  X(S, viOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16), (vi, space, offset, val16))   \
  X(S, viIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32), (vi, space, offset, val32))   \
  X(S, viOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32), (vi, space, offset, val32))   \
  X(S, viMoveIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8),            \
    (vi, space, offset, length, buf8))                                                                             \
  X(S, viMoveOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8),           \
    (vi, space, offset, length, buf8))                                                                             \
  X(S, viMoveIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16),         \
    (vi, space, offset, length, buf16))                                                                            \
  X(S, viMoveOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16),        \
    (vi, space, offset, length, buf16))                                                                            \
  X(S, viMoveIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32),         \
    (vi, space, offset, length, buf32))                                                                            \
  X(S, viMoveOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32),        \
    (vi, space, offset, length, buf32))                                                                            \
  X(S, viMapAddress,                                                                                               \
    (ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize, ViBoolean access,                 \
     ViAddr suggested, ViPAddr address),                                                                           \
    (vi, mapSpace, mapOffset, mapSize, access, suggested, address))                                                \
  X(S, viUnmapAddress, (ViSession vi), (vi))                                                                       \
  X(V, viPeek8, (ViSession vi, ViAddr address, ViPUInt8 val8), (vi, address, val8))                                \
  X(V, viPoke8, (ViSession vi, ViAddr address, ViUInt8 val8), (vi, address, val8))                                 \
  X(V, viPeek16, (ViSession vi, ViAddr address, ViPUInt16 val16), (vi, address, val16))                            \
  X(V, viPoke16, (ViSession vi, ViAddr address, ViUInt16 val16), (vi, address, val16))                             \
  X(V, viPeek32, (ViSession vi, ViAddr address, ViPUInt32 val32), (vi, address, val32))                            \
  X(V, viPoke32, (ViSession vi, ViAddr address, ViUInt32 val32), (vi, address, val32))                             \
  X(S, viMemAlloc, (ViSession vi, ViBusSize size, ViPBusAddress offset), (vi, size, offset))                       \
  X(S, viMemFree, (ViSession vi, ViBusAddress offset), (vi, offset))

// Optional entry points, resolved after the required ones; each may be
// missing, and its forwarder then answers VI_ERROR_NIMPL_OPER.
#define VISA_OPTIONAL_ENTRIES(X)                                                                                  \
  X(S, viMove,                                                                                                     \
    (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,               \
     ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength),                                            \
    (vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength))                              \
  X(S, viMoveAsync,                                                                                                \
    (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,               \
     ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId),                            \
    (vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, jobId))                       \
  X(S, viBufWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))         \
  X(S, viBufRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))              \
  X(S, viVSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms), (vi, buf, writeFmt, parms)) \
  X(S, viVSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arglist),                         \
    (vi, buf, readFmt, arglist))                                                                                   \
  X(S, viGpibControlREN, (ViSession vi, ViUInt16 mode), (vi, mode))                                                \
  X(S, viVxiCommandQuery, (ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response), (vi, mode, cmd, response))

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
  library = visa;
  loaded.store(true, std::memory_order_release);
  platform::ReleaseNamedMutex(mutex);
  return VI_SUCCESS;
}

template <class Fn>
Fn EntryAs(Entry entry) {
  return reinterpret_cast<Fn>(entries[entry]);
}

}  // namespace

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
#define FORWARD_REQUIRED_S(name, params, args)                           \
  extern "C" ViStatus name params {                                      \
    LOAD_OR_RETURN(loadStatus)                                           \
    return EntryAs<decltype(&::name)>(ENTRY_##name) args;                \
  }
#define FORWARD_REQUIRED_V(name, params, args)                           \
  extern "C" void name params {                                          \
    LOAD_OR_RETURN()                                                     \
    EntryAs<decltype(&::name)>(ENTRY_##name) args;                       \
  }
#define FORWARD_OPTIONAL_S(name, params, args)                           \
  extern "C" ViStatus name params {                                      \
    LOAD_OR_RETURN(loadStatus)                                           \
    auto entry = EntryAs<decltype(&::name)>(ENTRY_##name);               \
    if (!entry) return VI_ERROR_NIMPL_OPER;                              \
    return entry args;                                                   \
  }
#define FORWARD_REQUIRED(kind, name, params, args) FORWARD_REQUIRED_##kind(name, params, args)
#define FORWARD_OPTIONAL(kind, name, params, args) FORWARD_OPTIONAL_##kind(name, params, args)

#define FORWARD_REQUIRED_D(name, params, args)
#define FORWARD_REQUIRED(kind, name, params, args) FORWARD_REQUIRED_##kind(name, params, args)
#define FORWARD_OPTIONAL(kind, name, params, args) FORWARD_OPTIONAL_##kind(name, params, args)

VISA_REQUIRED_ENTRIES(FORWARD_REQUIRED)
VISA_OPTIONAL_ENTRIES(FORWARD_OPTIONAL)

// The description comes from the library when it is loaded, otherwise from
// the built-in table.
extern "C" ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  if (!loaded.load(std::memory_order_acquire)) LoadVisaLibrary();
  if (loaded.load(std::memory_order_acquire)) return EntryAs<decltype(&::viStatusDesc)>(ENTRY_viStatusDesc)(vi, status, desc);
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
