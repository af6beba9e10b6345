// SPDX-License-Identifier: MIT
// morven-serve on a network of the test's own (netns.h): its shares
// advertised through an avahi daemon of the test's own and found by our
// library's viFindRsrc, and a client whose connection a firewall rule cuts
// in the middle of a read.
#include <gtest/gtest.h>
#include <morven/visa.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netns.h"
#include "serve_process.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The namespace's network: loopback, and a veth pair whose one end holds
// kAddress (multicast, as a LAN interface does) with the mDNS group routed
// through it.
constexpr char kAddress[] = "10.77.0.1";
const std::vector<std::string> kNetwork = {
    IP_PROGRAM " link set lo up",
    IP_PROGRAM " link add mv0 type veth peer name mv1",
    IP_PROGRAM " addr add 10.77.0.1/24 dev mv0",
    IP_PROGRAM " link set mv1 up",
    IP_PROGRAM " link set mv0 multicast on up",
    IP_PROGRAM " route add 224.0.0.0/4 dev mv0",
};

std::vector<std::string> Find(ViSession rm, const char* expr) {
  std::vector<std::string> names;
  ViFindList list = VI_NULL;
  ViUInt32 count = 0;
  char desc[256] = "";
  if (viFindRsrc(rm, expr, &list, &count, desc) < VI_SUCCESS) return names;
  names.push_back(desc);
  for (ViUInt32 i = 1; i < count; ++i)
    if (viFindNext(list, desc) >= VI_SUCCESS) names.push_back(desc);
  viClose(list);
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Query(ViSession vi, const std::string& q, ViStatus* status = nullptr) {
  ViUInt32 n = 0;
  ViStatus st = viWrite(vi, reinterpret_cast<ViConstBuf>(q.data()), static_cast<ViUInt32>(q.size()), &n);
  char buf[256] = "";
  if (st >= VI_SUCCESS) st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf - 1, &n);
  if (status) *status = st;
  return st >= VI_SUCCESS ? std::string(buf, n) : std::string();
}

// A sanitizer build's server says what it found in its log.
void ExpectCleanLog(netns::Child& server) {
  server.Stop();
  std::string log = server.Log();
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// ------------------------------------------------------------ mDNS

// The environment of a server that talks to the bus: its address, and in a
// ThreadSanitizer build what it is told to leave out about libdbus.
std::vector<std::string> BusClientEnv(const std::string& busAddress) {
  const char* tsan = std::getenv("TSAN_OPTIONS");
  std::string options = std::string(tsan ? tsan : "") + (tsan && *tsan ? ":" : "") + "suppressions=" SERVE_TSAN_SUPPRESSIONS;
  return {busAddress, "TSAN_OPTIONS=" + options};
}

// A D-Bus system bus of the test's own (its socket in the test's folder)
// and avahi's configuration: the namespace's veth end only, IPv4, none of
// the host's own records but its address.
std::string BusConfig(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

constexpr char kAvahiConfig[] =
    "[server]\n"
    "host-name=morven-test\n"
    "use-ipv4=yes\n"
    "use-ipv6=no\n"
    "allow-interfaces=mv0\n"
    "enable-dbus=yes\n"
    "[wide-area]\n"
    "enable-wide-area=no\n"
    "[publish]\n"
    "publish-workstation=no\n"
    "publish-hinfo=no\n"
    "publish-addresses=yes\n"
    "publish-aaaa-on-ipv4=no\n"
    "[reflector]\n"
    "enable-reflector=no\n";

// hislip1's instrument answers *IDN? with more than the server's question
// at the start takes: what it leaves must not be a client's answer.
const std::string kLongIdn = "MORVEN,SIM-LONG,0," + std::string(400, '7');
std::string TwoDeviceFile() {
  return "spec: \"1.1\"\n"
         "devices:\n"
         "  DMM:\n"
         "    eom:\n"
         "      GPIB INSTR: {q: \"\\n\", r: \"\\n\"}\n"
         "    dialogues:\n"
         "      - {q: \"*IDN?\", r: \"MORVEN,SIM-DMM,0,1.0\"}\n"
         "  LONG:\n"
         "    eom:\n"
         "      GPIB INSTR: {q: \"\\n\", r: \"\\n\"}\n"
         "    dialogues:\n"
         "      - {q: \"*IDN?\", r: \"" + kLongIdn + "\"}\n"
         "resources:\n"
         "  GPIB0::5::INSTR: {device: DMM}\n"
         "  GPIB0::12::INSTR: {device: LONG}\n";
}

TEST(ServeNetwork, TheSharesAreAdvertisedThroughAvahiAndFoundByViFindRsrc) {
  if (!netns::Inside()) return netns::RunInside(true);
  std::string error;
  ASSERT_TRUE(netns::Prepare(kNetwork, &error)) << error;
  TempFolder dir;
  const std::string bus = dir.path + "/bus";
  const std::string busAddress = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus;
  const std::string config = dir.Write("serve.yaml",
                                       "listen: [\"" + std::string(kAddress) + ":4880\"]\n"
                                       "shares:\n"
                                       "  hislip0: {resource: \"GPIB0::5::INSTR\"}\n"
                                       "  hislip1: {resource: \"GPIB0::12::INSTR\"}\n");
  // mdns: false keeps a share off the network.
  const std::string quiet = dir.Write("quiet.yaml",
                                      "listen: [\"" + std::string(kAddress) + ":4881\"]\n"
                                      "mdns: false\n"
                                      "shares:\n"
                                      "  hislip7: {resource: \"GPIB0::5::INSTR\"}\n");
  setenv("MORVEN_SIM_DEVICES", dir.Write("devices.yaml", TwoDeviceFile()).c_str(), 1);
  setenv("MORVEN_LAN_DISCOVERY", "1500", 1);
  unsetenv("MORVEN_LAN_DISCOVERY_TO");
  unsetenv("MORVEN_MDNS_PORT");

  // No system bus at all: one line, and the server serves.
  {
    netns::Child server(SERVE_PROGRAM, {"--config", config}, BusClientEnv(busAddress));
    ASSERT_TRUE(server.WaitLogged("listening on 10.77.0.1:4880")) << server.Log();
    ASSERT_TRUE(server.WaitLogged("mDNS: ")) << server.Log();
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_GE(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "TCPIP0::10.77.0.1::hislip0::INSTR", VI_NULL, 5000, &vi), VI_SUCCESS) << server.Log();
    EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
    viClose(vi);
    viClose(rm);
    ExpectCleanLog(server);
    std::string log = server.Log();
    size_t first = log.find("mDNS: ");
    EXPECT_EQ(log.find("mDNS: ", first + 1), std::string::npos) << log;
  }

  netns::Child dbus(DBUS_DAEMON_PROGRAM, {"--config-file=" + dir.Write("bus.conf", BusConfig(bus)), "--nofork"});
  for (int i = 0; i < 250 && ::access(bus.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::access(bus.c_str(), F_OK), 0) << dbus.Log();

  // A bus but no avahi daemon yet: the server waits for one and says so once.
  netns::Child server(SERVE_PROGRAM, {"--config", config}, BusClientEnv(busAddress));
  netns::Child quietServer(SERVE_PROGRAM, {"--config", quiet}, BusClientEnv(busAddress));
  ASSERT_TRUE(server.WaitLogged("mDNS: no avahi daemon runs")) << server.Log();
  ASSERT_TRUE(quietServer.WaitLogged("listening on 10.77.0.1:4881")) << quietServer.Log();

  netns::Child avahi(AVAHI_DAEMON_PROGRAM,
                     {"-f", dir.Write("avahi.conf", kAvahiConfig), "--no-drop-root", "--no-chroot", "--no-rlimits"},
                     {busAddress});
  ASSERT_TRUE(avahi.WaitLogged("Server startup complete")) << avahi.Log();
  ASSERT_TRUE(server.WaitLogged("mDNS: advertising hislip0 as 'hislip0 on morven-test'")) << server.Log();
  ASSERT_TRUE(server.WaitLogged("mDNS: advertising hislip1")) << server.Log();

  ViSession rm = VI_NULL;
  ASSERT_GE(viOpenDefaultRM(&rm), VI_SUCCESS);
  std::vector<std::string> found = Find(rm, "TCPIP?*");
  EXPECT_TRUE(Has(found, "TCPIP0::10.77.0.1::hislip0::INSTR")) << Joined(found) << avahi.Log();
  EXPECT_TRUE(Has(found, "TCPIP0::10.77.0.1::hislip1::INSTR")) << Joined(found);
  EXPECT_FALSE(Has(found, "TCPIP0::10.77.0.1::hislip7,4881::INSTR")) << Joined(found);
  EXPECT_EQ(quietServer.Log().find("mDNS"), std::string::npos) << quietServer.Log();
  // What was found opens the share.
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm, "TCPIP0::10.77.0.1::hislip0::INSTR", VI_NULL, 5000, &vi), VI_SUCCESS) << server.Log();
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  viClose(vi);
  ASSERT_EQ(viOpen(rm, "TCPIP0::10.77.0.1::hislip1::INSTR", VI_NULL, 5000, &vi), VI_SUCCESS) << server.Log();
  ViUInt32 n = 0;
  std::vector<char> answer(4096);
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
  ASSERT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(answer.data()), static_cast<ViUInt32>(answer.size()), &n), VI_SUCCESS);
  EXPECT_EQ(std::string(answer.data(), n), kLongIdn + "\n");
  viClose(vi);

  // A daemon that restarts gets the services again.
  avahi.Stop();
  ASSERT_TRUE(server.WaitLogged("mDNS: the avahi daemon went away")) << server.Log();
  netns::Child avahiAgain(AVAHI_DAEMON_PROGRAM,
                          {"-f", dir.path + "/avahi.conf", "--no-drop-root", "--no-chroot", "--no-rlimits"},
                          {busAddress});
  ASSERT_TRUE(avahiAgain.WaitLogged("Server startup complete")) << avahiAgain.Log();
  for (int i = 0; i < 500; ++i) {
    std::string log = server.Log();
    size_t first = log.find("mDNS: advertising hislip0");
    if (first != std::string::npos && log.find("mDNS: advertising hislip0", first + 1) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  found = Find(rm, "TCPIP?*");
  EXPECT_TRUE(Has(found, "TCPIP0::10.77.0.1::hislip0::INSTR")) << Joined(found) << server.Log();

  // A server that stops withdraws its services.
  ExpectCleanLog(server);
  found = Find(rm, "TCPIP?*");
  EXPECT_FALSE(Has(found, "TCPIP0::10.77.0.1::hislip0::INSTR")) << Joined(found);
  viClose(rm);
  ExpectCleanLog(quietServer);
  avahiAgain.Stop();
  dbus.Stop();
}

// ------------------------------------------------------------ a cut connection

// A simulated instrument whose answer is far larger than what the sockets'
// buffers hold, so that a cut finds both ends in the middle of it.
constexpr size_t kBigAnswer = 15u << 20;  // device files may be up to 16 MiB
std::string BigDeviceFile() {
  return "spec: \"1.1\"\n"
         "devices:\n"
         "  BIG:\n"
         "    eom:\n"
         "      GPIB INSTR: {q: \"\\n\", r: \"\\n\"}\n"
         "    dialogues:\n"
         "      - {q: \"*IDN?\", r: \"MORVEN,SIM-BIG,0,1.0\"}\n"
         "      - {q: \"BIG?\", r: \"" + std::string(kBigAnswer, 'x') + "\"}\n"
         "resources:\n"
         "  GPIB0::5::INSTR: {device: BIG}\n";
}

constexpr uint32_t kReadTimeoutMs = 1000;
constexpr int kIdleSeconds = 2;

TEST(ServeNetwork, AConnectionCutMidReadEndsTheReadInItsTimeOutAndFreesTheLock) {
  if (!netns::Inside()) return netns::RunInside(false);
  std::string error;
  ASSERT_TRUE(netns::Prepare({IP_PROGRAM " link set lo up"}, &error)) << error;
  TempFolder dir;
  netns::Child server(SERVE_PROGRAM,
                      {"--config", dir.Write("serve.yaml",
                                             "listen: [\"127.0.0.1:4880\"]\n"
                                             "mdns: false\n"
                                             "limits: {idle_s: " + std::to_string(kIdleSeconds) + "}\n"
                                             "shares:\n"
                                             "  hislip0: {resource: \"GPIB0::5::INSTR\"}\n")},
                      {"MORVEN_SIM_DEVICES=" + dir.Write("big.yaml", BigDeviceFile())});
  ASSERT_TRUE(server.WaitLogged("listening on 127.0.0.1:4880")) << server.Log();
  const char* name = "TCPIP0::127.0.0.1::hislip0::INSTR";
  ViSession rm = VI_NULL, a = VI_NULL;
  ASSERT_GE(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, name, VI_NULL, 5000, &a), VI_SUCCESS) << server.Log();
  ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(a, VI_ATTR_TMO_VALUE, kReadTimeoutMs), VI_SUCCESS);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(a, reinterpret_cast<ViConstBuf>("BIG?\n"), 5, &n), VI_SUCCESS);
  std::vector<unsigned char> buf(1u << 20);
  ASSERT_EQ(viRead(a, buf.data(), static_cast<ViUInt32>(buf.size()), &n), VI_SUCCESS_MAX_CNT) << server.Log();

  // The cut: every packet of the server's port dropped, both ways.
  const std::string nft = NFT_PROGRAM;
  ASSERT_EQ(std::system((nft + " add table inet cut && " + nft +
                         " add chain inet cut out '{ type filter hook output priority 0; }' && " + nft +
                         " add rule inet cut out tcp sport 4880 drop && " + nft +
                         " add rule inet cut out tcp dport 4880 drop")
                            .c_str()),
            0);
  // What the buffers held comes, then a read ends with its time-out.
  ViStatus st = VI_SUCCESS_MAX_CNT;
  long lastMs = 0;
  size_t got = buf.size();
  for (size_t reads = 0; st == VI_SUCCESS_MAX_CNT && reads < kBigAnswer / buf.size(); ++reads) {
    auto t0 = Clock::now();
    st = viRead(a, buf.data(), static_cast<ViUInt32>(buf.size()), &n);
    lastMs = MsSince(t0);
    got += n;
  }
  EXPECT_EQ(st, VI_ERROR_TMO) << got << " bytes read";
  EXPECT_LT(got, kBigAnswer);
  EXPECT_LE(lastMs, static_cast<long>(kReadTimeoutMs) + 500);

  // The server ends the connection it cannot reach, which gives its lock back.
  EXPECT_TRUE(server.WaitLogged("session 1 closed:", (kIdleSeconds + 10) * 1000)) << server.Log();
  ASSERT_EQ(std::system((nft + " delete table inet cut").c_str()), 0);
  auto t0 = Clock::now();
  viClose(a);
  EXPECT_LT(MsSince(t0), 5000);

  // A new client locks the instrument and queries it.
  ViSession b = VI_NULL;
  ASSERT_EQ(viOpen(rm, name, VI_NULL, 5000, &b), VI_SUCCESS) << server.Log();
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS) << server.Log();
  EXPECT_EQ(Query(b, "*IDN?\n"), "MORVEN,SIM-BIG,0,1.0\n") << server.Log();
  viClose(b);
  viClose(rm);
  ExpectCleanLog(server);
}

}  // namespace
