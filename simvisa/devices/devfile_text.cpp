// SPDX-License-Identifier: MIT
// Text helpers of the device-file model (see devfile_text.h).
#include "devices/devfile_text.h"

#include <fmt/format.h>
#include <morven/codec.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <random>

namespace devfile {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// UTF-8 text to Latin-1 bytes; code points above 0xFF keep their UTF-8 bytes.
Bytes Latin1(std::string_view s) {
  Bytes out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      if (cp <= 0xFF) {
        out.push_back(static_cast<char>(cp));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// One replacement field of a format pattern: "{name!conv:spec}".
struct Field {
  std::string name;
  std::string spec;
};

// Splits a format pattern into literal pieces and fields. False on an
// unmatched brace.
bool SplitPattern(std::string_view p, std::vector<std::string>* literals, std::vector<Field>* fields,
                  std::string* error) {
  std::string lit;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '{') {
      if (i + 1 < p.size() && p[i + 1] == '{') {
        lit.push_back('{');
        ++i;
        continue;
      }
      size_t close = p.find('}', i + 1);
      if (close == std::string_view::npos) {
        if (error) *error = "unmatched '{' in format";
        return false;
      }
      std::string_view body = p.substr(i + 1, close - i - 1);
      Field f;
      size_t colon = body.find(':');
      std::string_view head = body.substr(0, colon);
      if (colon != std::string_view::npos) f.spec = std::string(body.substr(colon + 1));
      size_t bang = head.find('!');
      f.name = std::string(head.substr(0, bang));
      literals->push_back(lit);
      lit.clear();
      fields->push_back(std::move(f));
      i = close;
    } else if (c == '}') {
      if (i + 1 < p.size() && p[i + 1] == '}') {
        lit.push_back('}');
        ++i;
        continue;
      }
      if (error) *error = "single '}' in format";
      return false;
    } else {
      lit.push_back(c);
    }
  }
  literals->push_back(lit);
  return true;
}

// Formats one value with one Python format spec.
bool FormatOne(const std::string& specIn, const Value& value, std::string* out, std::string* error) {
  std::string spec = specIn;
  char type = 0;
  if (!spec.empty() && (std::isalpha(static_cast<unsigned char>(spec.back())) || spec.back() == '%')) {
    type = spec.back();
    spec.pop_back();
  }
  if (spec.find(',') != std::string::npos || spec.find('_') != std::string::npos) {
    if (error) *error = "digit grouping in a format is not supported";
    return false;
  }
  try {
    if (const auto* iv = std::get_if<long long>(&value)) {
      if (type == 0 || std::string_view("bcdoxX").find(type) != std::string_view::npos || type == 'n') {
        std::string f = "{:" + spec + (type == 'n' ? std::string("d") : type ? std::string(1, type) : std::string()) + "}";
        *out = fmt::format(fmt::runtime(f), *iv);
        return true;
      }
      return FormatOne(specIn, Value(static_cast<double>(*iv)), out, error);
    }
    if (const auto* dv = std::get_if<double>(&value)) {
      if (type == 0 && spec.empty()) {
        *out = PyStr(value);
        return true;
      }
      if (type == '%') {
        *out = fmt::format(fmt::runtime("{:" + spec + "f}"), *dv * 100.0) + "%";
        return true;
      }
      if (type == 'n') type = 'g';
      if (type == 0 && spec.find('.') != std::string::npos) type = 'g';
      if (type != 0 && std::string_view("eEfFgG").find(type) == std::string_view::npos) {
        if (error) *error = fmt::format("format type '{}' does not apply to a float", type);
        return false;
      }
      std::string f = "{:" + spec + (type ? std::string(1, type) : std::string()) + "}";
      *out = fmt::format(fmt::runtime(f), *dv);
      return true;
    }
    const auto& sv = std::get<std::string>(value);
    if (type != 0 && type != 's') {
      if (error) *error = fmt::format("format type '{}' does not apply to text", type);
      return false;
    }
    *out = fmt::format(fmt::runtime("{:" + spec + "}"), sv);
    return true;
  } catch (const fmt::format_error& e) {
    if (error) *error = std::string("bad format spec '") + specIn + "': " + e.what();
    return false;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool FormatPattern(const std::vector<std::string>& literals, const std::vector<Field>& fields,
                   const Value& value, std::string* out, std::string* error) {
  std::string s = literals[0];
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (!f.name.empty() && f.name != "0") {
      if (error) *error = "format field '{" + f.name + "}' names no value (only {} and {0} do)";
      return false;
    }
    std::string piece;
    if (!FormatOne(f.spec, value, &piece, error)) return false;
    s += piece;
    s += literals[i + 1];
  }
  *out = std::move(s);
  return true;
}

std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

}  // namespace

std::string_view StripBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

Bytes DecodeText(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      s.push_back(text[i + 1] == 'r' ? '\r' : '\n');
      ++i;
    } else {
      s.push_back(text[i]);
    }
  }
  Bytes out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t b = s.find("BYTES(", pos);
    if (b == std::string::npos) break;
    // The directive ends at the first ')': "BYTES()" is empty and "BYTES())"
    // is one ')'. Its text (with YAML's \x escapes already applied) is taken
    // as Latin-1 characters, one byte each. An unclosed directive stays as
    // written.
    size_t close = s.find(')', b + 6);
    if (close == std::string::npos) {
      out.append(s, pos, b + 6 - pos);
      pos = b + 6;
      continue;
    }
    out.append(s, pos, b - pos);
    out += Latin1(std::string_view(s).substr(b + 6, close - b - 6));
    pos = close + 1;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

Bytes DecodeHex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int d = HexDigitValue(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

std::string PyStr(const Value& value) {
  if (const auto* iv = std::get_if<long long>(&value)) return fmt::format("{}", *iv);
  if (const auto* dv = std::get_if<double>(&value)) {
    if (std::isnan(*dv)) return "nan";
    if (std::isinf(*dv)) return *dv < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", *dv);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
  }
  return std::get<std::string>(value);
}

bool PyFormat(std::string_view pattern, const Value& value, std::string* out, std::string* error) {
  std::string p(pattern);
  static const std::regex kRandom(
      R"(RANDOM\(\s*([-+]?[0-9]*\.?[0-9]*(?:[eE][-+]?[0-9]+)?)\s*,\s*([-+]?[0-9]*\.?[0-9]*(?:[eE][-+]?[0-9]+)?)\s*,\s*([0-9]+)\s*\))");
  std::smatch m;
  if (p.find("RANDOM") != std::string::npos) {
    if (!std::regex_search(p, m, kRandom)) {
      if (error) *error = "malformed RANDOM(min, max, count) directive";
      return false;
    }
    // The directive stands for a field's value: {RANDOM(min, max, count):spec}.
    if (m.prefix().length() == 0 || m.prefix().str().back() != '{') {
      if (error) *error = "RANDOM(min, max, count) outside a {} field";
      return false;
    }
    double lo = 0, hi = 0;
    long long n = 0;
    if (!ParseFloat(m[1].str(), &lo) || !ParseFloat(m[2].str(), &hi) || !ParseInt(m[3].str(), &n) ||
        n < 0 || n > 100000) {
      if (error) *error = "malformed RANDOM(min, max, count) directive";
      return false;
    }
    std::string rest = m.prefix().str() + m.suffix().str();
    std::vector<std::string> literals;
    std::vector<Field> fields;
    if (!SplitPattern(rest, &literals, &fields, error)) return false;
    if (hi < lo) std::swap(lo, hi);
    std::uniform_real_distribution<double> dist(lo, hi);
    std::string s;
    for (long long i = 0; i < n; ++i) {
      std::string one;
      if (!FormatPattern(literals, fields, Value(dist(Rng())), &one, error)) return false;
      if (i) s += ", ";
      s += one;
    }
    *out = std::move(s);
    return true;
  }
  std::vector<std::string> literals;
  std::vector<Field> fields;
  if (!SplitPattern(p, &literals, &fields, error)) return false;
  return FormatPattern(literals, fields, value, out, error);
}

bool ParseInt(std::string_view text, long long* out) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  unsigned long long v = 0;
  char prev = 0;
  for (char c : s) {
    if (c == '_') {
      if (prev == '_') return false;
      prev = c;
      continue;
    }
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (static_cast<unsigned long long>(INT64_MAX) + 1 - d) / 10) return false;
    v = v * 10 + d;
    prev = c;
  }
  if (!neg && v > static_cast<unsigned long long>(INT64_MAX)) return false;
  *out = neg ? static_cast<long long>(0 - v) : static_cast<long long>(v);
  return true;
}

namespace {
// The "C" locale: a device file's numbers have a decimal point, whatever
// locale the host program set (a Qt application sets the user's).
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}
}  // namespace

bool ParseFloat(std::string_view text, double* out) {
  std::string s(TrimSpace(text));
  if (s.empty()) return false;
  // Hexadecimal floats are C's, not Python's.
  if (s.find('x') != std::string::npos || s.find('X') != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(s.c_str(), &end, CLocale());
  if (end != s.c_str() + s.size()) return false;
  *out = v;
  return true;
}

bool ConvertTo(ValueType type, const Value& in, Value* out) {
  switch (type) {
    case ValueType::Int:
      if (const auto* iv = std::get_if<long long>(&in)) {
        *out = *iv;
        return true;
      }
      if (const auto* dv = std::get_if<double>(&in)) {
        if (!std::isfinite(*dv) || std::fabs(*dv) >= 9.2e18) return false;
        *out = static_cast<long long>(std::trunc(*dv));
        return true;
      }
      {
        long long v = 0;
        if (!ParseInt(std::get<std::string>(in), &v)) return false;
        *out = v;
        return true;
      }
    case ValueType::Float:
      if (const auto* iv = std::get_if<long long>(&in)) {
        *out = static_cast<double>(*iv);
        return true;
      }
      if (const auto* dv = std::get_if<double>(&in)) {
        *out = *dv;
        return true;
      }
      {
        double v = 0;
        if (!ParseFloat(std::get<std::string>(in), &v)) return false;
        *out = v;
        return true;
      }
    case ValueType::Str:
    case ValueType::None:
      *out = PyStr(in);
      return true;
  }
  return false;
}

bool CompileSetter(std::string_view pattern, SetterPattern* out, std::string* error) {
  std::vector<std::string> literals;
  std::vector<Field> fields;
  if (!SplitPattern(pattern, &literals, &fields, error)) return false;
  auto escape = [](const std::string& lit) {
    std::string r;
    for (char c : lit) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) r.push_back('\\');
      r.push_back(c);
    }
    return r;
  };
  std::string re = escape(literals[0]);
  int group = 0;
  SetterPattern p;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    ++group;
    if (f.name == "ch_id") {
      if (p.chGroup) {
        if (error) *error = "setter pattern has {ch_id} twice";
        return false;
      }
      p.chGroup = group;
      re += R"(([\s\S]*?))";
    } else if (f.name.empty() || f.name == "0") {
      if (p.valueGroup) {
        if (error) *error = "setter pattern has more than one value field";
        return false;
      }
      p.valueGroup = group;
      char type = f.spec.empty() ? 's' : f.spec.back();
      if (!std::isalpha(static_cast<unsigned char>(type)) && type != '%') type = 's';
      switch (type) {
        case 'd':
        case 'n':
          p.valueKind = 'd';
          re += R"(([-+]?[0-9]+))";
          break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case '%':
          p.valueKind = 'f';
          re += R"(([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?|[-+]?(?:inf|nan)))";
          break;
        case 'x': case 'X':
          p.valueKind = 'x';
          re += R"(((?:0[xX])?[0-9a-fA-F]+))";
          break;
        case 'o':
          p.valueKind = 'o';
          re += R"(((?:0[oO])?[0-7]+))";
          break;
        case 'b':
          p.valueKind = 'b';
          re += R"(((?:0[bB])?[01]+))";
          break;
        case 's':
          p.valueKind = 's';
          re += R"(([\s\S]*?))";
          break;
        default:
          if (error) *error = fmt::format("setter field type '{}' cannot be read", type);
          return false;
      }
    } else {
      if (error) *error = "setter field '{" + f.name + "}' is neither {} nor {ch_id}";
      return false;
    }
    re += escape(literals[i + 1]);
  }
  if (!p.valueGroup) {
    if (error) *error = "setter pattern has no {} field for the value";
    return false;
  }
  try {
    p.re = std::regex(re, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    if (error) *error = "setter pattern cannot be compiled";
    return false;
  }
  *out = std::move(p);
  return true;
}

bool MatchSetter(const SetterPattern& p, const std::string& message, Value* value, std::string* chId) {
  std::smatch m;
  try {
    if (!std::regex_match(message, m, p.re)) return false;
  } catch (const std::regex_error&) {
    return false;
  }
  std::string v = m[p.valueGroup].str();
  if (chId) *chId = p.chGroup ? m[p.chGroup].str() : std::string();
  switch (p.valueKind) {
    case 'd': {
      long long x = 0;
      if (!ParseInt(v, &x)) return false;
      *value = x;
      return true;
    }
    case 'f': {
      double x = 0;
      if (!ParseFloat(v, &x)) return false;
      *value = x;
      return true;
    }
    case 'x': case 'o': case 'b': {
      int base = p.valueKind == 'x' ? 16 : p.valueKind == 'o' ? 8 : 2;
      if (v.size() > 2 && v[0] == '0' && std::isalpha(static_cast<unsigned char>(v[1]))) v = v.substr(2);
      errno = 0;
      char* end = nullptr;
      long long x = std::strtoll(v.c_str(), &end, base);
      if (errno != 0 || end != v.c_str() + v.size()) return false;
      *value = x;
      return true;
    }
    default:
      *value = v;
      return true;
  }
}

bool ParseNumber(std::string_view text, long long* out) {
  std::string s(TrimSpace(text));
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  if (s.size() > i + 2 && s[i] == '0') {
    char k = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    if (k == 'x') base = 16;
    if (k == 'o') base = 8;
    if (k == 'b') base = 2;
    if (base != 10) i += 2;
  }
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    int d = HexDigitValue(s[j]);
    if (d < 0 || d >= base) return false;
  }
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str() + i, nullptr, base);
  if (errno != 0) return false;
  if (neg) {
    if (v > static_cast<unsigned long long>(INT64_MAX) + 1) return false;
    *out = static_cast<long long>(0 - v);
  } else {
    *out = static_cast<long long>(v);  // values up to 2^64-1 keep their bits
  }
  return true;
}

std::string ToUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace devfile
