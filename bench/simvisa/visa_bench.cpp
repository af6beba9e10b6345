// SPDX-License-Identifier: MIT
// libmorvenvisa.so on loopback TCP: a 10 MB transfer through viRead against a
// plain recv loop and against PyVISA's pure-Python backend (pyvisa-py), and
// the round trip of a short query against a plain socket round trip. The
// server is the benchmark's own: "BULK n\n" is answered with n bytes, any
// other line with "OK\n". After the run the ratios are printed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <morven/visa.h>
#include "goal.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBulk = 10 * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;

// ------------------------------------------------------------ the server

std::atomic<bool> stopServer{false};
uint16_t serverPort = 0;

void ServeConnection(int fd) {
  static const std::vector<char> payload(1 << 20, 'x');
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string line;
  char buf[256];
  while (!stopServer) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      if (line.rfind("BULK ", 0) == 0) {
        size_t left = std::strtoull(line.c_str() + 5, nullptr, 10);
        while (left > 0 && !stopServer) {
          ssize_t s = ::send(fd, payload.data(), std::min(left, payload.size()), MSG_NOSIGNAL);
          if (s <= 0) break;
          left -= static_cast<size_t>(s);
        }
      } else {
        ::send(fd, "OK\n", 3, MSG_NOSIGNAL);
      }
      line.clear();
    }
  }
  ::close(fd);
}

std::thread StartServer() {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 16);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  serverPort = ntohs(a.sin_port);
  return std::thread([l] {
    std::vector<std::thread> conns;
    while (!stopServer) {
      pollfd p{l, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(l, nullptr, nullptr);
      if (fd >= 0) conns.emplace_back(ServeConnection, fd);
    }
    for (auto& t : conns) t.join();
    ::close(l);
  });
}

int PlainConnect() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(serverPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string Resource() { return "TCPIP0::127.0.0.1::" + std::to_string(serverPort) + "::SOCKET"; }

// Seconds per iteration of each benchmark, for the ratios.
std::mutex resultsMutex;
std::map<std::string, double> results;

void Record(const std::string& name, double seconds, int64_t iterations) {
  if (iterations <= 0) return;
  std::lock_guard<std::mutex> lock(resultsMutex);
  results[name] = seconds / static_cast<double>(iterations);
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ------------------------------------------------------------ benchmarks

void BM_Read10MB_RecvLoop(benchmark::State& state) {
  int fd = PlainConnect();
  std::vector<char> buf(kChunk);
  std::string request = "BULK " + std::to_string(kBulk) + "\n";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    while (got < kBulk) {
      ssize_t n = ::recv(fd, buf.data(), std::min(kChunk, kBulk - got), 0);
      if (n <= 0) {
        state.SkipWithError("recv failed");
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  Record("recv", Seconds(t0), state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
  ::close(fd);
}
BENCHMARK(BM_Read10MB_RecvLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Read10MB_viRead(benchmark::State& state) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, Resource().c_str(), VI_NULL, 2000, &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the socket session");
    return;
  }
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000);
  std::vector<ViByte> buf(kChunk);
  std::string request = "BULK " + std::to_string(kBulk) + "\n";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ViUInt32 n = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>(request.data()), static_cast<ViUInt32>(request.size()), &n);
    size_t got = 0;
    while (got < kBulk) {
      ViStatus st = viRead(vi, buf.data(), static_cast<ViUInt32>(std::min(kChunk, kBulk - got)), &n);
      if (st < VI_SUCCESS) {
        state.SkipWithError("viRead failed");
        break;
      }
      got += n;
    }
  }
  Record("viRead", Seconds(t0), state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
  viClose(rm);
}
BENCHMARK(BM_Read10MB_viRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// PyVISA's pure-Python backend reading the same 10 MB (timed inside Python,
// without the interpreter's start).
void BM_Read10MB_PyVisaPy(benchmark::State& state) {
  std::string script =
      "import time, pyvisa\n"
      "rm = pyvisa.ResourceManager('@py')\n"
      "inst = rm.open_resource('" + Resource() + "')\n"
      "inst.timeout = 20000\n"
      "best = None\n"
      "for i in range(3):\n"
      "    inst.write_raw(b'BULK " + std::to_string(kBulk) + "\\n')\n"
      "    t = time.perf_counter()\n"
      "    data = inst.read_bytes(" + std::to_string(kBulk) + ", chunk_size=" + std::to_string(kChunk) + ")\n"
      "    t = time.perf_counter() - t\n"
      "    assert len(data) == " + std::to_string(kBulk) + "\n"
      "    best = t if best is None else min(best, t)\n"
      "print(best)\n";
  std::string path = "/tmp/simvisa_bench_pyvisapy_" + std::to_string(::getpid()) + ".py";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    std::string command = std::string(SIMVISA_PYTHON) + " " + path + " 2>/dev/null";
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
    Record("pyvisa-py", seconds, 1);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_Read10MB_PyVisaPy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_RoundTrip_PlainSocket(benchmark::State& state) {
  int fd = PlainConnect();
  char buf[64];
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ::send(fd, "Q?\n", 3, MSG_NOSIGNAL);
    size_t got = 0;
    while (got == 0 || buf[got - 1] != '\n') {
      ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  Record("plain round trip", Seconds(t0), state.iterations());
  ::close(fd);
}
BENCHMARK(BM_RoundTrip_PlainSocket)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_RoundTrip_viWriteRead(benchmark::State& state) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, Resource().c_str(), VI_NULL, 2000, &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the socket session");
    return;
  }
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  ViByte buf[64];
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ViUInt32 n = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>("Q?\n"), 3, &n);
    if (viRead(vi, buf, sizeof buf, &n) < VI_SUCCESS) {
      state.SkipWithError("viRead failed");
      break;
    }
  }
  Record("VISA round trip", Seconds(t0), state.iterations());
  viClose(rm);
}
BENCHMARK(BM_RoundTrip_viWriteRead)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Only a SOCKET resource that no device file lists is opened; the bundled
  // file (or MORVEN_SIM_DEVICES) just has to load.
  std::thread server = StartServer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  stopServer = true;
  server.join();

  auto judge = [](const char* what, const char* a, const char* b, const char* anchor, benchgoal::Compare compare,
                  double goal) {
    auto ia = results.find(a), ib = results.find(b);
    benchgoal::JudgeRatio(what, ia != results.end() ? ia->second : 0, ib != results.end() ? ib->second : 0, anchor,
                          compare, goal);
  };
  judge("10 MB viRead / recv loop", "viRead", "recv", "recv loop", benchgoal::AT_MOST, 1.25);
  judge("10 MB pyvisa-py / viRead", "pyvisa-py", "viRead", "viRead", benchgoal::AT_LEAST, 1.0);
  judge("short query VISA / plain socket", "VISA round trip", "plain round trip", "plain socket", benchgoal::AT_MOST, 1.1);
  benchgoal::PrintVerdicts();
  benchmark::Shutdown();
  return 0;
}
