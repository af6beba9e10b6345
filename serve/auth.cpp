// SPDX-License-Identifier: MIT
// TLS context, users file and SASL login of morven-serve (auth.h).
#include "auth.h"

#include <fcntl.h>
#include <gsasl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "wire.h"

namespace serve {

namespace {

constexpr unsigned kScramIterations = 4096;
constexpr size_t kSaltBytes = 16;
constexpr char kScram[] = "SCRAM-SHA-256";
constexpr char kPlain[] = "PLAIN";
constexpr size_t kKeyTextSize = 44;  // a SHA-256 key in base64

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  char text[256] = "unknown error";
  if (e) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

bool ValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '@')) return false;
  return true;
}

// The stored and server keys (base64) from a password and a user's salt and
// iterations.
bool StoredKeyOf(const UserRecord& u, const std::string& password, std::string* storedKey, std::string* serverKey) {
  char* salt = nullptr;
  size_t saltLen = 0;
  if (gsasl_base64_from(u.saltBase64.data(), u.saltBase64.size(), &salt, &saltLen) != GSASL_OK) return false;
  char salted[GSASL_HASH_MAX_SIZE], client[GSASL_HASH_MAX_SIZE], server[GSASL_HASH_MAX_SIZE],
      stored[GSASL_HASH_MAX_SIZE];
  int rc = gsasl_scram_secrets_from_password(GSASL_HASH_SHA256, password.c_str(), u.iterations, salt, saltLen, salted,
                                             client, server, stored);
  gsasl_free(salt);
  if (rc != GSASL_OK) return false;
  // GNU SASL takes the keys in base64 (whatever its header says).
  char* text = nullptr;
  size_t textLen = 0;
  if (gsasl_base64_to(stored, GSASL_HASH_SHA256_SIZE, &text, &textLen) != GSASL_OK) return false;
  *storedKey = std::string(text, textLen);
  gsasl_free(text);
  if (gsasl_base64_to(server, GSASL_HASH_SHA256_SIZE, &text, &textLen) != GSASL_OK) return false;
  *serverKey = std::string(text, textLen);
  gsasl_free(text);
  // The password's copies on the stack are gone with this frame; wipe the keys.
  OPENSSL_cleanse(salted, sizeof salted);
  OPENSSL_cleanse(client, sizeof client);
  return true;
}

}  // namespace

SSL_CTX* MakeServerTlsContext(const std::string& cert, const std::string& key, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    *error = "cannot make a TLS context: " + OpenSslError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
    *error = "cannot use the certificate " + cert + ": " + OpenSslError();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    *error = "cannot use the key " + key + ": " + OpenSslError();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

bool Users::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the users file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream parts(line);
    for (std::string part; std::getline(parts, part, ':');) f.push_back(part);
    UserRecord u;
    if (f.size() != 6 || !ValidUserName(f[0]) || f[1] != kScram || f[2].empty() ||
        f[2].find_first_not_of("0123456789") != std::string::npos || f[2].size() > 7 ||
        f[4].size() != kKeyTextSize || f[5].size() != kKeyTextSize) {
      *error = path + ": line " + std::to_string(number) + " is not a user line (morven-serve --add-user makes them)";
      return false;
    }
    u.iterations = static_cast<unsigned>(std::stoul(f[2]));
    u.saltBase64 = f[3];
    u.storedKey = f[4];
    u.serverKey = f[5];
    users_[f[0]] = u;
  }
  loaded_ = true;
  return true;
}

const UserRecord* Users::Find(const std::string& name) const {
  auto it = users_.find(name);
  return it == users_.end() ? nullptr : &it->second;
}

bool MakeUserLine(const std::string& name, const std::string& password, std::string* line, std::string* error) {
  if (!ValidUserName(name)) {
    *error = "a user name is 1 to 64 letters, digits or _ - . @";
    return false;
  }
  if (password.empty()) {
    *error = "the password is empty";
    return false;
  }
  char salt[kSaltBytes];
  char* b64 = nullptr;
  size_t b64Len = 0;
  if (gsasl_nonce(salt, sizeof salt) != GSASL_OK || gsasl_base64_to(salt, sizeof salt, &b64, &b64Len) != GSASL_OK) {
    *error = "cannot make a salt";
    return false;
  }
  UserRecord u;
  u.iterations = kScramIterations;
  u.saltBase64.assign(b64, b64Len);
  gsasl_free(b64);
  if (!StoredKeyOf(u, password, &u.storedKey, &u.serverKey)) {
    *error = "cannot derive the keys";
    return false;
  }
  *line = name + ":" + kScram + ":" + std::to_string(u.iterations) + ":" + u.saltBase64 + ":" + u.storedKey + ":" +
          u.serverKey;
  return true;
}

bool AddUser(const std::string& path, const std::string& name, const std::string& password, std::string* error) {
  std::string line;
  if (!MakeUserLine(name, password, &line, error)) return false;
  std::string text;
  {
    std::ifstream in(path);
    for (std::string old; std::getline(in, old);)
      if (old.compare(0, name.size() + 1, name + ":") != 0) text += old + "\n";
  }
  text += line + "\n";
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    *error = "cannot write " + tmp;
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

// ------------------------------------------------------------ login

Login::Login() {
  if (gsasl_init(&ctx_) != GSASL_OK) ctx_ = nullptr;
  if (ctx_) {
    gsasl_callback_set(ctx_, &Login::Callback);
    gsasl_callback_hook_set(ctx_, this);
  }
}

Login::~Login() {
  if (session_) gsasl_finish(session_);
  if (ctx_) gsasl_done(ctx_);
}

int Login::Callback(Gsasl* ctx, Gsasl_session* session, Gsasl_property prop) {
  auto* self = static_cast<Login*>(gsasl_callback_hook_get(ctx));
  if (!self || !self->users_) return GSASL_NO_CALLBACK;
  const char* authid = gsasl_property_fast(session, GSASL_AUTHID);
  const UserRecord* u = authid ? self->users_->Find(authid) : nullptr;
  switch (prop) {
    case GSASL_SCRAM_ITER:
      if (!u) return GSASL_NO_CALLBACK;
      return gsasl_property_set(session, GSASL_SCRAM_ITER, std::to_string(u->iterations).c_str());
    case GSASL_SCRAM_SALT:
      if (!u) return GSASL_NO_CALLBACK;
      return gsasl_property_set(session, GSASL_SCRAM_SALT, u->saltBase64.c_str());
    case GSASL_SCRAM_STOREDKEY:
      if (!u) return GSASL_NO_CALLBACK;
      return gsasl_property_set(session, GSASL_SCRAM_STOREDKEY, u->storedKey.c_str());
    case GSASL_SCRAM_SERVERKEY:
      if (!u) return GSASL_NO_CALLBACK;
      return gsasl_property_set(session, GSASL_SCRAM_SERVERKEY, u->serverKey.c_str());
    case GSASL_VALIDATE_SIMPLE: {
      const char* password = gsasl_property_fast(session, GSASL_PASSWORD);
      std::string stored, server;
      if (!u || !password || !StoredKeyOf(*u, password, &stored, &server)) return GSASL_AUTHENTICATION_ERROR;
      return CRYPTO_memcmp(stored.data(), u->storedKey.data(), stored.size()) == 0 &&
                     stored.size() == u->storedKey.size()
                 ? GSASL_OK
                 : GSASL_AUTHENTICATION_ERROR;
    }
    default: return GSASL_NO_CALLBACK;
  }
}

LoginStep Login::Fail(const std::string& why) {
  if (session_) gsasl_finish(session_);
  session_ = nullptr;
  mechanism_.clear();
  // A growing delay against guessing.
  ++failures_;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100u * failures_, 2000u)));
  LoginStep s;
  s.type = kAuthenticationResult;
  s.control = 0;
  s.param = kErrorAuthenticationFailed;
  s.data = "authentication failed";
  s.log = why;
  return s;
}

LoginStep Login::Step(const Users& users, uint8_t type, const std::vector<uint8_t>& payload, bool secure) {
  users_ = &users;
  LoginStep s;
  if (type == kGetSaslMechanismList) {
    s.type = kGetSaslMechanismListResponse;
    s.data = secure ? std::string(kScram) + " " + kPlain : kScram;
    return s;
  }
  if (type == kAuthenticationStart) {
    std::string mech(payload.begin(), payload.end());
    if (session_) gsasl_finish(session_);
    session_ = nullptr;
    if (!(mech == kScram || (mech == kPlain && secure)) || !ctx_ ||
        gsasl_server_start(ctx_, mech.c_str(), &session_) != GSASL_OK)
      return Fail("login with an unoffered mechanism");
    mechanism_ = mech;
    s.reply = false;
    return s;
  }
  // AuthenticationExchange
  if (!session_) return Fail("login data before AuthenticationStart");
  char* out = nullptr;
  size_t outLen = 0;
  int rc = gsasl_step(session_, reinterpret_cast<const char*>(payload.data()), payload.size(), &out, &outLen);
  std::string data = out ? std::string(out, outLen) : std::string();
  gsasl_free(out);
  if (rc == GSASL_NEEDS_MORE) {
    s.type = kAuthenticationExchange;
    s.data = data;
    return s;
  }
  const char* authid = gsasl_property_fast(session_, GSASL_AUTHID);
  std::string who = authid && ValidUserName(authid) ? authid : "(unknown)";
  if (rc != GSASL_OK || !users.Find(who)) {
    const char* code = gsasl_strerror_name(rc);
    return Fail("login failed for user " + who + " (" + mechanism_ + ", " + (code ? code : "?") + ")");
  }
  user_ = who;
  done_ = true;
  failures_ = 0;
  gsasl_finish(session_);
  session_ = nullptr;
  s.type = kAuthenticationResult;
  s.control = 1;
  s.data = data;  // SCRAM: the server's final message, which proves the server knows the key
  s.log = "logged in as " + user_ + " (" + mechanism_ + ")";
  return s;
}

}  // namespace serve
