// SPDX-License-Identifier: MIT
// Reading visa.yaml (libconfig.h): its place, its rows checked with the
// line of every fault, and the process's current configuration.
#include "config/libconfig.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace libconfig {

namespace {

std::mutex currentMutex;
std::shared_ptr<const Config> current;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Fault {
  std::string text;
};

[[noreturn]] void Fail(const std::string& name, const YAML::Node& at, const std::string& what) {
  int line = at.Mark().line >= 0 ? at.Mark().line + 1 : 0;
  throw Fault{name + ":" + std::to_string(line) + ": " + what};
}

std::string Scalar(const std::string& name, const YAML::Node& n, const std::string& what) {
  if (!n.IsScalar()) Fail(name, n, what + " must be a text");
  return n.Scalar();
}

long Number(const std::string& name, const YAML::Node& n, const std::string& what, long lo, long hi) {
  std::string text = n.IsScalar() ? n.Scalar() : std::string();
  char* end = nullptr;
  long v = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi)
    Fail(name, n, what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return v;
}

void ReadAliases(const std::string& name, const YAML::Node& node, Config* c) {
  if (node.IsNull()) return;
  if (!node.IsMap()) Fail(name, node, "aliases: must map names to resource names");
  for (const auto& kv : node) {
    std::string alias = Scalar(name, kv.first, "an alias");
    devfile::RsrcName parsed;
    if (alias.empty() || alias.find("::") != std::string::npos || devfile::ParseRsrcName(alias, &parsed))
      Fail(name, kv.first, "alias \"" + alias + "\" is a resource name, not a name for one");
    std::string target = Scalar(name, kv.second, "the resource name of alias \"" + alias + "\"");
    if (!devfile::ParseRsrcName(target, &parsed) || parsed.intfType == devfile::INTF_TYPE_NONE)
      Fail(name, kv.second, "alias \"" + alias + "\": \"" + target + "\" is not a resource name");
    if (!c->aliases.emplace(Lower(alias), Config::Alias{alias, parsed.canonical}).second)
      Fail(name, kv.first, "alias \"" + alias + "\" given twice");
  }
}

void ReadBoards(const std::string& name, const YAML::Node& node, Config* c) {
  if (node.IsNull()) return;
  if (!node.IsSequence()) Fail(name, node, "gpib: must be a list of boards");
  for (const auto& row : node) {
    if (!row.IsMap()) Fail(name, row, "a gpib: row must hold board: and prologix: or linux-gpib:");
    GpibBoard b;
    b.where = name + ":" + std::to_string(row.Mark().line + 1);
    bool haveBoard = false, haveKind = false;
    for (const auto& kv : row) {
      std::string key = Scalar(name, kv.first, "a key");
      if (key == "board") {
        b.board = static_cast<uint16_t>(Number(name, kv.second, "board:", 0, 999));
        haveBoard = true;
      } else if (key == "prologix" || key == "linux-gpib") {
        if (haveKind) Fail(name, kv.first, "a board is either prologix: or linux-gpib:");
        haveKind = true;
        if (key == "prologix") {
          b.kind = BoardKind::Prologix;
          std::string port = Scalar(name, kv.second, "prologix:");
          devfile::RsrcName parsed;
          bool ok = devfile::ParseRsrcName(port, &parsed) &&
                    ((parsed.intfType == devfile::INTF_TYPE_ASRL && parsed.rsrcClass == "INSTR") ||
                     (parsed.intfType == devfile::INTF_TYPE_TCPIP && parsed.rsrcClass == "SOCKET"));
          if (!ok)
            Fail(name, kv.second, "prologix: \"" + port + "\" is no serial port (ASRL...::INSTR) or TCP port (TCPIP...::SOCKET)");
          b.port = parsed.canonical;
        } else {
          b.kind = BoardKind::LinuxGpib;
          b.minor = static_cast<int>(Number(name, kv.second, "linux-gpib:", 0, 15));
        }
      } else {
        Fail(name, kv.first, "unknown key \"" + key + "\" in a gpib: row (board, prologix, linux-gpib)");
      }
    }
    if (!haveBoard) Fail(name, row, "a gpib: row without board:");
    if (!haveKind) Fail(name, row, "board " + std::to_string(b.board) + " needs prologix: or linux-gpib:");
    for (const GpibBoard& other : c->boards)
      if (other.board == b.board) Fail(name, row, "board " + std::to_string(b.board) + " given twice");
    c->boards.push_back(b);
  }
}

}  // namespace

std::string Config::Unalias(const std::string& name) const {
  auto it = aliases.find(Lower(name));
  return it == aliases.end() ? std::string() : it->second.target;
}

std::string Config::AliasOf(const std::string& canonical) const {
  for (const auto& [key, alias] : aliases)
    if (alias.target == canonical) return alias.name;
  return {};
}

const GpibBoard* Config::Board(uint16_t board) const {
  for (const GpibBoard& b : boards)
    if (b.board == board) return &b;
  return nullptr;
}

bool Config::RealBoard(const devfile::RsrcName& rsrc) const {
  return rsrc.intfType == devfile::INTF_TYPE_GPIB && Board(rsrc.board) != nullptr;
}

std::string ConfigPath(bool* named) {
  *named = false;
  if (const char* env = std::getenv("MORVEN_VISA_CONFIG"); env && *env) {
    *named = true;
    return env;
  }
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/morven/visa.yaml";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  return home + "/.config/morven/visa.yaml";
}

LoadResult LoadConfigText(const std::string& text, const std::string& name) {
  LoadResult r;
  auto c = std::make_shared<Config>();
  c->path = name;
  try {
    YAML::Node root = YAML::Load(text);
    if (root.IsMap()) {
      for (const auto& kv : root) {
        std::string key = Scalar(name, kv.first, "a key");
        if (key == "aliases")
          ReadAliases(name, kv.second, c.get());
        else if (key == "gpib")
          ReadBoards(name, kv.second, c.get());
        else
          Fail(name, kv.first, "unknown key \"" + key + "\" (aliases, gpib)");
      }
    } else if (!root.IsNull()) {
      Fail(name, root, "the file must hold aliases: and gpib:");
    }
  } catch (const Fault& f) {
    r.error = f.text;
    return r;
  } catch (const YAML::Exception& e) {
    r.error = name + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg;
    return r;
  }
  r.config = std::move(c);
  return r;
}

LoadResult LoadConfig(const std::string& path, bool mustExist) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    struct stat st;
    if (!mustExist && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      LoadResult r;
      r.config = std::make_shared<Config>();
      return r;
    }
    return {nullptr, path + ":0: cannot be read"};
  }
  std::stringstream text;
  text << in.rdbuf();
  return LoadConfigText(text.str(), path);
}

std::shared_ptr<const Config> Current() {
  std::lock_guard<std::mutex> lock(currentMutex);
  if (!current) current = std::make_shared<Config>();
  return current;
}

void SetCurrent(std::shared_ptr<const Config> config) {
  std::lock_guard<std::mutex> lock(currentMutex);
  current = std::move(config);
}

}  // namespace libconfig
