// SPDX-License-Identifier: MIT
// hlpc: compiles a help texts source into a help database.
//
//   hlpc SOURCE.txt OUT.hlp
//
// The source (docs/help-database.md):
//   [KEY]            starts the topic KEY (PANEL or PANEL_CONTROL)
//   text lines       the topic's text; lines are joined with line feeds,
//                    blank lines at its start and end are dropped
//   # comment        a line starting with '#' is skipped
//   \# or \[         at the start of a text line: a literal '#' or '['
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxKey = 127;

struct Topic {
  std::string key;
  std::string text;
  int line;
};

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void Trim(std::vector<std::string>& lines) {
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].find_first_not_of(" \t") == std::string::npos) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
}

std::string Join(std::vector<std::string> lines) {
  Trim(lines);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

bool Parse(const std::string& path, std::istream& in, std::vector<Topic>& topics) {
  std::map<std::string, int> seen;
  std::vector<std::string> lines;
  std::string line;
  int number = 0;
  bool ok = true;
  auto finish = [&] {
    if (!topics.empty()) topics.back().text = Join(lines);
    lines.clear();
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    if (!line.empty() && line[0] == '[') {
      size_t end = line.find(']');
      std::string key = end == std::string::npos ? std::string() : line.substr(1, end - 1);
      bool valid = end != std::string::npos && !key.empty() && key.size() <= kMaxKey &&
                   line.find_first_not_of(" \t", end + 1) == std::string::npos;
      for (char c : key) valid = valid && IsKeyChar(c);
      if (!valid) {
        std::cerr << path << ":" << number << ": a topic line is [KEY], KEY of 1 to " << kMaxKey
                  << " letters, digits and underscores\n";
        ok = false;
        continue;
      }
      auto [it, fresh] = seen.emplace(key, number);
      if (!fresh) {
        std::cerr << path << ":" << number << ": topic " << key << " again (first at line "
                  << it->second << ")\n";
        ok = false;
      }
      finish();
      topics.push_back({key, {}, number});
      continue;
    }
    if (topics.empty()) {
      if (line.find_first_not_of(" \t") != std::string::npos) {
        std::cerr << path << ":" << number << ": text before the first [KEY]\n";
        ok = false;
      }
      continue;
    }
    if (line.size() >= 2 && line[0] == '\\' && (line[1] == '#' || line[1] == '[')) line.erase(0, 1);
    lines.push_back(line);
  }
  finish();
  return ok;
}

uint32_t BucketCountFor(size_t topics) {
  uint32_t n = topics < 1 ? 1 : static_cast<uint32_t>(topics);
  auto prime = [](uint32_t v) {
    if (v < 2) return false;
    for (uint32_t d = 2; d * d <= v; ++d)
      if (v % d == 0) return false;
    return true;
  };
  while (n > 1 && !prime(n)) ++n;
  return n;
}

void PutUint32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Build(const std::vector<Topic>& topics) {
  std::string names;
  for (const Topic& t : topics) {
    names += static_cast<char>(t.key.size());
    names += t.key;
  }
  names += '\0';
  std::string out = "SI95";
  PutUint32(out, static_cast<uint32_t>(topics.size()));
  PutUint32(out, static_cast<uint32_t>(names.size()));
  PutUint32(out, BucketCountFor(topics.size()));
  out.resize(64, '\0');
  out += names;
  uint64_t offset = out.size() + 8 * topics.size();
  for (const Topic& t : topics) {
    PutUint32(out, static_cast<uint32_t>(offset));
    offset += t.text.size();
  }
  for (const Topic& t : topics) PutUint32(out, static_cast<uint32_t>(t.text.size()));
  for (const Topic& t : topics) out += t.text;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hlpc SOURCE.txt OUT.hlp\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "hlpc: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<Topic> topics;
  if (!Parse(argv[1], in, topics)) return 1;
  std::string data = Build(topics);
  if (data.size() > 0xFFFFFFFFu) {
    std::cerr << "hlpc: the database would exceed 4 GiB\n";
    return 1;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.good()) {
      std::cerr << "hlpc: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "hlpc: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
