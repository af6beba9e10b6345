// SPDX-License-Identifier: MIT
// morven-serve sharing simulated instruments on loopback: libmorvenvisa.so's
// HiSLIP client through the C API, and raw HiSLIP clients that send what a
// broken or hostile peer sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <morven/visa.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "serve_process.h"

namespace {

// A HiSLIP peer written by hand: sends headers as given and reads whole
// messages back.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool Send(uint8_t type, uint8_t control, uint32_t param, const std::string& payload = "") {
    return Send(Message(type, control, param, payload));
  }
  static std::vector<uint8_t> Message(uint8_t type, uint8_t control, uint32_t param, const std::string& payload) {
    std::vector<uint8_t> m = {'H', 'S', type, control};
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(param >> (24 - 8 * i)));
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(uint64_t{payload.size()} >> (56 - 8 * i)));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
  }
  struct Reply {
    int type = -1;  // -1: none (closed or nothing within the wait)
    int control = 0;
    uint32_t param = 0;
    std::string payload;
  };
  Reply Receive(int ms = 5000) {
    Reply r;
    uint8_t h[16];
    if (!ReadExact(h, sizeof h, ms)) return r;
    uint64_t len = 0;
    for (int i = 8; i < 16; ++i) len = (len << 8) | h[i];
    if (len > 1 << 20) return r;
    r.payload.resize(len);
    if (len && !ReadExact(reinterpret_cast<uint8_t*>(r.payload.data()), len, ms)) return r;
    r.type = h[2];
    r.control = h[3];
    r.param = (uint32_t{h[4]} << 24) | (uint32_t{h[5]} << 16) | (uint32_t{h[6]} << 8) | h[7];
    return r;
  }
  // True once the server has closed the connection (within ms).
  bool Closed(int ms = 5000) {
    uint8_t b;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return false;
      ssize_t n = ::recv(fd_, &b, 1, 0);
      if (n <= 0) return true;
    }
  }
  bool ok() const { return fd_ >= 0; }

 private:
  bool ReadExact(uint8_t* out, size_t n, int ms) {
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return false;
      ssize_t k = ::recv(fd_, out + got, n - got, 0);
      if (k <= 0) return false;
      got += static_cast<size_t>(k);
    }
    return true;
  }
  int fd_ = -1;
};

class Serve : public ::testing::Test {
 protected:
  void Start(const std::string& extra = "", std::vector<std::string> env = {}) {
    std::string config = "listen: [\"127.0.0.1:0\"]\n"
                         "shares:\n"
                         "  hislip0: {resource: \"GPIB0::5::INSTR\"}\n"
                         "  hislip1: {resource: \"GPIB0::12::INSTR\"}\n" +
                         extra;
    server = std::make_unique<ServeProcess>(std::vector<std::string>{"--config", dir.Write("serve.yaml", config)}, env);
    port = server->WaitListening();
    ASSERT_GT(port, 0) << server->Log();
    ASSERT_GE(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm != VI_NULL) viClose(rm);
  }
  std::string Name(const std::string& share = "hislip0") {
    return "TCPIP0::127.0.0.1::" + share + "," + std::to_string(port) + "::INSTR";
  }
  ViSession Open(const std::string& share = "hislip0") {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, Name(share).c_str(), VI_NULL, 5000, &vi);
    ViChar why[512] = "";
    if (st < VI_SUCCESS) viStatusDesc(rm, st, why);
    EXPECT_EQ(st, VI_SUCCESS) << why << "\n" << server->Log();
    return vi;
  }
  static std::string Query(ViSession vi, const std::string& q, ViStatus* status = nullptr) {
    ViUInt32 n = 0;
    ViStatus st = viWrite(vi, reinterpret_cast<ViConstBuf>(q.data()), static_cast<ViUInt32>(q.size()), &n);
    char buf[256] = "";
    if (st >= VI_SUCCESS) st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf - 1, &n);
    if (status) *status = st;
    return st >= VI_SUCCESS ? std::string(buf, n) : std::string();
  }
  // A raw client that has opened `share` on both channels: the session id.
  int RawOpen(RawClient& sync, std::unique_ptr<RawClient>* async, const std::string& share = "hislip0") {
    sync.Send(0, 0, 0x01004D56, share);
    RawClient::Reply r = sync.Receive();
    if (r.type != 1) return -1;
    *async = std::make_unique<RawClient>(port);
    (*async)->Send(17, 0, r.param & 0xFFFF);
    if ((*async)->Receive().type != 18) return -1;
    return static_cast<int>(r.param & 0xFFFF);
  }

  TempFolder dir;
  std::unique_ptr<ServeProcess> server;
  int port = 0;
  ViSession rm = VI_NULL;
};

TEST_F(Serve, ClientsQueryTheLocalInstrumentWithStatusTriggerAndClear) {
  Start();
  ViSession vi = Open();
  ViUInt32 version = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_VERSION, &version), VI_SUCCESS);
  EXPECT_EQ(version, 0x00200000u);
  ViBoolean encrypted = VI_TRUE;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, &encrypted), VI_SUCCESS);
  EXPECT_EQ(encrypted, VI_FALSE);  // a server without a certificate offers none
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  ViUInt16 stb = 0xFFFF;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT), VI_SUCCESS);
  // Commands without an answer, then a query: the answer is the query's.
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &n), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "RANG?\n"), "10.0\n");
  // Another share and another client at once.
  ViSession mute = Open("hislip1");
  ViSession second = Open();
  EXPECT_EQ(Query(second, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  viClose(second);
  viClose(mute);
  viClose(vi);
  EXPECT_TRUE(server->WaitLogged("opened hislip1 (GPIB0::12::INSTR) HiSLIP 2.0")) << server->Log();
  EXPECT_TRUE(server->WaitLogged("closed: client closed the connection")) << server->Log();
}

TEST_F(Serve, AnExclusiveLockOfOneClientHoldsAgainstAnother) {
  Start();
  ViSession a = Open(), b = Open();
  ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  ViStatus st = VI_SUCCESS;
  Query(b, "*IDN?\n", &st);
  EXPECT_EQ(st, VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Query(a, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  EXPECT_EQ(viUnlock(a), VI_SUCCESS);
  EXPECT_EQ(Query(b, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  // Shared locks: the same key shares, another waits.
  ViChar key[256] = "";
  ASSERT_EQ(viLock(a, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
  EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "other", key), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
  EXPECT_EQ(viUnlock(b), VI_SUCCESS);
  viClose(a);  // its lock goes with it
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
  viClose(b);
}

TEST_F(Serve, ALockOfALocalProgramHoldsAgainstRemoteClients) {
  TempFolder locks;  // the lock folder of the server and the local program
  std::string lockDir = "MORVEN_VISA_LOCK_DIR=" + locks.path;
  Start("", {lockDir});
  LockHolder local(LOCK_HOLDER, "GPIB0::5::INSTR", {lockDir});
  ASSERT_TRUE(local.ready());
  ViSession vi = Open();
  ASSERT_EQ(local.Do("x 0"), VI_SUCCESS);
  ViStatus st = VI_SUCCESS;
  Query(vi, "*IDN?\n", &st);
  EXPECT_EQ(st, VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  ASSERT_EQ(local.Do("u"), VI_SUCCESS);
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  // And the remote client's lock holds against the local program.
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(local.Do("x 0"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(local.Do("x 0"), VI_SUCCESS);
  viClose(vi);
}

TEST_F(Serve, TheLocalServiceRequestReachesTheRemoteClient) {
  Start();
  ViSession vi = Open();
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 n;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("INIT\n"), 5, &n), VI_SUCCESS);  // SRQ after 200 ms
  ViEventType type = 0;
  ViEvent event = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10000, &type, &event), VI_SUCCESS);
  EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
  viClose(event);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_NE(stb & 0x40, 0) << stb;
  viClose(vi);
}

TEST_F(Serve, AClientThatVanishesLosesItsLockWithinTheIdleTime) {
  Start("limits: {idle_s: 1}\n");
  RawClient sync(port);
  std::unique_ptr<RawClient> async;
  ASSERT_GT(RawOpen(sync, &async), 0);
  async->Send(4, 1, 0);  // AsyncLock request, exclusive, no wait
  ASSERT_EQ(async->Receive().control, 1);
  // The raw client now says nothing more, as a crashed peer behind a live socket would.
  ViSession b = Open();
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 15000, VI_NULL, VI_NULL), VI_SUCCESS) << server->Log();
  EXPECT_TRUE(server->WaitLogged("closed: idle for 1 s")) << server->Log();
  EXPECT_TRUE(sync.Closed());
  viClose(b);
}

TEST_F(Serve, BadInputEndsOnlyTheConnectionItCameOn) {
  Start("limits: {message_bytes: 4096}\n");
  ViSession good = Open();
  struct Case {
    const char* name;
    bool initFirst;  // open hislip0 before sending `bytes`
    std::vector<uint8_t> bytes;
    int type;     // the reply: 2 FatalError, 3 Error
    int control;  // its code
    bool closes;
  };
  std::vector<uint8_t> notHislip = RawClient::Message(0, 0, 0x01004D56, "hislip0");
  notHislip[0] = 'G';
  std::vector<uint8_t> huge = RawClient::Message(6, 0, 0, "");
  huge[9] = 0x01;  // 2^48 bytes
  Case cases[] = {
      {"not HiSLIP", false, notHislip, 2, 1, true},
      {"data first", false, RawClient::Message(7, 0, 0, "*IDN?\n"), 2, 3, true},
      {"unknown async session", false, RawClient::Message(17, 0, 0x7777, ""), 2, 3, true},
      {"unknown share", false, RawClient::Message(0, 0, 0x01004D56, "hislip9"), 2, 0, true},
      {"huge data", true, huge, 2, 1, true},
      {"data beyond message_bytes", true, RawClient::Message(7, 0, 0, std::string(5000, 'x')), 2, 1, true},
      {"unknown type", true, RawClient::Message(99, 0, 0, ""), 3, 1, false},
      {"async message on the sync channel", true, RawClient::Message(21, 0, 0, ""), 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(port);
    std::unique_ptr<RawClient> async;
    if (c.initFirst) {
      ASSERT_GT(RawOpen(raw, &async), 0);
    }
    raw.Send(c.bytes);
    RawClient::Reply r = raw.Receive();
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.control, c.control);
    EXPECT_FALSE(r.payload.empty());
    EXPECT_EQ(raw.Closed(c.closes ? 5000 : 200), c.closes);
    EXPECT_EQ(Query(good, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  }
  viClose(good);
}

TEST(ServeProgram, CheckValidatesTheConfigurationAndAddUserWritesNoPassword) {
  TempFolder dir;
  {
    ServeProcess ok({"--config", dir.Write("ok.yaml", "shares: {hislip0: {resource: GPIB0::5::INSTR}}\n"), "--check"});
    EXPECT_EQ(ok.Wait(), 0) << ok.Log();
  }
  {
    ServeProcess bad({"--config", dir.Write("bad.yaml", "shares: {hislip0: {resourc: X}}\n"), "--check"});
    EXPECT_EQ(bad.Wait(), 1);
    EXPECT_NE(bad.Log().find("unknown key 'resourc'"), std::string::npos) << bad.Log();
  }
  {
    ServeProcess add({"--add-user", "alice", "--users", dir.path + "/users"}, {}, "pass word 1\n");
    EXPECT_EQ(add.Wait(), 0) << add.Log();
    std::ifstream in(dir.path + "/users");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("alice:SCRAM-SHA-256:", 0), 0u) << text;
    EXPECT_EQ(text.find("pass word"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

}  // namespace

// ------------------------------------------------------------ TLS and logins

// A self-signed certificate made now (never a committed key): its PEM files.
bool MakeCertificate(const TempFolder& dir, const std::string& name, const std::string& altName) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                    name + " -addext subjectAltName=" + altName + " -keyout '" + dir.path + "/" + name +
                    ".key' -out '" + dir.path + "/" + name + ".pem' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

constexpr char kPassword[] = "Tr0ub4dor&3-horse";

class SecureServe : public Serve {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeCertificate(dir, "morven-test", "IP:127.0.0.1")) << "openssl req failed";
    ASSERT_TRUE(MakeCertificate(dir, "elsewhere", "DNS:elsewhere.invalid"));
    ServeProcess add({"--add-user", "alice", "--users", dir.path + "/users"}, {}, std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(), 0) << add.Log();
    credentials = dir.Write("credentials", std::string("machine 127.0.0.1 login alice password ") + kPassword + "\n");
    setenv("MORVEN_VISA_CREDENTIALS", credentials.c_str(), 1);
    setenv("MORVEN_VISA_CA_FILE", (dir.path + "/morven-test.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MORVEN_VISA_CREDENTIALS");
    unsetenv("MORVEN_VISA_CA_FILE");
    Serve::TearDown();
  }
  void StartSecure(const std::string& cert = "morven-test") {
    Start("tls: {cert: " + cert + ".pem, key: " + cert + ".key}\nrequire_encryption: true\nusers: users\n" +
          "shares:\n  hislip0: {resource: \"GPIB0::5::INSTR\", users: [alice]}\n");
  }
  ViStatus TryOpen(std::string* desc) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, Name().c_str(), VI_NULL, 5000, &vi);
    if (st >= VI_SUCCESS) viClose(vi);
    ViChar text[512] = "";
    viStatusDesc(rm, st, text);
    *desc = text;
    return st;
  }
  std::string credentials;
};

TEST_F(SecureServe, AnEncryptedScramLoginQueriesTheSharedInstrument) {
  StartSecure();
  ViSession vi = Open();
  ASSERT_NE(vi, VI_NULL);
  EXPECT_EQ(Query(vi, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  ViBoolean encrypted = VI_FALSE, perpetual = VI_TRUE;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN, &encrypted), VI_SUCCESS);
  EXPECT_EQ(encrypted, VI_TRUE);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL, &perpetual), VI_SUCCESS);
  EXPECT_EQ(perpetual, VI_FALSE);
  struct Text {
    ViAttr attr;
    const char* part;
  } texts[] = {
      {VI_ATTR_TCPIP_SASL_MECHANISM, "SCRAM-SHA-256"},
      {VI_ATTR_TCPIP_TLS_CIPHER_SUITE, "TLS_"},
      {VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME, "CN=morven-test"},
      {VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME, "CN=morven-test"},
      {VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE, "Z"},
  };
  for (const Text& t : texts) {
    ViChar value[256] = "";
    EXPECT_EQ(viGetAttribute(vi, t.attr, value), VI_SUCCESS);
    EXPECT_NE(std::string(value).find(t.part), std::string::npos) << std::hex << t.attr << ": " << value;
  }
  // The status byte and a service request come through the encrypted asynchronous channel.
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 n;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("INIT\n"), 5, &n), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent event = VI_NULL;
  EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10000, &type, &event), VI_SUCCESS);
  viClose(event);
  viClose(vi);
  EXPECT_TRUE(server->WaitLogged("logged in as alice (SCRAM-SHA-256)")) << server->Log();
  EXPECT_TRUE(server->WaitLogged(": encrypted (")) << server->Log();
}

// The TLS layer must not raise SIGPIPE in the application (this test program
// keeps its default action, which ends the process): a session whose server
// has gone reports an error on the next writes.
TEST_F(SecureServe, ASessionWhoseServerHasGoneFailsWithoutASignal) {
  StartSecure();
  ViSession vi = Open();
  ASSERT_NE(vi, VI_NULL);
  ASSERT_EQ(Query(vi, "*IDN?\n"), "MORVEN,SIM-DMM,0,1.0\n");
  server.reset();
  // The first write may still go out (the peer answers it with a reset).
  ViStatus st = VI_SUCCESS;
  for (int i = 0; i < 50 && st >= VI_SUCCESS; ++i) {
    ViUInt32 n = 0;
    st = viWrite(vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &n);
  }
  EXPECT_LT(st, VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(SecureServe, RefusedLoginsAndCertificatesSayWhy) {
  StartSecure();
  struct Case {
    const char* name;
    std::string credentials;  // "" the fixture's
    mode_t mode;
    const char* caFile;  // nullptr the fixture's
    ViStatus status;
    const char* why;
  } cases[] = {
      {"wrong password", "machine 127.0.0.1 login alice password not-the-one\n", 0600, nullptr, VI_ERROR_NPERMISSION,
       "refused the login of alice"},
      {"unknown user", "machine 127.0.0.1 login mallory password x\n", 0600, nullptr, VI_ERROR_NPERMISSION,
       "refused the login of mallory"},
      {"no credentials for the host", "machine 10.1.2.3 login alice password x\n", 0600, nullptr,
       VI_ERROR_NPERMISSION, "no credentials for 127.0.0.1"},
      {"credentials others may read", "", 0644, nullptr, VI_ERROR_FILE_ACCESS, "chmod 600"},
      {"untrusted certificate", "", 0600, "elsewhere.pem", VI_ERROR_SERVER_CERT_UNTRUSTED, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = c.credentials.empty() ? credentials : dir.Write("other", c.credentials, c.mode);
    ::chmod(file.c_str(), c.mode);
    setenv("MORVEN_VISA_CREDENTIALS", file.c_str(), 1);
    if (c.caFile) setenv("MORVEN_VISA_CA_FILE", (dir.path + "/" + c.caFile).c_str(), 1);
    std::string why;
    EXPECT_EQ(TryOpen(&why), c.status) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(why.find(kPassword), std::string::npos);
    ::chmod(credentials.c_str(), 0600);
    setenv("MORVEN_VISA_CREDENTIALS", credentials.c_str(), 1);
    setenv("MORVEN_VISA_CA_FILE", (dir.path + "/morven-test.pem").c_str(), 1);
  }
  EXPECT_TRUE(server->WaitLogged("login failed for user alice")) << server->Log();
  EXPECT_EQ(server->Log().find(kPassword), std::string::npos);
  EXPECT_EQ(server->Log().find("not-the-one"), std::string::npos);
}

TEST_F(SecureServe, ACertificateForAnotherNameIsRefusedByTheClient) {
  setenv("MORVEN_VISA_CA_FILE", (dir.path + "/elsewhere.pem").c_str(), 1);
  StartSecure("elsewhere");
  std::string why;
  EXPECT_EQ(TryOpen(&why), VI_ERROR_SERVER_CERT_INV_SUBJECT) << why;
  EXPECT_NE(why.find("127.0.0.1"), std::string::npos) << why;
}

TEST_F(SecureServe, APlainClientIsRefusedWhenEncryptionIsRequired) {
  StartSecure();
  // HiSLIP 1.0 has no encryption: refused at Initialize.
  RawClient old(port);
  old.Send(0, 0, 0x01004D56, "hislip0");
  RawClient::Reply r = old.Receive();
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.control, 5);
  EXPECT_NE(r.payload.find("encryption is required"), std::string::npos) << r.payload;
  // A 2.0 client that goes on without StartTLS: refused at its first message.
  RawClient plain(port);
  std::unique_ptr<RawClient> async;
  plain.Send(0, 0, 0x02004D56, "hislip0");
  RawClient::Reply init = plain.Receive();
  ASSERT_EQ(init.type, 1);
  EXPECT_EQ(init.control & 2, 2);  // encryption mandatory
  plain.Send(7, 0, 0xFFFFFF00u, "*IDN?\n");
  r = plain.Receive();
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.control, 5);
  EXPECT_TRUE(plain.Closed());
}
