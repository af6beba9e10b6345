// SPDX-License-Identifier: MIT
// Device-file loading.
//   BM_LoadResources/N: a file of N TCPIP resources (one shared device with
//   dialogues, properties, error queue and attribute defaults) loaded
//   from text; time per resource stays flat from 1,000 to 100,000 (linear;
//   goal: at 100,000 at most 2x the time per resource at 1,000).
//   BM_ResourceMemory: the heap a loaded file of 100,000 such resources holds
//   (malloc's count, after the text is freed), per resource, beside the
//   text's own bytes per resource; goal: at most 1 KB a resource.
//   BM_VxiA32Rss: 64 VXI resources, each declaring a 64 MiB A32 space (4 GiB
//   in all), loaded and one 4-byte word written in each; the counters give the
//   resident memory the load and the writes add, which stays at what is written
//   (pages of 4 KiB) plus the model itself, not the declared room (goal: the
//   writes at most 16 MiB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

#include "devices/devfile.h"
#include "goal.h"

namespace {

// A device as instruments on a network have one: end of message, a few
// dialogues, two properties with getter and setter, an error queue and a
// status register, attribute defaults.
const char kDevice[] = R"(spec: "1.1"
devices:
  d:
    eom:
      TCPIP INSTR: {q: "\n", r: "\n"}
    error:
      status_register:
        - {q: "*ESR?", command_error: 32, query_error: 4}
      error_queue:
        - {q: "SYST:ERR?", default: '0,"No error"', command_error: '-100,"Command error"'}
    dialogues:
      - {q: "*IDN?", r: "Morven,Bench,0,1"}
      - {q: "*RST"}
      - {q: "*CLS"}
      - {q: "*OPC?", r: "1"}
    properties:
      frequency:
        default: 100.0
        getter: {q: "FREQ?", r: "{:.2f}"}
        setter: {q: "FREQ {:f}", r: OK}
        specs: {min: 1, max: 100000, type: float}
      mode:
        default: DC
        getter: {q: "MODE?", r: "{}"}
        setter: {q: "MODE {}", r: OK}
        specs: {valid: [DC, AC], type: str}
    morven:
      attributes:
        VI_ATTR_TMO_VALUE: 5000
        VI_ATTR_TERMCHAR_EN: true
resources:
)";

std::string ManyResources(int n) {
  std::string t = kDevice;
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
  // The time a resource at each size, for the comparison of the largest with
  // the smallest.
  static std::map<int, double> nsPerResource;
  nsPerResource[n] = 0;
  const auto start = std::chrono::steady_clock::now();
  devfile::LoadResult again = devfile::LoadDeviceText(text, "many.yaml");
  nsPerResource[n] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
  if (n == 100000 && nsPerResource.count(1000))
    benchgoal::Judge(&state, "device file load, time a resource at 100,000 resources / at 1,000",
                     {nsPerResource[n] / nsPerResource[1000], "x"},
                     "1,000 resources " + benchgoal::Show(nsPerResource[1000], "ns") + " a resource",
                     benchgoal::AT_MOST, 2.0);
}
BENCHMARK(BM_LoadResources)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_ResourceMemory(benchmark::State& state) {
  constexpr int n = 100000;
  double perResource = 0, textPerResource = 0;
  for (auto _ : state) {
    size_t before = 0;
    devfile::LoadResult r;
    {
      const std::string text = ManyResources(n);
      textPerResource = static_cast<double>(text.size()) / n;
      before = HeapInUse();
      r = devfile::LoadDeviceText(text, "many.yaml");
    }
    // The text's own bytes were counted in before and are freed now.
    const double held = static_cast<double>(HeapInUse()) - static_cast<double>(before) + textPerResource * n;
    if (!r.file || r.file->ResourceCount() != static_cast<size_t>(n)) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    perResource = held / n;
  }
  state.counters["bytes_per_resource"] = perResource;
  state.counters["text_per_resource"] = textPerResource;
  benchgoal::Judge(&state, "device file, heap a resource (100,000 resources)", {perResource, "B"},
                   "its text " + benchgoal::Show(textPerResource, "B") + " a resource", benchgoal::AT_MOST, 1024);
}
BENCHMARK(BM_ResourceMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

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
  benchgoal::Judge(&state, "64 VXI resources of 64 MiB A32 each, loaded and a word written in each: resident memory added",
                   {written, "MiB"}, "declared 4096 MiB", benchgoal::AT_MOST, 16);
}
BENCHMARK(BM_VxiA32Rss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

MORVEN_BENCHMARK_MAIN()
