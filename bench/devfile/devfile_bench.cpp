// Device-file loading.
//   BM_LoadResources/N: a file of N TCPIP resources (one shared device) loaded
//   from text; time per resource stays flat from 1,000 to 100,000 (linear).
//   BM_VxiA32Rss: 64 VXI resources, each declaring a 64 MiB A32 space (4 GiB
//   in all), loaded and one 4-byte word written in each; the counters give the
//   resident memory the load and the writes add, which stays at what is written
//   (pages of 4 KiB) plus the model itself, not the declared room.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "devices/devfile.h"

namespace {

std::string ManyResources(int n) {
  std::string t = "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - {q: \"*IDN?\", r: \"Morven,Bench,0,1\"}\nresources:\n";
  for (int i = 0; i < n; ++i)
    t += "  TCPIP0::10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255) + "::INSTR: {device: d}\n";
  return t;
}

void BM_LoadResources(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = ManyResources(n);
  for (auto _ : state) {
    devfile::LoadResult r = devfile::LoadDeviceText(text, "many.yaml");
    if (!r.file || r.file->ResourceCount() != static_cast<size_t>(n)) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.file.get());
  }
  state.counters["per_resource"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadResources)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

double RssMiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_VxiA32Rss(benchmark::State& state) {
  std::string t = "spec: \"1.1\"\ndevices:\n  v:\n    morven:\n      interface: {mem_space: A32}\n"
                  "      spaces:\n        A32: {size: 0x4000000}\nresources:\n";
  for (int la = 1; la <= 64; ++la) t += "  VXI0::" + std::to_string(la) + "::INSTR: {device: v}\n";
  double loaded = 0, written = 0;
  for (auto _ : state) {
    const double before = RssMiB();
    devfile::LoadResult r = devfile::LoadDeviceText(t, "vxi.yaml");
    if (!r.file) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    loaded = RssMiB() - before;
    for (size_t i = 0; i < r.file->ResourceCount(); ++i) {
      devfile::Device* d = r.file->DeviceOf(r.file->ResourceAt(i));
      d->Out(devfile::SPACE_A32, 0x100000, 4, 0xA5A5A5A5u);
    }
    written = RssMiB() - before;
  }
  state.counters["rss_load_MiB"] = loaded;
  state.counters["rss_written_MiB"] = written;
}
BENCHMARK(BM_VxiA32Rss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
