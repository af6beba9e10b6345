// SPDX-License-Identifier: MIT
// The trace hub itself: making and ending hubs, recording on and off, the
// clock entries are timed by, and the side tables of the forwarders (the
// resource names of sessions, the asynchronous jobs waiting for their
// completion). The ring is ring.cpp's, the file file.cpp's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hub_state.h"

namespace trace_hub {

namespace {

bool TscUsable() {
#if defined(__x86_64__)
  static const bool usable = [] {
    FILE* info = std::fopen("/proc/cpuinfo", "re");
    if (!info) return false;
    char line[4096];
    bool constant = false, nonstop = false;
    while (std::fgets(line, sizeof line, info)) {
      if (std::strncmp(line, "flags", 5) != 0) continue;
      constant = std::strstr(line, " constant_tsc") != nullptr;
      nonstop = std::strstr(line, " nonstop_tsc") != nullptr;
      break;
    }
    std::fclose(info);
    return constant && nonstop;
  }();
  return usable;
#else
  return false;
#endif
}

// Bounds of the side tables: a client that never closes or never completes
// cannot make them grow without end.
constexpr size_t kMaxResources = 4096;
constexpr size_t kMaxKeptNames = 16384;
constexpr size_t kMaxJobs = 1024;

}  // namespace

// Measures the counter's rate against the steady clock, over at least 2 ms
// since the hub was made, when recording starts.
void MeasureTsc(TraceHub* hub) {
  if (!TscUsable() || hub->usPerTickQ32.load(std::memory_order_relaxed) > 0) return;
  double us = 0;
  uint64_t ticks = 0;
  do {
    us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - hub->epoch).count();
    ticks = ReadTsc() - hub->tscEpoch;
  } while (us < 2000);
  if (ticks > 0) {
    const auto q = static_cast<uint64_t>(us / static_cast<double>(ticks) * 4294967296.0);
    if (q > 0) hub->usPerTickQ32.store(q, std::memory_order_relaxed);
  }
}

void ForgetNamesLocked(TraceHub* hub) {
  hub->resources.clear();
  hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
  hub->jobs.clear();
  hub->earlyCompletions.clear();
}

}  // namespace trace_hub

using namespace trace_hub;

TraceHub* CreateTraceHub(size_t ringSize, bool flushEachLine) {
  // Each hub's versions of its names are its own: a thread's cache of a
  // destroyed hub's name never matches a new hub made at the same address.
  static std::atomic<uint64_t> versionBase{0};
  auto* hub = new TraceHub;
  hub->resourceVersion.store(versionBase.fetch_add(uint64_t{1} << 40, std::memory_order_relaxed),
                             std::memory_order_relaxed);
  hub->ringSize = ringSize;
  if (ringSize > 1 && (ringSize & (ringSize - 1)) == 0) hub->ringMask = ringSize - 1;
  if (ringSize > 0) {
    hub->ring = std::make_unique<TraceSlot[]>(ringSize);
    hub->texts = std::make_unique<TraceSlotTexts[]>(ringSize);
  }
  hub->flushEachLine = flushEachLine;
  SetTraceDataLimits(hub, TraceDataLimitsFromEnvironment());
  return hub;
}

namespace {

// A count of bytes with an optional K, M or G (powers of 1024); false when
// text is not one (or it does not fit in 64 bits).
bool ParseByteCount(const char* text, uint64_t* value) {
  const char* at = text;
  uint64_t n = 0;
  if (*at < '0' || *at > '9') return false;
  for (; *at >= '0' && *at <= '9'; ++at) {
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(*at - '0');
  }
  int shift = 0;
  switch (*at) {
    case 'K': case 'k': shift = 10; ++at; break;
    case 'M': case 'm': shift = 20; ++at; break;
    case 'G': case 'g': shift = 30; ++at; break;
    default: break;
  }
  if (*at != '\0') return false;
  if (shift && n > (UINT64_MAX >> shift)) return false;
  *value = n << shift;
  return true;
}

}  // namespace

TraceDataLimits TraceDataLimitsFromEnvironment(std::string* why) {
  TraceDataLimits limits;
  const struct {
    const char* name;
    uint64_t* value;
  } vars[] = {{"MORVEN_TRACE_DATA_MAX", &limits.perCall}, {"MORVEN_TRACE_DATA_TOTAL", &limits.total}, {nullptr, nullptr}};
  for (size_t i = 0; vars[i].name; ++i) {
    const char* text = std::getenv(vars[i].name);
    if (!text || !*text) continue;
    if (!ParseByteCount(text, vars[i].value) && why) {
      *why += std::string(vars[i].name) + "=" + text + " is not a count of bytes (N, NK, NM or NG); the default is used\n";
    }
  }
  limits.perCall = std::min(limits.perCall, limits.total);
  return limits;
}

void SetTraceDataLimits(TraceHub* hub, const TraceDataLimits& limits) {
  hub->dataTotal.store(limits.total, std::memory_order_relaxed);
  hub->dataMax.store(std::min(limits.perCall, limits.total), std::memory_order_relaxed);
}

TraceDataLimits GetTraceDataLimits(const TraceHub* hub) {
  return {hub->dataMax.load(std::memory_order_relaxed), hub->dataTotal.load(std::memory_order_relaxed)};
}

uint64_t TraceDataMax(const TraceHub* hub) { return hub->dataMax.load(std::memory_order_relaxed); }

uint64_t TraceDataHeld(TraceHub* hub) { return hub->dataHeld.load(); }

void DestroyTraceHub(TraceHub* hub) {
  if (!hub) return;
  NoteHubWithFile(hub, false);
  {
    std::unique_lock<std::mutex> lock(hub->mutex);
    CloseFileLocked(hub, lock);
  }
  delete hub;
}

const std::atomic<bool>& TraceFlag(const TraceHub* hub) { return hub->on; }

void SetTraceRecording(TraceHub* hub, bool on) {
  if (on) MeasureTsc(hub);
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (on && !hub->on.load(std::memory_order_relaxed)) ForgetNamesLocked(hub);
  hub->on.store(on, std::memory_order_relaxed);
}

uint64_t TraceClockUs(const TraceHub* hub) { return ClockUs(hub); }

void RememberTraceResource(TraceHub* hub, ViSession vi, const std::string& name) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  if (hub->resources.size() >= kMaxResources && !hub->resources.count(vi)) hub->resources.clear();
  ResourceName& entry = hub->resources[vi];
  entry.text = name;
  entry.kept = nullptr;
  auto found = hub->keptNames.find(name);
  if (found != hub->keptNames.end()) {
    entry.kept = &*found;
  } else if (hub->keptNames.size() < kMaxKeptNames) {
    entry.kept = &*hub->keptNames.insert(name).first;
  }
  hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
}

void ForgetTraceResource(TraceHub* hub, ViSession vi) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  hub->resources.erase(vi);
  hub->resourceVersion.fetch_add(1, std::memory_order_relaxed);
  for (auto it = hub->jobs.begin(); it != hub->jobs.end();) {
    it = it->first.first == vi ? hub->jobs.erase(it) : std::next(it);
  }
}

uint64_t TraceResourceVersion(const TraceHub* hub) { return hub->resourceVersion.load(std::memory_order_relaxed); }

bool KnownTraceResource(TraceHub* hub, ViSession vi, std::string* name, const std::string** kept) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->resources.find(vi);
  if (it == hub->resources.end()) return false;
  *name = it->second.text;
  if (kept) *kept = it->second.kept;
  return true;
}

bool RememberTraceJob(TraceHub* hub, const TraceJob& job, TraceCompletion* early) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto parked = hub->earlyCompletions.find(job.jobId);
  if (parked != hub->earlyCompletions.end()) {
    if (early) *early = parked->second;
    hub->earlyCompletions.erase(parked);
    return true;
  }
  if (hub->jobs.size() >= kMaxJobs) hub->jobs.erase(hub->jobs.begin());
  hub->jobs[{job.session, job.jobId}] = job;
  return false;
}

bool TakeTraceJob(TraceHub* hub, ViSession vi, ViJobId jobId, TraceJob* job, const TraceCompletion* park) {
  std::lock_guard<std::mutex> lock(hub->mutex);
  auto it = hub->jobs.begin();
  if (vi != 0) {
    it = hub->jobs.find({vi, jobId});
  } else {
    while (it != hub->jobs.end() && it->first.second != jobId) ++it;
  }
  if (it == hub->jobs.end()) {
    if (park) {
      if (hub->earlyCompletions.size() >= kMaxJobs) hub->earlyCompletions.erase(hub->earlyCompletions.begin());
      hub->earlyCompletions[jobId] = *park;
    }
    return false;
  }
  *job = it->second;
  hub->jobs.erase(it);
  return true;
}
