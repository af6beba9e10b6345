// SPDX-License-Identifier: MIT
// The Write panel's history file (ops/history.cpp): the input is the file
// "morven.history" as a window on GPIB0::12::INSTR first reads it. Checked
// beyond "no crash, no sanitizer report":
//   - the window's history is what a second reading of the file's rules
//     keeps for its name (lines split at \n, at most 4 MiB read, a line of at
//     most 64 KiB, # lines and lines without a tab or with a bad escape
//     skipped, texts of at most 16 KiB, a repeat of a name's last text kept
//     once, the last 100 a name, at most 1000 names);
//   - a write then saves the file: every line the writer wrote is one the
//     reader takes, every name keeps at most 100 texts, and the file holds
//     exactly what was loaded and the new text;
//   - the saved file read again and saved again is the same file.
// The text written is the input's last line (after its last \n) when it has
// one, else "*IDN?\n" (a text too long to save is written first, then
// "*IDN?\n"): a write is what a person does next.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "morven/codec.h"
#include "morven/history.h"
#include "morven/visa.h"

namespace {

constexpr char kResource[] = "GPIB0::12::INSTR";
constexpr size_t kFileBytes = 4u << 20;
constexpr size_t kLineBytes = 64u << 10;
constexpr size_t kNames = 1000;
// A name is at most VI_ATTR_RSRC_NAME's 255 characters; a text at most what
// fits a line with every byte and the longest name escaped (\xHH).
constexpr size_t kNameBytes = 255;
constexpr size_t kTextBytes = (kLineBytes - 1 - 4 * kNameBytes) / 4;

SessionRecord* g_record = nullptr;

using Kept = std::map<std::string, std::deque<std::string>>;

std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "";
  // tmpfs when there is one: every save syncs the file.
  if (base.empty()) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return base + "/morven-fuzz-history-" + std::to_string(getpid());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The trace escapes undone; false for anything else (a control or non-ASCII
// byte, an unknown escape, a cut \x).
bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c >= 0x7F) return false;
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (i + 1 >= in.size()) return false;
    const char e = in[++i];
    if (e == 'n') out->push_back('\n');
    else if (e == 'r') out->push_back('\r');
    else if (e == 't') out->push_back('\t');
    else if (e == '\\') out->push_back('\\');
    else if (e == '"') out->push_back('"');
    else if (e == 'x') {
      if (i + 2 >= in.size() || HexDigitValue(in[i + 1]) < 0 || HexDigitValue(in[i + 2]) < 0) return false;
      out->push_back(static_cast<char>(HexDigitValue(in[i + 1]) * 16 + HexDigitValue(in[i + 2])));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

void Keep(Kept* kept, const std::string& name, const std::string& text) {
  auto it = kept->find(name);
  if (it == kept->end()) {
    if (kept->size() >= kNames) return;
    it = kept->emplace(name, std::deque<std::string>()).first;
  }
  if (!it->second.empty() && it->second.back() == text) return;
  it->second.push_back(text);
  while (it->second.size() > kWriteHistoryKept) it->second.pop_front();
}

// The file read by its rules; *refused counts the lines (comments aside)
// that were skipped.
Kept Read(const std::string& file, size_t* refused) {
  const std::string data = file.substr(0, kFileBytes);
  Kept kept;
  *refused = 0;
  size_t from = 0;
  while (from < data.size()) {
    size_t end = data.find('\n', from);
    if (end == std::string::npos) {
      if (data.size() >= kFileBytes) break;
      end = data.size();
    }
    const std::string line = data.substr(from, end - from);
    from = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    std::string name, text;
    if (line.size() > kLineBytes || tab == std::string::npos || tab == 0 || !Unescape(line.substr(0, tab), &name) ||
        !Unescape(line.substr(tab + 1), &text) || name.size() > kNameBytes || text.size() > kTextBytes) {
      ++*refused;
      continue;
    }
    Keep(&kept, name, text);
  }
  return kept;
}

std::vector<std::string> ListOf(const Kept& kept, const std::string& name) {
  auto it = kept.find(name);
  if (it == kept.end()) return {};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

// Every line of a saved file is the header or one the reader takes.
void CheckSaved(const std::string& saved, const Kept& expected) {
  FUZZ_CHECK(saved.size() <= kFileBytes);
  FUZZ_CHECK(!saved.empty() && saved[0] == '#' && saved.back() == '\n');
  size_t refused = 0;
  const Kept got = Read(saved, &refused);
  FUZZ_CHECK(refused == 0);
  FUZZ_CHECK(got.size() <= kNames);
  for (const auto& [name, list] : got) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(!list.empty() && list.size() <= kWriteHistoryKept);
    for (const std::string& text : list) FUZZ_CHECK(text.size() <= kTextBytes);
  }
  FUZZ_CHECK(got == expected);
}

}  // namespace

// The one window of this program is live.
bool IsLiveSessionRecord(const SessionRecord* record) { return record != nullptr && record == g_record; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MORVEN_VISA_LIBRARY", MORVEN_FUZZ_VISA_LIBRARY, 1);
  setenv("MORVEN_SIM_DEVICES", MORVEN_FUZZ_DEVICES, 1);
  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, kResource, VI_NULL, 0, &vi) != VI_SUCCESS) {
    std::fprintf(stderr, "cannot open %s through %s\n", kResource, MORVEN_FUZZ_VISA_LIBRARY);
    std::abort();
  }
  g_record = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
  g_record->session = vi;
  g_record->serial = NewSessionRecordSerial();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_record) LLVMFuzzerInitialize(nullptr, nullptr);
  static const std::string path = TempPath();
  const std::string input(reinterpret_cast<const char*>(data), size);
  WriteFile(path, input);

  // The first window after the start reads the file.
  SetWriteHistoryFile(path);
  size_t refused = 0;
  Kept expected = Read(input, &refused);
  const std::vector<std::string> loaded = WriteHistoryOf(g_record);
  FUZZ_CHECK(loaded.size() <= kWriteHistoryKept);
  FUZZ_CHECK(loaded == ListOf(expected, kResource));

  // A write saves what was loaded with the new text.
  const size_t last = input.rfind('\n');
  std::string text = last == std::string::npos ? std::string() : input.substr(last + 1);
  if (text.empty()) text = "*IDN?\n";
  std::vector<std::string> window = loaded;
  if (text.size() > kTextBytes) {
    // Too long to save: the window keeps it, the file stays as it was.
    RememberWrite(g_record, text);
    window.push_back(text);
    FUZZ_CHECK(WriteHistoryOf(g_record) == window);
    FUZZ_CHECK(ReadFile(path) == input);
    text = "*IDN?\n";
  }
  RememberWrite(g_record, text);
  if (window.empty() || window.back() != text) window.push_back(text);
  FUZZ_CHECK(WriteHistoryOf(g_record) == window);
  Keep(&expected, kResource, text);
  const std::string saved = ReadFile(path);
  CheckSaved(saved, expected);

  // The next run reads what was saved; the same write saves the same file.
  SetWriteHistoryFile(path);
  FUZZ_CHECK(WriteHistoryOf(g_record) == ListOf(expected, kResource));
  RememberWrite(g_record, text);
  FUZZ_CHECK(ReadFile(path) == saved);

  SetWriteHistoryFile("");
  unlink(path.c_str());
  return 0;
}
