// SPDX-License-Identifier: MIT
// morven-serve's pure parts: the configuration reader, the message parser
// the users file and the TXT record of a share's advertisement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth.h"
#include "config.h"
#include "mdns.h"
#include "wire.h"

namespace {

using serve::MessageParser;

TEST(ServeConfig, ReadsTheDocumentedExampleAndItsDefaults) {
  serve::ServeConfig c;
  std::string error;
  ASSERT_TRUE(serve::ParseServeConfig(R"(
listen: ["127.0.0.1:4880", "[::1]:4881"]
tls: {cert: server.pem, key: /etc/key.pem}
require_encryption: true
users: users.scram
shares:
  hislip0: {resource: "GPIB0::5::INSTR", users: [alice, bob]}
  hislip1: {resource: "ASRL1::INSTR"}
limits: {clients: 4, idle_s: 9, message_bytes: 65536}
mdns: false
)", "/srv", &c, &error)) << error;
  ASSERT_EQ(c.listen.size(), 2u);
  EXPECT_EQ(c.listen[1].host, "::1");
  EXPECT_EQ(c.listen[1].port, 4881);
  EXPECT_EQ(c.tlsCert, "/srv/server.pem");
  EXPECT_EQ(c.tlsKey, "/etc/key.pem");
  EXPECT_EQ(c.usersFile, "/srv/users.scram");
  ASSERT_EQ(c.shares.size(), 2u);
  EXPECT_EQ(c.shares[0].users, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(c.maxClients, 4u);
  EXPECT_EQ(c.idleSeconds, 9u);
  EXPECT_EQ(c.maxMessageBytes, 65536u);
  EXPECT_FALSE(c.mdns);

  ASSERT_TRUE(serve::ParseServeConfig("shares: {hislip0: {resource: GPIB0::5::INSTR}}", "", &c, &error)) << error;
  ASSERT_EQ(c.listen.size(), 1u);
  EXPECT_EQ(c.listen[0].host, "127.0.0.1");  // loopback only unless told
  EXPECT_EQ(c.listen[0].port, 4880);
  EXPECT_FALSE(c.requireEncryption);
  EXPECT_TRUE(c.mdns);
}

TEST(ServeConfig, RefusesWhatCouldServeOtherwiseThanWritten) {
  struct Case {
    const char* text;
    const char* error;  // a part of the message
  } cases[] = {
      {"shares: {hislip0: {resource: X}}\nrequire_encrytpion: true", "unknown key 'require_encrytpion'"},
      {"shares: {hislip0: {resource: X}}\nrequire_encryption: true", "needs tls"},
      {"shares: {hislip0: {resource: X, users: [a]}}", "no users file"},
      {"shares: {hislip0: {resource: X}}\nlisten: [\"localhost:4880\"]", "not an address"},
      {"shares: {hislip0: {resource: X}}\nlisten: [\"127.0.0.1:70000\"]", "not an address"},
      {"shares: {hislip0: {resource: X}}\nlisten: []", "list of addresses"},
      {"shares: {hislip0: {resource: X}}\ntls: {cert: a.pem}", "both cert and key"},
      {"shares: {hislip0: {resource: X}}\nlimits: {clients: 0}", "limits.clients must be from 1"},
      {"shares: {hislip0: {resource: X}}\nlimits: {idle_s: soon}", "must be a number"},
      {"shares: {\"hislip 0\": {resource: X}}", "letters, digits or _"},
      {"shares: {hislip0: {}}", "has no resource"},
      {"shares: {}", "at least one share"},
      {"listen: [\"127.0.0.1:4880\"]", "at least one share"},
      {"shares: [", "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    serve::ServeConfig config;
    std::string error;
    EXPECT_FALSE(serve::ParseServeConfig(c.text, "", &config, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b = {}) {
  std::vector<uint8_t> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Feeds the stream in pieces of `step` bytes; the messages and the final result.
MessageParser::Result ParseAll(const std::vector<uint8_t>& stream, size_t step, uint64_t max,
                               std::vector<serve::Message>* out) {
  MessageParser p(max);
  size_t at = 0;
  serve::Message m;
  for (;;) {
    MessageParser::Result r = p.Next(&m);
    if (r == MessageParser::Result::kMessage) {
      out->push_back(m);
      continue;
    }
    if (r != MessageParser::Result::kNeedMore || at == stream.size()) return r;
    size_t n = std::min(step, std::min(p.Wanted(), stream.size() - at));
    size_t taken = p.Feed(stream.data() + at, n);
    EXPECT_EQ(taken, n);
    at += taken;
  }
}

TEST(ServeWire, MessagesComeWholeHoweverTheStreamIsCut) {
  std::vector<uint8_t> stream =
      Bytes(serve::EncodeMessage(serve::kDataEnd, 1, 0xFFFFFF00u, "*IDN?\n", 6), serve::EncodeMessage(serve::kTrigger, 0, 7));
  for (size_t step : {1, 3, 16, 1000}) {
    SCOPED_TRACE(step);
    std::vector<serve::Message> got;
    EXPECT_EQ(ParseAll(stream, step, 64, &got), MessageParser::Result::kNeedMore);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].h.type, serve::kDataEnd);
    EXPECT_EQ(got[0].h.control, 1);
    EXPECT_EQ(got[0].h.param, 0xFFFFFF00u);
    EXPECT_EQ(got[0].Text(), "*IDN?\n");
    EXPECT_EQ(got[1].h.type, serve::kTrigger);
    EXPECT_TRUE(got[1].payload.empty());
  }
}

TEST(ServeWire, BadHeadersAndHugeLengthsEndTheStreamBeforeAnyPayloadIsHeld) {
  std::vector<uint8_t> huge = serve::EncodeMessage(serve::kData, 0, 0);
  serve::PutBe64(uint64_t{1} << 62, huge.data() + 8);
  std::vector<uint8_t> bad = serve::EncodeMessage(serve::kData, 0, 0, "x", 1);
  bad[1] = 'T';
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    MessageParser::Result result;
    size_t messages;
  } cases[] = {
      {"huge length", huge, MessageParser::Result::kTooLarge, 0},
      {"one over the limit", serve::EncodeMessage(serve::kData, 0, 0, "12345", 5), MessageParser::Result::kTooLarge, 0},
      {"prologue", bad, MessageParser::Result::kBadHeader, 0},
      {"good then bad", Bytes(serve::EncodeMessage(serve::kTrigger, 0, 0), bad), MessageParser::Result::kBadHeader, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<serve::Message> got;
    EXPECT_EQ(ParseAll(c.stream, 7, 4, &got), c.result);
    EXPECT_EQ(got.size(), c.messages);
  }
  // The error stays: nothing after it is parsed.
  MessageParser p(4);
  p.Feed(huge.data(), huge.size());
  serve::Message m;
  EXPECT_EQ(p.Next(&m), MessageParser::Result::kTooLarge);
  std::vector<uint8_t> ok = serve::EncodeMessage(serve::kTrigger, 0, 0);
  EXPECT_EQ(p.Feed(ok.data(), ok.size()), 0u);
  EXPECT_EQ(p.Next(&m), MessageParser::Result::kTooLarge);
}

TEST(ServeUsers, TheFileHoldsKeysNeverThePassword) {
  std::string line, error;
  ASSERT_TRUE(serve::MakeUserLine("alice", "s3cret-Pw", &line, &error)) << error;
  EXPECT_EQ(line.find("s3cret-Pw"), std::string::npos);
  EXPECT_EQ(line.rfind("alice:SCRAM-SHA-256:", 0), 0u) << line;
  std::string again;
  ASSERT_TRUE(serve::MakeUserLine("alice", "s3cret-Pw", &again, &error));
  EXPECT_NE(line, again);  // a new salt each time
  for (const char* name : {"", "a:b", "a b", "a\nb"}) EXPECT_FALSE(serve::MakeUserLine(name, "pw", &line, &error)) << name;
  EXPECT_FALSE(serve::MakeUserLine("bob", "", &line, &error));
}

// The TXT record carries an instrument's answer (outside input): control
// characters left out, cut short so that a one-shot query's answer with
// several shares fits its 512 bytes.
TEST(ServeAdvertisement, TheTxtRecordNamesTheShareAndTheInstrument) {
  struct Case {
    std::string idn;
    std::vector<std::string> txt;
  } cases[] = {
      {"MORVEN,SIM-DMM,0,1.0", {"txtvers=1", "share=hislip0", "idn=MORVEN,SIM-DMM,0,1.0"}},
      {"", {"txtvers=1", "share=hislip0"}},
      {"\x01\t", {"txtvers=1", "share=hislip0"}},
      {"Acme,Model 7,,fw\t2\x01", {"txtvers=1", "share=hislip0", "idn=Acme,Model 7,,fw2"}},
      {std::string(1000, 'A'), {"txtvers=1", "share=hislip0", "idn=" + std::string(96, 'A')}},
  };
  for (const Case& c : cases) EXPECT_EQ(serve::ShareTxtStrings({"hislip0", c.idn}), c.txt) << c.idn;

  EXPECT_EQ(serve::ShareServiceName("hislip0", "bench1"), "hislip0 on bench1");
  // At most 63 bytes, never ending inside a UTF-8 sequence.
  std::string host = std::string(51, 'h') + "\xC3\xA9\xC3\xA9";
  std::string name = serve::ShareServiceName("hislip0", host);
  EXPECT_EQ(name, "hislip0 on " + std::string(51, 'h'));
}

}  // namespace
