// SPDX-License-Identifier: MIT
// The exporters: a trace's records turned into a PyVISA script or a C
// program. One table names, for each VISA function made again, how each
// language writes it; a call of any other function, or one the table's
// writer cannot make again, becomes a comment.
#include "morven/codeexport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "morven/codec.h"

namespace {

// Numbers the trace shows as numbers, by the constants' names the code uses.
struct ValueName {
  int64_t value;
  const char* name;
};
constexpr ValueName kSpaceNames[] = {
    {0, "VI_LOCAL_SPACE"},      {1, "VI_A16_SPACE"},       {2, "VI_A24_SPACE"},       {3, "VI_A32_SPACE"},
    {4, "VI_A64_SPACE"},        {5, "VI_PXI_ALLOC_SPACE"}, {10, "VI_PXI_CFG_SPACE"},  {11, "VI_PXI_BAR0_SPACE"},
    {12, "VI_PXI_BAR1_SPACE"},  {13, "VI_PXI_BAR2_SPACE"}, {14, "VI_PXI_BAR3_SPACE"}, {15, "VI_PXI_BAR4_SPACE"},
    {16, "VI_PXI_BAR5_SPACE"},  {0, nullptr},
};
constexpr ValueName kMechanismNames[] = {
    {1, "VI_QUEUE"}, {2, "VI_HNDLR"}, {4, "VI_SUSPEND_HNDLR"}, {0xFFFF, "VI_ALL_MECH"}, {0, nullptr},
};
constexpr ValueName kLockNames[] = {
    {1, "VI_EXCLUSIVE_LOCK"}, {2, "VI_SHARED_LOCK"}, {0, nullptr},
};

const char* NameOf(const ValueName* table, int64_t value) {
  for (size_t i = 0; table[i].name; ++i)
    if (table[i].value == value) return table[i].name;
  return nullptr;
}

bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  if (text[0] == '-') {
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end) return false;
    *value = v;
  } else {
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end) return false;
    *value = static_cast<int64_t>(v);
  }
  return true;
}

bool IsVisaName(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 3, "VI_") != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Bytes as a Python bytes literal (b"..." pieces of at most 64 bytes each,
// joined inside parentheses when more than one) or a C string literal
// (octal escapes, which never run into the next character).
std::string PythonBytes(const std::string& data, const std::string& indent) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < data.size() || pieces.empty(); at += 64) {
    std::string piece = "b\"";
    for (size_t i = at; i < std::min(data.size(), at + 64); ++i) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      switch (c) {
        case '\\': piece += "\\\\"; break;
        case '"': piece += "\\\""; break;
        case '\n': piece += "\\n"; break;
        case '\r': piece += "\\r"; break;
        case '\t': piece += "\\t"; break;
        default:
          if (c >= 0x20 && c < 0x7F) {
            piece += static_cast<char>(c);
          } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            piece += hex;
          }
      }
    }
    piece += '"';
    pieces.push_back(piece);
    if (data.empty()) break;
  }
  if (pieces.size() == 1) return pieces[0];
  std::string text = "(";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) text += "\n" + indent + " ";
    text += pieces[i];
  }
  return text + ")";
}

std::string PythonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string CString(const std::string& data, const std::string& indent) {
  std::string out = "\"";
  size_t lineStart = 0;
  for (unsigned char c : data) {
    if (out.size() - lineStart > 72) {
      out += "\"\n" + indent + "\"";
      lineStart = out.size();
    }
    if (c == '\\' || c == '"' || c == '?') {
      // '?' escaped too: no trigraph can form.
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", c);
      out += oct;
    }
  }
  return out + "\"";
}

// A short view of data for a comment: the first bytes escaped.
std::string DataNote(const std::string& data, uint64_t total) {
  std::string text = "\"";
  const size_t shown = std::min<size_t>(data.size(), 80);
  AppendQuotedEscapes(&text, data.data(), shown);
  text += "\"";
  if (total > shown) text += " ... (" + std::to_string(total) + " bytes)";
  return text;
}

struct Writer;
struct Call {
  const TraceRecord* record;
  std::vector<TraceArg> args;
  std::string session;  // the session's variable ("" for none)
  bool isRm = false;
  bool failed = false;  // the call failed in the trace
};

// Writes a call; false when it cannot be made again (then *why says why,
// and the call is written as a comment).
using CallWriter = bool (*)(Writer& w, const Call& call, std::string* why);

struct Writer {
  bool python = true;
  std::string body;
  std::string indent = "";
  std::map<uint64_t, std::string> sessions;  // session -> variable
  std::vector<std::string> openOrder;        // instrument variables still open
  std::set<uint64_t> rmSessions;
  std::map<uint64_t, std::string> events;    // event contexts -> variable
  size_t nextSession = 1;
  size_t nextEvent = 1;
  size_t nextKey = 1;
  uint64_t largestRead = 1;
  bool rmClosed = false;
  bool sleeps = false;

  void Line(const std::string& text) { body += indent + text + "\n"; }
  void Comment(const std::string& text) { Line((python ? "# " : "/* ") + text + (python ? "" : " */")); }
  // The expected status of a call that failed in the trace, for the checks.
  std::string StatusName(const TraceRecord& r) const {
    if (!r.statusName.empty() && IsVisaName(r.statusName)) return r.statusName;
    return std::to_string(r.status);
  }
  // C: the call checked against the trace's status.
  void CCheck(const Call& call, const std::string& expression) {
    const std::string expected = call.failed ? StatusName(*call.record) : "VI_SUCCESS";
    Line("Check(" + expression + ", " + expected + ", \"" + call.record->function + "\");");
  }
  // Python: a call that failed in the trace is expected to fail the same way.
  void PyCall(const Call& call, const std::string& callable, const std::string& arguments) {
    if (call.failed) {
      Line("expect_status(constants." + StatusName(*call.record) + ", " + callable + (arguments.empty() ? "" : ", ") +
           arguments + ")");
    } else {
      Line(callable + "(" + arguments + ")");
    }
  }
};

std::string Arg(const Call& call, const char* name) {
  const TraceArg* arg = FindTraceArg(call.args, name);
  return arg ? arg->value : std::string();
}

bool NumberArg(const Call& call, const char* name, int64_t* value) {
  const TraceArg* arg = FindTraceArg(call.args, name);
  return arg && !arg->quoted && ParseNumber(arg->value, value);
}

// A constant by its name when the trace gave one, or the number.
bool ConstantArg(const Writer& w, const Call& call, const char* name, const ValueName* table, std::string* out) {
  const TraceArg* arg = FindTraceArg(call.args, name);
  if (!arg || arg->quoted) return false;
  int64_t value = 0;
  if (IsVisaName(arg->value)) {
    *out = w.python ? "constants." + arg->value : arg->value;
    return true;
  }
  if (!ParseNumber(arg->value, &value)) return false;
  const char* known = table ? NameOf(table, value) : nullptr;
  if (known) {
    *out = w.python ? std::string("constants.") + known : std::string(known);
  } else {
    *out = arg->value;
  }
  return true;
}

std::string PySession(const Call& call) { return call.isRm ? "rm.session" : call.session + ".session"; }

bool WriteOpen(Writer& w, const Call& call, std::string* why) {
  const TraceArg* rsrc = FindTraceArg(call.args, "rsrc");
  int64_t mode = 0, timeout = 0, vi = 0;
  if (!rsrc || !rsrc->quoted || !NumberArg(call, "mode", &mode) || !NumberArg(call, "timeout", &timeout)) {
    *why = "its arguments are not in the trace";
    return false;
  }
  if (call.failed || !NumberArg(call, "vi", &vi)) {
    *why = "it failed in the trace (" + w.StatusName(*call.record) + ")";
    return false;
  }
  const std::string var = (w.python ? "inst" : "vi") + std::to_string(w.nextSession++);
  w.sessions[static_cast<uint64_t>(vi)] = var;
  w.openOrder.push_back(var);
  if (w.python) {
    std::string extra;
    if (mode) extra += ", access_mode=" + std::to_string(mode);
    if (timeout) extra += ", open_timeout=" + std::to_string(timeout);
    w.Line(var + " = rm.open_resource(" + PythonText(rsrc->value) + extra + ")");
  } else {
    w.Line("ViSession " + var + " = VI_NULL;");
    w.CCheck(call, "viOpen(rm, " + CString(rsrc->value, w.indent) + ", " + std::to_string(mode) + ", " +
                       std::to_string(timeout) + ", &" + var + ")");
  }
  return true;
}

bool WriteClose(Writer& w, const Call& call, std::string* why) {
  if (call.isRm) {
    w.rmClosed = true;
    w.Line(w.python ? "rm.close()" : "Check(viClose(rm), VI_SUCCESS, \"viClose\");");
    return true;
  }
  auto event = w.events.find(call.record->session);
  if (event != w.events.end()) {
    if (w.python) {
      w.Line("del " + event->second + "  # PyVISA closes the event (viClose)");
    } else {
      w.CCheck(call, "viClose(" + event->second + ")");
    }
    w.events.erase(event);
    return true;
  }
  if (call.session.empty()) {
    *why = "its session is not one the code opened";
    return false;
  }
  w.Line(w.python ? call.session + ".close()" : "Check(viClose(" + call.session + "), VI_SUCCESS, \"viClose\");");
  w.openOrder.erase(std::remove(w.openOrder.begin(), w.openOrder.end(), call.session), w.openOrder.end());
  w.sessions.erase(call.record->session);
  return true;
}

bool WholeData(const Call& call, std::string* why) {
  const TraceRecord& r = *call.record;
  if (!r.hasData || r.dataDropped || r.data.size() < r.dataTotal) {
    *why = "the trace kept " + std::to_string(r.data.size()) + " of its " + std::to_string(r.dataTotal) + " bytes";
    return false;
  }
  return true;
}

bool WriteWrite(Writer& w, const Call& call, std::string* why) {
  if (call.isRm || call.session.empty()) return false;
  if (!WholeData(call, why)) return false;
  const TraceRecord& r = *call.record;
  if (w.python) {
    w.PyCall(call, call.session + ".write_raw", PythonBytes(r.data, w.indent));
  } else {
    w.CCheck(call, "viWrite(" + call.session + ", (ViConstBuf)" + CString(r.data, w.indent + "    ") + ", " +
                       std::to_string(r.data.size()) + ", &count)");
  }
  return true;
}

bool WriteRead(Writer& w, const Call& call, std::string*) {
  if (call.isRm || call.session.empty()) return false;
  const TraceRecord& r = *call.record;
  const uint64_t count = r.hasCounts ? r.count : r.dataTotal;
  w.largestRead = std::max(w.largestRead, count);
  constexpr int64_t kMaxCount = 0x3FFF0006;  // VI_SUCCESS_MAX_CNT
  if (w.python) {
    // read_raw reads again while a read fills its buffer: such a read is
    // made through the library itself.
    if (r.status == kMaxCount) {
      w.Line("rm.visalib.read(" + call.session + ".session, " + std::to_string(count) + ")");
    } else {
      w.PyCall(call, call.session + ".read_raw", std::to_string(count));
    }
  } else {
    w.CCheck(call, "viRead(" + call.session + ", buffer, " + std::to_string(count) + ", &count)");
  }
  if (r.hasData && !call.failed) w.Comment("read in the trace: " + DataNote(r.data, r.dataTotal));
  return true;
}

bool WriteSetAttribute(Writer& w, const Call& call, std::string* why) {
  if (!call.isRm && call.session.empty()) return false;
  std::string attr;
  int64_t value = 0;
  if (!ConstantArg(w, call, "attrName", nullptr, &attr) || !NumberArg(call, "attrValue", &value)) {
    *why = "its value is not a number in the trace";
    return false;
  }
  if (w.python) {
    if (call.isRm) {
      w.PyCall(call, "rm.visalib.set_attribute", "rm.session, " + attr + ", " + std::to_string(value));
    } else {
      w.PyCall(call, call.session + ".set_visa_attribute", attr + ", " + std::to_string(value));
    }
  } else {
    w.CCheck(call, "viSetAttribute(" + (call.isRm ? std::string("rm") : call.session) + ", " + attr + ", (ViAttrState)" +
                       std::to_string(value) + (value < 0 ? "" : "u") + ")");
  }
  return true;
}

bool WriteGetAttribute(Writer& w, const Call& call, std::string* why) {
  std::string attr;
  if (!ConstantArg(w, call, "attrName", nullptr, &attr)) {
    *why = "its attribute is not in the trace";
    return false;
  }
  const TraceArg* value = FindTraceArg(call.args, "attrValue");
  auto event = w.events.find(call.record->session);
  if (!call.isRm && call.session.empty() && event == w.events.end()) return false;
  if (w.python) {
    std::string target = call.isRm ? "rm.session" : call.session + ".session";
    if (event != w.events.end()) target = event->second + ".context";
    if (!call.isRm && event == w.events.end()) {
      w.PyCall(call, call.session + ".get_visa_attribute", attr);
    } else {
      w.PyCall(call, "rm.visalib.get_attribute", target + ", " + attr);
    }
  } else {
    std::string target = call.isRm ? "rm" : call.session;
    if (event != w.events.end()) target = event->second;
    const bool text = value && value->quoted;
    w.CCheck(call, "viGetAttribute(" + target + ", " + attr + (text ? ", text)" : ", &value)"));
  }
  if (value && !call.failed)
    w.Comment("in the trace: " + (value->quoted ? DataNote(value->value, value->value.size()) : value->value));
  return true;
}

bool WriteLock(Writer& w, const Call& call, std::string* why) {
  int64_t type = 0, timeout = 0;
  if (call.session.empty() || !NumberArg(call, "lockType", &type) || !NumberArg(call, "timeout", &timeout)) {
    *why = "its arguments are not in the trace";
    return false;
  }
  const TraceArg* requested = FindTraceArg(call.args, "requestedKey");
  const TraceArg* access = FindTraceArg(call.args, "accessKey");
  const bool hasKey = requested && requested->quoted;
  const char* typeName = NameOf(kLockNames, type);
  if (w.python) {
    if (type == 1) {
      w.PyCall(call, call.session + ".lock_excl", std::to_string(timeout));
    } else {
      const std::string key = "key" + std::to_string(w.nextKey++);
      std::string arguments = std::to_string(timeout);
      if (hasKey) arguments += ", " + PythonText(requested->value);
      if (call.failed) {
        w.PyCall(call, call.session + ".lock", arguments);
      } else {
        w.Line(key + " = " + call.session + ".lock(" + arguments + ")");
      }
    }
  } else {
    const std::string key = "key" + std::to_string(w.nextKey++);
    w.Line("ViChar " + key + "[256] = \"\";");
    w.CCheck(call, "viLock(" + call.session + ", " + (typeName ? typeName : std::to_string(type)) + ", " +
                       std::to_string(timeout) + "u, " + (hasKey ? CString(requested->value, w.indent) : "VI_NULL") +
                       ", " + (type == 1 && !(access && access->quoted) ? std::string("VI_NULL") : key) + ")");
  }
  if (access && access->quoted && !call.failed)
    w.Comment("access key in the trace: " + DataNote(access->value, access->value.size()));
  return true;
}

bool WriteUnlock(Writer& w, const Call& call, std::string*) {
  if (call.session.empty()) return false;
  if (w.python) {
    w.PyCall(call, call.session + ".unlock", "");
  } else {
    w.CCheck(call, "viUnlock(" + call.session + ")");
  }
  return true;
}

bool WriteEventCall(Writer& w, const Call& call, std::string* why) {
  const std::string& f = call.record->function;
  std::string type, mechanism;
  const bool enable = f == "viEnableEvent";
  if (call.session.empty() || !ConstantArg(w, call, "eventType", nullptr, &type) ||
      !ConstantArg(w, call, "mechanism", kMechanismNames, &mechanism)) {
    *why = "its arguments are not in the trace";
    return false;
  }
  int64_t mech = 0;
  NumberArg(call, "mechanism", &mech);
  if (enable && mech != 1) {
    *why = "it installs a handler mechanism, which the code has no handler for";
    return false;
  }
  if (w.python) {
    const char* method = enable ? ".enable_event" : f == "viDisableEvent" ? ".disable_event" : ".discard_events";
    w.PyCall(call, call.session + method, type + ", " + mechanism);
  } else {
    w.CCheck(call, f + "(" + call.session + ", " + type + ", " + mechanism + (enable ? ", VI_NULL)" : ")"));
  }
  return true;
}

bool WriteWaitOnEvent(Writer& w, const Call& call, std::string* why) {
  std::string type;
  int64_t timeout = 0;
  if (call.session.empty() || !ConstantArg(w, call, "inEventType", nullptr, &type) ||
      !NumberArg(call, "timeout", &timeout)) {
    *why = "its arguments are not in the trace";
    return false;
  }
  constexpr int64_t kTimeout = -1073807339;  // VI_ERROR_TMO
  int64_t context = 0;
  const bool gotEvent = !call.failed && NumberArg(call, "outContext", &context);
  const std::string var = "event" + std::to_string(w.nextEvent++);
  if (gotEvent) w.events[static_cast<uint64_t>(context)] = var;
  if (w.python) {
    const std::string arguments = type + ", " + std::to_string(timeout);
    if (call.record->status == kTimeout) {
      w.Line(call.session + ".wait_on_event(" + arguments + ", capture_timeout=True)");
    } else if (call.failed) {
      w.PyCall(call, call.session + ".wait_on_event", arguments);
    } else {
      w.Line(var + " = " + call.session + ".wait_on_event(" + arguments + ")");
    }
  } else {
    w.Line("ViEvent " + var + " = VI_NULL;");
    w.CCheck(call, "viWaitOnEvent(" + call.session + ", " + type + ", " + std::to_string(timeout) + "u, &eventType, &" +
                       var + ")");
  }
  return true;
}

// viIn8 ... viOut64: the width from the name's end.
bool WriteRegister(Writer& w, const Call& call, std::string* why) {
  const std::string& f = call.record->function;
  const bool in = f.compare(0, 4, "viIn") == 0;
  const std::string width = f.substr(in ? 4 : 5);
  std::string space;
  int64_t offset = 0, value = 0;
  if (call.session.empty() || !ConstantArg(w, call, "space", kSpaceNames, &space) ||
      !NumberArg(call, "offset", &offset) || (!in && !NumberArg(call, ("val" + width).c_str(), &value))) {
    *why = "its arguments are not in the trace";
    return false;
  }
  char offsetText[24];
  std::snprintf(offsetText, sizeof offsetText, "0x%llX", static_cast<unsigned long long>(offset));
  if (w.python) {
    if (in) {
      w.PyCall(call, call.session + ".read_memory", space + ", " + offsetText + ", " + width);
    } else {
      w.PyCall(call, call.session + ".write_memory",
               space + ", " + offsetText + ", " + std::to_string(static_cast<uint64_t>(value)) + ", " + width);
    }
  } else if (in) {
    w.CCheck(call, f + "(" + call.session + ", " + space + ", " + offsetText + ", &value" + width + ")");
  } else {
    w.CCheck(call, f + "(" + call.session + ", " + space + ", " + offsetText + ", " +
                       std::to_string(static_cast<uint64_t>(value)) + "u)");
  }
  if (in && !call.failed) w.Comment("in the trace: " + Arg(call, ("val" + width).c_str()));
  return true;
}

bool WriteMemAlloc(Writer& w, const Call& call, std::string* why) {
  int64_t size = 0;
  if (call.session.empty() || !NumberArg(call, "size", &size)) {
    *why = "its arguments are not in the trace";
    return false;
  }
  if (w.python) {
    w.PyCall(call, "rm.visalib.memory_allocation", PySession(call) + ", " + std::to_string(size));
  } else {
    w.CCheck(call, "viMemAlloc(" + call.session + ", " + std::to_string(size) + "u, &offset)");
  }
  return true;
}

bool WriteSimple(Writer& w, const Call& call, std::string* why) {
  const std::string& f = call.record->function;
  if (call.session.empty()) return false;
  if (f == "viClear") {
    if (w.python) {
      w.PyCall(call, call.session + ".clear", "");
    } else {
      w.CCheck(call, "viClear(" + call.session + ")");
    }
  } else if (f == "viReadSTB") {
    if (w.python) {
      w.PyCall(call, call.session + ".read_stb", "");
    } else {
      w.CCheck(call, "viReadSTB(" + call.session + ", &status16)");
    }
    if (!call.failed) w.Comment("in the trace: " + Arg(call, "status"));
  } else {
    int64_t number = 0;
    const char* name = f == "viAssertTrigger" ? "protocol" : "mask";
    if (!NumberArg(call, name, &number)) {
      *why = "its arguments are not in the trace";
      return false;
    }
    if (w.python) {
      w.PyCall(call, f == "viAssertTrigger" ? "rm.visalib.assert_trigger" : "rm.visalib.flush",
               PySession(call) + ", " + std::to_string(number));
    } else {
      w.CCheck(call, f + "(" + call.session + ", " + std::to_string(number) + ")");
    }
  }
  return true;
}

struct CallRule {
  const char* function;
  CallWriter write;
};
constexpr CallRule kCallRules[] = {
    {"viOpen", WriteOpen},
    {"viClose", WriteClose},
    {"viWrite", WriteWrite},
    {"viRead", WriteRead},
    {"viSetAttribute", WriteSetAttribute},
    {"viGetAttribute", WriteGetAttribute},
    {"viLock", WriteLock},
    {"viUnlock", WriteUnlock},
    {"viEnableEvent", WriteEventCall},
    {"viDisableEvent", WriteEventCall},
    {"viDiscardEvents", WriteEventCall},
    {"viWaitOnEvent", WriteWaitOnEvent},
    {"viIn8", WriteRegister},
    {"viIn16", WriteRegister},
    {"viIn32", WriteRegister},
    {"viIn64", WriteRegister},
    {"viOut8", WriteRegister},
    {"viOut16", WriteRegister},
    {"viOut32", WriteRegister},
    {"viOut64", WriteRegister},
    {"viMemAlloc", WriteMemAlloc},
    {"viClear", WriteSimple},
    {"viReadSTB", WriteSimple},
    {"viAssertTrigger", WriteSimple},
    {"viFlush", WriteSimple},
    {nullptr, nullptr},
};

const CallRule* FindRule(const std::string& function) {
  for (size_t i = 0; kCallRules[i].function; ++i)
    if (function == kCallRules[i].function) return &kCallRules[i];
  return nullptr;
}

// The call as the trace shows it, for a comment.
std::string CallText(const TraceRecord& r) {
  std::string text = r.function + (r.kind == TRACE_ASYNC_DONE ? " done(" : "(") + r.args;
  if (r.hasData) text += std::string(r.args.empty() ? "" : ", ") + r.dataName + "=" + DataNote(r.data, r.dataTotal);
  text += ")";
  if (r.hasStatus) text += " = " + (r.statusName.empty() ? std::to_string(r.status) : r.statusName);
  // A comment's text never closes a C comment.
  for (size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at)) text.replace(at, 2, "*\\/");
  return text;
}

// The sessions that are resource managers: opened by viOpenDefaultRM, or
// the session an open went through.
std::set<uint64_t> ResourceManagers(const std::vector<TraceRecord>& records) {
  std::set<uint64_t> rms;
  std::vector<TraceArg> args;
  for (const TraceRecord& r : records) {
    if (!SplitTraceArgs(r.args, &args)) continue;
    int64_t value = 0;
    if (r.function == "viOpenDefaultRM") {
      const TraceArg* vi = FindTraceArg(args, "vi");
      if (vi && ParseNumber(vi->value, &value)) rms.insert(static_cast<uint64_t>(value));
    } else if (r.function == "viOpen" || r.function == "viFindRsrc" || r.function == "viParseRsrc" ||
               r.function == "viParseRsrcEx") {
      const TraceArg* sesn = FindTraceArg(args, "sesn");
      if (sesn && ParseNumber(sesn->value, &value)) rms.insert(static_cast<uint64_t>(value));
      if (r.function != "viOpen") rms.insert(r.session);
    }
  }
  return rms;
}

constexpr const char* kPythonHead = R"(import pyvisa
from pyvisa import constants
)";

constexpr const char* kPythonHelpers = R"(

def expect_status(status, call, *args):
    """Makes a call that failed in the trace: the same failure is expected,
    any other is raised."""
    try:
        return call(*args)
    except pyvisa.errors.VisaIOError as error:
        if error.error_code != status:
            raise
        return None


# The VISA library: PyVISA's choice (PYVISA_LIBRARY, or its configuration).
rm = pyvisa.ResourceManager()
)";

constexpr const char* kCHead = R"(#include <stdio.h>
#include <stdlib.h>

#include <visa.h>

static ViSession rm = VI_NULL;

/* A call's status against the trace's: a different failure is told by its
   description and ends the program (closing the resource manager closes
   every session). */
static void Check(ViStatus status, ViStatus expected, const char* call) {
  if (status == expected || (status >= VI_SUCCESS && expected >= VI_SUCCESS)) return;
  if (status >= VI_SUCCESS) {
    fprintf(stderr, "%s: succeeded, but failed in the trace (0x%08lX)\n", call, (unsigned long)expected);
    return;
  }
  char desc[256] = "";
  viStatusDesc(rm, status, desc);
  fprintf(stderr, "%s: %s (0x%08lX)\n", call, desc, (unsigned long)(ViUInt32)status);
  if (rm != VI_NULL) viClose(rm);
  exit(1);
}

)";

}  // namespace

bool ParseExportLanguage(const std::string& name, ExportLanguage* language) {
  if (name == "python" || name == "py") {
    *language = EXPORT_PYTHON;
  } else if (name == "c" || name == "C") {
    *language = EXPORT_C;
  } else {
    return false;
  }
  return true;
}

std::string ExportTraceCode(const std::vector<TraceRecord>& records, const ExportOptions& options, size_t* skipped) {
  Writer w;
  w.python = options.language == EXPORT_PYTHON;
  w.indent = w.python ? "" : "  ";
  w.rmSessions = ResourceManagers(records);
  size_t comments = 0;
  uint64_t lastEnd = 0;
  bool first = true;
  for (const TraceRecord& r : records) {
    Call call;
    call.record = &r;
    call.failed = r.hasStatus && r.status < 0;
    std::string why;
    bool written = false;
    const CallRule* rule = FindRule(r.function);
    if (!SplitTraceArgs(r.args, &call.args)) {
      why = "its arguments cannot be read";
    } else if (r.function == "viOpenDefaultRM") {
      // The code opens its resource manager first; the trace's is that one.
      w.Comment("viOpenDefaultRM: the code's rm");
      continue;
    } else if (r.function == "viStatusDesc") {
      // A status's description, looked up to show it: nothing to make again.
      continue;
    } else if (r.kind != TRACE_CALL) {
      why = "an asynchronous job";
    } else if (!rule) {
      why = "the exporter does not write this function";
    } else {
      if (w.rmSessions.count(r.session) && !w.sessions.count(r.session)) {
        call.isRm = true;
      } else if (auto known = w.sessions.find(r.session); known != w.sessions.end()) {
        call.session = known->second;
      } else if (w.events.count(r.session)) {
        // An event context: its writers look it up.
      } else if (r.session != 0 && r.resource.find("::") != std::string::npos && r.resource.rfind("::", 0) != 0 &&
                 r.function != "viOpen") {
        // A session opened before the trace began: opened here by its name.
        const std::string var = (w.python ? "inst" : "vi") + std::to_string(w.nextSession++);
        w.Comment("opened before the trace began");
        if (w.python) {
          w.Line(var + " = rm.open_resource(" + PythonText(r.resource) + ")");
        } else {
          w.Line("ViSession " + var + " = VI_NULL;");
          w.Line("Check(viOpen(rm, " + CString(r.resource, w.indent) + ", VI_NULL, 0, &" + var +
                 "), VI_SUCCESS, \"viOpen\");");
        }
        w.sessions[r.session] = var;
        w.openOrder.push_back(var);
        call.session = var;
      }
      if (w.python && options.sleepGapUs > 0 && !first && r.timeUs > lastEnd + options.sleepGapUs) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(r.timeUs - lastEnd) / 1e6);
        w.Line(std::string("time.sleep(") + seconds + ")");
        w.sleeps = true;
      }
      written = rule->write(w, call, &why);
      if (!written && why.empty()) why = "its session is not one the code opened";
    }
    if (!written) {
      w.Comment("not made again (" + why + "): " + CallText(r));
      ++comments;
    }
    first = false;
    lastEnd = r.timeUs + r.durationUs;
  }
  // What is still open is closed, the last opened first.
  for (auto it = w.openOrder.rbegin(); it != w.openOrder.rend(); ++it)
    w.Line(w.python ? *it + ".close()" : "Check(viClose(" + *it + "), VI_SUCCESS, \"viClose\");");
  if (!w.rmClosed) w.Line(w.python ? "rm.close()" : "Check(viClose(rm), VI_SUCCESS, \"viClose\");");

  std::string code;
  const std::string source = options.source.empty() ? std::string("a Morven trace") : options.source;
  if (w.python) {
    code = "#!/usr/bin/env python3\n# The VISA calls of " + source +
           ", made again with PyVISA in their order.\n# Calls that cannot be made again are comments.\n";
    code += kPythonHead;
    if (w.sleeps) code += "import time\n";
    code += kPythonHelpers;
    code += w.body;
  } else {
    code = "/* The VISA calls of " + source +
           ", made again in their order.\n   Calls that cannot be made again are comments.\n"
           "   cc THIS.c $(pkg-config --cflags --libs morvenvisa) */\n";
    code += kCHead;
    code += "static ViByte buffer[" + std::to_string(w.largestRead) + "];\n\n";
    code += "int main(void) {\n";
    code += "  ViUInt32 count = 0;\n  ViAttrState value = 0;\n  ViChar text[256] = \"\";\n"
            "  ViEventType eventType = 0;\n  ViUInt16 status16 = 0;\n"
            "  ViBusAddress offset = 0;\n  ViUInt8 value8 = 0;\n  ViUInt16 value16 = 0;\n  ViUInt32 value32 = 0;\n  ViUInt64 value64 = 0;\n"
            "  Check(viOpenDefaultRM(&rm), VI_SUCCESS, \"viOpenDefaultRM\");\n";
    code += w.body;
    code += "  (void)count; (void)value; (void)text; (void)eventType; (void)status16; (void)offset;\n"
            "  (void)value8; (void)value16; (void)value32; (void)value64;\n"
            "  return 0;\n}\n";
  }
  if (skipped) *skipped = comments;
  return code;
}
