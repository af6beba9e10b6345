// SPDX-License-Identifier: MIT
// Who may use morven-serve: the TLS context of its certificate, the users
// file, and one client's SASL login (GNU SASL) on the synchronous channel.
//
// The users file holds one line per user, never a password:
//   NAME:SCRAM-SHA-256:ITERATIONS:SALT:STOREDKEY:SERVERKEY   (all three base64)
// SCRAM-SHA-256 is offered always, PLAIN only inside TLS (its password is
// checked against the stored key). Nothing here writes a password or a key
// into a log line or an error text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
#include <gsasl.h>

namespace serve {

SSL_CTX* MakeServerTlsContext(const std::string& cert, const std::string& key, std::string* error);

struct UserRecord {
  unsigned iterations = 0;
  std::string saltBase64, storedKey, serverKey;  // base64
};

class Users {
 public:
  bool Load(const std::string& path, std::string* error);
  bool Loaded() const { return loaded_; }
  const UserRecord* Find(const std::string& name) const;

 private:
  bool loaded_ = false;
  std::map<std::string, UserRecord> users_;
};

// The users file's line for NAME with PASSWORD (a new random salt).
bool MakeUserLine(const std::string& name, const std::string& password, std::string* line, std::string* error);
// Adds or replaces NAME's line in the file (made owner-only).
bool AddUser(const std::string& path, const std::string& name, const std::string& password, std::string* error);

// The answer to one login message.
struct LoginStep {
  bool reply = true;
  uint8_t type = 0, control = 0;
  uint32_t param = 0;
  std::string data;
  std::string log;  // a line for the server's log ("" none); never secrets
};

class Login {
 public:
  Login();
  ~Login();
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  LoginStep Step(const Users& users, uint8_t type, const std::vector<uint8_t>& payload, bool secure);
  bool Done() const { return done_; }
  const std::string& User() const { return user_; }

  // GNU SASL's callback (server side).
  static int Callback(Gsasl* ctx, Gsasl_session* session, Gsasl_property prop);

 private:
  LoginStep Fail(const std::string& why);
  Gsasl* ctx_ = nullptr;
  Gsasl_session* session_ = nullptr;
  const Users* users_ = nullptr;
  std::string mechanism_;
  std::string user_;
  bool done_ = false;
  unsigned failures_ = 0;
};

}  // namespace serve
