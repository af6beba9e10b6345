// SPDX-License-Identifier: MIT
// The host calls of libmorven.so (morven/hostcalls.h): the table of the
// binding's loader and forwarders, the process's trace hub and the
// preferences file's reader and writer, for hosts.
#include "morven/hostcalls.h"

#include <cstdio>
#include <string>

#include "morven/visabinding.h"
#include "prefs.h"

// The host calls' preference indexes are those of prefs.h.
constexpr bool SameIndex(int host, int prefs) { return host == prefs; }
static_assert(SameIndex(MORVEN_PREF_GROUP_COLOR, PREF_GROUP_COLOR) && SameIndex(MORVEN_PREF_OPER_COLOR, PREF_OPER_COLOR) &&
              SameIndex(MORVEN_PREF_TEXT_COLOR, PREF_TEXT_COLOR) && SameIndex(MORVEN_PREF_USE_VISA_ID, PREF_USE_VISA_ID) &&
              SameIndex(MORVEN_PREF_SHOW_SESSION, PREF_SHOW_SESSION) &&
              SameIndex(MORVEN_PREF_LOAD_CONFIG, PREF_LOAD_CONFIG) && SameIndex(MORVEN_PREF_COUNT, PREF_COUNT));

namespace {

// Copies text into out (size bytes), ended and cut to fit.
void CopyOut(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

ViStatus LoadVisa(char* why, size_t size) {
  std::string reason;
  const ViStatus status = LoadVisaLibraryExplained(&reason);
  CopyOut(reason, why, size);
  return status;
}

void PrefsPath(const char* directory, char* path, size_t size) { CopyOut(PrefsFilePath(directory), path, size); }

void ReadPrefs(const char* directory, int32_t values[MORVEN_PREF_COUNT]) {
  ReadPrefsFile(directory, ProbeUseVisaIdDefault(), values);
}

int16_t WritePrefs(const char* directory, const int32_t values[MORVEN_PREF_COUNT]) {
  return WritePrefsFile(directory, values) ? 1 : 0;
}

const MorvenHostCalls hostCalls = {
    sizeof(MorvenHostCalls),
    kDefaultVisaLibrary,
    LoadVisa,
    {
#define MORVEN_VISA_FORWARDER(kind, name, params, args) ::name,
        VISA_REQUIRED_ENTRIES(MORVEN_VISA_FORWARDER) VISA_OPTIONAL_ENTRIES(MORVEN_VISA_FORWARDER)
#undef MORVEN_VISA_FORWARDER
    },
    VisaTrace,
    PrefsPath,
    ReadPrefs,
    WritePrefs,
};

}  // namespace

extern "C" const MorvenHostCalls* GetMorvenHostCalls(void) { return &hostCalls; }
