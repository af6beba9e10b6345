// SPDX-License-Identifier: MIT
// The SASL login of a HiSLIP 2.0 client (hislip_secure.h) through GNU SASL,
// and the credentials file it takes the login and password from.
//
// Mechanisms, in the order they are chosen from what the server offers:
// SCRAM-SHA-256 (the password never leaves this side), PLAIN only inside
// TLS, ANONYMOUS when there are no credentials for the host. The password
// lives only in this file's locals and GNU SASL's session; it is wiped when
// the login ends and never put into a text of `why`.
#include <gsasl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "transports/hislip/hislip_secure.h"

namespace simvisa::hislip {

namespace {

constexpr char kScram[] = "SCRAM-SHA-256";
constexpr char kPlain[] = "PLAIN";
constexpr char kAnonymous[] = "ANONYMOUS";

struct Secret {
  std::string text;
  ~Secret() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

bool SameHost(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string CredentialsFile() {
  const char* named = std::getenv("MORVEN_VISA_CREDENTIALS");
  if (named && *named) return named;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/morven/credentials";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/morven/credentials";
}

ViStatus FindCredentials(const std::string& file, const std::string& host, bool* found, std::string* login,
                         std::string* password, std::string* why) {
  *found = false;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return VI_SUCCESS;  // no file: no credentials
  if ((st.st_mode & 077) != 0) {
    if (why) *why = "the credentials file " + file + " may be read by others: chmod 600 it";
    return VI_ERROR_FILE_ACCESS;
  }
  std::ifstream in(file);
  if (!in) {
    if (why) *why = "cannot read the credentials file " + file;
    return VI_ERROR_FILE_ACCESS;
  }
  Secret text;
  {
    std::stringstream all;
    all << in.rdbuf();
    text.text = all.str();
  }
  // .netrc: "machine NAME login USER password PASS" (or "default ..."),
  // tokens separated by blanks and line ends.
  std::istringstream words(text.text);
  std::string word;
  bool inEntry = false, wanted = false, defaultEntry = false;
  std::string entryLogin;
  Secret entryPassword;
  auto take = [&] {
    if (inEntry && wanted && !*found) {
      *found = true;
      *login = entryLogin;
      *password = entryPassword.text;
    }
  };
  while (words >> word) {
    if (word == "machine" || word == "default") {
      take();
      inEntry = true;
      entryLogin.clear();
      entryPassword.text.clear();
      if (word == "default") {
        defaultEntry = true;
        wanted = !*found;
      } else {
        std::string name;
        words >> name;
        wanted = SameHost(name, host);
      }
      (void)defaultEntry;
    } else if (word == "login") {
      words >> entryLogin;
    } else if (word == "password") {
      words >> entryPassword.text;
    } else if (word == "account") {
      words >> word;
    }
  }
  take();
  OPENSSL_cleanse(word.data(), word.size());
  return VI_SUCCESS;
}

ViStatus Login(const std::string& host, TcpChannel& sync, bool encrypted, Clock::time_point deadline,
               std::string* mechanism, std::string* why) {
  mechanism->clear();
  ViStatus st = SendControl(sync, kGetSaslMechanismList, 0, 0, "", deadline);
  Header h;
  std::string payload;
  if (st >= VI_SUCCESS) st = RecvControl(sync, &h, &payload, deadline);
  if (st < VI_SUCCESS) return st;
  if (h.type != kGetSaslMechanismListResponse) return VI_SUCCESS;  // a server without logins
  std::vector<std::string> offered;
  {
    std::istringstream names(payload);
    for (std::string name; names >> name;) offered.push_back(name);
  }
  if (offered.empty()) return VI_SUCCESS;
  auto offers = [&](const char* name) {
    for (const std::string& o : offered)
      if (o == name) return true;
    return false;
  };

  const std::string file = CredentialsFile();
  bool found = false;
  std::string login;
  Secret password;
  st = FindCredentials(file, host, &found, &login, &password.text, why);
  if (st < VI_SUCCESS) return st;
  const char* mech = nullptr;
  if (found && offers(kScram)) mech = kScram;
  else if (found && encrypted && offers(kPlain)) mech = kPlain;
  else if (!found && offers(kAnonymous)) mech = kAnonymous;
  if (!mech) {
    if (why)
      *why = found ? host + " offers no login this client takes (" + payload.substr(0, 200) + ")"
                   : "no credentials for " + host + " in " + file + " (machine " + host + " login USER password PASS)";
    return VI_ERROR_NPERMISSION;
  }

  Gsasl* ctx = nullptr;
  Gsasl_session* session = nullptr;
  if (gsasl_init(&ctx) != GSASL_OK) return VI_ERROR_SYSTEM_ERROR;
  struct Done {
    Gsasl* ctx;
    Gsasl_session** session;
    ~Done() {
      if (*session) gsasl_finish(*session);
      gsasl_done(ctx);
    }
  } done{ctx, &session};
  if (gsasl_client_start(ctx, mech, &session) != GSASL_OK) return VI_ERROR_SYSTEM_ERROR;
  if (mech == kAnonymous) {
    gsasl_property_set(session, GSASL_ANONYMOUS_TOKEN, "morven");
  } else {
    gsasl_property_set(session, GSASL_AUTHID, login.c_str());
    gsasl_property_set(session, GSASL_PASSWORD, password.text.c_str());
  }
  auto refused = [&](const std::string& what) {
    if (why) *why = what;
    return VI_ERROR_NPERMISSION;
  };
  st = SendControl(sync, kAuthenticationStart, 0, 0, mech, deadline);
  if (st < VI_SUCCESS) return st;
  std::string input;
  int rc = GSASL_NEEDS_MORE;
  for (int round = 0; round < 16; ++round) {
    char* out = nullptr;
    size_t outLen = 0;
    rc = gsasl_step(session, input.data(), input.size(), &out, &outLen);
    Secret output;
    if (out) {
      output.text.assign(out, outLen);
      OPENSSL_cleanse(out, outLen);
      gsasl_free(out);
    }
    if (rc != GSASL_OK && rc != GSASL_NEEDS_MORE) return refused("the login to " + host + " failed on this side");
    st = SendControl(sync, kAuthenticationExchange, 0, 0, output.text, deadline);
    if (st >= VI_SUCCESS) st = RecvControl(sync, &h, &input, deadline);
    if (st < VI_SUCCESS) return st;
    if (h.type == kAuthenticationExchange) continue;
    if (h.type != kAuthenticationResult)
      return refused(host + " ended the login (message type " + std::to_string(h.type) + ": " + input.substr(0, 100) + ")");
    if (h.control != 1) return refused(host + " refused the login of " + login + " (" + mech + ")");
    // Success: SCRAM's last word proves that the server knows the key.
    if (rc == GSASL_NEEDS_MORE) {
      rc = gsasl_step(session, input.data(), input.size(), &out, &outLen);
      gsasl_free(out);
      if (rc != GSASL_OK) return refused(host + " did not prove that it knows the password");
    }
    *mechanism = mech;
    return VI_SUCCESS;
  }
  return refused(host + " did not end the login");
}

}  // namespace simvisa::hislip
