// SPDX-License-Identifier: MIT
// GPIB sessions on a Prologix-style adapter: libmorvenvisa.so against the
// emulator of this folder (prologix_emulator.py), once on a
// pseudo-terminal and once on a loopback TCP port, with visa.yaml naming
// the adapter as board 0.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Desc(ViStatus st) {
  char buf[256] = "";
  viStatusDesc(VI_NULL, st, buf);
  return buf;
}

std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "morven_prologix_" + std::to_string(::getpid()) + "_" + name;
}

// The emulator as a child process; it ends when its standard input closes.
class Emulator {
 public:
  Emulator(bool tcp, const std::string& mode = "normal") {
    log = TempPath(std::string(tcp ? "tcp" : "pty") + "_" + mode + ".log");
    std::remove(log.c_str());
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> all = {PROLOGIX_PYTHON, PROLOGIX_EMULATOR, tcp ? "--tcp" : "--pty", "--log", log,
                                    "--mode", mode};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, PROLOGIX_PYTHON, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    auto until = Clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && Clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out[0], &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    ::close(out[0]);
    std::istringstream words(line);
    std::string ready, where;
    words >> ready >> where;
    if (ready != "READY") return;
    port = tcp ? "TCPIP0::127.0.0.1::" + where + "::SOCKET" : "ASRL" + where + "::INSTR";
  }
  ~Emulator() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The command lines the adapter got so far.
  std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }
  bool Got(const std::string& command) const {
    std::vector<std::string> c = Commands();
    return std::find(c.begin(), c.end(), command) != c.end();
  }

  std::string port;  // the adapter's port as a resource name ("" when it did not start)
  std::string log;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// A resource manager with visa.yaml naming `port` as board 0.
class Board {
 public:
  explicit Board(const std::string& port) {
    config_ = TempPath("visa.yaml");
    std::ofstream(config_) << "gpib:\n  - board: 0\n    prologix: " << port << "\n";
    ::setenv("MORVEN_VISA_CONFIG", config_.c_str(), 1);
    ::setenv("MORVEN_SIM_DEVICES", PROLOGIX_DEVICES, 1);
    status = viOpenDefaultRM(&rm);
  }
  ~Board() {
    if (rm) viClose(rm);
    ::unsetenv("MORVEN_VISA_CONFIG");
    std::remove(config_.c_str());
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  ViSession Open(const char* name) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, name, VI_NULL, 2000, &vi);
    EXPECT_EQ(st, VI_SUCCESS) << name << ": " << Desc(st);
    return vi;
  }

  ViSession rm = VI_NULL;
  ViStatus status = VI_SUCCESS;

 private:
  std::string config_;
};

ViStatus Write(ViSession vi, const std::string& data) {
  ViUInt32 n = 0;
  ViStatus st = viWrite(vi, reinterpret_cast<ViConstBuf>(data.data()), static_cast<ViUInt32>(data.size()), &n);
  EXPECT_EQ(n, st >= VI_SUCCESS ? data.size() : n);
  return st;
}

std::string Read(ViSession vi, ViStatus* status, ViUInt32 max = 4096) {
  std::string buf(max, '\0');
  ViUInt32 n = 0;
  *status = viRead(vi, reinterpret_cast<ViPBuf>(buf.data()), max, &n);
  buf.resize(n);
  return buf;
}

std::string Query(ViSession vi, const std::string& q) {
  EXPECT_EQ(Write(vi, q), VI_SUCCESS) << q;
  ViStatus st;
  std::string answer = Read(vi, &st);
  EXPECT_EQ(st, VI_SUCCESS) << q << ": " << Desc(st);
  return answer;
}

class Prologix : public ::testing::TestWithParam<bool> {};

TEST_P(Prologix, QueriesOfTwoAddressesShareTheAdapter) {
  Emulator emu(GetParam());
  ASSERT_FALSE(emu.port.empty());
  Board board(emu.port);
  ASSERT_EQ(board.status, VI_SUCCESS) << Desc(board.status);
  ViSession dmm = board.Open("GPIB0::22::INSTR");
  ViSession other = board.Open("GPIB0::5::3::INSTR");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Query(dmm, "*IDN?\n"), "MORVEN,EMU22,0,1.0\n");
    EXPECT_EQ(Query(other, "*IDN?\n"), "MORVEN,EMU5-3,0,1.0\n");
  }
  // Controller mode, no automatic reads, the adapter adds nothing, EOI marked.
  for (const char* c : {"++ver", "++mode 1", "++auto 0", "++eos 3", "++eot_enable 1", "++eot_char 4",
                        "++addr 22", "++addr 5 99", "++read eoi"})
    EXPECT_TRUE(emu.Got(c)) << c;
  // Without END the instrument takes the message at its line feed.
  ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
  EXPECT_EQ(Query(dmm, "*IDN?\n"), "MORVEN,EMU22,0,1.0\n");
  EXPECT_TRUE(emu.Got("++eoi 0"));
  // A read up to the termination character asks the adapter for just that.
  ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(dmm, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ASSERT_EQ(Write(dmm, "ECHO one\ntwo"), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Read(dmm, &st), "one\n");
  EXPECT_EQ(st, VI_SUCCESS_TERM_CHAR);
  EXPECT_TRUE(emu.Got("++read 10"));
  viClose(other);
  viClose(dmm);
}

TEST_P(Prologix, BinaryBlockOfEveryByteRoundTrips) {
  Emulator emu(GetParam());
  ASSERT_FALSE(emu.port.empty());
  Board board(emu.port);
  ASSERT_EQ(board.status, VI_SUCCESS) << Desc(board.status);
  ViSession vi = board.Open("GPIB0::22::INSTR");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  block.replace(0, 4, "++\r\n");  // what the adapter would take as a command or a line end
  ASSERT_EQ(Write(vi, "ECHO " + block), VI_SUCCESS);
  // Read by count, as a client that knows the block's length does.
  std::string back;
  ViStatus st = VI_SUCCESS_MAX_CNT;
  for (int i = 0; i < 100000 && back.size() < block.size() && st >= VI_SUCCESS; ++i) {
    std::string part = Read(vi, &st, static_cast<ViUInt32>(std::min<size_t>(block.size() - back.size(), 65536)));
    back += part;
  }
  EXPECT_TRUE(st == VI_SUCCESS || st == VI_SUCCESS_MAX_CNT) << Desc(st);
  ASSERT_EQ(back.size(), block.size());
  EXPECT_TRUE(back == block);
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,EMU22,0,1.0\n");  // nothing of the block is left over
  viClose(vi);
}

TEST_P(Prologix, StatusClearTriggerRemoteAndIfc) {
  Emulator emu(GetParam());
  ASSERT_FALSE(emu.port.empty());
  Board board(emu.port);
  ASSERT_EQ(board.status, VI_SUCCESS) << Desc(board.status);
  ViSession vi = board.Open("GPIB0::22::INSTR");
  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x40);
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);  // the poll took the request
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "CLR?\n"), "1\n");
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT);
  EXPECT_EQ(Query(vi, "TRG?\n"), "1\n");
  EXPECT_EQ(Query(vi, "REN?\n"), "REMOTE\n");
  struct Case {
    ViUInt16 mode;
    const char* state;
    ViInt16 renState;
  } cases[] = {
      {VI_GPIB_REN_ASSERT_LLO, "LOCKOUT\n", VI_STATE_ASSERTED},
      {VI_GPIB_REN_ADDRESS_GTL, "LOCAL\n", VI_STATE_ASSERTED},
      {VI_GPIB_REN_DEASSERT_GTL, "LOCAL\n", VI_STATE_UNASSERTED},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(viGpibControlREN(vi, c.mode), VI_SUCCESS) << c.mode;
    ViInt16 ren = -5;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_REN_STATE, &ren), VI_SUCCESS);
    EXPECT_EQ(ren, c.renState) << c.mode;
    // (The instrument tells the state it was in when the question came.)
    EXPECT_EQ(Query(vi, "REN?\n"), c.state) << c.mode;
  }
  EXPECT_EQ(viGpibControlREN(vi, 7), VI_ERROR_INV_MODE);
  EXPECT_TRUE(emu.Got("++clr") && emu.Got("++trg") && emu.Got("++llo") && emu.Got("++loc") && emu.Got("++spoll 22"));
  ViSession intfc = board.Open("GPIB0::INTFC");
  EXPECT_EQ(viGpibSendIFC(intfc), VI_SUCCESS);
  EXPECT_EQ(viGpibSendIFC(vi), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,EMU22,0,1.0\n");  // the adapter has taken what came before
  EXPECT_TRUE(emu.Got("++ifc"));
  viClose(intfc);
  viClose(vi);
}

struct HandlerSeen {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
};

ViStatus _VI_FUNCH OnSrq(ViSession, ViEventType type, ViEvent, ViAddr user) {
  auto* seen = static_cast<HandlerSeen*>(user);
  std::lock_guard<std::mutex> lock(seen->mu);
  if (type == VI_EVENT_SERVICE_REQ) ++seen->calls;
  seen->cv.notify_all();
  return VI_SUCCESS;
}

TEST_P(Prologix, ServiceRequestsQueuedAndHandled) {
  Emulator emu(GetParam());
  ASSERT_FALSE(emu.port.empty());
  Board board(emu.port);
  ASSERT_EQ(board.status, VI_SUCCESS) << Desc(board.status);
  ViSession vi = board.Open("GPIB0::22::INSTR");
  // Nothing is polled while the event is not enabled.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(emu.Got("++srq"));
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent ctx = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10000, &type, &ctx), VI_SUCCESS);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  viClose(ctx);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x40, 0x40);  // the status byte of the request
  ASSERT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);

  HandlerSeen seen;
  ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, OnSrq, &seen), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "SRQ\n"), VI_SUCCESS);
  {
    std::unique_lock<std::mutex> lock(seen.mu);
    EXPECT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.calls > 0; }));
  }
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,EMU22,0,1.0\n");  // polling leaves the dialogue alone
  viClose(vi);
}

TEST_P(Prologix, ReadTimeOutHonoured) {
  Emulator emu(GetParam());
  ASSERT_FALSE(emu.port.empty());
  Board board(emu.port);
  ASSERT_EQ(board.status, VI_SUCCESS) << Desc(board.status);
  ViSession vi = board.Open("GPIB0::22::INSTR");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  auto start = Clock::now();
  ViStatus st;
  Read(vi, &st);
  auto took = Clock::now() - start;
  EXPECT_EQ(st, VI_ERROR_TMO);
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_TRUE(emu.Got("++read_tmo_ms 300"));
  // The next query is not disturbed by the time-out.
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,EMU22,0,1.0\n");
  viClose(vi);
}

TEST_P(Prologix, FindListsAnsweringAddressesOnly) {
  Emulator emu(GetParam());
  ASSERT_FALSE(emu.port.empty());
  Board board(emu.port);
  ASSERT_EQ(board.status, VI_SUCCESS) << Desc(board.status);
  ViFindList list = VI_NULL;
  ViUInt32 n = 0;
  char name[VI_FIND_BUFLEN] = "";
  // The device file's GPIB0 resources are left out: the board is real.
  ASSERT_EQ(viFindRsrc(board.rm, "GPIB?*INSTR", &list, &n, name), VI_SUCCESS);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(name, "GPIB0::22::INSTR");
  viClose(list);
  // GPIB0::7 of the device file is not simulated: nobody answers there.
  ViSession vi = board.Open("GPIB0::7::INSTR");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
  ASSERT_EQ(Write(vi, "*IDN?\n"), VI_SUCCESS);
  ViStatus st;
  EXPECT_EQ(Read(vi, &st), "");
  EXPECT_EQ(st, VI_ERROR_TMO);
  viClose(vi);
}

INSTANTIATE_TEST_SUITE_P(Ports, Prologix, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Tcp" : "Pty"; });

// Adapters that are no adapters: a clear status and reason, in bounded time.
TEST(PrologixFaults, SilentGarbageVanishedOrAbsent) {
  {
    Emulator emu(false, "silent");
    ASSERT_FALSE(emu.port.empty());
    Board board(emu.port);
    ViSession vi = VI_NULL;
    auto start = Clock::now();
    EXPECT_EQ(viOpen(board.rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(Desc(VI_ERROR_RSRC_NFOUND).find("no answer to ++ver within 1 s"), std::string::npos)
        << Desc(VI_ERROR_RSRC_NFOUND);
  }
  {
    Emulator emu(true, "garbage");
    ASSERT_FALSE(emu.port.empty());
    Board board(emu.port);
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(board.rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_ERROR_IO);
    EXPECT_NE(Desc(VI_ERROR_IO).find("no version line"), std::string::npos) << Desc(VI_ERROR_IO);
  }
  for (bool tcp : {false, true}) {
    Emulator emu(tcp);
    ASSERT_FALSE(emu.port.empty());
    Board board(emu.port);
    ViSession vi = board.Open("GPIB0::22::INSTR");
    ASSERT_EQ(Write(vi, "VANISH\n"), VI_SUCCESS);
    ViStatus st;
    auto start = Clock::now();
    std::string part = Read(vi, &st);
    EXPECT_EQ(st, VI_ERROR_CONN_LOST) << tcp << ": " << Desc(st);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));  // the session time-out is 2 s
    EXPECT_LE(part.size(), 40u);  // what came before (a pseudo-terminal may drop it at the hang-up)
    EXPECT_EQ(Write(vi, "*IDN?\n"), VI_ERROR_CONN_LOST);
    viClose(vi);
  }
  {
    Board board("ASRL/dev/ttyMORVEN_NONE::INSTR");
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(board.rm, "GPIB0::22::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_NE(Desc(VI_ERROR_RSRC_NFOUND).find("Prologix adapter of GPIB0"), std::string::npos)
        << Desc(VI_ERROR_RSRC_NFOUND);
  }
}

}  // namespace
