// SPDX-License-Identifier: MIT
// The resource manager: the device file and the configuration file in use,
// viOpenDefaultRM, viParseRsrc(Ex) (with aliases), viOpen (the device
// file's resource, else the transport the registry names) and viClose.
// viFindRsrc is in find.cpp.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "api/rm.h"
#include "devices/devfile_text.h"
#include "trace/trace_note.h"
#include "transports/transport.h"
#include "morven/installdirs.h"
#include "morven/version.h"

namespace simvisa {

namespace {

std::mutex rmMutex;
std::weak_ptr<RmState> currentRm;  // the loaded device file while any RM session uses it
std::string lastSetupError;        // why the last viOpenDefaultRM failed ("" none)

// Why the last failed viOpen of the calling thread failed.
struct OpenFault {
  ViStatus status = VI_SUCCESS;
  std::string why;
};
thread_local OpenFault lastOpenFault;

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the library's file, links resolved: loaded through a link
// (morven's LIBDIR/morven/libmorvenvisa.so), it is the real file's folder.
std::string LibraryDir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&viOpenDefaultRM), &info) && info.dli_fname) {
    char real[PATH_MAX];
    std::string path = ::realpath(info.dli_fname, real) ? real : info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

// The device file to load: MORVEN_SIM_DEVICES, else the bundled default file
// beside the library. Empty when none is found (`why` says so).
std::string DeviceFilePath(std::string* bundledDir, std::string* why) {
  std::string dir = LibraryDir();
  const char* candidates[] = {"/devices/default.yaml", "/default.yaml", "/../resources/devices/default.yaml",
                              "/" MORVEN_INSTALL_LIBDIR_TO_DATADIR "/devices/default.yaml"};
  std::string bundled;
  for (const char* c : candidates) {
    if (FileExists(dir + c)) {
      bundled = dir + c;
      break;
    }
  }
  if (!bundled.empty()) *bundledDir = bundled.substr(0, bundled.rfind('/'));
  const char* env = std::getenv("MORVEN_SIM_DEVICES");
  if (env && *env) return env;
  if (bundled.empty()) *why = "no device file: MORVEN_SIM_DEVICES is not set and there is no default.yaml beside " + dir;
  return bundled;
}

struct RmObject : Object {
  RmObject() : Object(ObjKind::Rm) {}
  std::shared_ptr<RmState> state;
  ViStatus GetAttribute(ViAttr attr, void* value) override;
  ViStatus SetAttribute(ViAttr attr, ViAttrState value) override;
  ViUInt32 timeout = kDefaultTimeoutMs;
  ViUInt64 userData = 0;
};

ViStatus RmObject::GetAttribute(ViAttr attr, void* value) {
  if (!value) return VI_ERROR_INV_PARAMETER;
  auto str = [&](const char* s) {
    std::strncpy(static_cast<char*>(value), s, 255);
    static_cast<char*>(value)[255] = 0;
    return VI_SUCCESS;
  };
  auto u32 = [&](ViUInt32 v) {
    std::memcpy(value, &v, sizeof v);
    return VI_SUCCESS;
  };
  switch (attr) {
    case VI_ATTR_RSRC_NAME: return str("::INSTR");
    case VI_ATTR_RSRC_CLASS: return str("");
    case VI_ATTR_RSRC_MANF_NAME: return str("Morven");
    case VI_ATTR_RSRC_IMPL_VERSION: return u32(MORVEN_VISA_IMPL_VERSION);
    case VI_ATTR_RSRC_SPEC_VERSION: return u32(VI_SPEC_VERSION);
    case VI_ATTR_RSRC_LOCK_STATE: return u32(VI_NO_LOCK);
    case VI_ATTR_MAX_QUEUE_LENGTH: return u32(50);
    case VI_ATTR_TMO_VALUE: return u32(timeout);
    case VI_ATTR_USER_DATA_32: return u32(static_cast<ViUInt32>(userData));
    case VI_ATTR_USER_DATA_64: std::memcpy(value, &userData, sizeof userData); return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_ID: {
      ViUInt16 v = 0x0FFF;
      std::memcpy(value, &v, sizeof v);
      return VI_SUCCESS;
    }
  }
  return VI_ERROR_NSUP_ATTR;
}

ViStatus RmObject::SetAttribute(ViAttr attr, ViAttrState value) {
  switch (attr) {
    case VI_ATTR_TMO_VALUE:
      if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
      timeout = static_cast<ViUInt32>(value);
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32:
      userData = (userData & ~uint64_t{0xFFFFFFFF}) | (value & 0xFFFFFFFF);
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64: userData = value; return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_RSRC_MANF_NAME:
    case VI_ATTR_RSRC_IMPL_VERSION:
    case VI_ATTR_RSRC_SPEC_VERSION:
    case VI_ATTR_RSRC_LOCK_STATE:
    case VI_ATTR_RSRC_MANF_ID: return VI_ERROR_ATTR_READONLY;
  }
  return VI_ERROR_NSUP_ATTR;
}

}  // namespace

void CopyName(ViChar* out, const std::string& name) {
  if (!out) return;
  size_t n = std::min<size_t>(name.size(), VI_FIND_BUFLEN - 1);
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}

bool IsMessageBased(uint16_t intfType, const devfile::ResourceDef* rdef) {
  if (intfType == VI_INTF_PXI) return false;
  if ((intfType == VI_INTF_VXI || intfType == VI_INTF_GPIB_VXI) && rdef)
    return rdef->intf.deviceClass == VI_VXI_CLASS_MESSAGE;
  return true;
}

std::string SetupErrorText() {
  std::lock_guard<std::mutex> lock(rmMutex);
  return lastSetupError;
}

std::string SetupWarningText() {
  std::lock_guard<std::mutex> lock(rmMutex);
  std::shared_ptr<RmState> state = currentRm.lock();
  std::string text;
  if (!state) return text;
  for (const std::string& w : state->warnings) text += (text.empty() ? "" : "; ") + w;
  return text;
}

ViStatus OpenDefaultRm(ViPSession vi) {
  if (!vi) return VI_ERROR_INV_PARAMETER;
  *vi = VI_NULL;
  std::shared_ptr<RmState> state;
  {
    std::lock_guard<std::mutex> lock(rmMutex);
    state = currentRm.lock();
    if (!state) {
      std::string bundledDir, why;
      std::string path = DeviceFilePath(&bundledDir, &why);
      if (path.empty()) {
        lastSetupError = why;
        return VI_ERROR_INV_SETUP;
      }
      bool named = false;
      std::string configPath = libconfig::ConfigPath(&named);
      libconfig::LoadResult config =
          configPath.empty() ? libconfig::LoadResult{std::make_shared<libconfig::Config>(), {}}
                             : libconfig::LoadConfig(configPath, named);
      if (!config.config) {
        lastSetupError = config.error;
        TraceNote(config.error, false);
        return VI_ERROR_INV_SETUP;
      }
      devfile::LoadOptions options;
      options.bundledDir = bundledDir;
      options.resolveAttr = [](std::string_view name, uint32_t* id) {
        const AttrDesc* d = FindAttrDescByName(std::string(name));
        if (!d) return false;
        *id = d->id;
        return true;
      };
      options.checkAttr = AttrDefaultFault;
      devfile::LoadResult loaded = devfile::LoadDeviceFile(path, options);
      if (!loaded.file) {
        lastSetupError = loaded.error.empty() ? path + ": cannot be used" : loaded.error;
        return VI_ERROR_INV_SETUP;
      }
      state = std::make_shared<RmState>();
      state->file = std::shared_ptr<devfile::DeviceFile>(std::move(loaded.file));
      state->path = path;
      state->config = config.config;
      libconfig::SetCurrent(state->config);
      // A board the configuration names is real: the device file's
      // resources on it are left out.
      for (size_t i = 0; i < state->file->ResourceCount(); ++i) {
        const devfile::ResourceDef& r = state->file->ResourceAt(i);
        if (const libconfig::GpibBoard* b = state->config->RealBoard(r.parsed) ? state->config->Board(r.parsed.board) : nullptr)
          TraceNote(path + ": " + r.parsed.canonical + " is left out: board " + std::to_string(b->board) +
                        " is a real board (" + b->where + ")",
                    true);
      }
      state->warnings = std::move(loaded.warnings);
      currentRm = state;
    }
    lastSetupError.clear();
  }
  auto rm = std::make_shared<RmObject>();
  rm->state = state;
  ViObject handle = RegisterObject(rm);
  if (!handle) return VI_ERROR_ALLOC;
  *vi = handle;
  return state->warnings.empty() ? VI_SUCCESS : VI_WARN_CONFIG_NLOADED;
}

bool ParseRsrcOrAlias(const RmState& state, const char* name, devfile::RsrcName* parsed) {
  std::string target = state.config->Unalias(name);
  if (!devfile::ParseRsrcName(target.empty() ? std::string_view(name) : std::string_view(target), parsed))
    return false;
  return parsed->intfType != devfile::INTF_TYPE_NONE;
}

std::shared_ptr<RmState> RmStateOf(ViSession sesn) {
  std::shared_ptr<Object> object = FindObject(sesn);
  if (!object || object->kind != ObjKind::Rm) return nullptr;
  return static_cast<RmObject*>(object.get())->state;
}

ViStatus ParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum, ViChar rsrcClass[],
                   ViChar expanded[], ViChar alias[]) {
  std::shared_ptr<RmState> state = RmStateOf(rmSesn);
  if (!state) return VI_ERROR_INV_OBJECT;
  if (!rsrcName) return VI_ERROR_INV_RSRC_NAME;
  devfile::RsrcName parsed;
  if (!ParseRsrcOrAlias(*state, rsrcName, &parsed)) return VI_ERROR_INV_RSRC_NAME;
  if (intfType) *intfType = parsed.intfType;
  if (intfNum) *intfNum = parsed.board;
  CopyName(rsrcClass, parsed.rsrcClass);
  CopyName(expanded, parsed.canonical);
  CopyName(alias, state->config->AliasOf(parsed.canonical));
  return VI_SUCCESS;
}

ViStatus Open(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
  if (vi) *vi = VI_NULL;
  lastOpenFault = {};
  std::shared_ptr<RmState> state = RmStateOf(sesn);
  if (!state) return VI_ERROR_INV_OBJECT;
  if (!vi) return VI_ERROR_INV_PARAMETER;
  if (!name) return VI_ERROR_INV_RSRC_NAME;
  if (mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) return VI_ERROR_INV_ACC_MODE;
  devfile::RsrcName parsed;
  if (!ParseRsrcOrAlias(*state, name, &parsed)) return VI_ERROR_INV_RSRC_NAME;

  auto s = std::make_shared<Session>();
  s->rmState = state;
  s->rm = sesn;
  // A resource on a board the configuration names is never simulated.
  bool real = state->config->RealBoard(parsed);
  const devfile::ResourceDef* rdef = real ? nullptr : state->file->FindResource(parsed.canonical);
  if (!rdef && !real && parsed.intfType == VI_INTF_GPIB && parsed.parts.size() == 2 && parsed.parts[1] == "0") {
    // Some clients (PyVISA 1.11) spell a device without a secondary address
    // with secondary address 0 (GPIB0::5::0::INSTR).
    rdef = state->file->FindResource("GPIB" + std::to_string(parsed.board) + "::" + parsed.parts[0] + "::INSTR");
  }
  if (rdef) {
    s->rsrc = rdef->parsed;
    s->rdef = rdef;
    s->device = state->file->DeviceOf(*rdef);
    if (!s->device) return VI_ERROR_ALLOC;
    s->transport = &kSimTransport;
    s->messageBased = IsMessageBased(parsed.intfType, rdef);
  } else {
    s->rsrc = parsed;
    s->transport = FindTransport(parsed);
    if (!s->transport || !s->transport->open) return VI_ERROR_RSRC_NFOUND;
    // An open time-out of 0 (VI_TMO_IMMEDIATE) still gives the connection
    // the session's default time-out to come up.
    std::string why;
    ViStatus st = s->transport->open(s, timeout ? timeout : kDefaultTimeoutMs, &why);
    if (st < VI_SUCCESS) {
      if (!why.empty()) lastOpenFault = {st, why};
      return st;
    }
  }
  InitAttributes(*s);
  s->shared = ShareResource(s->rsrc.canonical);

  // Fails once the manager's viClose has begun; a session entered before
  // that is closed by it, and this open then fails as well.
  ViObject handle = VI_NULL;
  ViStatus status = RegisterOwnedObject(s, &handle);
  if (status < VI_SUCCESS) return status;
  if (mode & VI_EXCLUSIVE_LOCK) {
    status = LockSession(*s, VI_EXCLUSIVE_LOCK, timeout, nullptr, nullptr);
    if (status < VI_SUCCESS) {
      bool closedMeanwhile = s->closed.load();
      if (std::shared_ptr<Object> taken = TakeObject(handle)) taken->OnClose();
      return closedMeanwhile ? VI_ERROR_INV_OBJECT : status;
    }
    status = VI_SUCCESS;
  }
  if ((mode & VI_LOAD_CONFIG) &&
      (!rdef || (rdef->attributes.empty() && (!rdef->device || rdef->device->attributes.empty()))))
    status = VI_WARN_CONFIG_NLOADED;
  EventsOnOpen(*s);
  if (s->transport->onOpen) s->transport->onOpen(*s);
  if (s->closed.load()) return VI_ERROR_INV_OBJECT;
  *vi = handle;
  return status;
}

ViStatus Close(ViObject vi) {
  if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
  std::shared_ptr<Object> object = TakeObject(vi);
  if (!object) return VI_ERROR_INV_OBJECT;
  ViStatus status = VI_SUCCESS;
  if (object->kind == ObjKind::Rm) {
    for (ViObject child : ObjectsOf(vi))
      if (std::shared_ptr<Object> taken = TakeObject(child)) taken->OnClose();
  }
  ViStatus st = object->OnClose();
  if (st < VI_SUCCESS) status = st;
  return status;
}

Session::~Session() = default;

ViStatus Session::OnClose() {
  abortIo.store(true);
  WakeTransfer(*this);
  AsyncOnClose(*this);
  if (transport->onClose) transport->onClose(*this);
  EventsOnClose(*this);
  RegioOnClose(*this);
  // Event contexts and other objects this session made go with it.
  for (ViObject child : ObjectsOf(handle))
    if (std::shared_ptr<Object> taken = TakeObject(child)) taken->OnClose();
  {
    // Wait until a synchronous transfer still running has seen the abort.
    std::lock_guard<std::mutex> io(ioMutex);
  }
  if (transport->close) transport->close(*this);
  if (shared) ReleaseLocks(*this);
  return VI_SUCCESS;
}

std::string OpenFaultText(ViStatus status) {
  return lastOpenFault.status == status && status < VI_SUCCESS ? lastOpenFault.why : std::string();
}

}  // namespace simvisa
