// SPDX-License-Identifier: MIT
// The binding's I/O trace over libmorvenvisa.so: entries of a query, of an
// asynchronous read (start and completion), of a failed open; the ring, the
// trace file and its writer, the escapes; several threads tracing at once.
#include "binding_test_util.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "morven/nametables.h"
#include "morven/visatracer.h"

namespace {

std::vector<TraceEntry> NewEntries(uint64_t* cursor) {
  std::vector<TraceEntry> entries;
  TraceEntriesSince(VisaTrace(), cursor, &entries);
  return entries;
}

const TraceEntry* Find(const std::vector<TraceEntry>& entries, const std::string& function, int kind = TRACE_CALL) {
  for (const TraceEntry& e : entries) {
    if (e.function == function && e.kind == kind) return &e;
  }
  return nullptr;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    SetTraceRecording(VisaTrace(), true);
    cursor = LastTraceSeq(VisaTrace());
  }
  void TearDown() override {
    SetTraceRecording(VisaTrace(), false);
    CloseTraceFile(VisaTrace());
    if (rm) viClose(rm);
  }
  ViSession Open(const char* name = "GPIB0::5::INSTR") {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, name, VI_NULL, 2000, &vi), VI_SUCCESS);
    return vi;
  }
  ViSession rm = 0;
  uint64_t cursor = 0;
};

TEST_F(Trace, QueryWritesAndReadsWithDataStatusAndResource) {
  ViSession vi = Open();
  ViUInt32 count = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_SUCCESS);
  unsigned char reply[256] = {};
  ViStatus read = viRead(vi, reply, sizeof reply, &count);
  ASSERT_GE(read, VI_SUCCESS);
  const std::string answer(reinterpret_cast<char*>(reply), count);
  EXPECT_NE(answer.find("SIM-DMM"), std::string::npos);
  viClose(vi);

  std::vector<TraceEntry> entries = NewEntries(&cursor);
  const TraceEntry* open = Find(entries, "viOpen");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->session, vi);
  EXPECT_EQ(open->resource, "GPIB0::5::INSTR");

  const TraceEntry* write = Find(entries, "viWrite");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->session, vi);
  EXPECT_EQ(write->resource, "GPIB0::5::INSTR");
  EXPECT_EQ(write->data, "*IDN?\n");
  EXPECT_EQ(write->dataTotal, 6u);
  const std::string line = FormatTraceLine(*write);
  char session[16];
  std::snprintf(session, sizeof session, "0x%08X", vi);
  EXPECT_NE(line.find(std::string(session) + " [GPIB0::5::INSTR] viWrite(buf=\"*IDN?\\n\" (6 bytes), cnt=6, retCnt=6)"
                      " = VI_SUCCESS (0x00000000) "),
            std::string::npos)
      << line;
  EXPECT_EQ(line.substr(line.size() - 3), " us");

  const TraceEntry* rd = Find(entries, "viRead");
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->data, answer);
  EXPECT_EQ(rd->status, read);
  std::string escaped;
  AppendQuotedEscapes(&escaped, answer.data(), answer.size());
  EXPECT_NE(FormatTraceLine(*rd).find("buf=\"" + escaped + "\" (" + std::to_string(answer.size()) + " bytes), cnt=256, retCnt=" +
                                      std::to_string(answer.size()) + ") = " + GetStatusName(read)),
            std::string::npos)
      << FormatTraceLine(*rd);
  // The entries are in call order, each thread and time known.
  EXPECT_LT(write->seq, rd->seq);
  EXPECT_LE(write->timeUs, rd->timeUs);
  EXPECT_NE(write->thread, 0u);
  const TraceEntry* close = Find(entries, "viClose");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->resource, "GPIB0::5::INSTR");
}

TEST_F(Trace, FailedOpenShowsTheNameAndTheError) {
  ViSession vi = 0;
  const ViStatus status = viOpen(rm, "GPIB0::29::INSTR", VI_NULL, 100, &vi);
  ASSERT_LT(status, VI_SUCCESS);
  std::vector<TraceEntry> entries = NewEntries(&cursor);
  const TraceEntry* open = Find(entries, "viOpen");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->status, status);
  EXPECT_EQ(open->session, 0u);
  const std::string line = FormatTraceLine(*open);
  EXPECT_NE(line.find("[GPIB0::29::INSTR] viOpen("), std::string::npos) << line;
  EXPECT_NE(line.find("rsrc=\"GPIB0::29::INSTR\""), std::string::npos) << line;
  EXPECT_NE(line.find("vi=-) = VI_ERROR_RSRC_NFOUND (0xBFFF0011)"), std::string::npos) << line;
}

// A handler learns of a completion through the binding: it asks for the job id.
ViStatus CompletionHandler(ViSession, ViEventType, ViEvent context, ViAddr) {
  ViJobId job = 0;
  viGetAttribute(context, VI_ATTR_JOB_ID, &job);
  return VI_SUCCESS;
}

TEST_F(Trace, AsynchronousReadHasStartAndCompletionWithJobId) {
  for (bool handler : {false, true}) {
    SCOPED_TRACE(handler ? "handler" : "queue");
    ViSession vi = Open();
    if (handler) {
      ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, CompletionHandler, nullptr), VI_SUCCESS);
      ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
    } else {
      ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    }
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_SUCCESS);
    unsigned char reply[256] = {};
    ViJobId job = 0;
    ASSERT_GE(viReadAsync(vi, reply, sizeof reply, &job), VI_SUCCESS);
    const TraceEntry* done = nullptr;
    std::vector<TraceEntry> entries;
    if (!handler) {
      ViEventType type = 0;
      ViEvent event = 0;
      ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 2000, &type, &event), VI_SUCCESS);
      viClose(event);
    }
    for (int i = 0; i < 200 && !done; ++i) {
      std::vector<TraceEntry> more = NewEntries(&cursor);
      entries.insert(entries.end(), more.begin(), more.end());
      done = Find(entries, "viReadAsync", TRACE_ASYNC_DONE);
      if (!done) usleep(10000);
    }
    ASSERT_NE(done, nullptr);
    const TraceEntry* start = Find(entries, "viReadAsync", TRACE_ASYNC_START);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->jobId, job);
    EXPECT_EQ(done->jobId, job);
    EXPECT_EQ(done->session, vi);
    EXPECT_EQ(done->resource, "GPIB0::5::INSTR");
    EXPECT_NE(done->data.find("SIM-DMM"), std::string::npos);
    EXPECT_GE(done->status, VI_SUCCESS);
    char jobText[32];
    std::snprintf(jobText, sizeof jobText, "jobId=0x%08X", job);
    EXPECT_NE(FormatTraceLine(*start).find(jobText), std::string::npos) << FormatTraceLine(*start);
    EXPECT_NE(FormatTraceLine(*done).find(std::string("viReadAsync done(") + jobText + ", buf=\""), std::string::npos)
        << FormatTraceLine(*done);
    viClose(vi);
  }
}

// The moves (those the binding forwards) show the elements moved (count × width bytes) as the reads and
// writes show theirs, not the buffer's address; so does the completion of a
// move into local memory.
TEST_F(Trace, MovesShowTheElementsMoved) {
  const unsigned char pattern[16] = {'M', 'v', 0x00, 0x01, 0xFE, 'z', '"', '\n', '1', '2', '3', '4', '5', '6', '7', '8'};
  struct Case {
    const char* out;
    const char* in;
    const char* buf;
    ViUInt16 width;
    std::function<ViStatus(ViSession, void*)> moveOut, moveIn;
  };
  const Case cases[] = {
      {"viMoveOut8", "viMoveIn8", "buf8", 1,
       [](ViSession vi, void* b) { return viMoveOut8(vi, VI_A24_SPACE, 0x200, 2, static_cast<ViUInt8*>(b)); },
       [](ViSession vi, void* b) { return viMoveIn8(vi, VI_A24_SPACE, 0x200, 2, static_cast<ViUInt8*>(b)); }},
      {"viMoveOut16", "viMoveIn16", "buf16", 2,
       [](ViSession vi, void* b) { return viMoveOut16(vi, VI_A24_SPACE, 0x200, 2, static_cast<ViUInt16*>(b)); },
       [](ViSession vi, void* b) { return viMoveIn16(vi, VI_A24_SPACE, 0x200, 2, static_cast<ViUInt16*>(b)); }},
      {"viMoveOut32", "viMoveIn32", "buf32", 4,
       [](ViSession vi, void* b) { return viMoveOut32(vi, VI_A24_SPACE, 0x200, 2, static_cast<ViUInt32*>(b)); },
       [](ViSession vi, void* b) { return viMoveIn32(vi, VI_A24_SPACE, 0x200, 2, static_cast<ViUInt32*>(b)); }},
  };
  ViSession vi = Open("VXI0::1::INSTR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const size_t bytes = 2u * c.width;
    const std::string moved(reinterpret_cast<const char*>(pattern), bytes);
    std::string expected;
    AppendQuotedEscapes(&expected, moved.data(), moved.size());
    expected = std::string(c.buf) + "=\"" + expected + "\" (" + std::to_string(bytes) + " bytes)";
    alignas(8) unsigned char out[16] = {};
    alignas(8) unsigned char in[16] = {};
    std::memcpy(out, pattern, bytes);
    ASSERT_EQ(c.moveOut(vi, out), VI_SUCCESS);
    ASSERT_EQ(c.moveIn(vi, in), VI_SUCCESS);
    ASSERT_EQ(std::memcmp(in, pattern, bytes), 0);
    std::vector<TraceEntry> entries = NewEntries(&cursor);
    for (const char* function : {c.out, c.in}) {
      const TraceEntry* e = Find(entries, function);
      ASSERT_NE(e, nullptr) << function;
      EXPECT_EQ(e->data, moved) << function;
      EXPECT_EQ(e->dataTotal, bytes) << function;
      EXPECT_EQ(e->resource, "VXI0::1::INSTR");
      const std::string line = FormatTraceLine(*e);
      EXPECT_NE(line.find(std::string(function) + "(space=" + std::to_string(VI_A24_SPACE) +
                          ", offset=0x00000200, length=2, " + expected + ") = VI_SUCCESS"),
                std::string::npos)
          << line;
    }
  }
  // A job moving into local memory: its completion carries what it moved.
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  alignas(8) unsigned char in[16] = {};
  ViJobId job = 0;
  ASSERT_GE(viMoveAsync(vi, VI_A24_SPACE, 0x200, VI_WIDTH_16, VI_LOCAL_SPACE, reinterpret_cast<uintptr_t>(in),
                        VI_WIDTH_16, 4, &job),
            VI_SUCCESS);
  ViEventType type = 0;
  ViEvent event = 0;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 2000, &type, &event), VI_SUCCESS);
  viClose(event);
  std::vector<TraceEntry> entries = NewEntries(&cursor);
  const TraceEntry* start = Find(entries, "viMoveAsync", TRACE_ASYNC_START);
  const TraceEntry* done = Find(entries, "viMoveAsync", TRACE_ASYNC_DONE);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(done, nullptr);
  EXPECT_NE(FormatTraceLine(*start).find("buf=(filled at completion)"), std::string::npos) << FormatTraceLine(*start);
  EXPECT_EQ(done->jobId, job);
  EXPECT_EQ(done->data, std::string(reinterpret_cast<const char*>(pattern), 8));
  EXPECT_EQ(done->dataTotal, 8u);
  viClose(vi);
}

// A handler's calls with its event context, and those with a context
// viWaitOnEvent gave: the session's resource name, the attributes by name.
std::atomic<int> contextCalls{0};
ViStatus ContextHandler(ViSession, ViEventType, ViEvent context, ViAddr) {
  ViEventType type = 0;
  ViStatus status = 0;
  ViUInt32 count = 0;
  ViJobId job = 0;
  viGetAttribute(context, VI_ATTR_EVENT_TYPE, &type);
  viGetAttribute(context, VI_ATTR_STATUS, &status);
  viGetAttribute(context, VI_ATTR_RET_COUNT_32, &count);
  viGetAttribute(context, VI_ATTR_JOB_ID, &job);
  contextCalls.fetch_add(1);
  return VI_SUCCESS;
}

TEST_F(Trace, EventContextCallsShowTheirSessionAndAttributeNames) {
  for (bool handler : {true, false}) {
    SCOPED_TRACE(handler ? "handler" : "queue");
    ViSession vi = Open();
    int userData = 0;
    contextCalls = 0;
    if (handler) {
      ASSERT_EQ(viInstallHandler(vi, VI_EVENT_IO_COMPLETION, ContextHandler, &userData), VI_SUCCESS);
      ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
    } else {
      ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    }
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_SUCCESS);
    unsigned char reply[256] = {};
    ViJobId job = 0;
    ASSERT_GE(viReadAsync(vi, reply, sizeof reply, &job), VI_SUCCESS);
    if (handler) {
      for (int i = 0; i < 200 && contextCalls.load() == 0; ++i) usleep(10000);
      ASSERT_EQ(contextCalls.load(), 1);
      // Uninstalled as installed, the pair of handler and user handle.
      EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_IO_COMPLETION, ContextHandler, &userData), VI_SUCCESS);
    } else {
      ViEventType type = 0;
      ViEvent event = 0;
      ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 2000, &type, &event), VI_SUCCESS);
      ContextHandler(vi, type, event, nullptr);
      viClose(event);
    }
    std::vector<TraceEntry> entries = NewEntries(&cursor);
    int seen = 0;
    for (const TraceEntry& e : entries) {
      if (e.function != "viGetAttribute" || e.session == vi) continue;
      ++seen;
      EXPECT_EQ(e.resource, "GPIB0::5::INSTR") << FormatTraceLine(e);
      EXPECT_EQ(e.argsHead.find("attrName=0x"), std::string::npos) << FormatTraceLine(e);
    }
    EXPECT_EQ(seen, 4);
    std::string lines;
    for (const TraceEntry& e : entries) lines += FormatTraceLine(e) + "\n";
    for (const char* want : {"viGetAttribute(attrName=VI_ATTR_EVENT_TYPE, attrValue=VI_EVENT_IO_COMPLETION)",
                             "viGetAttribute(attrName=VI_ATTR_STATUS, attrValue=VI_",
                             "viGetAttribute(attrName=VI_ATTR_RET_COUNT_32, attrValue=",
                             "viGetAttribute(attrName=VI_ATTR_JOB_ID, attrValue=0x"})
      EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
    if (!handler) {
      const TraceEntry* close = Find(entries, "viClose");
      ASSERT_NE(close, nullptr);
      EXPECT_EQ(close->resource, "GPIB0::5::INSTR");
    }
    viClose(vi);
  }
}

TEST_F(Trace, OffRecordsNothing) {
  SetTraceRecording(VisaTrace(), false);
  const uint64_t before = LastTraceSeq(VisaTrace());
  ViSession vi = Open();
  ViUInt32 count = 0;
  viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count);
  viClose(vi);
  EXPECT_EQ(LastTraceSeq(VisaTrace()), before);
}

// A call's data is kept whole up to the per-call limit (a waveform of a
// few hundred kilobytes by default); past it the first bytes and the total.
TEST_F(Trace, LongDataKeepsUpToTheLimitAndNotesTheTotal) {
  const TraceDataLimits before = GetTraceDataLimits(VisaTrace());
  ViSession vi = Open();
  std::string big(300000, 'a');
  big[4095] = '\x01';
  big.back() = '\n';
  ViUInt32 count = 0;
  viWrite(vi, reinterpret_cast<ViConstBuf>(big.data()), static_cast<ViUInt32>(big.size()), &count);
  SetTraceDataLimits(VisaTrace(), {4096, before.total});
  viWrite(vi, reinterpret_cast<ViConstBuf>(big.data()), 5000, &count);
  SetTraceDataLimits(VisaTrace(), before);
  viClose(vi);
  std::vector<TraceEntry> entries = NewEntries(&cursor);
  std::vector<const TraceEntry*> writes;
  for (const TraceEntry& e : entries)
    if (e.function == "viWrite") writes.push_back(&e);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]->data, big);
  EXPECT_EQ(writes[1]->dataTotal, 5000u);
  EXPECT_EQ(writes[1]->data, big.substr(0, 4096));
  EXPECT_NE(FormatTraceLine(*writes[1]).find("a\\x01\" (5000 bytes, first 4096 kept), cnt=5000"), std::string::npos);
}

TEST_F(Trace, FileHoldsEveryEntryEvenPastTheRing) {
  char path[] = "/tmp/morven-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string why;
  ASSERT_TRUE(SetTraceFile(VisaTrace(), path, &why, true)) << why;
  ViSession vi = Open();
  const int calls = static_cast<int>(kTraceRingSize) + 10;
  ViUInt16 stb = 0;
  for (int i = 0; i < calls; ++i) viReadSTB(vi, &stb);
  viClose(vi);
  CloseTraceFile(VisaTrace());
  std::vector<TraceEntry> entries;
  const uint64_t lost = TraceEntriesSince(VisaTrace(), &cursor, &entries);
  EXPECT_EQ(entries.size(), kTraceRingSize);
  EXPECT_EQ(lost, static_cast<uint64_t>(calls + 2) - kTraceRingSize);
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(calls + 2));
  EXPECT_NE(lines.front().find("viOpen("), std::string::npos);
  EXPECT_NE(lines[1].find("viReadSTB(status="), std::string::npos) << lines[1];
  // The ring's entries are the file's last lines.
  EXPECT_EQ(FormatTraceLine(entries.back()), lines.back());
  EXPECT_EQ(FormatTraceLine(entries.front()), lines[lines.size() - kTraceRingSize]);
  unlink(path);
}

TEST_F(Trace, SeveralThreadsTraceAtOnceToTheFile) {
  char path[] = "/tmp/morven-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string why;
  ASSERT_TRUE(SetTraceFile(VisaTrace(), path, &why, true)) << why;
  constexpr int kThreads = 4;
  constexpr int kQueries = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      ViSession vi = 0;
      if (viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 2000, &vi) < VI_SUCCESS) return;
      for (int i = 0; i < kQueries; ++i) {
        ViUInt32 count = 0;
        unsigned char reply[128];
        viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count);
        viRead(vi, reply, sizeof reply, &count);
      }
      viClose(vi);
    });
  }
  // Meanwhile another thread reads the ring.
  std::thread reader([] {
    uint64_t mine = 0;
    for (int i = 0; i < 50; ++i) {
      std::vector<TraceEntry> seen;
      TraceEntriesSince(VisaTrace(), &mine, &seen);
      for (const TraceEntry& e : seen) FormatTraceJson(e);
    }
  });
  for (std::thread& t : threads) t.join();
  reader.join();
  CloseTraceFile(VisaTrace());
  std::vector<std::string> lines = FileLines(path);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * (2 * kQueries + 2)));
  int writes = 0;
  for (const std::string& line : lines) {
    if (line.find("viWrite(buf=\"*IDN?\\n\" (6 bytes), cnt=6, retCnt=6) = VI_SUCCESS") != std::string::npos) ++writes;
  }
  EXPECT_EQ(writes, kThreads * kQueries);
  unlink(path);
}


// A job that completes before its start returns (its handler on another
// thread, or at once): the completion waits for the start's entry and
// follows it.
TraceHub* g_fakeHub = nullptr;
ViStatus FakeGetAttribute(ViObject, ViAttr attr, void* value) {
  switch (attr) {
    case VI_ATTR_JOB_ID: *static_cast<ViJobId*>(value) = 7; return VI_SUCCESS;
    case VI_ATTR_STATUS: *static_cast<ViStatus*>(value) = VI_SUCCESS_TERM_CHAR; return VI_SUCCESS;
    case VI_ATTR_RET_COUNT_32: *static_cast<ViUInt32*>(value) = 3; return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME: std::strcpy(static_cast<char*>(value), "FAKE0::1::INSTR"); return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}
ViStatus FakeReadAsyncCompletingAtOnce(ViSession, ViPBuf buf, ViUInt32, ViPJobId job) {
  std::memcpy(buf, "abc", 3);
  *job = 7;
  ViJobId seen = 0;
  TraceOf<&::viGetAttribute>::Call({g_fakeHub, FakeGetAttribute}, "viGetAttribute", "", FakeGetAttribute,
                                   static_cast<ViObject>(99), VI_ATTR_JOB_ID, &seen);
  return VI_SUCCESS;
}

TEST(TraceJobs, ACompletionBeforeItsStartFollowsTheStart) {
  g_fakeHub = CreateTraceHub();
  SetTraceRecording(g_fakeHub, true);
  unsigned char buffer[16] = {};
  ViJobId job = 0;
  EXPECT_EQ((TraceOf<&::viReadAsync>::Call({g_fakeHub, FakeGetAttribute}, "viReadAsync", "",
                                           FakeReadAsyncCompletingAtOnce, 5u, buffer, 16u, &job)),
            VI_SUCCESS);
  EXPECT_EQ(job, 7u);
  uint64_t cursor = 0;
  std::vector<TraceEntry> entries;
  TraceEntriesSince(g_fakeHub, &cursor, &entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].function, "viGetAttribute");
  EXPECT_EQ(entries[1].kind, TRACE_ASYNC_START);
  EXPECT_EQ(entries[2].kind, TRACE_ASYNC_DONE);
  EXPECT_EQ(entries[2].jobId, 7u);
  EXPECT_EQ(entries[2].data, "abc");
  EXPECT_EQ(entries[2].status, VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(entries[2].resource, "FAKE0::1::INSTR");
  DestroyTraceHub(g_fakeHub);
  g_fakeHub = nullptr;
}

// The file is written by a writer thread from the ring's slots: with a ring
// of 8 and threads recording much faster than lines are written, recorders
// wait for the writer instead of assigning over a slot not yet in the
// file. Every entry reaches the file once, each thread's in order; a flush
// puts everything recorded before it in the file; a new file takes over
// exactly where the old one ends.
TEST(TraceWriter, ATinyRingLosesNothingAcrossFlushAndFileChange) {
  TraceHub* hub = CreateTraceHub(8);
  char first[] = "/tmp/morven-trace-XXXXXX";
  char second[] = "/tmp/morven-trace-XXXXXX";
  for (char* path : {first, second}) {
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::string why;
  ASSERT_TRUE(SetTraceFile(hub, first, &why, true)) << why;
  constexpr int kThreads = 4;
  constexpr int kEach = 3000;
  auto record = [hub](int thread, int from, int to) {
    TraceEntry e;
    for (int i = from; i < to; ++i) {
      e.thread = static_cast<unsigned long>(thread);
      e.function = "viReadSTB";
      e.argsHead = "n=" + std::to_string(i);
      RecordTrace(hub, std::move(e));
    }
  };
  auto run = [&](int from, int to) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(record, t, from, to);
    for (std::thread& t : threads) t.join();
  };
  run(0, kEach / 2);
  FlushTraceFile(hub);
  EXPECT_EQ(FileLines(first).size(), static_cast<size_t>(kThreads * kEach / 2));
  std::thread switcher([&] { EXPECT_TRUE(SetTraceFile(hub, second, &why, true)) << why; });
  run(kEach / 2, kEach);
  switcher.join();
  CloseTraceFile(hub);
  std::vector<std::string> lines = FileLines(first);
  const size_t inFirst = lines.size();
  for (const std::string& line : FileLines(second)) lines.push_back(line);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_GE(inFirst, static_cast<size_t>(kThreads * kEach / 2));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    unsigned thread = 0;
    int n = -1;
    const size_t at = line.find(" t");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, " t%u 0x00000000 [] viReadSTB(n=%d) = ", &thread, &n), 2) << line;
    ASSERT_LT(thread, static_cast<unsigned>(kThreads));
    EXPECT_EQ(n, next[thread]) << line;
    next[thread] = n + 1;
  }
  DestroyTraceHub(hub);
  unlink(first);
  unlink(second);
}

// The file closed while threads record into a tiny ring: the file ends
// at one entry, holding every entry before it (each thread's from its
// first, none missing), none after.
TEST(TraceWriter, ClosingWhileRecordingLeavesNoHoles) {
  TraceHub* hub = CreateTraceHub(8);
  char path[] = "/tmp/morven-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string why;
  ASSERT_TRUE(SetTraceFile(hub, path, &why, true)) << why;
  constexpr int kThreads = 4;
  constexpr int kEach = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([hub, t] {
      TraceEntry e;
      for (int i = 0; i < kEach; ++i) {
        e.thread = static_cast<unsigned long>(t);
        e.function = "viReadSTB";
        e.argsHead = "n=" + std::to_string(i);
        RecordTrace(hub, std::move(e));
      }
    });
  }
  for (int i = 0; i < 5000 && LastTraceSeq(hub) < kThreads * kEach / 3; ++i) usleep(100);
  CloseTraceFile(hub);
  for (std::thread& t : threads) t.join();
  std::vector<int> next(kThreads, 0);
  size_t lines = 0;
  for (const std::string& line : FileLines(path)) {
    unsigned thread = 0;
    int n = -1;
    const size_t at = line.find(" t");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, " t%u 0x00000000 [] viReadSTB(n=%d) = ", &thread, &n), 2) << line;
    ASSERT_LT(thread, static_cast<unsigned>(kThreads));
    EXPECT_EQ(n, next[thread]) << line;
    next[thread] = n + 1;
    ++lines;
  }
  EXPECT_GT(lines, 0u);
  DestroyTraceHub(hub);
  unlink(path);
}

// The writer flushes each batch it writes: a few short lines reach the file
// soon after they are recorded, with no flush or close asked for (a crash
// loses at most the last moment's entries, not a stream buffer's worth).
TEST(TraceWriter, EntriesReachTheFileWithoutAFlush) {
  TraceHub* hub = CreateTraceHub();
  char path[] = "/tmp/morven-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string why;
  ASSERT_TRUE(SetTraceFile(hub, path, &why, true)) << why;
  for (int i = 0; i < 3; ++i) {
    TraceEntry e;
    e.function = "viReadSTB";
    e.argsHead = "n=" + std::to_string(i);
    RecordTrace(hub, std::move(e));
  }
  size_t lines = 0;
  for (int i = 0; i < 500 && lines < 3; ++i) {
    lines = FileLines(path).size();
    if (lines < 3) usleep(10000);
  }
  EXPECT_EQ(lines, 3u);
  DestroyTraceHub(hub);
  unlink(path);
}

void RecordData(TraceHub* hub, const std::string& data, uint32_t n) {
  TraceDataRecord record;
  record.function = "viRead";
  record.dataName = "buf";
  record.session = n;
  record.data = data.data();
  record.dataTotal = data.size();
  record.count = record.returnCount = static_cast<uint32_t>(data.size());
  RecordTraceData(hub, record);
}

// Past the total budget the oldest entries lose their data first, and say
// so; the per-call limit cuts a long call's data.
TEST(TraceData, TheBudgetDropsTheOldestDataFirst) {
  TraceHub* hub = CreateTraceHub(16);
  SetTraceDataLimits(hub, {100, 250});
  for (uint32_t n = 1; n <= 5; ++n) RecordData(hub, std::string(100, static_cast<char>('0' + n)), n);
  uint64_t cursor = 0;
  std::vector<TraceEntry> entries;
  TraceEntriesSince(hub, &cursor, &entries);
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].dataDropped, i < 3) << i;
    EXPECT_EQ(entries[i].data, i < 3 ? std::string() : std::string(100, static_cast<char>('1' + i))) << i;
    EXPECT_EQ(entries[i].dataTotal, 100u);
  }
  EXPECT_NE(FormatTraceLine(entries[0]).find("buf=\"\" (100 bytes, dropped)"), std::string::npos)
      << FormatTraceLine(entries[0]);
  EXPECT_EQ(TraceDataHeld(hub), 200u);

  // Longer than the per-call limit: its first 100 bytes, older data dropped for them.
  RecordData(hub, std::string(150, 'x'), 6);
  entries.clear();
  TraceEntriesSince(hub, &cursor, &entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, std::string(100, 'x'));
  EXPECT_NE(FormatTraceLine(entries[0]).find("(150 bytes, first 100 kept)"), std::string::npos);
  EXPECT_EQ(TraceDataHeld(hub), 200u);
  DestroyTraceHub(hub);
}

// A file named .jsonl gets JSON lines, the data in base64; the file keeps
// every entry's whole data even when memory has dropped it (the drop waits
// for the writer).
TEST(TraceData, JsonLinesFileKeepsWhatMemoryDrops) {
  TraceHub* hub = CreateTraceHub(64);
  SetTraceDataLimits(hub, {1 << 20, 3000});
  char dir[] = "/tmp/morven-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/t.jsonl";
  std::string why;
  ASSERT_TRUE(SetTraceFile(hub, path.c_str(), &why, true)) << why;
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  for (uint32_t n = 1; n <= 20; ++n) RecordData(hub, data, n);
  CloseTraceFile(hub);
  EXPECT_LE(TraceDataHeld(hub), 3000u);
  TraceEntry e;
  e.function = "viRead";
  e.dataName = "buf";
  e.data = data;
  e.dataTotal = data.size();
  std::string json = FormatTraceJson(e);
  const std::string base64 = json.substr(json.find("\"data\":"), json.find(",\"data_total\"") - json.find("\"data\":"));
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), 20u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("{\"format\":1,\"seq\":", 0), 0u) << line.substr(0, 60);
    EXPECT_NE(line.find(base64), std::string::npos);
    EXPECT_EQ(line.find("data_dropped"), std::string::npos);
  }
  DestroyTraceHub(hub);
  unlink(path.c_str());
  rmdir(dir);
}

// Recorders take their slots without a lock while a reader copies entries
// out and the budget drops old data: a tiny ring, threads recording data of
// their own byte, a reader. Every entry read holds its own data whole or
// says it was dropped; the file has every entry once, whole; the data held
// stays within the total.
TEST(TraceData, RecordersReadersAndTheBudgetAtOnce) {
  TraceHub* hub = CreateTraceHub(16);
  SetTraceDataLimits(hub, {200, 1000});
  char dir[] = "/tmp/morven-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/t.trace";
  std::string why;
  ASSERT_TRUE(SetTraceFile(hub, path.c_str(), &why, true)) << why;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> badEntries{0};
  std::thread reader([&] {
    uint64_t cursor = 0;
    for (int i = 0; i < 100000 && !done.load(); ++i) {
      std::vector<TraceEntry> seen;
      TraceEntriesSince(hub, &cursor, &seen);
      for (const TraceEntry& e : seen) {
        const std::string whole(e.dataTotal, static_cast<char>('a' + e.session));
        if (!(e.dataDropped ? e.data.empty() : e.data == whole)) ++badEntries;
      }
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([hub, t] {
      for (int i = 0; i < kEach; ++i) {
        RecordData(hub, std::string(static_cast<size_t>(1 + (i * 37 + t) % 200), static_cast<char>('a' + t)),
                   static_cast<uint32_t>(t));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  done = true;
  reader.join();
  CloseTraceFile(hub);
  EXPECT_EQ(badEntries.load(), 0);
  EXPECT_LE(TraceDataHeld(hub), 1000u);
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& line : lines) {
    ASSERT_EQ(line.find("dropped"), std::string::npos) << line;
    unsigned session = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find(" 0x"), " 0x%X", &session), 1) << line;
    const size_t at = line.find("buf=\"") + 5;
    const size_t end = line.find('"', at);
    EXPECT_EQ(line.substr(at, end - at).find_first_not_of(static_cast<char>('a' + session)), std::string::npos) << line;
  }
  DestroyTraceHub(hub);
  unlink(path.c_str());
  rmdir(dir);
}

// A forked child of a process whose trace file has a writer thread records
// into its own copy of the hub and ends without waiting on the parent's
// writer (which the child has not); the parent's entries are all written
// by the parent, the child's by a writer of the child's own.
TEST(TraceWriter, AForkedChildWritesItsOwnEntries) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a threaded fork";
#endif
  TraceHub* hub = CreateTraceHub(64);
  char path[] = "/tmp/morven-trace-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string why;
  ASSERT_TRUE(SetTraceFile(hub, path, &why, true)) << why;
  auto record = [hub](const char* who, int count) {
    for (int i = 0; i < count; ++i) {
      TraceEntry e;
      e.function = "viReadSTB";
      e.argsHead = std::string(who) + "=" + std::to_string(i);
      RecordTrace(hub, std::move(e));
    }
  };
  record("parent", 200);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    record("child", 200);
    FlushTraceFile(hub);
    _exit(0);
  }
  int status = -1;
  for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child hung";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  record("parent", 100);
  CloseTraceFile(hub);
  int parent = 0, children = 0;
  for (const std::string& line : FileLines(path)) {
    int n = 0;
    if (std::sscanf(line.c_str() + line.find("viReadSTB("), "viReadSTB(parent=%d)", &n) == 1) {
      EXPECT_EQ(n, parent % 200) << line;
      ++parent;
    } else if (std::sscanf(line.c_str() + line.find("viReadSTB("), "viReadSTB(child=%d)", &n) == 1) {
      EXPECT_EQ(n, children) << line;
      ++children;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(parent, 300);
  EXPECT_EQ(children, 200);
  DestroyTraceHub(hub);
  unlink(path);
}

TEST(TraceData, LimitsFromTheEnvironment) {
  const struct {
    const char* max;
    const char* total;
    uint64_t perCall, all;
    bool refused;
  } cases[] = {
      {nullptr, nullptr, kTraceDataMaxDefault, kTraceDataTotalDefault, false},
      {"64K", "2M", 64 << 10, 2 << 20, false},
      {"100", "1g", 100, uint64_t{1} << 30, false},
      {"512M", "64M", 64 << 20, 64 << 20, false},  // the per-call limit within the total
      {"lots", "-5", kTraceDataMaxDefault, kTraceDataTotalDefault, true},
      {"99999999999999999999", "17179869184G", kTraceDataMaxDefault, kTraceDataTotalDefault, true},
      {"5 M", "5MB", kTraceDataMaxDefault, kTraceDataTotalDefault, true},
  };
  for (const auto& c : cases) {
    if (c.max) setenv("MORVEN_TRACE_DATA_MAX", c.max, 1); else unsetenv("MORVEN_TRACE_DATA_MAX");
    if (c.total) setenv("MORVEN_TRACE_DATA_TOTAL", c.total, 1); else unsetenv("MORVEN_TRACE_DATA_TOTAL");
    std::string why;
    const TraceDataLimits limits = TraceDataLimitsFromEnvironment(&why);
    EXPECT_EQ(limits.perCall, c.perCall) << (c.max ? c.max : "unset");
    EXPECT_EQ(limits.total, c.all) << (c.total ? c.total : "unset");
    EXPECT_EQ(!why.empty(), c.refused) << why;
  }
  unsetenv("MORVEN_TRACE_DATA_MAX");
  unsetenv("MORVEN_TRACE_DATA_TOTAL");
}

const char* g_fakeName = "FAKE0::1::INSTR";
ViStatus FakeNameOnly(ViObject, ViAttr attr, void* value) {
  if (attr != VI_ATTR_RSRC_NAME) return VI_ERROR_NSUP_ATTR;
  std::strcpy(static_cast<char*>(value), g_fakeName);
  return VI_SUCCESS;
}
ViStatus FakeWrite(ViSession, ViConstBuf, ViUInt32 cnt, ViPUInt32 retCnt) {
  *retCnt = cnt;
  return VI_SUCCESS;
}

std::string TracedWriteResource(TraceHub* hub, ViSession vi) {
  ViUInt32 done = 0;
  TraceOf<&::viWrite>::Call({hub, FakeNameOnly}, "viWrite", "", FakeWrite, vi,
                            reinterpret_cast<ViConstBuf>("x"), 1u, &done);
  uint64_t cursor = LastTraceSeq(hub) - 1;
  std::vector<TraceEntry> entries;
  TraceEntriesSince(hub, &cursor, &entries);
  return entries.empty() ? "(no entry)" : entries.back().resource;
}

// Data entries point at the hub's lasting copies of resource names; a
// thread's cache of a name belongs to its hub, and past the names a hub
// keeps an entry copies the name. Each entry keeps the name it was made
// with.
TEST(TraceNames, EntriesKeepTheirResourceNames) {
  TraceHub* first = CreateTraceHub();
  SetTraceRecording(first, true);
  g_fakeName = "FAKE0::1::INSTR";
  EXPECT_EQ(TracedWriteResource(first, 5), "FAKE0::1::INSTR");
  DestroyTraceHub(first);
  // A new hub, quite likely at the old one's address, with another name
  // for the same session.
  TraceHub* hub = CreateTraceHub();
  SetTraceRecording(hub, true);
  g_fakeName = "FAKE0::2::INSTR";
  EXPECT_EQ(TracedWriteResource(hub, 5), "FAKE0::2::INSTR");
  // Past the names kept: still the right name in every entry.
  for (int i = 0; i < 17000; ++i) RememberTraceResource(hub, static_cast<ViSession>(1000 + i % 4000), "ASRL" + std::to_string(i) + "::INSTR");
  std::string known;
  const std::string* kept = &known;
  ASSERT_TRUE(KnownTraceResource(hub, 1000 + 16999 % 4000, &known, &kept));
  EXPECT_EQ(known, "ASRL16999::INSTR");
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(TracedWriteResource(hub, 1000 + 16999 % 4000), "ASRL16999::INSTR");
  RememberTraceResource(hub, 1000 + 16999 % 4000, "ASRL/dev/ttyS0::INSTR");
  EXPECT_EQ(TracedWriteResource(hub, 1000 + 16999 % 4000), "ASRL/dev/ttyS0::INSTR");
  std::vector<TraceEntry> entries;
  uint64_t cursor = 0;
  TraceEntriesSince(hub, &cursor, &entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].resource, "FAKE0::2::INSTR");
  EXPECT_EQ(entries[1].resource, "ASRL16999::INSTR");
  EXPECT_EQ(entries[2].resource, "ASRL/dev/ttyS0::INSTR");
  EXPECT_NE(FormatTraceLine(entries[1]).find(" [ASRL16999::INSTR] viWrite(buf=\"x\" (1 byte), cnt=1, retCnt=1)"),
            std::string::npos)
      << FormatTraceLine(entries[1]);
  DestroyTraceHub(hub);
}

TEST(TraceFormat, EscapesAsScriptValues) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"*IDN?\n", "*IDN?\\n"},
      {"a\r\tb", "a\\r\\tb"},
      {"q\"\\", "q\\\"\\\\"},
      {std::string("\x00\x7f\xff ~", 5), "\\x00\\x7f\\xff ~"},
  };
  TraceEntry entry;
  entry.function = "viWrite";
  entry.dataName = "buf";
  for (const Case& c : cases) {
    std::string out;
    AppendQuotedEscapes(&out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(out, c.text);
    // The line (made by the file's writer as well) escapes the same way.
    entry.data = c.bytes;
    entry.dataTotal = c.bytes.size();
    EXPECT_NE(FormatTraceLine(entry).find(std::string("(buf=\"") + c.text + "\" ("), std::string::npos)
        << FormatTraceLine(entry);
  }
}

TEST(TraceFormat, JsonLineCarriesEveryField) {
  TraceEntry e;
  e.seq = 7;
  e.timeUs = 12;
  e.thread = 3;
  e.session = 5;
  e.resource = "GPIB0::5::INSTR";
  e.function = "viWrite";
  e.dataName = "buf";
  e.data = "*IDN?\n";
  e.dataTotal = 6;
  e.argsTail = "cnt=6, retCnt=6";
  e.status = VI_ERROR_TMO;
  e.durationUs = 9;
  EXPECT_EQ(FormatTraceJson(e),
            "{\"format\":1,\"seq\":7,\"time_us\":12,\"thread\":3,\"kind\":\"call\",\"session\":5,"
            "\"resource\":\"GPIB0::5::INSTR\",\"function\":\"viWrite\",\"args\":\"cnt=6, retCnt=6\",\"data_arg\":\"buf\","
            "\"data\":\"KklETj8K\",\"data_total\":6,\"status\":-1073807339,\"status_name\":\"VI_ERROR_TMO\",\"duration_us\":9}");
  EXPECT_EQ(FormatTraceLine(e),
            "        12 t3 0x00000005 [GPIB0::5::INSTR] viWrite(buf=\"*IDN?\\n\" (6 bytes), cnt=6, retCnt=6) = "
            "VI_ERROR_TMO (0xBFFF0015) 9 us");
}

TEST(TraceFormat, ParameterNamesFromTheEntryTable) {
  EXPECT_EQ(TraceParamNames("(ViSession vi, ViChar desc[], ViPUInt32 retCnt)"),
            (std::vector<std::string>{"vi", "desc", "retCnt"}));
}

}  // namespace
