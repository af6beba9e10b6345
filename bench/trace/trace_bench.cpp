// SPDX-License-Identifier: MIT
// Cost of the binding's I/O trace: 100,000 short queries (viWrite "*IDN?\n",
// viRead of the reply) straight to libmorvenvisa.so and through the binding
// with its trace off, on to memory and on to a file, to two instruments:
//
//  - BM_SocketQueries: a socket instrument on this machine
//    (TCPIP0::127.0.0.1::PORT::SOCKET, a server thread answering each line
//    over real TCP), a query as short as an instrument on a network gives;
//  - BM_SimulatedQueries: the simulated GPIB0::5::INSTR inside the library,
//    a query of a few hundred ns, the worst case a trace can meet.
//
// The four ways take turns in rounds, so drift of the machine's speed falls
// on each alike. Counters: the median ns a query each way, and the overhead
// of each traced way against the straight calls, in percent. Goals: off at
// most +1%; on, to memory at most +10%; to a file at most +10% on the socket
// and +25% on the simulated instrument.
//
// BM_LibraryTraceFile: 10,000 simulated queries from C with libmorvenvisa.so's
// own trace (MORVEN_VISA_TRACE=FILE, read at load, so each run is a child
// process of this program) against the same without it, five rounds taking
// turns; goal: traced at most 1.5x the untraced time (medians).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "goal.h"
#include "morven/visa.h"
#include "morven/visabinding.h"

extern char** environ;

namespace {

constexpr int kQueries = 100000;
const int libraryChosen = setenv("MORVEN_VISA_LIBRARY", TRACE_BENCH_VISA_LIBRARY, 1);

// The library's own entry points, without the binding between.
struct Api {
  decltype(&::viOpenDefaultRM) openRm = nullptr;
  decltype(&::viOpen) open = nullptr;
  decltype(&::viSetAttribute) setAttribute = nullptr;
  decltype(&::viWrite) write = nullptr;
  decltype(&::viRead) read = nullptr;
  decltype(&::viClose) close = nullptr;
};

bool LoadDirect(Api* api) {
  void* library = dlopen(TRACE_BENCH_VISA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  api->openRm = reinterpret_cast<decltype(api->openRm)>(dlsym(library, "viOpenDefaultRM"));
  api->open = reinterpret_cast<decltype(api->open)>(dlsym(library, "viOpen"));
  api->setAttribute = reinterpret_cast<decltype(api->setAttribute)>(dlsym(library, "viSetAttribute"));
  api->write = reinterpret_cast<decltype(api->write)>(dlsym(library, "viWrite"));
  api->read = reinterpret_cast<decltype(api->read)>(dlsym(library, "viRead"));
  api->close = reinterpret_cast<decltype(api->close)>(dlsym(library, "viClose"));
  return api->openRm && api->open && api->setAttribute && api->write && api->read && api->close;
}

Api BindingApi() { return {viOpenDefaultRM, viOpen, viSetAttribute, viWrite, viRead, viClose}; }

double NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A socket instrument: each connection gets a thread answering every line
// with an identification line.
class SocketInstrument {
 public:
  SocketInstrument() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~SocketInstrument() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    for (std::thread& t : connections_) t.join();
  }
  int Port() const { return port_; }

 private:
  void Accept() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([fd] { Serve(fd); });
    }
  }
  static void Serve(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    static const char reply[] = "MORVEN,SOCKET-SIM,0,1.0\n";
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n' && ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0) break;
      }
    }
    ::close(fd);
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

enum Way { DIRECT, OFF, MEMORY, TO_FILE, WAYS };
const char* const kWayNames[WAYS] = {"direct", "off", "memory", "file"};

struct Session {
  Api api;
  ViSession rm = 0;
  ViSession vi = 0;
};

bool OpenSession(Session* s, const std::string& resource, bool socket) {
  if (s->api.openRm(&s->rm) < VI_SUCCESS) return false;
  if (s->api.open(s->rm, resource.c_str(), VI_NULL, 2000, &s->vi) < VI_SUCCESS) return false;
  // A socket read ends at the line feed.
  if (socket) s->api.setAttribute(s->vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  return true;
}

void CloseSession(Session* s) {
  if (s->vi) s->api.close(s->vi);
  if (s->rm) s->api.close(s->rm);
}

bool Queries(const Session& s, int count) {
  unsigned char reply[256];
  for (int i = 0; i < count; ++i) {
    ViUInt32 done = 0;
    if (s.api.write(s.vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &done) < VI_SUCCESS) return false;
    if (s.api.read(s.vi, reply, sizeof reply, &done) < VI_SUCCESS) return false;
    benchmark::DoNotOptimize(reply);
  }
  return true;
}

// kQueries queries each way, in the given number of rounds; each round the
// ways take turns, in an order turned by one a round. A way's time a query
// is the median of its rounds', so a round disturbed by the machine counts
// little. The file way's time includes writing out what its writer had not
// written yet when the round's queries end, so its rounds are long enough
// for that to be a small part (the writer may be up to a ring behind).
void CompareWays(benchmark::State& state, const std::string& resource, bool socket, int rounds, double fileGoalPct) {
  Session direct;
  Session bound;
  if (!LoadDirect(&direct.api)) {
    state.SkipWithError("libmorvenvisa.so does not load");
    return;
  }
  // One session, opened through the binding, called both ways: the same
  // connection and instrument state each way.
  bound.api = BindingApi();
  if (!OpenSession(&bound, resource, socket)) {
    state.SkipWithError((resource + " does not open").c_str());
    CloseSession(&bound);
    return;
  }
  direct.rm = bound.rm;
  direct.vi = bound.vi;
  char path[] = "/tmp/morven-trace-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  const int each = kQueries / rounds;
  std::vector<double> times[WAYS];
  bool ok = true;
  std::string why;
  for (auto _ : state) {
    for (int round = 0; round < rounds && ok; ++round) {
      for (int turn = 0; turn < WAYS && ok; ++turn) {
        const int way = (turn + round) % WAYS;
        if (way == MEMORY) SetTraceRecording(VisaTrace(), true);
        if (way == TO_FILE) ok = SetTraceFile(VisaTrace(), path, &why, true);
        const double start = NowNs();
        ok = ok && Queries(way == DIRECT ? direct : bound, each);
        // The file way's time includes writing out what the ring holds.
        if (way == TO_FILE) FlushTraceFile(VisaTrace());
        times[way].push_back((NowNs() - start) / each);
        SetTraceRecording(VisaTrace(), false);
        CloseTraceFile(VisaTrace());
      }
    }
  }
  unlink(path);
  CloseSession(&bound);
  if (!ok) {
    state.SkipWithError(why.empty() ? "a query failed" : why.c_str());
    return;
  }
  double median[WAYS] = {};
  for (int way = DIRECT; way < WAYS; ++way) {
    std::vector<double>& of = times[way];
    std::nth_element(of.begin(), of.begin() + static_cast<long>(of.size() / 2), of.end());
    median[way] = of[of.size() / 2];
    state.counters[std::string("ns_") + kWayNames[way]] = median[way];
    if (way != DIRECT) state.counters[std::string("pct_") + kWayNames[way]] = 100.0 * (median[way] / median[DIRECT] - 1.0);
  }
  const std::string anchor = "straight calls " + benchgoal::Show(median[DIRECT], "ns") + " a query";
  const char* const says[WAYS] = {"", "trace off", "trace on, to memory", "trace on, to a file"};
  const double goals[WAYS] = {0, 1.0, 10.0, fileGoalPct};
  bool met = true;
  for (int way = OFF; way < WAYS; ++way)
    met &= benchgoal::Judge(nullptr, std::string("binding ") + says[way] + ", " + (socket ? "socket" : "simulated") + " query",
                            {100.0 * (median[way] / median[DIRECT] - 1.0), "%"}, anchor, benchgoal::AT_MOST, goals[way]);
  state.SetLabel(met ? "met" : "missed");
}

void BM_SocketQueries(benchmark::State& state) {
  SocketInstrument instrument;
  if (instrument.Port() == 0) {
    state.SkipWithError("no socket on 127.0.0.1");
    return;
  }
  // 100 rounds of 1,000 queries, each round some 75 ms.
  CompareWays(state, "TCPIP0::127.0.0.1::" + std::to_string(instrument.Port()) + "::SOCKET", true, 100, 10.0);
}

// 20 rounds of 5,000 queries, each round some 3 ms.
void BM_SimulatedQueries(benchmark::State& state) { CompareWays(state, "GPIB0::5::INSTR", false, 20, 25.0); }

constexpr int kLibraryQueries = 10000;
constexpr const char* kChildFlag = "--library-queries";

// In a child: kLibraryQueries simulated queries straight to the library
// (loaded here, after the parent set or cleared MORVEN_VISA_TRACE); prints
// the ns they took, from the first write to the last read.
int LibraryQueriesChild() {
  Session s;
  if (!LoadDirect(&s.api) || !OpenSession(&s, "GPIB0::5::INSTR", false)) return 2;
  const double start = NowNs();
  const bool ok = Queries(s, kLibraryQueries);
  const double took = NowNs() - start;
  CloseSession(&s);
  if (!ok) return 3;
  std::printf("%.0f\n", took);
  return 0;
}

// Runs this program as a child with MORVEN_VISA_TRACE=tracePath (none when
// empty); the ns its queries took, or a negative number.
double RunLibraryQueries(const std::string& tracePath) {
  if (tracePath.empty())
    unsetenv("MORVEN_VISA_TRACE");
  else
    setenv("MORVEN_VISA_TRACE", tracePath.c_str(), 1);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char self[] = "/proc/self/exe";
  std::string flag = kChildFlag;
  char* argv[] = {self, flag.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("MORVEN_VISA_TRACE");
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
  return std::atof(text.c_str());
}

void BM_LibraryTraceFile(benchmark::State& state) {
  char path[] = "/tmp/morven-visa-trace-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::vector<double> plain, traced;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const bool tracedFirst = round % 2 == 1;
      for (int turn = 0; turn < 2; ++turn) {
        const bool trace = (turn == 0) == tracedFirst;
        [[maybe_unused]] const int emptied = trace ? truncate(path, 0) : 0;
        const double ns = RunLibraryQueries(trace ? path : "");
        if (ns < 0) {
          unlink(path);
          state.SkipWithError("the library's queries failed in a child");
          return;
        }
        (trace ? traced : plain).push_back(ns / kLibraryQueries);
      }
    }
  }
  unlink(path);
  std::nth_element(plain.begin(), plain.begin() + static_cast<long>(plain.size() / 2), plain.end());
  std::nth_element(traced.begin(), traced.begin() + static_cast<long>(traced.size() / 2), traced.end());
  const double untracedNs = plain[plain.size() / 2];
  const double tracedNs = traced[traced.size() / 2];
  state.counters["ns_untraced"] = untracedNs;
  state.counters["ns_traced"] = tracedNs;
  state.counters["ratio"] = tracedNs / untracedNs;
  benchgoal::Judge(&state, "MORVEN_VISA_TRACE=FILE, 10,000 simulated queries from C, traced / untraced",
                   {tracedNs / untracedNs, "x"}, "untraced " + benchgoal::Show(untracedNs, "ns") + " a query",
                   benchgoal::AT_MOST, 1.5);
}

BENCHMARK(BM_SocketQueries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SimulatedQueries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryTraceFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) return LibraryQueriesChild();
  return benchgoal::RunAndJudge(argc, argv);
}
