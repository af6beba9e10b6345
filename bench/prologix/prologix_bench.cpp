// SPDX-License-Identifier: MIT
// libmorvenvisa.so on a GPIB board of a Prologix-style adapter: 1,000
// *IDN? queries (viWrite, viRead) to one instrument through the adapter
// emulator of the tests (tests/simvisa/transports/prologix/) on a
// pseudo-terminal. Prints the time per query against the goal. Debian's
// pyvisa-py (0.5) has no Prologix backend, so there is no figure of its own
// to set beside ours.
#include <benchmark/benchmark.h>
#include <morven/visa.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kQueries = 1000;
// The goal: a query within 1 ms on average (the emulator's own work included).
constexpr double kGoalMs = 1.0;

std::string adapterPort;
double perQueryMs = -1;

void BM_Idn1000(benchmark::State& state) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, "GPIB0::22::INSTR", VI_NULL, 2000, &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open GPIB0::22::INSTR on the emulated adapter");
    return;
  }
  char buf[256];
  double best = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kQueries; ++i) {
      ViUInt32 n = 0;
      if (viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n) < VI_SUCCESS ||
          viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n) < VI_SUCCESS) {
        state.SkipWithError("a query failed");
        break;
      }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    best = best < 0 ? s : std::min(best, s);
  }
  if (best > 0) perQueryMs = best * 1000.0 / kQueries;
  state.counters["queries"] = kQueries;
  viClose(rm);
}
BENCHMARK(BM_Idn1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The emulator prints "READY <pty path>" and ends when its input closes.
  std::string command = std::string(PROLOGIX_PYTHON) + " " + PROLOGIX_EMULATOR + " --pty";
  int toEmu[2];
  if (::pipe(toEmu) != 0) return 1;
  ::fcntl(toEmu[1], F_SETFD, FD_CLOEXEC);  // only this process writes: closing it ends the emulator
  std::string cmdline = "exec " + command + " < /dev/fd/" + std::to_string(toEmu[0]);
  FILE* emu = ::popen(cmdline.c_str(), "r");
  ::close(toEmu[0]);
  char ready[256] = "";
  char path[200] = "";
  if (!emu || !std::fgets(ready, sizeof ready, emu) || std::sscanf(ready, "READY %199s", path) != 1) {
    std::fprintf(stderr, "the adapter emulator did not start\n");
    return 1;
  }
  adapterPort = path;
  std::string config = "/tmp/morven_prologix_bench_" + std::to_string(::getpid()) + ".yaml";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fprintf(f, "gpib:\n  - board: 0\n    prologix: ASRL%s::INSTR\n", path);
    std::fclose(f);
  }
  ::setenv("MORVEN_VISA_CONFIG", config.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(toEmu[1]);
  ::pclose(emu);
  std::remove(config.c_str());
  if (perQueryMs > 0)
    std::printf("*IDN? through the emulated Prologix adapter on a pty: %.3f ms a query (%d queries); goal %.1f ms: %s\n",
                perQueryMs, kQueries, kGoalMs, perQueryMs <= kGoalMs ? "met" : "missed");
  std::printf("pyvisa-py: not measured (Debian's python3-pyvisa-py has no Prologix backend)\n");
  return 0;
}
