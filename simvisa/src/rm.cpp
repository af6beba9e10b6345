// The resource manager: the device file in use, viOpenDefaultRM, viFindRsrc
// and viFindNext (with attribute expressions), viParseRsrc(Ex), viOpen and
// viClose.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "internal.h"
#include "rm.h"
#include "socket.h"

namespace simvisa {

namespace {

std::mutex rmMutex;
std::weak_ptr<RmState> currentRm;  // the loaded device file while any RM session uses it
std::string lastSetupError;        // why the last viOpenDefaultRM failed ("" none)

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LibraryDir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&viOpenDefaultRM), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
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
                              "/../share/morven/devices/default.yaml"};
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
  ViUInt32 timeout = 2000;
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
    case VI_ATTR_RSRC_IMPL_VERSION: return u32(0x00100000);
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

struct FindList : Object {
  FindList() : Object(ObjKind::FindList) {}
  std::mutex mutex;
  std::vector<std::string> names;
  size_t next = 0;
};

void CopyName(ViChar* out, const std::string& name) {
  if (!out) return;
  size_t n = std::min<size_t>(name.size(), VI_FIND_BUFLEN - 1);
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}

// ------------------------------------------------------------ expressions

// Translates the resource part of a search expression (VISA's regular
// expression: ? * + [] [^] | () and \ escapes) into an ECMAScript pattern.
bool TranslatePattern(const std::string& expr, std::string* out) {
  std::string re;
  for (size_t i = 0; i < expr.size(); ++i) {
    char c = expr[i];
    switch (c) {
      case '?': re += '.'; break;
      case '*':
      case '+':
        if (re.empty() || re.back() == '(' || re.back() == '|') return false;
        re += c;
        break;
      case '|':
      case '(':
      case ')': re += c; break;
      case '[': {
        size_t close = expr.find(']', i + 2);
        if (close == std::string::npos) return false;
        re += '[';
        for (size_t j = i + 1; j < close; ++j) {
          char k = expr[j];
          if (k == '\\' || (k == '[' )) re += '\\';
          re += k;
        }
        re += ']';
        i = close;
        break;
      }
      case '\\':
        if (i + 1 >= expr.size()) return false;
        ++i;
        [[fallthrough]];
      default:
        if (std::strchr(".^$\\{}[]()*+?|/", expr[i])) re += '\\';
        re += expr[i];
    }
  }
  *out = re;
  return true;
}

// Attribute expression: comparisons of attributes with numbers or quoted
// texts, joined by && and ||, negated by !, grouped by parentheses.
class AttrExpr {
 public:
  AttrExpr(const std::string& text, Session& s) : t_(text), s_(s) {}
  // -1: syntax error, 0 false, 1 true.
  int Eval() {
    bool v;
    if (!Or(&v)) return -1;
    Skip();
    if (p_ != t_.size()) return -1;
    return v ? 1 : 0;
  }

 private:
  void Skip() {
    while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
  }
  bool Eat(const char* tok) {
    Skip();
    size_t n = std::strlen(tok);
    if (t_.compare(p_, n, tok) == 0) {
      p_ += n;
      return true;
    }
    return false;
  }
  bool Or(bool* v) {
    if (!And(v)) return false;
    while (Eat("||")) {
      bool r;
      if (!And(&r)) return false;
      *v = *v || r;
    }
    return true;
  }
  bool And(bool* v) {
    if (!Not(v)) return false;
    while (Eat("&&")) {
      bool r;
      if (!Not(&r)) return false;
      *v = *v && r;
    }
    return true;
  }
  bool Not(bool* v) {
    if (Eat("!") ) {
      if (t_.compare(p_, 1, "=") == 0) return false;
      if (!Not(v)) return false;
      *v = !*v;
      return true;
    }
    if (Eat("(")) {
      if (!Or(v)) return false;
      return Eat(")");
    }
    return Compare(v);
  }
  bool Compare(bool* v) {
    Skip();
    size_t start = p_;
    while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_')) ++p_;
    std::string name = t_.substr(start, p_ - start);
    if (name.empty()) return false;
    const char* ops[] = {"==", "!=", ">=", "<=", ">", "<"};
    int op = -1;
    for (int i = 0; i < 6 && op < 0; ++i)
      if (Eat(ops[i])) op = i;
    if (op < 0) return false;
    Skip();
    const AttrDesc* d = FindAttrDescByName(name);
    const AttrDesc* sd = d ? SessionAttrDesc(s_, d->id) : nullptr;
    if (p_ < t_.size() && t_[p_] == '"') {
      size_t close = t_.find('"', p_ + 1);
      if (close == std::string::npos) return false;
      std::string want = t_.substr(p_ + 1, close - p_ - 1);
      p_ = close + 1;
      if (op > 1) return false;
      std::string have;
      bool known = sd && sd->type == AttrType::Str;
      if (known) have = s_.attrs[sd->storeId].text;
      bool eq = known && CaseEq(have, want);
      *v = known && (op == 0 ? eq : !eq);
      return true;
    }
    start = p_;
    if (p_ < t_.size() && (t_[p_] == '-' || t_[p_] == '+')) ++p_;
    while (p_ < t_.size() && std::isalnum(static_cast<unsigned char>(t_[p_]))) ++p_;
    std::string num = t_.substr(start, p_ - start);
    char* end = nullptr;
    long long want = std::strtoll(num.c_str(), &end, 0);
    if (num.empty() || (end && *end)) return false;
    if (!sd || sd->type == AttrType::Str) {
      *v = false;
      return true;
    }
    uint64_t raw = s_.attrs[sd->storeId].num;
    long long have = static_cast<long long>(raw);
    switch (op) {
      case 0: *v = have == want; break;
      case 1: *v = have != want; break;
      case 2: *v = have >= want; break;
      case 3: *v = have <= want; break;
      case 4: *v = have > want; break;
      default: *v = have < want; break;
    }
    return true;
  }
  static bool CaseEq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  }

  const std::string& t_;
  Session& s_;
  size_t p_ = 0;
};

// A session-like object for looking at a listed resource's attributes.
void PrepareProbe(const std::shared_ptr<RmState>& state, const devfile::ResourceDef& r, Session* s) {
  s->rsrc = r.parsed;
  s->rdef = &r;
  s->device = state->file->DeviceOf(r);
  s->backend = Backend::Sim;
  s->messageBased = IsMessageBased(r.parsed.intfType, &r);
  InitAttributes(*s);
}

}  // namespace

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
      devfile::LoadOptions options;
      options.bundledDir = bundledDir;
      options.resolveAttr = [](std::string_view name, uint32_t* id) {
        const AttrDesc* d = FindAttrDescByName(std::string(name));
        if (!d) return false;
        *id = d->id;
        return true;
      };
      devfile::LoadResult loaded = devfile::LoadDeviceFile(path, options);
      if (!loaded.file) {
        lastSetupError = loaded.error.empty() ? path + ": cannot be used" : loaded.error;
        return VI_ERROR_INV_SETUP;
      }
      state = std::make_shared<RmState>();
      state->file = std::shared_ptr<devfile::DeviceFile>(std::move(loaded.file));
      state->path = path;
      currentRm = state;
    }
    lastSetupError.clear();
  }
  auto rm = std::make_shared<RmObject>();
  rm->state = state;
  ViObject handle = RegisterObject(rm);
  if (!handle) return VI_ERROR_ALLOC;
  *vi = handle;
  return VI_SUCCESS;
}

std::shared_ptr<RmState> RmStateOf(ViSession sesn) {
  std::shared_ptr<Object> object = FindObject(sesn);
  if (!object || object->kind != ObjKind::Rm) return nullptr;
  return static_cast<RmObject*>(object.get())->state;
}

ViStatus FindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]) {
  if (vi) *vi = VI_NULL;
  if (retCnt) *retCnt = 0;
  std::shared_ptr<RmState> state = RmStateOf(sesn);
  if (!state) return VI_ERROR_INV_OBJECT;
  if (!expr) return VI_ERROR_INV_EXPR;
  std::string text = expr;
  std::string attrPart;
  size_t brace = text.find('{');
  if (brace != std::string::npos) {
    if (text.back() != '}') return VI_ERROR_INV_EXPR;
    attrPart = text.substr(brace + 1, text.size() - brace - 2);
    text = text.substr(0, brace);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  std::string pattern;
  if (text.empty() || !TranslatePattern(text, &pattern)) return VI_ERROR_INV_EXPR;
  std::regex re;
  try {
    re = std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    return VI_ERROR_INV_EXPR;
  }
  auto list = std::make_shared<FindList>();
  const devfile::DeviceFile& file = *state->file;
  for (size_t i = 0; i < file.ResourceCount(); ++i) {
    const devfile::ResourceDef& r = file.ResourceAt(i);
    if (!std::regex_match(r.parsed.canonical, re)) continue;
    if (!attrPart.empty()) {
      Session probe;
      PrepareProbe(state, r, &probe);
      int v = AttrExpr(attrPart, probe).Eval();
      if (v < 0) return VI_ERROR_INV_EXPR;
      if (v == 0) continue;
    }
    list->names.push_back(r.parsed.canonical);
  }
  if (list->names.empty()) return VI_ERROR_RSRC_NFOUND;
  CopyName(desc, list->names[0]);
  list->next = 1;
  if (retCnt) *retCnt = static_cast<ViUInt32>(list->names.size());
  if (vi) {
    list->rm = sesn;
    ViObject handle = RegisterObject(list);
    if (!handle) return VI_ERROR_ALLOC;
    *vi = handle;
  }
  return VI_SUCCESS;
}

ViStatus FindNext(ViFindList vi, ViChar desc[]) {
  std::shared_ptr<Object> object = FindObject(vi);
  if (!object || object->kind != ObjKind::FindList) return VI_ERROR_INV_OBJECT;
  auto* list = static_cast<FindList*>(object.get());
  std::lock_guard<std::mutex> lock(list->mutex);
  if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
  CopyName(desc, list->names[list->next++]);
  return VI_SUCCESS;
}

ViStatus ParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum, ViChar rsrcClass[],
                   ViChar expanded[], ViChar alias[]) {
  std::shared_ptr<RmState> state = RmStateOf(rmSesn);
  if (!state) return VI_ERROR_INV_OBJECT;
  if (!rsrcName) return VI_ERROR_INV_RSRC_NAME;
  devfile::RsrcName parsed;
  if (!devfile::ParseRsrcName(rsrcName, &parsed) || parsed.intfType == devfile::INTF_TYPE_NONE)
    return VI_ERROR_INV_RSRC_NAME;
  if (intfType) *intfType = parsed.intfType;
  if (intfNum) *intfNum = parsed.board;
  CopyName(rsrcClass, parsed.rsrcClass);
  CopyName(expanded, parsed.canonical);
  CopyName(alias, "");
  return VI_SUCCESS;
}

ViStatus Open(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
  if (vi) *vi = VI_NULL;
  std::shared_ptr<RmState> state = RmStateOf(sesn);
  if (!state) return VI_ERROR_INV_OBJECT;
  if (!vi) return VI_ERROR_INV_PARAMETER;
  if (!name) return VI_ERROR_INV_RSRC_NAME;
  if (mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) return VI_ERROR_INV_ACC_MODE;
  devfile::RsrcName parsed;
  if (!devfile::ParseRsrcName(name, &parsed) || parsed.intfType == devfile::INTF_TYPE_NONE)
    return VI_ERROR_INV_RSRC_NAME;

  auto s = std::make_shared<Session>();
  s->rmState = state;
  s->rm = sesn;
  const devfile::ResourceDef* rdef = state->file->FindResource(parsed.canonical);
  if (!rdef && parsed.intfType == VI_INTF_GPIB && parsed.parts.size() == 2 && parsed.parts[1] == "0") {
    // Some clients (PyVISA 1.11) spell a device without a secondary address
    // with secondary address 0 (GPIB0::5::0::INSTR).
    rdef = state->file->FindResource("GPIB" + std::to_string(parsed.board) + "::" + parsed.parts[0] + "::INSTR");
  }
  if (rdef) {
    s->rsrc = rdef->parsed;
    s->rdef = rdef;
    s->device = state->file->DeviceOf(*rdef);
    s->backend = Backend::Sim;
    s->messageBased = IsMessageBased(parsed.intfType, rdef);
  } else if (parsed.intfType == VI_INTF_TCPIP && parsed.rsrcClass == "SOCKET" && parsed.parts.size() == 2) {
    s->rsrc = parsed;
    s->backend = Backend::Socket;
    s->sock = std::make_unique<SocketConn>();
    // An open time-out of 0 (VI_TMO_IMMEDIATE) still gives the connection
    // the session's default time-out to come up.
    ViStatus st = s->sock->Connect(parsed.parts[0], parsed.parts[1], timeout ? timeout : 2000);
    if (st < VI_SUCCESS) return st;
  } else {
    return VI_ERROR_RSRC_NFOUND;
  }
  InitAttributes(*s);
  s->shared = ShareResource(s->rsrc.canonical);

  ViObject handle = RegisterObject(s);
  if (!handle) return VI_ERROR_ALLOC;
  ViStatus status = VI_SUCCESS;
  if (mode & VI_EXCLUSIVE_LOCK) {
    status = LockSession(*s, VI_EXCLUSIVE_LOCK, timeout, nullptr, nullptr);
    if (status < VI_SUCCESS) {
      if (std::shared_ptr<Object> taken = TakeObject(handle)) taken->OnClose();
      return status;
    }
    status = VI_SUCCESS;
  }
  if ((mode & VI_LOAD_CONFIG) && (!rdef || rdef->attributes.empty())) status = VI_WARN_CONFIG_NLOADED;
  EventsOnOpen(*s);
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
  EventsOnClose(*this);
  RegioOnClose(*this);
  // Event contexts and other objects this session made go with it.
  for (ViObject child : ObjectsOf(handle))
    if (std::shared_ptr<Object> taken = TakeObject(child)) taken->OnClose();
  {
    // Wait until a synchronous transfer still running has seen the abort.
    std::lock_guard<std::mutex> io(ioMutex);
  }
  if (shared) ReleaseLocks(*this);
  return VI_SUCCESS;
}

}  // namespace simvisa
