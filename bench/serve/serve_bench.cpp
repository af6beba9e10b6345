// SPDX-License-Identifier: MIT
// morven-serve on loopback, with libmorvenvisa.so as its client, in one run:
//   a 10 MB read of a simulated instrument through morven-serve over TLS
//   (HiSLIP 2.0, encryption required), beside a plain local read of the
//   same instrument (the same device file, opened in this process);
//   32 clients querying it at once for 60 s (MORVEN_BENCH_SERVE_SECONDS
//   changes the time): every answer right, and the server's resident memory
//   flat (its growth from the end of the first tenth of the run to the end).
// The certificate is made for the run (openssl req), the device file and
// the configuration are written to a folder of the run's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <morven/visa.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "goal.h"

extern char** environ;

namespace {

constexpr size_t kBulk = 10 * 1000 * 1000;
constexpr uint32_t kChunk = 1 << 20;
constexpr int kClients = 32;
constexpr char kIdn[] = "MORVEN,SIM-BIG,0,1.0\n";

std::string folder;
pid_t serverPid = -1;
int serverPort = 0;
std::map<std::string, double> results;  // seconds per read

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Write(const std::string& name, const std::string& text) { std::ofstream(folder + "/" + name) << text; }

// Starts morven-serve, its log to serve.log in the run's folder, and reads
// its port from "listening on 127.0.0.1:PORT".
std::string ServerLog() {
  std::ifstream in(folder + "/serve.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool StartServer() {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = folder + "/serve.log";
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string config = folder + "/serve.yaml";
  std::vector<std::string> args = {SERVE_PROGRAM, "--config", config};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&serverPid, SERVE_PROGRAM, &fa, nullptr, argv.data(), environ) != 0) serverPid = -1;
  posix_spawn_file_actions_destroy(&fa);
  const std::string mark = "listening on 127.0.0.1:";
  for (int i = 0; i < 500 && serverPid > 0 && serverPort == 0; ++i) {
    std::string text = ServerLog();
    size_t at = text.find(mark);
    if (at != std::string::npos) serverPort = std::atoi(text.c_str() + at + mark.size());
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (serverPort == 0) std::fprintf(stderr, "morven-serve did not start:\n%s\n", ServerLog().c_str());
  return serverPort > 0;
}

void StopServer() {
  if (serverPid <= 0) return;
  ::kill(serverPid, SIGTERM);
  ::waitpid(serverPid, nullptr, 0);
}

long ServerRssKb() {
  std::ifstream status("/proc/" + std::to_string(serverPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string Shared() { return "TCPIP0::127.0.0.1::hislip0," + std::to_string(serverPort) + "::INSTR"; }
constexpr char kLocal[] = "GPIB0::5::INSTR";

bool ReadBulk(ViSession vi, std::vector<ViByte>& buf) {
  ViUInt32 n = 0;
  if (viWrite(vi, reinterpret_cast<ViConstBuf>("BIG?\n"), 5, &n) < VI_SUCCESS) return false;
  size_t got = 0;
  for (;;) {
    ViStatus st = viRead(vi, buf.data(), kChunk, &n);
    if (st < VI_SUCCESS) return false;
    got += n;
    if (st == VI_SUCCESS) break;
  }
  return got == kBulk + 1;
}

void Read10MB(benchmark::State& state, const std::string& name, const char* key) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, name.c_str(), VI_NULL, 5000, &vi) < VI_SUCCESS) {
    state.SkipWithError("cannot open the instrument");
    if (rm != VI_NULL) viClose(rm);
    return;
  }
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000);
  std::vector<ViByte> buf(kChunk);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!ReadBulk(vi, buf)) {
      std::fprintf(stderr, "the read of %s failed; morven-serve's log:\n%s\n", name.c_str(), ServerLog().c_str());
      state.SkipWithError("the read failed");
      break;
    }
  }
  if (state.iterations()) results[key] = Seconds(t0) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
  viClose(rm);
}

void BM_Read10MB_Local(benchmark::State& state) { Read10MB(state, kLocal, "local"); }
BENCHMARK(BM_Read10MB_Local)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Read10MB_ServeTls(benchmark::State& state) {
  Read10MB(state, Shared(), "serve tls");
  auto a = results.find("serve tls"), b = results.find("local");
  benchgoal::JudgeRatio("10 MB read through morven-serve over TLS / plain local read", a == results.end() ? 0 : a->second,
                        b == results.end() ? 0 : b->second, "plain local read", benchgoal::AT_MOST, 3.0);
}
BENCHMARK(BM_Read10MB_ServeTls)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Serve32ClientsAtOnce(benchmark::State& state) {
  int seconds = 60;
  if (const char* env = std::getenv("MORVEN_BENCH_SERVE_SECONDS")) seconds = std::max(5, std::atoi(env));
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<long> queries{0}, errors{0}, opened{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        ViSession rm = VI_NULL, vi = VI_NULL;
        if (viOpenDefaultRM(&rm) < VI_SUCCESS ||
            viOpen(rm, Shared().c_str(), VI_NULL, 10000, &vi) < VI_SUCCESS) {
          ++errors;
          if (rm != VI_NULL) viClose(rm);
          return;
        }
        ++opened;
        char buf[256];
        while (!stop.load()) {
          ViUInt32 n = 0;
          ViStatus st = viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n);
          if (st >= VI_SUCCESS) st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n);
          if (st < VI_SUCCESS || std::string(buf, n) != kIdn) ++errors;
          ++queries;
        }
        viClose(rm);
      });
    }
    // Resident memory once a tenth of the run has passed, and at its end.
    auto t0 = std::chrono::steady_clock::now();
    long warm = -1, last = -1;
    while (Seconds(t0) < seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (warm < 0 && Seconds(t0) >= seconds / 10.0) warm = ServerRssKb();
      last = ServerRssKb();
    }
    stop = true;
    for (std::thread& t : clients) t.join();
    state.SetIterationTime(Seconds(t0));
    state.counters["queries/s"] = static_cast<double>(queries.load()) / Seconds(t0);
    std::string what = std::to_string(kClients) + " clients querying at once for " + std::to_string(seconds) + " s";
    benchgoal::Judge(&state, what + ": errors", {static_cast<double>(errors.load()), ""},
                     std::to_string(queries.load()) + " queries, " + std::to_string(opened.load()) + " clients opened",
                     benchgoal::AT_MOST, 0);
    benchgoal::Judge(nullptr, what + ": server's resident memory growth",
                     {warm > 0 && last > 0 ? 100.0 * static_cast<double>(last - warm) / static_cast<double>(warm) : std::nan(""),
                      "%"},
                     "after the first tenth " + benchgoal::Show(static_cast<double>(warm) / 1024, "MB") + ", at the end " +
                         benchgoal::Show(static_cast<double>(last) / 1024, "MB"),
                     benchgoal::AT_MOST, 10);
  }
}
BENCHMARK(BM_Serve32ClientsAtOnce)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/morven_serve_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  folder = pattern;
  std::string cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                     "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                     folder + "/server.key' -out '" + folder + "/server.pem' >/dev/null 2>&1";
  if (std::system(cert.c_str()) != 0) {
    std::fprintf(stderr, "openssl req failed\n");
    return 1;
  }
  Write("big.yaml", "spec: \"1.1\"\n"
                    "devices:\n"
                    "  BIG:\n"
                    "    eom:\n"
                    "      GPIB INSTR: {q: \"\\n\", r: \"\\n\"}\n"
                    "    dialogues:\n"
                    "      - {q: \"*IDN?\", r: \"MORVEN,SIM-BIG,0,1.0\"}\n"
                    "      - {q: \"BIG?\", r: \"" + std::string(kBulk, 'x') + "\"}\n"
                    "resources:\n"
                    "  GPIB0::5::INSTR: {device: BIG}\n");
  Write("serve.yaml", "listen: [\"127.0.0.1:0\"]\n"
                      "tls: {cert: server.pem, key: server.key}\n"
                      "require_encryption: true\n"
                      "mdns: false\n"
                      "shares:\n"
                      "  hislip0: {resource: \"GPIB0::5::INSTR\"}\n"
                      "limits: {clients: " + std::to_string(kClients + 4) + "}\n");
  // The server and this process open the same device file.
  ::setenv("MORVEN_SIM_DEVICES", (folder + "/big.yaml").c_str(), 1);
  ::setenv("MORVEN_VISA_CA_FILE", (folder + "/server.pem").c_str(), 1);
  ::setenv("MORVEN_LAN_DISCOVERY", "off", 1);
  int rc = 1;
  if (StartServer()) rc = benchgoal::RunAndJudge(argc, argv);
  StopServer();
  std::system(("rm -rf '" + folder + "'").c_str());
  return rc;
}
