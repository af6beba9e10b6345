// SPDX-License-Identifier: MIT
// The exported functions of libmorvenvisa.so (every row of VISA_ENTRIES,
// morven/visaentries.h): each passes its call to the library's own
// definition (simvisa_api_NAME, api_names.h) and, when
// MORVEN_VISA_TRACE names a file (or "stderr"), writes one trace line of the
// call first, through the process's I/O trace module (iotrace/,
// morven/visatracer.h) in the binding's format. Untraced, a
// call costs one relaxed atomic load more.
//
// This file alone is compiled without api_names.h: here the VISA names are
// the exported ones.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morven/visa.h"
#include "morven/visaentries.h"
#include "morven/visatracer.h"
#include "trace/trace_note.h"

#define SIMVISA_EXPORT extern "C" __attribute__((visibility("default")))

#define DECLARE_OWN(kind, name, params, args) DECLARE_OWN_##kind(name, params)
#define DECLARE_OWN_S(name, params) extern "C" ViStatus simvisa_api_##name params;
#define DECLARE_OWN_D DECLARE_OWN_S
#define DECLARE_OWN_V(name, params) extern "C" void simvisa_api_##name params;
#define DECLARE_OWN_F(name, params)
VISA_ENTRIES(DECLARE_OWN)
#undef DECLARE_OWN
#undef DECLARE_OWN_S
#undef DECLARE_OWN_D
#undef DECLARE_OWN_V
#undef DECLARE_OWN_F

namespace {

void TraceNoteLine(const std::string& text);

const std::atomic<bool> never{false};
TraceHub* hub = nullptr;
const std::atomic<bool>* traceFlag = &never;

// At load: MORVEN_VISA_TRACE=FILE appends to FILE, "stderr" writes to
// standard error. Standard error gets each line as the call returns (among
// the client's own messages); a file is written by the hub's writer thread,
// off the calling threads, within a millisecond or so of the call (and
// whatever is left at the process's exit).
struct StartTrace {
  StartTrace() {
    const char* where = std::getenv("MORVEN_VISA_TRACE");
    if (!where || !*where) return;
    hub = CreateTraceHub(kTraceRingSize, std::strcmp(where, "stderr") == 0);
    std::string why;
    if (!SetTraceFile(hub, where, &why)) {
      std::fprintf(stderr, "libmorvenvisa: MORVEN_VISA_TRACE: %s\n", why.c_str());
      return;
    }
    traceFlag = &TraceFlag(hub);
    simvisa::SetTraceNoteSink(TraceNoteLine);
  }
} startTrace;

TraceContext Traced() { return {hub, simvisa_api_viGetAttribute}; }

void TraceNoteLine(const std::string& text) {
  if (!TraceOn(*traceFlag)) return;
  TraceEntry entry;
  entry.timeUs = TraceClockUs(hub);
  entry.function = "libmorvenvisa";
  entry.argsHead = text;
  entry.hasStatus = false;
  RecordTrace(hub, std::move(entry));
}

}  // namespace

// What a traced call adds after its own line: nothing, but for a resource
// manager opened on a device file with faults the load went past
// (VI_WARN_CONFIG_NLOADED), the line of a viStatusDesc of that code, which
// says them (file, line, fault).
template <auto F>
struct TraceAfter {
  template <typename... A>
  static void Note(ViStatus, A...) {}
};
extern "C" ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
extern "C" ViStatus viOpenDefaultRM(ViPSession vi);
template <>
struct TraceAfter<&::viOpenDefaultRM> {
  static void Note(ViStatus status, ViPSession vi) {
    if (status != VI_WARN_CONFIG_NLOADED || !vi) return;
    ViChar desc[256];
    ::viStatusDesc(*vi, status, desc);
  }
};

#define TRACED(name, params, entry, args) \
  [&](auto... a) { return TraceOf<&::name>::Call(Traced(), #name, #params, entry, a...); } args
#define TRACED_S(name, params, entry, args)                                                   \
  [&](auto... a) {                                                                            \
    ViStatus traced_status = TraceOf<&::name>::Call(Traced(), #name, #params, entry, a...);   \
    TraceAfter<&::name>::Note(traced_status, a...);                                           \
    return traced_status;                                                                     \
  } args
#define EXPORT(kind, name, params, args) EXPORT_##kind(name, params, args)
#define EXPORT_S(name, params, args)                                        \
  SIMVISA_EXPORT ViStatus name params {                                     \
    if (TraceOn(*traceFlag)) [[unlikely]]                                   \
      return TRACED_S(name, params, simvisa_api_##name, args);              \
    return simvisa_api_##name args;                                         \
  }
#define EXPORT_V(name, params, args)                                        \
  SIMVISA_EXPORT void name params {                                         \
    if (TraceOn(*traceFlag)) [[unlikely]]                                   \
      return TRACED(name, params, simvisa_api_##name, args);                \
    simvisa_api_##name args;                                                \
  }
// viStatusDesc is exported as any other function that returns a status.
#define EXPORT_D EXPORT_S
// The variable-argument functions are written out below.
#define EXPORT_F(name, params, args)
VISA_ENTRIES(EXPORT)

// The variable-argument functions: the traced call is their V form's, under
// the name the client called.
#define EXPORT_VARIADIC(name, vname, vparams, fixed, last, vargs)                      \
  SIMVISA_EXPORT ViStatus name fixed {                                                 \
    va_list list;                                                                      \
    va_start(list, last);                                                              \
    ViStatus status;                                                                   \
    if (TraceOn(*traceFlag)) [[unlikely]] {                                            \
      status = TRACED(name, vparams, simvisa_api_##vname, vargs);                      \
    } else {                                                                           \
      status = simvisa_api_##vname vargs;                                              \
    }                                                                                  \
    va_end(list);                                                                      \
    return status;                                                                     \
  }

EXPORT_VARIADIC(viPrintf, viVPrintf, (ViSession vi, ViConstString writeFmt, ViVAList params),
                (ViSession vi, ViConstString writeFmt, ...), writeFmt, (vi, writeFmt, list))
EXPORT_VARIADIC(viScanf, viVScanf, (ViSession vi, ViConstString readFmt, ViVAList arglist),
                (ViSession vi, ViConstString readFmt, ...), readFmt, (vi, readFmt, list))
EXPORT_VARIADIC(viQueryf, viVQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params),
                (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...), readFmt,
                (vi, writeFmt, readFmt, list))
EXPORT_VARIADIC(viSPrintf, viVSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList params),
                (ViSession vi, ViPBuf buf, ViConstString writeFmt, ...), writeFmt, (vi, buf, writeFmt, list))
EXPORT_VARIADIC(viSScanf, viVSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arglist),
                (ViSession vi, ViConstBuf buf, ViConstString readFmt, ...), readFmt, (vi, buf, readFmt, list))
