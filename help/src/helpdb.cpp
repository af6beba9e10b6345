// SPDX-License-Identifier: MIT
// The help database: the index of "CRmorven.hlp" in memory, the texts read
// from the open file on demand.
//
// The file is checked before anything of it is used: a bucket count of 0
// or of more than the file has bytes, a name length byte of 0 or of 128 and
// more, a name block that does not end with its closing zero byte within its
// size, a number of names other than the topic count, and a text that lies
// beyond the end of the file all make the load fail. So a damaged or hostile
// file is refused as a whole and nothing is ever read or written outside the
// loaded data.
#include "morven/help.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "morven/platform.h"
#include "morven/ui.h"

namespace {

constexpr size_t kHeaderSize = 64;
constexpr unsigned char kMagic[4] = {'S', 'I', '9', '5'};

struct TopicRecord {
  TopicRecord* next;  // next record of the same chain
  const char* name;   // into the name block
  uint32_t offset;
  uint32_t length;
};

// The one help database of the process.
int file = -1;
uint32_t bucketCount = 0;
std::unique_ptr<TopicRecord*[]> buckets;
std::unique_ptr<char[]> nameBlock;
std::unique_ptr<TopicRecord[]> topics;
std::unique_ptr<char[]> textBuffer;

uint32_t ReadUint32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t HashOf(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; ++p) {
    // The byte as a signed 8-bit value, sign-extended.
    h = (h << 2) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return h;
}

// Reads exactly size bytes; false on a short read or an error.
bool ReadFully(int fd, void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int32_t FailLoad() {
  ReleaseHelpDatabase();
  return -1;
}

}  // namespace

uint32_t HelpBucketOf(const char* key, uint32_t count) {
  return count ? HashOf(key) % count : 0;
}

int32_t LoadHelpDatabase(const char* path) {
  if (file >= 0 || !path) return FailLoad();

  // Only a regular file loads; a FIFO or a device in its place fails at once
  // instead of blocking the start-up.
  file = platform::OpenRegularFile(path);
  if (file < 0) return FailLoad();
  struct stat info {};
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return FailLoad();
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);

  unsigned char header[kHeaderSize];
  if (!ReadFully(file, header, sizeof header) || std::memcmp(header, kMagic, 4) != 0) {
    return FailLoad();
  }
  const uint32_t count = ReadUint32(header + 4);
  const uint32_t blockSize = ReadUint32(header + 8);
  const uint32_t bucketsWanted = ReadUint32(header + 12);
  // The name block (at least its closing zero byte) and the two arrays must
  // lie inside the file, and there are no more buckets than the file has
  // bytes; this bounds every allocation by the file size.
  if (bucketsWanted == 0 || bucketsWanted > fileSize || blockSize == 0 ||
      kHeaderSize + uint64_t{blockSize} + 8 * uint64_t{count} > fileSize) {
    return FailLoad();
  }

  bucketCount = bucketsWanted;
  buckets.reset(new (std::nothrow) TopicRecord*[bucketCount]());
  nameBlock.reset(new (std::nothrow) char[blockSize]);
  std::unique_ptr<unsigned char[]> arrays(new (std::nothrow) unsigned char[8 * size_t{count} + 1]);
  topics.reset(new (std::nothrow) TopicRecord[size_t{count} + 1]);
  if (!buckets || !nameBlock || !arrays || !topics) return FailLoad();

  if (!ReadFully(file, nameBlock.get(), blockSize) ||
      !ReadFully(file, arrays.get(), 8 * size_t{count})) {
    return FailLoad();
  }

  // Walk the name block; every name is terminated in place by overwriting
  // the byte that follows it (the next length byte, or the closing zero).
  uint32_t largest = 0;
  uint32_t i = 0;
  size_t pos = 0;
  auto length = static_cast<unsigned char>(nameBlock[0]);
  for (;;) {
    if (count == 0 && i == 0 && length == 0) break;  // an empty database
    if (length < 1 || length > HELP_KEY_MAX) return FailLoad();
    const size_t after = pos + 1 + length;  // the byte that follows the name
    if (after >= blockSize || i >= count) return FailLoad();
    const char following = nameBlock[after];
    nameBlock[after] = '\0';

    const uint32_t offset = ReadUint32(arrays.get() + 4 * size_t{i});
    const uint32_t textLength = ReadUint32(arrays.get() + 4 * (size_t{count} + i));
    if (uint64_t{offset} + textLength > fileSize) return FailLoad();
    TopicRecord& record = topics[i];
    record.name = &nameBlock[pos + 1];
    record.offset = offset;
    record.length = textLength;
    TopicRecord*& head = buckets[HashOf(record.name) % bucketCount];
    record.next = head;
    head = &record;
    if (textLength > largest) largest = textLength;
    ++i;

    if (following == '\0') break;
    pos = after;  // its length byte is now the terminator just written
    length = static_cast<unsigned char>(following);
  }
  if (i != count) return FailLoad();

  textBuffer.reset(new (std::nothrow) char[size_t{largest} + 1]);
  if (!textBuffer) return FailLoad();
  return 0;
}

void ReleaseHelpDatabase() {
  if (file >= 0) close(file);
  file = -1;
  buckets.reset();
  topics.reset();
  nameBlock.reset();
  textBuffer.reset();
  bucketCount = 0;
}

const char* GetHelpTextByKey(const char* key) {
  if (file < 0 || !key || bucketCount == 0) return nullptr;
  const TopicRecord* topic = buckets[HashOf(key) % bucketCount];
  while (topic && std::strcmp(topic->name, key) != 0) topic = topic->next;
  if (!topic) return nullptr;
  if (lseek(file, static_cast<off_t>(topic->offset), SEEK_SET) != static_cast<off_t>(topic->offset)) {
    return nullptr;
  }
  if (!ReadFully(file, textBuffer.get(), topic->length)) return nullptr;
  textBuffer[topic->length] = '\0';
  return textBuffer.get();
}

const char* GetHelpText(int panel, int control) {
  if (file < 0) return nullptr;
  // A key has room for HELP_KEY_MAX characters; a longer one names no topic.
  char key[HELP_KEY_MAX + 1];
  int length = ui::GetPanelAttributeText(panel, ui::UI_PANEL_RESOURCE_NAME, key, sizeof key);
  if (length < 0 || length > HELP_KEY_MAX) return nullptr;
  if (control != 0) {
    char name[HELP_KEY_MAX + 1];
    int nameLength = ui::GetCtrlAttributeText(panel, control, ui::UI_ATTR_RESOURCE_NAME, name, sizeof name);
    if (nameLength < 0 || length + 1 + nameLength > HELP_KEY_MAX) return nullptr;
    key[length] = '_';
    std::memcpy(key + length + 1, name, static_cast<size_t>(nameLength) + 1);
  }
  return GetHelpTextByKey(key);
}
