// SPDX-License-Identifier: MIT
#include "settings.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Toolbox.h"
#include "morven/platform.h"

struct SettingsItem {
  std::string key;
  std::string value;
};

struct SettingsSection {
  std::string name;
  ListType items = nullptr;  // of SettingsItem*
};

struct SettingsObject {
  ListType sections = nullptr;  // of SettingsSection*
};

namespace {

constexpr size_t kReadBlock = 2084;
constexpr size_t kLineMax = 255;

// White space of the settings syntax; bytes above 0x7F never are.
inline bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char LowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && IsWhite(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && IsWhite(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

bool NamesMatch(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void DisposeSection(SettingsSection* section) {
  if (!section) return;
  for (int i = 1, n = ListNumItems(section->items); i <= n; ++i)
    delete ListGetItemAs<SettingsItem>(section->items, i);
  ListDispose(section->items);
  delete section;
}

// The state of one file being read: the section new items go to.
struct Reader {
  SettingsObject* settings;
  SettingsSection* current = nullptr;
};

int32_t AppendSection(Reader& reader, std::string_view name) {
  auto* section = new (std::nothrow) SettingsSection{};
  if (!section) return SETTINGS_ERR_MEMORY;
  try {
    section->name.assign(name);
  } catch (const std::bad_alloc&) {
    delete section;
    return SETTINGS_ERR_MEMORY;
  }
  section->items = ListCreate();
  if (!section->items || ListAppendItem(reader.settings->sections, section) < 0) {
    DisposeSection(section);
    return SETTINGS_ERR_MEMORY;
  }
  reader.current = section;
  return 0;
}

int32_t AppendItem(SettingsSection* section, std::string_view key, std::string_view value) {
  auto* item = new (std::nothrow) SettingsItem{};
  if (!item) return SETTINGS_ERR_MEMORY;
  try {
    item->key.assign(key);
    item->value.assign(value);
  } catch (const std::bad_alloc&) {
    delete item;
    return SETTINGS_ERR_MEMORY;
  }
  if (ListAppendItem(section->items, item) < 0) {
    delete item;
    return SETTINGS_ERR_MEMORY;
  }
  return 0;
}

// One line of the file, at most kLineMax characters, without its line end.
int32_t TakeLine(Reader& reader, std::string_view line) {
  size_t start = 0;
  while (start < line.size() && IsWhite(static_cast<unsigned char>(line[start]))) ++start;
  line.remove_prefix(start);
  if (line.empty()) return 0;

  if (line.front() == ';') return 0;

  if (line.front() == '[') {
    const size_t close = line.find(']', 1);
    if (close == std::string_view::npos) return 0;
    const std::string_view name = Trim(line.substr(1, close - 1));
    if (name.empty()) return 0;
    return AppendSection(reader, name);
  }

  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return 0;
  const std::string_view key = Trim(line.substr(0, equals));
  std::string_view value = Trim(line.substr(equals + 1));
  if (key.empty() || value.empty()) return 0;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (!reader.current) return 0;
  return AppendItem(reader.current, key, value);
}

// Line number of a continuation item ("base Line<digits>"), 0 when the key is
// none; *baseLength receives the length of the base key.
int64_t ContinuationNumber(const std::string& key, size_t* baseLength) {
  const size_t at = key.find(" Line");
  if (at == std::string::npos) return 0;
  size_t i = at + 5;
  if (i == key.size()) return 0;
  int64_t number = 0;
  for (; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (!IsDigit(c)) return 0;
    number = number * 10 + (c - '0');
    if (number > INT32_MAX) return 0;
  }
  *baseLength = at;
  // A run is made of a line 1 and what follows it; -1 marks a continuation
  // item whose number is 0 (it never starts a run but continues one).
  return number == 0 ? -1 : number;
}

int32_t JoinContinuationRuns(SettingsSection* section) {
  int i = 1;
  while (i <= ListNumItems(section->items)) {
    auto* first = ListGetItemAs<SettingsItem>(section->items, i);
    size_t baseLength = 0;
    if (ContinuationNumber(first->key, &baseLength) != 1) {
      ++i;
      continue;
    }
    int end = i + 1;  // one past the run
    for (; end <= ListNumItems(section->items); ++end) {
      size_t ignored = 0;
      const int64_t number =
          ContinuationNumber(ListGetItemAs<SettingsItem>(section->items, end)->key, &ignored);
      if (number == 0 || number == 1) break;
    }
    try {
      std::string joined = first->value;
      for (int k = i + 1; k < end; ++k) joined += ListGetItemAs<SettingsItem>(section->items, k)->value;
      first->value.swap(joined);
    } catch (const std::bad_alloc&) {
      return SETTINGS_ERR_MEMORY;
    }
    first->key.resize(baseLength);
    for (int k = i + 1; k < end; ++k) {
      void* removed = nullptr;
      ListRemoveItem(section->items, i + 1, &removed);
      delete static_cast<SettingsItem*>(removed);
    }
    ++i;
  }
  return 0;
}

const SettingsItem* FindItem(SettingsObject* settings, const char* sectionName, const char* key) {
  if (!settings || !sectionName || !key) return nullptr;
  const SettingsSection* section = nullptr;
  for (int i = 1, n = ListNumItems(settings->sections); i <= n && !section; ++i) {
    auto* candidate = ListGetItemAs<SettingsSection>(settings->sections, i);
    if (NamesMatch(candidate->name, sectionName)) section = candidate;
  }
  if (!section) return nullptr;
  for (int i = 1, n = ListNumItems(section->items); i <= n; ++i) {
    auto* item = ListGetItemAs<SettingsItem>(section->items, i);
    if (NamesMatch(item->key, key)) return item;
  }
  return nullptr;
}

// Decimal integer with optional sign and blanks around; false when invalid
// or out of the 32-bit signed range.
bool ParseInt(std::string_view text, int32_t* result) {
  size_t i = 0;
  while (i < text.size() && IsWhite(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t magnitude = 0;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    const uint32_t digit = static_cast<uint32_t>(text[i] - '0');
    if (magnitude > (UINT32_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (digits == 0) return false;
  while (i < text.size() && IsWhite(static_cast<unsigned char>(text[i]))) ++i;
  if (i != text.size()) return false;
  if (negative) {
    if (magnitude > 2147483648u) return false;
    *result = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  } else {
    if (magnitude > 2147483647u) return false;
    *result = static_cast<int32_t>(magnitude);
  }
  return true;
}

}  // namespace

SettingsObject* NewSettings() {
  auto* settings = new (std::nothrow) SettingsObject{};
  if (!settings) return nullptr;
  settings->sections = ListCreate();
  if (!settings->sections) {
    delete settings;
    return nullptr;
  }
  return settings;
}

void DisposeSettings(SettingsObject* settings) {
  if (!settings) return;
  for (int i = 1, n = ListNumItems(settings->sections); i <= n; ++i)
    DisposeSection(ListGetItemAs<SettingsSection>(settings->sections, i));
  ListDispose(settings->sections);
  delete settings;
}

int32_t ReadSettingsFile(SettingsObject* settings, const char* path) {
  if (!settings || !path) return SETTINGS_ERR_OPEN;
  // A FIFO, a device or a directory in place of the file counts as a file
  // that cannot be opened (and never blocks the caller).
  const int fd = platform::OpenRegularFile(path);
  if (fd < 0) return SETTINGS_ERR_OPEN;
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return SETTINGS_ERR_OPEN;
  }

  Reader reader{settings};
  char block[kReadBlock];
  char line[kLineMax];
  size_t length = 0;  // characters of the current line kept (the rest is dropped)
  int32_t status = 0;
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file);
    for (size_t i = 0; i < got && status == 0; ++i) {
      const char c = block[i];
      if (c == '\r' || c == '\n' || c == '\0') {
        // A CR LF or LF CR pair ends one line; the empty line it would
        // otherwise leave is skipped anyway.
        status = TakeLine(reader, std::string_view(line, length));
        length = 0;
      } else if (length < kLineMax) {
        line[length++] = c;
      }
    }
    if (status != 0) break;
    if (got < sizeof block) {
      if (std::ferror(file)) status = SETTINGS_ERR_READ;
      break;
    }
  }
  if (status == 0 && length > 0) status = TakeLine(reader, std::string_view(line, length));
  if (status == 0) {
    for (int i = 1, n = ListNumItems(settings->sections); i <= n && status == 0; ++i)
      status = JoinContinuationRuns(ListGetItemAs<SettingsSection>(settings->sections, i));
  }
  std::fclose(file);
  return status;
}

int32_t GetSettingsInt(SettingsObject* settings, const char* section, const char* key,
                       int32_t* value) {
  const SettingsItem* item = FindItem(settings, section, key);
  if (!item) return 0;
  if (Trim(item->value).empty()) return 0;
  int32_t result = 0;
  if (!ParseInt(item->value, &result)) return SETTINGS_ERR_NOT_INT;
  if (value) *value = result;
  return 1;
}

const char* GetSettingsText(SettingsObject* settings, const char* section, const char* key) {
  const SettingsItem* item = FindItem(settings, section, key);
  return item ? item->value.c_str() : nullptr;
}
