// SPDX-License-Identifier: MIT
/*
 * morven/hostcalls.h - the host calls of libmorven.so: what a host reaches
 * of the system beside the nine entry points (morven/exports.h), as one
 * table of entry points got from one export, GetMorvenHostCalls.
 *
 * The system's VISA binding lives in libmorven.so alone: a host that makes
 * VISA calls of its own (a resource list, an identification query) makes
 * them through the binding's forwarders in this table (calls->visa.viOpen,
 * ...), so that they load
 * the same VISA library and are traced into the process's one trace hub
 * like every call of the system. The hub itself is here too, for a trace
 * window or a trace file of the host (morven/visatrace.h works on it). The
 * preferences file "morven.ini" is read and written by the system's one
 * reader and writer.
 *
 * Every entry is set; any thread may call them, as the functions they
 * stand for allow. The table stays valid for the library's life.
 * docs/host.md describes it.
 */
#ifndef MORVEN_HOSTCALLS_H
#define MORVEN_HOSTCALLS_H

#include <stddef.h>
#include <stdint.h>

#include "morven/exports.h"
#include "morven/visa.h"
#include "morven/visaentries.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The process's trace hub (morven/visatrace.h). */
struct TraceHub;

/* The preferences in the order of "morven.ini", indexes into a value array. */
enum MorvenPrefIndex {
  MORVEN_PREF_GROUP_COLOR,
  MORVEN_PREF_OPER_COLOR,
  MORVEN_PREF_TEXT_COLOR,
  MORVEN_PREF_USE_VISA_ID,
  MORVEN_PREF_SHOW_SESSION,
  MORVEN_PREF_LOAD_CONFIG,
  MORVEN_PREF_COUNT
};

/* The binding's forwarders: one member for every entry point the binding
 * resolves (the rows of VISA_REQUIRED_ENTRIES and VISA_OPTIONAL_ENTRIES,
 * morven/visaentries.h), of that function's own type. An optional entry
 * the VISA library lacks answers VI_ERROR_NIMPL_OPER, as the binding's
 * forwarder does. */
#define MORVEN_VISA_CALL(kind, name, params, args) MORVEN_VISA_CALL_##kind(name, params)
#define MORVEN_VISA_CALL_S(name, params) ViStatus(*name) params;
#define MORVEN_VISA_CALL_D MORVEN_VISA_CALL_S
#define MORVEN_VISA_CALL_V(name, params) void(*name) params;
typedef struct MorvenVisaCalls {
  VISA_REQUIRED_ENTRIES(MORVEN_VISA_CALL)
  VISA_OPTIONAL_ENTRIES(MORVEN_VISA_CALL)
} MorvenVisaCalls;
#undef MORVEN_VISA_CALL
#undef MORVEN_VISA_CALL_S
#undef MORVEN_VISA_CALL_D
#undef MORVEN_VISA_CALL_V

typedef struct MorvenHostCalls {
  /* sizeof(MorvenHostCalls) as the library was built with. */
  uint32_t size;

  /* The platform's usual name of the VISA library, which the binding loads
   * when the environment variable MORVEN_VISA_LIBRARY is unset or empty. */
  const char* defaultVisaLibrary;
  /* The binding's loader: loads the VISA library now, as the first VISA
   * call does. VI_SUCCESS once it is loaded; otherwise the status a call
   * would answer, and why (size bytes, always ended) says why in words. */
  ViStatus (*loadVisaLibrary)(char* why, size_t size);
  /* The binding's forwarders. */
  MorvenVisaCalls visa;

  /* The process's one trace hub, which the binding records into. */
  struct TraceHub* (*traceHub)(void);

  /* "morven.ini" in the directory (NULL or "": the current one) into path
   * (size bytes, always ended). */
  void (*prefsFilePath)(const char* directory, char* path, size_t size);
  /* Reads "morven.ini" from the directory into values[MORVEN_PREF_COUNT]:
   * the value read where the file has a valid one, the default otherwise
   * (for useVisaId the registry probe's, asked anew). */
  void (*readPrefsFile)(const char* directory, int32_t values[MORVEN_PREF_COUNT]);
  /* Writes values[MORVEN_PREF_COUNT] to "morven.ini" in the directory,
   * replacing the file safely: 1, or 0 (errno set, the old file untouched). */
  int16_t (*writePrefsFile)(const char* directory, const int32_t values[MORVEN_PREF_COUNT]);
} MorvenHostCalls;

/* The table; the same for every call. */
MORVEN_EXPORT const MorvenHostCalls* GetMorvenHostCalls(void);

#ifdef __cplusplus
}
#endif

#endif
