// SPDX-License-Identifier: MIT
// libmorvenvisa.so's LAN clients on the test servers (tests/simvisa/transports/lan/),
// in one run:
//   VXI-11  a 10 MB read and a short query round trip through viWrite/viRead,
//           and the same through PyVISA's pure-Python backend (pyvisa-py),
//           on one server;
//   HiSLIP  a 10 MB read through viRead, and the same bytes read from the
//           same server over a plain TCP connection (its --raw port).
// pyvisa-py asks the portmapper on port 111, so the VXI-11 server listens on
// port 111 of a loopback address of its own (127.77.x.y); where that port
// cannot be bound the pyvisa-py runs are skipped. After the run the ratios
// are printed beside their goals.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <morven/visa.h>
#include "goal.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kBulk = 10 * 1000 * 1000;
constexpr uint32_t kChunk = 1 << 20;

// A test server as a child process; its ports from "READY p1 p2 ...".
struct Server {
  pid_t pid = -1;
  int in = -1;
  std::vector<int> ports;

  bool Start(const std::string& script, std::vector<std::string> args) {
    int i[2], o[2];
    if (::pipe2(i, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, i[0], 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    std::vector<std::string> all = {LAN_PYTHON, std::string(LAN_SERVERS) + "/" + script};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--lifetime");
    all.push_back("3600");
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, LAN_PYTHON, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(i[0]);
    ::close(o[1]);
    in = i[1];
    std::string line;
    char c;
    while (pid > 0 && ::read(o[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(o[0]);
    std::istringstream words(line);
    std::string ready;
    words >> ready;
    int port;
    while (ready == "READY" && words >> port) ports.push_back(port);
    return !ports.empty();
  }
  ~Server() {
    if (in >= 0) ::close(in);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Server vxi11, hislip;
std::string vxi11Address;
bool vxi11OnPort111 = false;

std::map<std::string, double> results;  // seconds per iteration

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Vxi11Resource() { return "TCPIP0::" + vxi11Address + "::inst0::INSTR"; }
std::string HislipResource() {
  return "TCPIP0::127.0.0.1::hislip0," + std::to_string(hislip.ports[0]) + "::INSTR";
}

bool OpenVisa(const std::string& name, ViSession* rm, ViSession* vi) {
  return viOpenDefaultRM(rm) >= VI_SUCCESS && viOpen(*rm, name.c_str(), VI_NULL, 5000, vi) >= VI_SUCCESS;
}

// Writes the request and reads kBulk + 1 bytes (the data and its LF).
bool ReadBulk(ViSession vi, std::vector<ViByte>& buf) {
  std::string request = "DATA? " + std::to_string(kBulk) + "\n";
  ViUInt32 n = 0;
  if (viWrite(vi, reinterpret_cast<ViConstBuf>(request.data()), static_cast<ViUInt32>(request.size()), &n) <
      VI_SUCCESS)
    return false;
  size_t got = 0;
  for (;;) {
    ViStatus st = viRead(vi, buf.data(), kChunk, &n);
    if (st < VI_SUCCESS) return false;
    got += n;
    if (st == VI_SUCCESS) break;
  }
  return got == kBulk + 1;
}

void VisaRead10MB(benchmark::State& state, const std::string& name, const char* key) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (!OpenVisa(name, &rm, &vi)) {
    state.SkipWithError("cannot open the instrument");
    return;
  }
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000);
  std::vector<ViByte> buf(kChunk);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!ReadBulk(vi, buf)) {
      state.SkipWithError("the read failed");
      break;
    }
  }
  if (state.iterations()) results[key] = Seconds(t0) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
  viClose(rm);
}

void VisaQuery(benchmark::State& state, const std::string& name, const char* key) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (!OpenVisa(name, &rm, &vi)) {
    state.SkipWithError("cannot open the instrument");
    return;
  }
  ViByte buf[256];
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ViUInt32 n = 0;
    viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
    if (viRead(vi, buf, sizeof buf, &n) < VI_SUCCESS) {
      state.SkipWithError("viRead failed");
      break;
    }
  }
  if (state.iterations()) results[key] = Seconds(t0) / static_cast<double>(state.iterations());
  viClose(rm);
}

// Runs a Python snippet that prints the best of its timings (seconds).
double RunPython(const std::string& body) {
  std::string path = "/tmp/morven_lan_bench_" + std::to_string(::getpid()) + ".py";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(body.c_str(), f);
    std::fclose(f);
  }
  std::string command = std::string(LAN_PYTHON) + " " + path + " 2>/dev/null";
  double seconds = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    ::pclose(p);
  }
  std::remove(path.c_str());
  return seconds;
}

std::string PyVisaPyPrologue() {
  return "import time, pyvisa\n"
         "rm = pyvisa.ResourceManager('@py')\n"
         "inst = rm.open_resource('" + Vxi11Resource() + "')\n"
         "inst.timeout = 20000\n"
         "best = None\n";
}

// ------------------------------------------------------------ VXI-11

void BM_Vxi11_Read10MB_viRead(benchmark::State& state) { VisaRead10MB(state, Vxi11Resource(), "vxi11 viRead"); }
BENCHMARK(BM_Vxi11_Read10MB_viRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Vxi11_Read10MB_PyVisaPy(benchmark::State& state) {
  if (!vxi11OnPort111) {
    state.SkipWithError("port 111 of a loopback address cannot be bound here");
    return;
  }
  std::string script = PyVisaPyPrologue() +
                       "for i in range(3):\n"
                       "    inst.write('DATA? " + std::to_string(kBulk) + "')\n"
                       "    t = time.perf_counter()\n"
                       "    data = inst.read_bytes(" + std::to_string(kBulk + 1) + ", chunk_size=" +
                       std::to_string(kChunk) + ")\n"
                       "    t = time.perf_counter() - t\n"
                       "    assert len(data) == " + std::to_string(kBulk + 1) + "\n"
                       "    best = t if best is None else min(best, t)\n"
                       "print(best)\n";
  for (auto _ : state) {
    double seconds = RunPython(script);
    if (seconds <= 0) {
      state.SkipWithError("the pyvisa-py run failed (python3-pyvisa-py installed?)");
      break;
    }
    state.SetIterationTime(seconds);
    results["vxi11 pyvisa-py"] = seconds;
  }
}
BENCHMARK(BM_Vxi11_Read10MB_PyVisaPy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Vxi11_Query_viWriteRead(benchmark::State& state) { VisaQuery(state, Vxi11Resource(), "vxi11 query"); }
BENCHMARK(BM_Vxi11_Query_viWriteRead)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_Vxi11_Query_PyVisaPy(benchmark::State& state) {
  if (!vxi11OnPort111) {
    state.SkipWithError("port 111 of a loopback address cannot be bound here");
    return;
  }
  std::string script = PyVisaPyPrologue() +
                       "inst.read_termination = '\\n'\n"
                       "for r in range(3):\n"
                       "    t = time.perf_counter()\n"
                       "    for i in range(300):\n"
                       "        inst.query('*IDN?')\n"
                       "    t = (time.perf_counter() - t) / 300\n"
                       "    best = t if best is None else min(best, t)\n"
                       "print(best)\n";
  for (auto _ : state) {
    double seconds = RunPython(script);
    if (seconds <= 0) {
      state.SkipWithError("the pyvisa-py run failed (python3-pyvisa-py installed?)");
      break;
    }
    state.SetIterationTime(seconds);
    results["vxi11 pyvisa-py query"] = seconds;
  }
}
BENCHMARK(BM_Vxi11_Query_PyVisaPy)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

// ------------------------------------------------------------ HiSLIP

void BM_Hislip_Read10MB_viRead(benchmark::State& state) { VisaRead10MB(state, HislipResource(), "hislip viRead"); }
BENCHMARK(BM_Hislip_Read10MB_viRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Hislip_Read10MB_PlainSocket(benchmark::State& state) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(hislip.ports.size() > 1 ? hislip.ports[1] : 0));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot connect to the raw port");
    ::close(fd);
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buf(kChunk);
  std::string request = "DATA? " + std::to_string(kBulk) + "\n";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    while (got < kBulk + 1) {
      ssize_t n = ::recv(fd, buf.data(), std::min<size_t>(kChunk, kBulk + 1 - got), 0);
      if (n <= 0) {
        state.SkipWithError("recv failed");
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  if (state.iterations()) results["hislip plain"] = Seconds(t0) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
  ::close(fd);
}
BENCHMARK(BM_Hislip_Read10MB_PlainSocket)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Hislip_Query_viWriteRead(benchmark::State& state) { VisaQuery(state, HislipResource(), "hislip query"); }
BENCHMARK(BM_Hislip_Query_viWriteRead)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("MORVEN_LAN_DISCOVERY", "off", 1);
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  vxi11Address = "127.77." + std::to_string(rng() % 256) + "." + std::to_string(2 + rng() % 250);
  vxi11OnPort111 = vxi11.Start("vxi11_server.py", {"--address", vxi11Address, "--portmap-port", "111"});
  if (!vxi11OnPort111) {
    vxi11Address = "127.0.0.1";
    if (!vxi11.Start("vxi11_server.py", {})) {
      std::fprintf(stderr, "the VXI-11 test server did not start\n");
      return 1;
    }
    ::setenv("MORVEN_VXI11_PORTMAPPER_PORT", std::to_string(vxi11.ports[0]).c_str(), 1);
  }
  if (!hislip.Start("hislip_server.py", {"--raw"})) {
    std::fprintf(stderr, "the HiSLIP test server did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto judge = [](const char* what, const char* a, const char* b, const char* anchor, double goal) {
    auto ia = results.find(a), ib = results.find(b);
    benchgoal::JudgeRatio(what, ia != results.end() ? ia->second : 0, ib != results.end() ? ib->second : 0, anchor,
                          benchgoal::AT_MOST, goal);
  };
  judge("VXI-11 10 MB read, viRead / pyvisa-py", "vxi11 viRead", "vxi11 pyvisa-py", "pyvisa-py", 0.5);
  judge("VXI-11 query round trip, viRead / pyvisa-py", "vxi11 query", "vxi11 pyvisa-py query", "pyvisa-py", 1.0);
  judge("HiSLIP 10 MB read, viRead / plain socket", "hislip viRead", "hislip plain", "plain socket", 1.5);
  benchgoal::PrintVerdicts();
  benchmark::Shutdown();
  return 0;
}
