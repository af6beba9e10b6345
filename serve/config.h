// SPDX-License-Identifier: MIT
// morven-serve's configuration: the YAML file of `--config FILE`, read into
// one ServeConfig. Every key is known (an unknown one is an error, so that a
// misspelt `require_encryption` cannot silently serve in the clear); paths
// are taken relative to the file's own folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serve {

struct ListenAddress {
  std::string host;  // numeric IPv4 or IPv6 (without brackets)
  uint16_t port = 4880;
};

struct Share {
  std::string name;      // the HiSLIP sub-address, "hislip0"
  std::string resource;  // the local VISA resource
  std::vector<std::string> users;  // who may open it (empty: anyone the server admits)
};

struct ServeConfig {
  std::vector<ListenAddress> listen;  // default: 127.0.0.1:4880
  std::string tlsCert, tlsKey;        // PEM files; both or neither
  bool requireEncryption = false;
  std::string usersFile;              // SCRAM users (morven-serve --add-user)
  std::vector<Share> shares;
  uint32_t maxClients = 32;
  uint32_t idleSeconds = 600;
  uint64_t maxMessageBytes = 16u << 20;
  uint32_t responseMs = 200;  // how long a device may take to start its answer to a message
  bool mdns = true;
};

// Reads the file; false with *error saying what and where when it is not a
// valid configuration.
bool LoadServeConfig(const std::string& path, ServeConfig* config, std::string* error);
// The same from text (paths relative to baseDir).
bool ParseServeConfig(const std::string& text, const std::string& baseDir, ServeConfig* config, std::string* error);
// "127.0.0.1:4880", "[::1]:4880"; false when it is not of that form.
bool ParseListenAddress(const std::string& text, ListenAddress* out);
const Share* FindShare(const ServeConfig& config, const std::string& name);

}  // namespace serve
