// SPDX-License-Identifier: MIT
// The trace file's reader (entries back from FormatTraceJson's lines, and
// the lines it refuses, by file:line and reason), the argument text taken
// apart, and what the exporters write for the calls they cannot make again
// or must make exactly (data bytes, keys).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morven/codeexport.h"
#include "morven/tracefile.h"

namespace {

TraceEntry WriteEntry(const std::string& data) {
  TraceEntry e;
  e.seq = 4;
  e.timeUs = 100;
  e.session = 0x10002;
  e.resource = "GPIB0::5::INSTR";
  e.function = "viWrite";
  e.dataName = "buf";
  e.data = data;
  e.dataTotal = data.size();
  e.hasCounts = true;
  e.count = e.returnCount = static_cast<uint32_t>(data.size());
  return e;
}

TEST(TraceFile, ReadsBackWhatTheTraceWrites) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  TraceEntry write = WriteEntry(bytes);
  TraceEntry lock;
  lock.seq = 5;
  lock.session = 0x10002;
  lock.function = "viLock";
  lock.argsHead = "lockType=2, timeout=2000, requestedKey=\"a\\\"b, c\\x01\", accessKey=\"a\\\"b, c\\x01\"";
  lock.status = -1073807339;
  const std::string text = FormatTraceJson(write) + "\n\n" + FormatTraceJson(lock) + "\n";
  std::vector<TraceRecord> records;
  std::string why;
  ASSERT_TRUE(ParseTraceText(text, "t.jsonl", &records, &why)) << why;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].line, 1u);
  EXPECT_EQ(records[0].data, bytes);
  EXPECT_EQ(records[0].dataTotal, 256u);
  EXPECT_EQ(records[0].count, 256u);
  EXPECT_EQ(records[1].line, 3u);
  EXPECT_EQ(records[1].status, -1073807339);
  EXPECT_EQ(records[1].statusName, "VI_ERROR_TMO");
  std::vector<TraceArg> args;
  ASSERT_TRUE(SplitTraceArgs(records[1].args, &args));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[2].name, "requestedKey");
  EXPECT_EQ(args[2].value, "a\"b, c\x01");
  EXPECT_TRUE(args[2].quoted);
  EXPECT_EQ(args[3].value, "a\"b, c\x01");
}

TEST(TraceFile, RefusedLinesNameTheirLineAndReason) {
  const std::string good = FormatTraceJson(WriteEntry("*IDN?\n"));
  std::string newer = good;
  newer.replace(newer.find("\"format\":1"), 10, "\"format\":2");
  std::string noSeq = good;
  noSeq.replace(noSeq.find("\"seq\":4,"), 8, "");
  std::string badData = good;
  badData.replace(badData.find("KklETj8K"), 8, "KklETj8!");
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {good + "\n" + good.substr(0, good.size() / 2), "t.jsonl:2: truncated: the file ends inside this entry"},
      {good + "\n" + "     26301 t1 0x00010002 [] viClose() = VI_SUCCESS (0x00000000) 1 us\n", "t.jsonl:2: not JSON"},
      {newer + "\n", "t.jsonl:1: written in trace format 2, newer than this Morven reads (1)"},
      {noSeq + "\n", "t.jsonl:1: no \"seq\" field"},
      {badData + "\n", "t.jsonl:1: \"data\" is not base64"},
      {"[1,2]\n", "t.jsonl:1: not a trace entry (a JSON object)"},
      {"{\"seq\":1}\n", "t.jsonl:1: no \"format\" number: not a Morven trace entry"},
  };
  for (const auto& c : cases) {
    std::vector<TraceRecord> records;
    std::string why;
    EXPECT_FALSE(ParseTraceText(c.text, "t.jsonl", &records, &why));
    EXPECT_EQ(why, c.why);
  }
}

std::vector<TraceRecord> Records(const std::vector<TraceEntry>& entries) {
  std::vector<TraceRecord> records;
  for (const TraceEntry& e : entries) records.push_back(RecordOfEntry(e));
  return records;
}

TraceEntry Call(const char* function, ViSession vi, const std::string& args, ViStatus status = VI_SUCCESS) {
  TraceEntry e;
  e.function = function;
  e.session = vi;
  e.resource = vi ? "GPIB0::5::INSTR" : "";
  e.argsHead = args;
  e.status = status;
  return e;
}

// Exact bytes in both languages; a failed open, a write whose data the
// trace cut and an unknown function as comments; a failed call expected to
// fail the same way; what is left open closed.
TEST(CodeExport, DataExactAndWhatCannotBeMadeAgainAsComments) {
  std::vector<TraceEntry> entries = {
      Call("viOpen", 0x10001, "sesn=0x00010001, rsrc=\"GPIB9::9::INSTR\", mode=0, timeout=0, vi=-",
           VI_ERROR_RSRC_NFOUND),
      Call("viOpen", 0x10002, "sesn=0x00010001, rsrc=\"GPIB0::5::INSTR\", mode=0, timeout=0, vi=0x00010002"),
      WriteEntry(std::string("a\"\\?\x01\x7f\n9", 8)),
      WriteEntry(std::string(10, 'x')),
      Call("viGpibControlREN", 0x10002, "mode=1"),
      Call("viWaitOnEvent", 0x10002, "inEventType=VI_EVENT_SERVICE_REQ, timeout=0, outEventType=-, outContext=-",
           VI_ERROR_TMO),
      Call("viSetAttribute", 0x10002, "attrName=VI_ATTR_TMO_VALUE, attrValue=5000", VI_ERROR_NSUP_ATTR),
  };
  entries[3].data.resize(4);  // kept 4 of 10 bytes
  const std::vector<TraceRecord> records = Records(entries);
  size_t skipped = 0;
  const std::string py = ExportTraceCode(records, {EXPORT_PYTHON, "t.jsonl", 0}, &skipped);
  EXPECT_EQ(skipped, 3u) << py;
  EXPECT_NE(py.find("# not made again (it failed in the trace (VI_ERROR_RSRC_NFOUND)): viOpen("), std::string::npos);
  EXPECT_NE(py.find("inst1 = rm.open_resource(\"GPIB0::5::INSTR\")"), std::string::npos) << py;
  EXPECT_NE(py.find("inst1.write_raw(b\"a\\\"\\\\?\\x01\\x7f\\n9\")"), std::string::npos) << py;
  EXPECT_NE(py.find("# not made again (the trace kept 4 of its 10 bytes): viWrite("), std::string::npos) << py;
  EXPECT_NE(py.find("# not made again (the exporter does not write this function): viGpibControlREN(mode=1)"),
            std::string::npos);
  EXPECT_NE(py.find("inst1.wait_on_event(constants.VI_EVENT_SERVICE_REQ, 0, capture_timeout=True)"), std::string::npos);
  EXPECT_NE(py.find("expect_status(constants.VI_ERROR_NSUP_ATTR, inst1.set_visa_attribute, "
                    "constants.VI_ATTR_TMO_VALUE, 5000)"),
            std::string::npos);
  EXPECT_EQ(py.substr(py.size() - 25), "inst1.close()\nrm.close()\n");

  const std::string c = ExportTraceCode(records, {EXPORT_C, "t.jsonl", 0}, &skipped);
  EXPECT_EQ(skipped, 3u);
  EXPECT_NE(c.find("Check(viWrite(vi1, (ViConstBuf)\"a\\\"\\\\\\?\\001\\177\\0129\", 8, &count), VI_SUCCESS, \"viWrite\");"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("Check(viSetAttribute(vi1, VI_ATTR_TMO_VALUE, (ViAttrState)5000u), VI_ERROR_NSUP_ATTR, "
                   "\"viSetAttribute\");"),
            std::string::npos);
  EXPECT_NE(c.find("/* not made again (the exporter does not write this function): viGpibControlREN(mode=1) = VI_SUCCESS */"),
            std::string::npos);
}

// A lock's key is kept as it was requested; a session opened before the
// trace began is opened by its resource name; a comment's text cannot end a
// C comment.
TEST(CodeExport, KeysKeptAndEarlierSessionsOpened) {
  std::vector<TraceEntry> entries = {
      Call("viLock", 0x10002, "lockType=2, timeout=2000, requestedKey=\"bench\\x01key\", accessKey=\"bench\\x01key\""),
      Call("viGpibCommand", 0x10002, "buf=\"*/\""),
  };
  const std::vector<TraceRecord> records = Records(entries);
  const std::string py = ExportTraceCode(records, {EXPORT_PYTHON, "", 0});
  EXPECT_NE(py.find("# opened before the trace began\ninst1 = rm.open_resource(\"GPIB0::5::INSTR\")\n"
                    "key1 = inst1.lock(2000, \"bench\\x01key\")\n"),
            std::string::npos)
      << py;
  const std::string c = ExportTraceCode(records, {EXPORT_C, "", 0});
  EXPECT_NE(c.find("Check(viLock(vi1, VI_SHARED_LOCK, 2000u, \"bench\\001key\", key1), VI_SUCCESS, \"viLock\");"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("viGpibCommand(buf=\"*\\/\")"), std::string::npos);
}

}  // namespace
