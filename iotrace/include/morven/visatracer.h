// SPDX-License-Identifier: MIT
// Traced calls of VISA entry points: a forwarder whose trace is on calls
// TraceOf<&::viName>::Call with the entry point it forwards to; the call is
// made, timed and recorded as one trace entry (morven/visatrace.h).
//
// The primary template formats every argument from its type and its name in
// the entry table's parameter text; the functions that carry data, open or
// close sessions, start asynchronous jobs or deliver their completions have
// specialisations (iotrace/src/tracer.cpp), as do the moves (their data).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "morven/codec.h"
#include "morven/visatrace.h"

struct TraceContext {
  TraceHub* hub;
  // The library's own viGetAttribute, for what a trace needs to know beside
  // the call (a session's resource name, a completion's data); never traced.
  ViStatus (*getAttribute)(ViObject vi, ViAttr attrName, void* attrValue);
};

// The parameter names of a parameter text "(ViSession vi, ViChar desc[])".
std::vector<std::string> TraceParamNames(const char* params);
// The resource name of the session: known from viOpen, otherwise asked of
// the library (and remembered), "" when it has none.
std::string TraceResourceOf(const TraceContext& ctx, ViSession vi);
// The same, a thread's last answer reused while it holds: the text is the
// hub's own copy when kept (good for the hub's life), otherwise the
// thread's (good until the thread's next call).
struct TraceName {
  std::string_view text;
  bool kept;
};
TraceName TraceResourceName(const TraceContext& ctx, ViSession vi);
void TraceResourceInto(const TraceContext& ctx, ViSession vi, std::string* out);
// An event context shows its session's resource name: from viWaitOnEvent
// until its viClose, and while a handler runs with it (the binding tells).
void TraceEventContext(const TraceContext& ctx, ViEvent context, ViSession vi);
void TraceEventContextDone(const TraceContext& ctx, ViEvent context);
// Records a call entry made of the parts given; timeUs is the call's start.
void RecordTraceCall(const TraceContext& ctx, const char* function, ViSession vi, const std::string& args,
                     bool hasStatus, ViStatus status, uint64_t timeUs);

namespace tracer {

bool IsHexName(std::string_view name);
bool IsBufferName(std::string_view name);
void AppendNamedValue(std::string* out, std::string_view name, unsigned long long value, bool isSigned);

// An argument list of the formatted I/O functions.
inline void AppendArg(std::string* out, std::string_view, ViVAList, bool) { *out += "..."; }

template <class T>
void AppendArg(std::string* out, std::string_view name, T value, bool ok) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, const char*>) {
    if (!value) {
      *out += "NULL";
    } else {
      *out += '"';
      AppendQuotedEscapes(out, value, strnlen(value, kTraceTextKept));
      *out += '"';
    }
  } else if constexpr (std::is_same_v<U, char*>) {
    // Text the call writes (a description, a resource name, a key).
    if (!value) {
      *out += "NULL";
    } else if (!ok) {
      *out += "-";
    } else {
      *out += '"';
      AppendQuotedEscapes(out, value, strnlen(value, 256));
      *out += '"';
    }
  } else if constexpr (std::is_integral_v<U>) {
    AppendNamedValue(out, name, static_cast<unsigned long long>(value), std::is_signed_v<U>);
  } else if constexpr (std::is_pointer_v<U> && std::is_integral_v<std::remove_pointer_t<U>>) {
    // A value the call writes, unless the name says it is a buffer.
    if (!value) {
      *out += "NULL";
    } else if (IsBufferName(name) || std::is_const_v<std::remove_pointer_t<U>>) {
      char text[32];
      std::snprintf(text, sizeof text, "%p", static_cast<const void*>(value));
      *out += text;
    } else if (!ok) {
      *out += "-";
    } else {
      using V = std::remove_cv_t<std::remove_pointer_t<U>>;
      AppendNamedValue(out, name, static_cast<unsigned long long>(*value), std::is_signed_v<V>);
    }
  } else if constexpr (std::is_same_v<U, void**>) {
    char text[32];
    if (!value) {
      *out += "NULL";
    } else if (!ok) {
      *out += "-";
    } else {
      std::snprintf(text, sizeof text, "%p", *value);
      *out += text;
    }
  } else if constexpr (std::is_pointer_v<U> && std::is_function_v<std::remove_pointer_t<U>>) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(value));
    *out += text;
  } else if constexpr (std::is_pointer_v<U>) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(value));
    *out += text;
  } else {
    *out += "?";
  }
}

template <class... A>
std::string FormatArgs(const std::vector<std::string>& names, size_t first, bool ok, A... args) {
  std::string out;
  size_t i = 0;
  auto one = [&](auto value) {
    if (i >= first) {
      if (!out.empty()) out += ", ";
      std::string_view name = i < names.size() ? std::string_view(names[i]) : std::string_view("?");
      out += name;
      out += '=';
      AppendArg(&out, name, value, ok);
    }
    ++i;
  };
  (one(args), ...);
  return out;
}

template <class First, class... A>
ViSession SessionOf(const std::vector<std::string>& names, First first, A...) {
  if constexpr (std::is_integral_v<First> && sizeof(First) == sizeof(ViSession)) {
    if (!names.empty() && (names[0] == "vi" || names[0] == "sesn" || names[0] == "rmSesn"))
      return static_cast<ViSession>(first);
  }
  return 0;
}

}  // namespace tracer

// Any entry point without a specialisation.
template <auto Function>
struct TraceOf {
  template <class Fn, class... A>
  static auto Call(const TraceContext& ctx, const char* name, const char* params, Fn entry, A... args) {
    static const std::vector<std::string> names = TraceParamNames(params);
    const ViSession vi = tracer::SessionOf(names, args...);
    const uint64_t start = TraceClockUs(ctx.hub);
    if constexpr (std::is_void_v<decltype(entry(args...))>) {
      entry(args...);
      RecordTraceCall(ctx, name, vi, tracer::FormatArgs(names, vi ? 1 : 0, true, args...), false, VI_SUCCESS, start);
    } else {
      const ViStatus status = entry(args...);
      RecordTraceCall(ctx, name, vi, tracer::FormatArgs(names, vi ? 1 : 0, status >= VI_SUCCESS, args...), true,
                      status, start);
      return status;
    }
  }
};

#define MORVEN_TRACE_SPECIAL(fn, params)                                                                \
  template <>                                                                                           \
  struct TraceOf<&::fn> {                                                                               \
    static ViStatus Call(const TraceContext& ctx, const char* name, const char* paramText,              \
                         decltype(&::fn) entry, MORVEN_TRACE_UNPAREN params);                           \
  };
#define MORVEN_TRACE_UNPAREN(...) __VA_ARGS__

MORVEN_TRACE_SPECIAL(viOpen, (ViSession sesn, ViConstRsrc rsrc, ViAccessMode mode, ViUInt32 timeout, ViPSession vi))
MORVEN_TRACE_SPECIAL(viClose, (ViObject vi))
MORVEN_TRACE_SPECIAL(viWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))
MORVEN_TRACE_SPECIAL(viBufWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))
MORVEN_TRACE_SPECIAL(viRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))
MORVEN_TRACE_SPECIAL(viBufRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt))
MORVEN_TRACE_SPECIAL(viWriteAsync, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId))
MORVEN_TRACE_SPECIAL(viReadAsync, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId))
MORVEN_TRACE_SPECIAL(viGetAttribute, (ViObject vi, ViAttr attrName, void* attrValue))
MORVEN_TRACE_SPECIAL(viSetAttribute, (ViObject vi, ViAttr attrName, ViAttrState attrValue))
MORVEN_TRACE_SPECIAL(viWaitOnEvent, (ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                     ViPEventType outEventType, ViPEvent outContext))
MORVEN_TRACE_SPECIAL(viMoveIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8))
MORVEN_TRACE_SPECIAL(viMoveIn8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf8))
MORVEN_TRACE_SPECIAL(viMoveIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16))
MORVEN_TRACE_SPECIAL(viMoveIn16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt16 buf16))
MORVEN_TRACE_SPECIAL(viMoveIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32))
MORVEN_TRACE_SPECIAL(viMoveIn32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt32 buf32))
MORVEN_TRACE_SPECIAL(viMoveIn64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf64))
MORVEN_TRACE_SPECIAL(viMoveIn64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt64 buf64))
MORVEN_TRACE_SPECIAL(viMoveOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8))
MORVEN_TRACE_SPECIAL(viMoveOut8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf8))
MORVEN_TRACE_SPECIAL(viMoveOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16))
MORVEN_TRACE_SPECIAL(viMoveOut16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt16 buf16))
MORVEN_TRACE_SPECIAL(viMoveOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32))
MORVEN_TRACE_SPECIAL(viMoveOut32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt32 buf32))
MORVEN_TRACE_SPECIAL(viMoveOut64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf64))
MORVEN_TRACE_SPECIAL(viMoveOut64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt64 buf64))
MORVEN_TRACE_SPECIAL(viMoveAsync, (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                   ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                                   ViBusSize srcLength, ViPJobId jobId))
MORVEN_TRACE_SPECIAL(viMoveAsyncEx, (ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                                     ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth,
                                     ViBusSize srcLength, ViPJobId jobId))

#undef MORVEN_TRACE_SPECIAL
