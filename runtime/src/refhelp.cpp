// SPDX-License-Identifier: MIT
// The reference help format: source parser and writer, compiled file writer
// and reader, look-ups (docs/reference-help.md).
#include "refhelp.h"

#include <algorithm>
#include <cstring>

#include "morven/codec.h"

namespace ui::refhelp {
namespace {

constexpr char kMagic[4] = {'C', 'R', 'V', 'H'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr size_t kSectionRow = 8;
constexpr size_t kTopicRow = 28;
constexpr size_t kKeywordRow = 12;
constexpr char kLinkStart = '\x01';
constexpr char kLinkEnd = '\x02';

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsValidKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  for (char c : key)
    if (!IsKeyChar(c)) return false;
  return true;
}

// Text of one line: no control characters but the tab.
bool IsLineText(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string LowerText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Drops the blanks at the end of a line, but not one that a backslash escapes.
std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    size_t slashes = 0;
    while (slashes + 1 < s.size() && s[s.size() - 2 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) break;
    s.remove_suffix(1);
  }
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void Hex4(std::string* out, int value) {
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kUpperHexDigits[(value >> shift) & 0xF]);
}

// ---------------------------------------------------------------- source

struct PendingLink {
  int topic;
  size_t offset;  // of the four hex digits in the topic's body
  std::string target;
  int line;
};

class SourceParser {
 public:
  SourceParser(std::string_view name, Document* doc, std::vector<std::string>* errors)
      : name_(name), doc_(doc), errors_(errors) {}

  void Parse(std::string_view text) {
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view l = text.substr(pos, end - pos);
      pos = end + 1;
      ++line;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      Line(l, line);
    }
    EndBlock();
    EndTopic();
    if (doc_->topics.empty() && errors_->empty()) Fault(line, "no topic");
    if (!doc_->sections.empty() && sectionTopics_ == 0) Fault(sectionLine_, "section without topics");
    ResolveLinks();
  }

 private:
  void Fault(int line, const std::string& what) {
    errors_->push_back(std::string(name_) + ":" + std::to_string(line) + ": " + what);
  }

  void Line(std::string_view l, int line) {
    if (!IsLineText(l)) {
      Fault(line, "control character in the line");
      return;
    }
    l = TrimLineEnd(l);
    if (!l.empty() && l.front() == '#') return;  // comment
    if (l.empty()) {
      EndBlock();
      return;
    }
    if (l.front() == '@') {
      Directive(l, line);
      return;
    }
    if (topic_ < 0) {
      Fault(line, "text outside a topic");
      return;
    }
    inBody_ = true;
    BodyLine(l, line);
  }

  void Directive(std::string_view l, int line) {
    size_t sp = l.find_first_of(" \t");
    std::string_view word = l.substr(0, sp);
    std::string_view arg = sp == std::string_view::npos ? std::string_view() : Trim(l.substr(sp));
    if (word != "@section" && word != "@topic" && word != "@title" && word != "@keyword") {
      Fault(line, "unknown directive " + std::string(word));
      return;
    }
    if (arg.empty()) {
      Fault(line, std::string(word) + " without its text");
      return;
    }
    if (arg.size() > kMaxLineLength) {
      Fault(line, std::string(word) + " text longer than " + std::to_string(kMaxLineLength));
      return;
    }
    if (word == "@section") {
      EndBlock();
      EndTopic();
      if (!doc_->sections.empty() && sectionTopics_ == 0) Fault(sectionLine_, "section without topics");
      doc_->sections.emplace_back(arg);
      sectionTopics_ = 0;
      sectionLine_ = line;
      return;
    }
    if (word == "@topic") {
      EndBlock();
      EndTopic();
      if (doc_->sections.empty()) {
        Fault(line, "topic before the first @section");
        topic_ = -1;
        return;
      }
      if (!IsValidKey(arg)) {
        Fault(line, "topic key \"" + std::string(arg) +
                        "\" is not 1 to 63 letters, digits and underscores");
        topic_ = -1;
        return;
      }
      if (doc_->topics.size() >= kMaxTopics) {
        Fault(line, "more than " + std::to_string(kMaxTopics) + " topics");
        topic_ = -1;
        return;
      }
      AddKeyword(arg, static_cast<int>(doc_->topics.size()), line);
      Topic t;
      t.key = std::string(arg);
      t.section = static_cast<int>(doc_->sections.size()) - 1;
      doc_->topics.push_back(std::move(t));
      topic_ = static_cast<int>(doc_->topics.size()) - 1;
      topicLine_ = line;
      inBody_ = false;
      ++sectionTopics_;
      return;
    }
    // @title, @keyword: in a topic, before its text.
    if (topic_ < 0) {
      Fault(line, std::string(word) + " outside a topic");
      return;
    }
    if (inBody_) {
      Fault(line, std::string(word) + " after the topic's text");
      return;
    }
    Topic& t = doc_->topics[static_cast<size_t>(topic_)];
    if (word == "@title") {
      if (!t.title.empty()) {
        Fault(line, "second @title in topic " + t.key);
        return;
      }
      t.title = std::string(arg);
      return;
    }
    extraKeywords_.push_back({std::string(arg), topic_, line});
  }

  void AddKeyword(std::string_view word, int topic, int line) {
    for (const Keyword& k : doc_->keywords)
      if (k.word == word) {
        Fault(line, "keyword \"" + std::string(word) + "\" given twice");
        return;
      }
    doc_->keywords.push_back({std::string(word), topic});
  }

  void EndTopic() {
    if (topic_ < 0) return;
    Topic& t = doc_->topics[static_cast<size_t>(topic_)];
    if (t.title.empty()) Fault(topicLine_, "topic " + t.key + " has no @title");
    if (t.body.empty()) Fault(topicLine_, "topic " + t.key + " has no text");
    topic_ = -1;
  }

  void EndBlock() { block_ = 0; }

  void BodyLine(std::string_view l, int line) {
    std::string& body = doc_->topics[static_cast<size_t>(topic_)].body;
    bool item = l.size() >= 2 && l[0] == '-' && l[1] == ' ';
    bool indented = l.size() >= 2 && l[0] == ' ' && l[1] == ' ';
    auto startBlock = [&](char kind) {
      if (!body.empty()) body += "\n\n";
      body.push_back(kind);
      block_ = kind;
    };
    if (item) {
      startBlock('I');
      Text(TrimLeft(l.substr(2)), line, &body);
      return;
    }
    if (block_ == 'R' && indented) {
      body.push_back('\n');
      Text(l.substr(2), line, &body);
      return;
    }
    if (block_ == 0 && indented) {
      startBlock('R');
      Text(l.substr(2), line, &body);
      return;
    }
    if (block_ == 'P' || block_ == 'I') {
      body.push_back(' ');
      Text(TrimLeft(l), line, &body);
      return;
    }
    startBlock('P');
    Text(TrimLeft(l), line, &body);
  }

  // Appends a line's text with its escapes and links decoded.
  void Text(std::string_view s, int line, std::string* body) {
    size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        if (i + 1 >= s.size()) {
          Fault(line, "backslash at the end of the line");
          return;
        }
        body->push_back(s[i + 1]);
        i += 2;
        continue;
      }
      if (c == '[' && i + 1 < s.size() && s[i + 1] == '[') {
        size_t next = Link(s, i, line, body);
        if (next == 0) return;
        i = next;
        continue;
      }
      body->push_back(c);
      ++i;
    }
  }

  // s[at] starts "[[": decodes the link, returns the index after "]]" (0 on a fault).
  size_t Link(std::string_view s, size_t at, int line, std::string* body) {
    size_t i = at + 2;
    std::string target, text;
    bool inText = false;
    while (true) {
      if (i >= s.size()) {
        Fault(line, "link without its closing ]]");
        return 0;
      }
      char c = s[i];
      if (c == '\\') {
        if (i + 1 >= s.size()) {
          Fault(line, "backslash at the end of the line");
          return 0;
        }
        (inText ? text : target).push_back(s[i + 1]);
        i += 2;
        continue;
      }
      if (c == ']' && i + 1 < s.size() && s[i + 1] == ']') {
        i += 2;
        break;
      }
      if (c == '|' && !inText) {
        inText = true;
        ++i;
        continue;
      }
      (inText ? text : target).push_back(c);
      ++i;
    }
    std::string_view t = Trim(target);
    if (t.empty()) {
      Fault(line, "link without a target");
      return 0;
    }
    if (inText && text.empty()) {
      Fault(line, "link to " + std::string(t) + " with an empty text");
      return 0;
    }
    body->push_back(kLinkStart);
    links_.push_back({topic_, body->size(), std::string(t), line});
    body->append("0000");
    body->append(inText ? text : std::string(t));
    body->push_back(kLinkEnd);
    return i;
  }

  void ResolveLinks() {
    for (const auto& k : extraKeywords_) AddKeyword(k.word, k.topic, k.line);
    for (const PendingLink& p : links_) {
      int target = -1;
      for (const Keyword& k : doc_->keywords)
        if (k.word == p.target) {
          target = k.topic;
          break;
        }
      if (target < 0) {
        Fault(p.line, "link to unknown topic \"" + p.target + "\"");
        continue;
      }
      std::string digits;
      Hex4(&digits, target);
      doc_->topics[static_cast<size_t>(p.topic)].body.replace(p.offset, 4, digits);
    }
  }

  struct ExtraKeyword {
    std::string word;
    int topic;
    int line;
  };

  std::string_view name_;
  Document* doc_;
  std::vector<std::string>* errors_;
  int topic_ = -1;
  int topicLine_ = 0;
  bool inBody_ = false;
  char block_ = 0;
  int sectionTopics_ = 0;
  int sectionLine_ = 0;
  std::vector<PendingLink> links_;
  std::vector<ExtraKeyword> extraKeywords_;
};

// Escapes text for a body line of the source.
void EscapeText(std::string_view s, bool linkText, std::string* out) {
  for (char c : s) {
    if (c == '\\' || c == '[' || (linkText && c == ']')) out->push_back('\\');
    out->push_back(c);
  }
}

void WriteRuns(const Document& doc, std::string_view text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find(kLinkStart, i);
    if (start == std::string_view::npos) start = text.size();
    EscapeText(text.substr(i, start - i), false, out);
    if (start == text.size()) break;
    size_t end = text.find(kLinkEnd, start);
    int target = 0;
    for (size_t d = 1; d <= 4; ++d) target = target * 16 + UpperHexDigitValue(text[start + d]);
    std::string_view linkText = text.substr(start + 5, end - start - 5);
    const std::string& key = doc.topics[static_cast<size_t>(target)].key;
    out->append("[[").append(key);
    if (linkText != key) {
      out->push_back('|');
      EscapeText(linkText, true, out);
    }
    out->append("]]");
    i = end + 1;
  }
}

// Escapes the blanks at the ends of a written line that the parser would
// drop: the last one always, the first one where the line's text starts.
void ProtectEnds(std::string* line, bool leading) {
  if (!line->empty() && (line->back() == ' ' || line->back() == '\t')) line->insert(line->size() - 1, 1, '\\');
  if (leading && !line->empty() && (line->front() == ' ' || line->front() == '\t')) line->insert(0, 1, '\\');
}

void WriteBody(const Document& doc, std::string_view body, std::string* out) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\n\n", pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view block = body.substr(pos, end - pos);
    pos = end + 2;
    char kind = block.front();
    std::string_view text = block.substr(1);
    if (kind == 'R') {
      size_t p = 0;
      while (p <= text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string_view::npos) e = text.size();
        std::string l;
        WriteRuns(doc, text.substr(p, e - p), &l);
        ProtectEnds(&l, false);
        out->append("  ").append(l).push_back('\n');
        p = e + 1;
      }
    } else {
      std::string l;
      WriteRuns(doc, text, &l);
      ProtectEnds(&l, true);
      if (kind == 'I') {
        out->append("- ");
      } else if (!l.empty() && (l[0] == '@' || l[0] == '#' || (l[0] == '-' && l.size() > 1 && l[1] == ' '))) {
        out->push_back('\\');
      }
      out->append(l).push_back('\n');
    }
    out->push_back('\n');
  }
}

// ---------------------------------------------------------------- compiled

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

class StringArea {
 public:
  void Ref(std::string* table, std::string_view s) {
    Put32(table, static_cast<uint32_t>(area_.size()));
    Put32(table, static_cast<uint32_t>(s.size()));
    area_.append(s);
  }
  const std::string& Bytes() const { return area_; }

 private:
  std::string area_;
};

// Checks a compiled body against the topic count: blocks, kinds, links.
bool ValidBody(std::string_view body, size_t topics) {
  if (body.empty()) return false;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t end = body.find("\n\n", pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view block = body.substr(pos, end - pos);
    if (block.empty()) return false;
    char kind = block[0];
    if (kind != 'P' && kind != 'I' && kind != 'R') return false;
    bool inLink = false;
    size_t linkTextStart = 0;
    for (size_t i = 1; i < block.size(); ++i) {
      char c = block[i];
      unsigned char u = static_cast<unsigned char>(c);
      if (c == kLinkStart) {
        if (inLink || i + 4 >= block.size()) return false;
        int target = 0;
        for (size_t d = 1; d <= 4; ++d) {
          int h = UpperHexDigitValue(block[i + d]);
          if (h < 0) return false;
          target = target * 16 + h;
        }
        if (static_cast<size_t>(target) >= topics) return false;
        i += 4;
        inLink = true;
        linkTextStart = i + 1;
      } else if (c == kLinkEnd) {
        if (!inLink || i == linkTextStart) return false;
        inLink = false;
      } else if (c == '\n') {
        if (kind != 'R' || inLink) return false;
      } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
        return false;
      }
    }
    if (inLink) return false;
    if (kind == 'R') {
      // No empty line inside a preformatted block, none at its ends.
      if (block.size() < 2 || block[1] == '\n' || block.back() == '\n') return false;
    }
    if (end == body.size()) break;
    pos = end + 2;
  }
  return true;
}

}  // namespace

bool ParseSource(std::string_view text, std::string_view name, Document* doc,
                 std::vector<std::string>* errors) {
  *doc = Document();
  errors->clear();
  SourceParser parser(name, doc, errors);
  parser.Parse(text);
  return errors->empty();
}

std::string WriteSource(const Document& doc) {
  std::string out;
  int section = -1;
  for (size_t t = 0; t < doc.topics.size(); ++t) {
    const Topic& topic = doc.topics[t];
    while (section < topic.section) {
      ++section;
      out += "@section " + doc.sections[static_cast<size_t>(section)] + "\n\n";
    }
    out += "@topic " + topic.key + "\n";
    out += "@title " + topic.title + "\n";
    for (size_t k = doc.topics.size(); k < doc.keywords.size(); ++k)
      if (doc.keywords[k].topic == static_cast<int>(t))
        out += "@keyword " + doc.keywords[k].word + "\n";
    out += "\n";
    WriteBody(doc, topic.body, &out);
  }
  return out;
}

std::string WriteCompiled(const Document& doc) {
  std::string tables;
  StringArea area;
  for (const std::string& s : doc.sections) area.Ref(&tables, s);
  for (const Topic& t : doc.topics) {
    area.Ref(&tables, t.key);
    area.Ref(&tables, t.title);
    Put32(&tables, static_cast<uint32_t>(t.section));
    area.Ref(&tables, t.body);
  }
  for (const Keyword& k : doc.keywords) {
    area.Ref(&tables, k.word);
    Put32(&tables, static_cast<uint32_t>(k.topic));
  }
  std::string out(kMagic, sizeof kMagic);
  Put32(&out, kVersion);
  Put32(&out, static_cast<uint32_t>(doc.sections.size()));
  Put32(&out, static_cast<uint32_t>(doc.topics.size()));
  Put32(&out, static_cast<uint32_t>(doc.keywords.size()));
  Put32(&out, static_cast<uint32_t>(area.Bytes().size()));
  Put32(&out, 0);
  Put32(&out, 0);
  out += tables;
  out += area.Bytes();
  return out;
}

bool ReadCompiled(std::string_view b, Document* doc, std::string* error) {
  *doc = Document();
  auto fail = [&](const char* why) {
    *error = why;
    *doc = Document();
    return false;
  };
  if (b.size() > kMaxFileSize) return fail("file larger than 16 MiB");
  if (b.size() < kHeaderSize || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a reference help file");
  if (Get32(b, 4) != kVersion) return fail("unknown format version");
  uint64_t s = Get32(b, 8), t = Get32(b, 12), k = Get32(b, 16), a = Get32(b, 20);
  if (Get32(b, 24) != 0 || Get32(b, 28) != 0) return fail("reserved header fields not zero");
  if (t == 0 || t > kMaxTopics) return fail("bad topic count");
  if (s == 0 || s > t) return fail("bad section count");
  if (k < t) return fail("bad keyword count");
  uint64_t tablesEnd = kHeaderSize + s * kSectionRow + t * kTopicRow + k * kKeywordRow;
  if (tablesEnd + a != b.size()) return fail("tables and string area do not fill the file");
  std::string_view area = b.substr(static_cast<size_t>(tablesEnd));
  size_t at = kHeaderSize;
  auto ref = [&](std::string* out) {
    uint64_t off = Get32(b, at), len = Get32(b, at + 4);
    at += 8;
    if (off > area.size() || len > area.size() - off) return false;
    out->assign(area.substr(static_cast<size_t>(off), static_cast<size_t>(len)));
    return true;
  };
  auto lineText = [](const std::string& x) {
    return !x.empty() && x.size() <= kMaxLineLength && IsLineText(x) && x.front() != ' ' &&
           x.back() != ' ';
  };
  for (uint64_t i = 0; i < s; ++i) {
    std::string name;
    if (!ref(&name) || !lineText(name)) return fail("bad section heading");
    doc->sections.push_back(std::move(name));
  }
  for (uint64_t i = 0; i < t; ++i) {
    Topic topic;
    if (!ref(&topic.key) || !IsValidKey(topic.key)) return fail("bad topic key");
    if (!ref(&topic.title) || !lineText(topic.title)) return fail("bad topic title");
    uint32_t section = Get32(b, at);
    at += 4;
    if (section >= s) return fail("topic in a section that does not exist");
    topic.section = static_cast<int>(section);
    if (!ref(&topic.body)) return fail("topic text outside the file");
    doc->topics.push_back(std::move(topic));
  }
  for (uint64_t i = 0; i < k; ++i) {
    Keyword kw;
    if (!ref(&kw.word) || !lineText(kw.word)) return fail("bad keyword");
    uint32_t topic = Get32(b, at);
    at += 4;
    if (topic >= t) return fail("keyword of a topic that does not exist");
    kw.topic = static_cast<int>(topic);
    if (i < t && (kw.topic != static_cast<int>(i) || kw.word != doc->topics[i].key))
      return fail("the first keywords are not the topic keys");
    doc->keywords.push_back(std::move(kw));
  }
  for (const Topic& topic : doc->topics)
    if (!ValidBody(topic.body, doc->topics.size())) return fail("bad topic text");
  return true;
}

int FindKeyword(const Document& doc, std::string_view keyword) {
  std::string_view w = Trim(keyword);
  if (w.empty()) return -1;
  for (const Keyword& k : doc.keywords)
    if (k.word == w) return k.topic;
  for (const Keyword& k : doc.keywords)
    if (EqualNoCase(k.word, w)) return k.topic;
  return -1;
}

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Whether `word` (lower case) stands in `text` as a whole word: not joined to
// a letter or digit on either side, where a change from a lower- to an
// upper-case letter also parts words (viLock holds "lock", block does not).
bool HasWholeWord(std::string_view text, const std::string& lower, const std::string& word) {
  for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
    const size_t end = at + word.size();
    const bool starts = at == 0 || !IsAsciiAlnum(text[at - 1]) ||
                        (IsAsciiLower(text[at - 1]) && IsAsciiUpper(text[at]));
    const bool ends = end == text.size() || !IsAsciiAlnum(text[end]) ||
                      (IsAsciiLower(text[end - 1]) && IsAsciiUpper(text[end]));
    if (starts && ends) return true;
  }
  return false;
}

// How well a topic that holds every word matches, best first.
enum SearchRank : int {
  RANK_NAMED = 0,        // the query is its key, its title or one of its keywords
  RANK_WHOLE_NAMES = 1,  // every word a whole word of its key, title or keywords
  RANK_WHOLE_TEXT = 2,   // every word a whole word somewhere in the topic
  RANK_IN_NAMES = 3,     // the first word inside its key, title or keywords
  RANK_IN_TEXT = 4,      // every word inside its text
  RANK_COUNT = 5,
};

}  // namespace

std::vector<int> Search(const Document& doc, std::string_view query) {
  std::vector<std::string> words;
  std::string_view q = query;
  std::string phrase;  // the words, one blank between them
  while (true) {
    q = Trim(q);
    if (q.empty()) break;
    size_t sp = q.find_first_of(" \t");
    words.push_back(LowerText(q.substr(0, sp)));
    phrase += (phrase.empty() ? "" : " ") + words.back();
    if (sp == std::string_view::npos) break;
    q.remove_prefix(sp);
  }
  std::vector<int> ranked[RANK_COUNT];
  if (words.empty()) return {};
  for (size_t t = 0; t < doc.topics.size(); ++t) {
    const Topic& topic = doc.topics[t];
    bool named = EqualNoCase(topic.key, phrase) || EqualNoCase(topic.title, phrase);
    std::string names = topic.key + "\n" + topic.title;
    for (size_t k = doc.topics.size(); k < doc.keywords.size(); ++k) {
      if (doc.keywords[k].topic != static_cast<int>(t)) continue;
      names += "\n" + doc.keywords[k].word;
      named = named || EqualNoCase(doc.keywords[k].word, phrase);
    }
    const std::string all = names + "\n" + PlainText(topic.body);
    const std::string namesLower = LowerText(names), allLower = LowerText(all);
    bool every = true, wholeNames = true, wholeAll = true;
    for (const std::string& w : words) {
      if (allLower.find(w) == std::string::npos) {
        every = false;
        break;
      }
      wholeNames = wholeNames && HasWholeWord(names, namesLower, w);
      wholeAll = wholeAll && HasWholeWord(all, allLower, w);
    }
    if (!every) continue;
    const int rank = named                                            ? RANK_NAMED
                     : wholeNames                                     ? RANK_WHOLE_NAMES
                     : wholeAll                                       ? RANK_WHOLE_TEXT
                     : namesLower.find(words[0]) != std::string::npos ? RANK_IN_NAMES
                                                                      : RANK_IN_TEXT;
    ranked[rank].push_back(static_cast<int>(t));
  }
  std::vector<int> out;
  for (const std::vector<int>& r : ranked) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::vector<Block> Blocks(std::string_view body) {
  std::vector<Block> blocks;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\n\n", pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view text = body.substr(pos, end - pos);
    pos = end + 2;
    if (text.empty()) continue;
    Block b;
    b.kind = text[0] == 'I' ? BLOCK_ITEM : text[0] == 'R' ? BLOCK_PREFORMATTED : BLOCK_PARAGRAPH;
    text.remove_prefix(1);
    size_t i = 0;
    while (i < text.size()) {
      size_t start = text.find(kLinkStart, i);
      if (start == std::string_view::npos) start = text.size();
      if (start > i) b.runs.push_back({std::string(text.substr(i, start - i)), -1});
      if (start == text.size()) break;
      size_t close = text.find(kLinkEnd, start);
      if (close == std::string_view::npos || close < start + 5) break;  // not from a valid file
      int target = 0;
      for (size_t d = 1; d <= 4; ++d) target = target * 16 + std::max(0, UpperHexDigitValue(text[start + d]));
      b.runs.push_back({std::string(text.substr(start + 5, close - start - 5)), target});
      i = close + 1;
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

std::string PlainText(std::string_view body) {
  std::string out;
  for (const Block& b : Blocks(body)) {
    if (!out.empty()) out += "\n\n";
    if (b.kind == BLOCK_ITEM) out += "- ";
    for (const Run& r : b.runs) out += r.text;
  }
  return out;
}

}  // namespace ui::refhelp
