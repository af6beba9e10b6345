// SPDX-License-Identifier: MIT
// The reference help format: the source parser, the source writer and the
// compiled file's writer and reader agree; faults of a source are named with
// their lines; a damaged compiled file is refused whole.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "refhelp.h"

namespace rh = ui::refhelp;

namespace {

// Every construct of the source once.
const char kSource[] =
    "# a comment\n"
    "@section First part\n"
    "\n"
    "@topic viRead\n"
    "@title viRead: read data\n"
    "@keyword Read\n"
    "@keyword Read STB\n"
    "\n"
    "A paragraph on two\n"
    "   lines, with a [[VI_ATTR_X]] link and [[Read|one with its own text]].\n"
    "\n"
    "- an item\n"
    "  that goes on\n"
    "- a second item with \\[[not a link]] and a \\\\ backslash\n"
    "\n"
    "  preformatted [[viRead]]\n"
    "    indented more\n"
    "\n"
    "\\- not an item, \\@ and \\# kept\n"
    "\\@ at the start\n"
    "\n"
    "@section Second\n"
    "@topic VI_ATTR_X\n"
    "@title VI_ATTR_X (a | title [with] brackets)\n"
    "\n"
    "Back to [[viRead|the read \\]] topic]].\n";

rh::Document Parse(const std::string& text) {
  rh::Document doc;
  std::vector<std::string> errors;
  EXPECT_TRUE(rh::ParseSource(text, "t.txt", &doc, &errors)) << (errors.empty() ? "" : errors[0]);
  return doc;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RefHelpFormat, SourceParsesToBlocksAndLinks) {
  rh::Document doc = Parse(kSource);
  ASSERT_EQ(doc.sections, (std::vector<std::string>{"First part", "Second"}));
  ASSERT_EQ(doc.topics.size(), 2u);
  EXPECT_EQ(doc.topics[0].title, "viRead: read data");
  EXPECT_EQ(doc.topics[1].section, 1);
  // Topic keys first, then the extra keywords.
  ASSERT_EQ(doc.keywords.size(), 4u);
  EXPECT_EQ(doc.keywords[2].word, "Read");
  EXPECT_EQ(doc.keywords[3].word, "Read STB");

  std::vector<rh::Block> b = rh::Blocks(doc.topics[0].body);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[0].kind, rh::BLOCK_PARAGRAPH);
  ASSERT_EQ(b[0].runs.size(), 5u);
  EXPECT_EQ(b[0].runs[0].text, "A paragraph on two lines, with a ");
  EXPECT_EQ(b[0].runs[1].text, "VI_ATTR_X");
  EXPECT_EQ(b[0].runs[1].link, 1);
  EXPECT_EQ(b[0].runs[3].text, "one with its own text");
  EXPECT_EQ(b[0].runs[3].link, 0);  // through the keyword "Read"
  EXPECT_EQ(b[1].kind, rh::BLOCK_ITEM);
  EXPECT_EQ(b[1].runs[0].text, "an item that goes on");
  EXPECT_EQ(b[2].runs[0].text, "a second item with [[not a link]] and a \\ backslash");
  EXPECT_EQ(b[3].kind, rh::BLOCK_PREFORMATTED);
  ASSERT_EQ(b[3].runs.size(), 3u);
  EXPECT_EQ(b[3].runs[2].text, "\n  indented more");
  EXPECT_EQ(b[4].runs[0].text, "- not an item, @ and # kept @ at the start");
  EXPECT_EQ(rh::Blocks(doc.topics[1].body)[0].runs[1].text, "the read ]] topic");
}

TEST(RefHelpFormat, RoundTripsThroughSourceAndCompiledFile) {
  rh::Document doc = Parse(kSource);
  rh::Document again = Parse(rh::WriteSource(doc));
  EXPECT_EQ(again, doc);
  EXPECT_EQ(rh::WriteSource(again), rh::WriteSource(doc));

  std::string bytes = rh::WriteCompiled(doc);
  rh::Document read;
  std::string error;
  ASSERT_TRUE(rh::ReadCompiled(bytes, &read, &error)) << error;
  EXPECT_EQ(read, doc);
}

TEST(RefHelpFormat, EscapedBlanksAtLineEndsSurviveTheWriter) {
  rh::Document doc = Parse(
      "@section S\n@topic A\n@title T\n\n"
      "\\  two blanks first, one last\\ \n\n"
      "- \\ item\\ \n\n"
      "  pre ends in a blank\\ \n"
      "  \\ \n");
  std::vector<rh::Block> b = rh::Blocks(doc.topics[0].body);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].runs[0].text, "  two blanks first, one last ");
  EXPECT_EQ(b[1].runs[0].text, " item ");
  EXPECT_EQ(b[2].runs[0].text, "pre ends in a blank \n ");
  EXPECT_EQ(Parse(rh::WriteSource(doc)), doc);
}

TEST(RefHelpFormat, ShippedFileRoundTrips) {
  std::string bytes = ReadFile(REFHELP_FILE);
  rh::Document doc;
  std::string error;
  ASSERT_TRUE(rh::ReadCompiled(bytes, &doc, &error)) << error;
  EXPECT_EQ(rh::WriteCompiled(doc), bytes);
  EXPECT_EQ(rh::WriteCompiled(Parse(rh::WriteSource(doc))), bytes);
  // And it is what the source compiles to.
  EXPECT_EQ(Parse(ReadFile(REFHELP_SOURCE)), doc);
}

TEST(RefHelpFormat, FaultsAreNamedWithTheirLines) {
  const std::string ok = "@section S\n@topic A\n@title T\n\ntext\n";
  struct Case {
    std::string source;
    std::string error;  // the first error, in full
  };
  const Case cases[] = {
      {"stray text\n" + ok, "t.txt:1: text outside a topic"},
      {"@topic A\n@title T\n\nx\n", "t.txt:1: topic before the first @section"},
      {"@section S\n@topic A-B\n@title T\n\nx\n",
       "t.txt:2: topic key \"A-B\" is not 1 to 63 letters, digits and underscores"},
      {"@section S\n@topic " + std::string(64, 'K') + "\n@title T\n\nx\n",
       "t.txt:2: topic key \"" + std::string(64, 'K') + "\" is not 1 to 63 letters, digits and underscores"},
      {ok + "@topic A\n@title U\n\ny\n", "t.txt:6: keyword \"A\" given twice"},
      {ok + "@topic B\n@title U\n@keyword A\n\ny\n", "t.txt:8: keyword \"A\" given twice"},
      {"@section S\n@topic A\n\ntext\n", "t.txt:2: topic A has no @title"},
      {"@section S\n@topic A\n@title T\n@title U\n\nx\n", "t.txt:4: second @title in topic A"},
      {ok + "@keyword late\n", "t.txt:6: @keyword after the topic's text"},
      {ok + "@see B\n", "t.txt:6: unknown directive @see"},
      {ok + "@title\n", "t.txt:6: @title without its text"},
      {ok + "more [[Nowhere]] text\n", "t.txt:6: link to unknown topic \"Nowhere\""},
      {ok + "open [[A\n", "t.txt:6: link without its closing ]]"},
      {ok + "empty [[A|]]\n", "t.txt:6: link to A with an empty text"},
      {ok + "none [[ ]]\n", "t.txt:6: link without a target"},
      {ok + "ends in \\\n", "t.txt:6: backslash at the end of the line"},
      {ok + "bell \a here\n", "t.txt:6: control character in the line"},
      {"@section S\n@topic A\n@title T\n\n", "t.txt:2: topic A has no text"},
      {"@section S\n\n@section U\n" + ok.substr(11), "t.txt:1: section without topics"},
      {"# only a comment\n", "t.txt:1: no topic"},
  };
  for (const Case& c : cases) {
    rh::Document doc;
    std::vector<std::string> errors;
    EXPECT_FALSE(rh::ParseSource(c.source, "t.txt", &doc, &errors)) << c.source;
    ASSERT_FALSE(errors.empty()) << c.source;
    EXPECT_EQ(errors[0], c.error) << c.source;
  }
  // Every fault is reported, not only the first.
  rh::Document doc;
  std::vector<std::string> errors;
  EXPECT_FALSE(rh::ParseSource(ok + "[[X]]\n@bad\n[[Y]]\n", "t.txt", &doc, &errors));
  EXPECT_EQ(errors.size(), 3u);
}

TEST(RefHelpFormat, DamagedCompiledFilesAreRefused) {
  const std::string good = rh::WriteCompiled(Parse(kSource));
  rh::Document doc;
  std::string error;
  // Every truncation is refused.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(rh::ReadCompiled(good.substr(0, n), &doc, &error)) << n;
  // Any byte changed either makes the file refused or reads as a document
  // whose pages can be shown and searched (the sanitizers watch the reads).
  for (size_t at = 0; at < good.size(); ++at) {
    for (char c : {'\x00', '\x01', '\x02', '\xFF', 'A'}) {
      std::string bytes = good;
      bytes[at] = c;
      if (!rh::ReadCompiled(bytes, &doc, &error)) continue;
      for (const rh::Topic& t : doc.topics)
        for (const rh::Block& b : rh::Blocks(t.body))
          for (const rh::Run& r : b.runs) EXPECT_LT(r.link, static_cast<int>(doc.topics.size()));
      rh::Search(doc, "read");
      rh::Document again;
      EXPECT_TRUE(rh::ReadCompiled(rh::WriteCompiled(doc), &again, &error)) << at;
    }
  }
  auto put32 = [](std::string b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
  };
  struct Case {
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"CRVX" + good.substr(4), "not a reference help file"},
      {put32(good, 4, 2), "unknown format version"},
      {put32(good, 12, 0), "bad topic count"},
      {put32(good, 8, 3), "bad section count"},
      {put32(good, 16, 1), "bad keyword count"},
      {put32(good, 20, 0xFFFFFFF0u), "tables and string area do not fill the file"},
      {put32(good, 24, 1), "reserved header fields not zero"},
      {put32(good, 32, 0xFFFFFFF0u), "bad section heading"},   // first section's offset
      {put32(good, 48 + 16, 7), "topic in a section that does not exist"},
      {good + "x", "tables and string area do not fill the file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(rh::ReadCompiled(c.bytes, &doc, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(doc.topics.empty());
  }
  // A body with a link past the last topic.
  rh::Document bad = Parse(kSource);
  size_t at = bad.topics[1].body.find('\x01');
  ASSERT_NE(at, std::string::npos);
  bad.topics[1].body.replace(at + 1, 4, "0009");
  EXPECT_FALSE(rh::ReadCompiled(rh::WriteCompiled(bad), &doc, &error));
  EXPECT_EQ(error, "bad topic text");
}

TEST(RefHelpFormat, KeywordLookUpAndSearch) {
  rh::Document doc = Parse(kSource);
  EXPECT_EQ(rh::FindKeyword(doc, "viRead"), 0);
  EXPECT_EQ(rh::FindKeyword(doc, "  Read STB "), 0);
  EXPECT_EQ(rh::FindKeyword(doc, "vi_attr_x"), 1);  // case does not count when nothing matches exactly
  EXPECT_EQ(rh::FindKeyword(doc, "VI_ATTR"), -1);
  EXPECT_EQ(rh::FindKeyword(doc, ""), -1);
  // Words anywhere; topics that name the first word come first.
  EXPECT_EQ(rh::Search(doc, "read"), (std::vector<int>{0, 1}));
  EXPECT_EQ(rh::Search(doc, "brackets"), (std::vector<int>{1}));
  EXPECT_EQ(rh::Search(doc, "link PARAGRAPH"), (std::vector<int>{0}));
  EXPECT_EQ(rh::Search(doc, "topic read"), (std::vector<int>{1}));
  EXPECT_TRUE(rh::Search(doc, "nothing-like-this").empty());
  EXPECT_TRUE(rh::Search(doc, "   ").empty());
}

// A search ranks the topic the query names first, whole words before parts
// of words (block holds "lock", viLock and VI_ATTR_RSRC_LOCK_STATE hold it as
// a word), and names before text.
TEST(RefHelpFormat, SearchRanksNamesAndWholeWordsFirst) {
  const rh::Document doc = Parse(
      "@section S\n"
      "@topic viMoveIn\n@title viMoveIn: read a block of values\n\nFrom the bus.\n"
      "@topic viBlocks\n@title viBlocks: about blocks\n\nNo word here.\n"
      "@topic viUnlock\n@title viUnlock: release the resource\n\nEnds a lock.\n"
      "@topic VI_ATTR_RSRC_LOCK_STATE\n@title VI_ATTR_RSRC_LOCK_STATE: the lock in force\n\nAny.\n"
      "@topic viLock\n@title viLock: lock the resource\n@keyword Lock\n\nLocks it.\n"
      "@topic viClose\n@title viClose: end a session\n\nInterlocked with nothing.\n"
      "@topic viOpen\n@title viOpen: open a session\n\nOpens the session.\n");
  struct Case {
    const char* query;
    std::vector<int> topics;
  };
  const Case cases[] = {
      // named (keyword Lock); whole word in a name; whole word in the text;
      // inside a name (in file order); inside the text.
      {"lock", {4, 3, 2, 0, 1, 5}},
      {"LOCK", {4, 3, 2, 0, 1, 5}},
      {"vilock", {4}},                          // the key
      {"viOpen: open a session", {6}},          // the title
      {"the resource", {2, 4}},                 // every word whole in the names: file order
  };
  for (const Case& c : cases) EXPECT_EQ(rh::Search(doc, c.query), c.topics) << c.query;
}

}  // namespace
