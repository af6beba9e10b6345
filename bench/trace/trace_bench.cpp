// 100,000 short queries (viWrite "*IDN?\n", viRead of the reply) to the
// simulated GPIB0::5::INSTR: straight to libmorvenvisa.so, and through the
// binding with its trace off, on to memory and on to a file. The counters
// give each case's time per query and its overhead against the straight
// calls (the trace off should add under 1%, on under 10%).
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "morven/visa.h"
#include "morven/visabinding.h"

namespace {

constexpr int kQueries = 100000;
const int libraryChosen = setenv("MORVEN_VISA_LIBRARY", TRACE_BENCH_VISA_LIBRARY, 1);

struct Direct {
  decltype(&::viOpenDefaultRM) openRm = nullptr;
  decltype(&::viOpen) open = nullptr;
  decltype(&::viWrite) write = nullptr;
  decltype(&::viRead) read = nullptr;
  decltype(&::viClose) close = nullptr;
};

bool LoadDirect(Direct* d) {
  void* library = dlopen(TRACE_BENCH_VISA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  d->openRm = reinterpret_cast<decltype(d->openRm)>(dlsym(library, "viOpenDefaultRM"));
  d->open = reinterpret_cast<decltype(d->open)>(dlsym(library, "viOpen"));
  d->write = reinterpret_cast<decltype(d->write)>(dlsym(library, "viWrite"));
  d->read = reinterpret_cast<decltype(d->read)>(dlsym(library, "viRead"));
  d->close = reinterpret_cast<decltype(d->close)>(dlsym(library, "viClose"));
  return d->openRm && d->open && d->write && d->read && d->close;
}

double directNsPerQuery = 0;

template <class OpenRm, class Open, class Write, class Read, class Close>
void Queries(benchmark::State& state, OpenRm openRm, Open open, Write write, Read read, Close close) {
  ViSession rm = 0;
  ViSession vi = 0;
  if (openRm(&rm) < VI_SUCCESS || open(rm, "GPIB0::5::INSTR", VI_NULL, 2000, &vi) < VI_SUCCESS) {
    state.SkipWithError("GPIB0::5::INSTR does not open");
    return;
  }
  unsigned char reply[256];
  for (auto _ : state) {
    for (int i = 0; i < kQueries; ++i) {
      ViUInt32 count = 0;
      write(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count);
      read(vi, reply, sizeof reply, &count);
    }
    benchmark::DoNotOptimize(reply);
  }
  close(vi);
  close(rm);
}

void Report(benchmark::State& state, double startNs, double endNs) {
  const double perQuery = (endNs - startNs) / (static_cast<double>(state.iterations()) * kQueries);
  state.counters["ns_per_query"] = perQuery;
  if (directNsPerQuery > 0) state.counters["overhead_pct"] = 100.0 * (perQuery / directNsPerQuery - 1.0);
}

double NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void BM_QueriesDirect(benchmark::State& state) {
  Direct d;
  if (!LoadDirect(&d)) {
    state.SkipWithError("libmorvenvisa.so does not load");
    return;
  }
  const double start = NowNs();
  Queries(state, d.openRm, d.open, d.write, d.read, d.close);
  const double end = NowNs();
  directNsPerQuery = (end - start) / (static_cast<double>(state.iterations()) * kQueries);
  state.counters["ns_per_query"] = directNsPerQuery;
}

enum Mode { OFF, MEMORY, FILE_ };

void BM_QueriesThroughBinding(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  std::string path;
  if (mode == MEMORY) SetTraceRecording(VisaTrace(), true);
  if (mode == FILE_) {
    char name[] = "/tmp/morven-trace-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    std::string why;
    if (!SetTraceFile(VisaTrace(), path.c_str(), &why, true)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  const double start = NowNs();
  Queries(state, viOpenDefaultRM, viOpen, viWrite, viRead, viClose);
  const double end = NowNs();
  SetTraceRecording(VisaTrace(), false);
  CloseTraceFile(VisaTrace());
  if (!path.empty()) unlink(path.c_str());
  Report(state, start, end);
}

BENCHMARK(BM_QueriesDirect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QueriesThroughBinding)->Arg(OFF)->Arg(MEMORY)->Arg(FILE_)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->ArgName("trace_off0_memory1_file2");

}  // namespace

BENCHMARK_MAIN();
