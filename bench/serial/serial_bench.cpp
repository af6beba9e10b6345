// SPDX-License-Identifier: MIT
// libmorvenvisa.so on a real serial port: 1 MB read through viRead from a
// pseudo-terminal at full speed (a pseudo-terminal has no baud rate), beside
// PyVISA's pure-Python backend (pyvisa-py, pyserial) reading the same from
// the same port. The far side is the benchmark's own: "GO\n" is answered
// with 1 MB. After the run the ratio is printed.
#include <benchmark/benchmark.h>
#include <morven/visa.h>
#include "goal.h"
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBulk = 1 << 20;
constexpr size_t kChunk = 64 * 1024;

int farSide = -1;
std::string port;
std::atomic<bool> stopFar{false};
std::map<std::string, double> results;  // seconds per megabyte

// Answers every "GO\n" with kBulk bytes.
void FarSide() {
  static const std::vector<char> payload(kBulk, 'x');
  std::string line;
  while (!stopFar) {
    pollfd p{farSide, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(farSide, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no session has the port open
      continue;
    }
    line.append(buf, static_cast<size_t>(n));
    if (line.find('\n') == std::string::npos) continue;
    line.clear();
    size_t sent = 0;
    while (sent < kBulk && !stopFar) {
      ssize_t w = ::write(farSide, payload.data() + sent, kBulk - sent);
      if (w > 0) {
        sent += static_cast<size_t>(w);
      } else {
        pollfd o{farSide, POLLOUT, 0};
        ::poll(&o, 1, 50);
      }
    }
  }
}

void BM_Read1MB_viRead(benchmark::State& state) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  std::string name = "ASRL" + port + "::INSTR";
  if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, name.c_str(), VI_NULL, 2000, &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the port");
    return;
  }
  viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000);
  std::vector<ViByte> buf(kChunk);
  double total = 0;
  for (auto _ : state) {
    ViUInt32 n = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>("GO\n"), 3, &n);
    auto t0 = std::chrono::steady_clock::now();
    size_t got = 0;
    while (got < kBulk) {
      ViStatus st = viRead(vi, buf.data(), static_cast<ViUInt32>(std::min(kChunk, kBulk - got)), &n);
      if (st < VI_SUCCESS) {
        state.SkipWithError("viRead failed");
        break;
      }
      got += n;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  results["viRead"] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
  viClose(rm);
}
BENCHMARK(BM_Read1MB_viRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// pyvisa-py reading the same megabyte (timed inside Python, the best of three).
void BM_Read1MB_PyVisaPy(benchmark::State& state) {
  std::string script =
      "import time, pyvisa\n"
      "rm = pyvisa.ResourceManager('@py')\n"
      "inst = rm.open_resource('ASRL" + port + "::INSTR')\n"
      "inst.timeout = 10000\n"
      "best = None\n"
      "for i in range(3):\n"
      "    inst.write_raw(b'GO\\n')\n"
      "    t = time.perf_counter()\n"
      "    data = inst.read_bytes(" + std::to_string(kBulk) + ", chunk_size=" + std::to_string(kChunk) + ")\n"
      "    t = time.perf_counter() - t\n"
      "    assert len(data) == " + std::to_string(kBulk) + "\n"
      "    best = t if best is None else min(best, t)\n"
      "print(best)\n";
  std::string path = "/tmp/serial_bench_pyvisapy_" + std::to_string(::getpid()) + ".py";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    std::string command = std::string(SERIAL_PYTHON) + " " + path + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (p) {
      if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
      ::pclose(p);
    }
    if (seconds <= 0) {
      state.SkipWithError("pyvisa-py run failed (python3-pyvisa-py installed?)");
      break;
    }
    state.SetIterationTime(seconds);
    results["pyvisa-py"] = seconds;
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_Read1MB_PyVisaPy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  int slave = -1;
  char name[64];
  if (::openpty(&farSide, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  ::close(slave);
  ::fcntl(farSide, F_SETFL, ::fcntl(farSide, F_GETFL) | O_NONBLOCK);
  port = name;
  std::thread far(FarSide);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  stopFar = true;
  far.join();
  auto a = results.find("pyvisa-py"), b = results.find("viRead");
  benchgoal::JudgeRatio("1 MB through a pseudo-terminal, pyvisa-py / viRead", a != results.end() ? a->second : 0,
                        b != results.end() ? b->second : 0, "viRead", benchgoal::AT_LEAST, 1.0);
  benchgoal::PrintVerdicts();
  benchmark::Shutdown();
  return 0;
}
