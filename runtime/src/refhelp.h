// SPDX-License-Identifier: MIT
// The reference help format (docs/reference-help.md): the source text that
// resources/help/visa-reference.txt is written in, the compiled file
// ("CR-visa.hlp") that the help viewer reads, and what the viewer needs from
// a loaded file (keyword look-up, search, a topic's body as blocks of runs).
// Pure functions without runtime state: the compiler (tools/refhc) builds
// this file too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui::refhelp {

struct Topic {
  std::string key;    // its own keyword: letters, digits, '_', 1 to 63 of them
  std::string title;  // one line
  int section = 0;    // index into Document::sections
  // The body in its compiled form: lines joined by '\n', blocks separated by
  // an empty line; a link is 0x01, four hex digits of the target topic's
  // index, the link text, 0x02.
  std::string body;
  bool operator==(const Topic&) const = default;
};

struct Keyword {
  std::string word;  // as written; look-ups also try it without regard to case
  int topic = 0;
  bool operator==(const Keyword&) const = default;
};

struct Document {
  std::vector<std::string> sections;  // index headings, in file order
  std::vector<Topic> topics;          // in file order
  std::vector<Keyword> keywords;      // every topic's key first, then the extra ones
  bool operator==(const Document&) const = default;
};

// Limits that both the compiler and the reader enforce.
inline constexpr size_t kMaxKeyLength = 63;
inline constexpr size_t kMaxLineLength = 1000;       // title, section, keyword
inline constexpr size_t kMaxTopics = 0xFFFF;         // link targets are 4 hex digits
inline constexpr size_t kMaxFileSize = 16u << 20;    // compiled file

// Source text -> document. Every fault is one line in *errors, as
// "NAME:LINE: what" (NAME is the file name given); false when there is any.
bool ParseSource(std::string_view text, std::string_view name, Document* doc,
                 std::vector<std::string>* errors);
// Document -> the source text that parses back to it.
std::string WriteSource(const Document& doc);

// Document -> compiled bytes.
std::string WriteCompiled(const Document& doc);
// Compiled bytes -> document. False (with the reason) for anything that is
// not a well-formed file: the reader never reads past the bytes it has.
bool ReadCompiled(std::string_view bytes, Document* doc, std::string* error);

// The topic that a keyword names: an exact match, else one without regard to
// (ASCII) case; blanks around the keyword do not count. -1 when none.
int FindKeyword(const Document& doc, std::string_view keyword);
// Topics whose key, title, keywords or text contain every blank-separated
// word of `query` (ASCII case ignored), best matches first, in file order
// within each rank: the topics the query names (its key, title or a
// keyword), then those with every word as a whole word of their key, title
// or keywords, then as a whole word anywhere, then those whose key, title or
// keywords hold the first word inside another, then the rest.
std::vector<int> Search(const Document& doc, std::string_view query);

// A topic's body for display.
enum BlockKind : int { BLOCK_PARAGRAPH = 1, BLOCK_ITEM = 2, BLOCK_PREFORMATTED = 3 };
struct Run {
  std::string text;
  int link = -1;  // target topic, -1 for plain text
};
struct Block {
  int kind = BLOCK_PARAGRAPH;
  std::vector<Run> runs;  // a preformatted block holds its lines joined by '\n'
};
std::vector<Block> Blocks(std::string_view body);
// The body as plain text (links as their text), for searching and tests.
std::string PlainText(std::string_view body);

}  // namespace ui::refhelp
