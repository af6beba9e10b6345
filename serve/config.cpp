// SPDX-License-Identifier: MIT
// Reading morven-serve's YAML configuration (config.h).
#include "config.h"

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace serve {

namespace {

struct Reader {
  std::string* error;
  bool Fail(const YAML::Node& node, const std::string& what) {
    const YAML::Mark m = node.Mark();
    *error = m.line >= 0 ? "line " + std::to_string(m.line + 1) + ": " + what : what;
    return false;
  }
  bool Keys(const YAML::Node& map, const std::set<std::string>& known, const std::string& where) {
    if (!map.IsMap()) return Fail(map, where + " must be a mapping");
    for (const auto& kv : map) {
      std::string key = kv.first.as<std::string>();
      if (!known.count(key)) return Fail(kv.first, "unknown key '" + key + "' in " + where);
    }
    return true;
  }
  template <class T>
  bool Number(const YAML::Node& node, const std::string& what, T min, T max, T* out) {
    try {
      unsigned long long v = node.as<unsigned long long>();
      if (v < static_cast<unsigned long long>(min) || v > static_cast<unsigned long long>(max))
        return Fail(node, what + " must be from " + std::to_string(min) + " to " + std::to_string(max));
      *out = static_cast<T>(v);
      return true;
    } catch (const YAML::Exception&) {
      return Fail(node, what + " must be a number");
    }
  }
  bool Bool(const YAML::Node& node, const std::string& what, bool* out) {
    try {
      *out = node.as<bool>();
      return true;
    } catch (const YAML::Exception&) {
      return Fail(node, what + " must be true or false");
    }
  }
  bool Text(const YAML::Node& node, const std::string& what, std::string* out) {
    if (!node.IsScalar()) return Fail(node, what + " must be a text");
    *out = node.as<std::string>();
    if (out->empty()) return Fail(node, what + " is empty");
    return true;
  }
};

std::string Resolve(const std::string& baseDir, const std::string& path) {
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir + "/" + path;
}

bool ValidShareName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress* out) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr a6;
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return false;
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long p = std::stoul(port);
  if (p > 65535) return false;  // 0: a port the system chooses (tests)
  out->host = host;
  out->port = static_cast<uint16_t>(p);
  return true;
}

bool ParseServeConfig(const std::string& text, const std::string& baseDir, ServeConfig* config, std::string* error) {
  *config = ServeConfig();
  Reader r{error};
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    *error = "line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
    return false;
  }
  try {
    if (!r.Keys(root, {"listen", "tls", "require_encryption", "users", "shares", "limits", "response_ms", "mdns"},
                "the configuration"))
      return false;
    if (root["listen"]) {
      const YAML::Node& l = root["listen"];
      if (!l.IsSequence() || l.size() == 0) return r.Fail(l, "listen must be a list of addresses");
      for (const auto& item : l) {
        ListenAddress a;
        if (!item.IsScalar() || !ParseListenAddress(item.as<std::string>(), &a))
          return r.Fail(item, "listen: not an address:port (\"127.0.0.1:4880\", \"[::1]:4880\")");
        config->listen.push_back(a);
      }
    } else {
      config->listen.push_back({"127.0.0.1", 4880});
    }
    if (const YAML::Node& tls = root["tls"]) {
      if (!r.Keys(tls, {"cert", "key"}, "tls")) return false;
      if (!tls["cert"] || !tls["key"]) return r.Fail(tls, "tls needs both cert and key");
      if (!r.Text(tls["cert"], "tls.cert", &config->tlsCert) || !r.Text(tls["key"], "tls.key", &config->tlsKey))
        return false;
      config->tlsCert = Resolve(baseDir, config->tlsCert);
      config->tlsKey = Resolve(baseDir, config->tlsKey);
    }
    if (root["require_encryption"] && !r.Bool(root["require_encryption"], "require_encryption", &config->requireEncryption))
      return false;
    if (config->requireEncryption && config->tlsCert.empty())
      return r.Fail(root["require_encryption"], "require_encryption needs tls: {cert, key}");
    if (root["users"]) {
      if (!r.Text(root["users"], "users", &config->usersFile)) return false;
      config->usersFile = Resolve(baseDir, config->usersFile);
    }
    const YAML::Node& shares = root["shares"];
    if (!shares || !shares.IsMap() || shares.size() == 0) return r.Fail(root, "shares: at least one share is needed");
    for (const auto& kv : shares) {
      Share s;
      s.name = kv.first.as<std::string>();
      if (!ValidShareName(s.name)) return r.Fail(kv.first, "share name '" + s.name + "' must be letters, digits or _");
      if (!r.Keys(kv.second, {"resource", "users"}, "share " + s.name)) return false;
      if (!kv.second["resource"]) return r.Fail(kv.second, "share " + s.name + " has no resource");
      if (!r.Text(kv.second["resource"], "resource", &s.resource)) return false;
      if (const YAML::Node& u = kv.second["users"]) {
        if (!u.IsSequence()) return r.Fail(u, "users of share " + s.name + " must be a list");
        for (const auto& name : u) {
          std::string n;
          if (!r.Text(name, "user name", &n)) return false;
          s.users.push_back(n);
        }
        if (config->usersFile.empty()) return r.Fail(u, "share " + s.name + " names users but there is no users file");
      }
      if (FindShare(*config, s.name)) return r.Fail(kv.first, "share " + s.name + " is named twice");
      config->shares.push_back(std::move(s));
    }
    if (const YAML::Node& lim = root["limits"]) {
      if (!r.Keys(lim, {"clients", "idle_s", "message_bytes"}, "limits")) return false;
      if (lim["clients"] && !r.Number<uint32_t>(lim["clients"], "limits.clients", 1, 4096, &config->maxClients))
        return false;
      if (lim["idle_s"] && !r.Number<uint32_t>(lim["idle_s"], "limits.idle_s", 1, 7 * 86400, &config->idleSeconds))
        return false;
      if (lim["message_bytes"] &&
          !r.Number<uint64_t>(lim["message_bytes"], "limits.message_bytes", 1024, uint64_t{1} << 32,
                              &config->maxMessageBytes))
        return false;
    }
    if (root["response_ms"] && !r.Number<uint32_t>(root["response_ms"], "response_ms", 0, 60000, &config->responseMs))
      return false;
    if (root["mdns"] && !r.Bool(root["mdns"], "mdns", &config->mdns)) return false;
  } catch (const YAML::Exception& e) {
    *error = "line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
    return false;
  }
  return true;
}

bool LoadServeConfig(const std::string& path, ServeConfig* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (!ParseServeConfig(text.str(), dir, config, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

const Share* FindShare(const ServeConfig& config, const std::string& name) {
  for (const Share& s : config.shares)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace serve
