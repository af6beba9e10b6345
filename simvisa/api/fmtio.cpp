// SPDX-License-Identifier: MIT
// Formatted I/O. viPrintf and its variants format into the session's write
// buffer, which goes to the device when the format holds a line feed, when
// VI_ATTR_WR_BUF_OPER_MODE is VI_FLUSH_ON_ACCESS, when it is full, or on
// viFlush. viScanf and its variants take their input from the session's read
// buffer, which is filled by reads of up to VI_ATTR_RD_BUF_SIZE bytes; one
// scan does not read past the end of a message (END or termination
// character). docs/visa-library.md lists the codes supported.
#include <cmath>
#include <cstring>
#include <locale.h>
#include <string>

#include "api/fmtio.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace simvisa {

namespace {

struct Spec {
  std::string cflags;  // C flags for snprintf: - + space 0 and # (not for blocks)
  bool hash = false;
  bool suppress = false;  // scanf: '*'
  bool little = false;    // !ol
  int width = -1;
  bool widthArg = false;
  int prec = -1;
  bool precArg = false;
  bool array = false;  // ',' modifier
  int arrayCount = -1;
  bool arrayArg = false;  // ",*" or ",#"
  std::string mod;        // h l ll L z Z
  char conv = 0;
  std::string set;  // scanf %[...]
};

// Parses the conversion after '%'; p points after the '%'. False: invalid.
bool ParseSpec(const char*& p, Spec* s, bool scan) {
  for (;; ++p) {
    char c = *p;
    if (c == '-' || c == '+' || c == ' ' || c == '0') {
      s->cflags += c;
    } else if (c == '#') {
      s->hash = true;
    } else if (c == '*' && scan) {
      s->suppress = true;
    } else if (c == '!' && p[1] == 'o' && (p[2] == 'l' || p[2] == 'b')) {
      s->little = p[2] == 'l';
      p += 2;
    } else {
      break;
    }
  }
  if (*p == '*' && !scan) {
    s->widthArg = true;
    ++p;
  } else {
    while (*p >= '0' && *p <= '9') s->width = (s->width < 0 ? 0 : s->width * 10) + (*p++ - '0');
  }
  // The byte order may also follow the count of a block ("%2!olhb").
  if (p[0] == '!' && p[1] == 'o' && (p[2] == 'l' || p[2] == 'b')) {
    s->little = p[2] == 'l';
    p += 3;
  }
  if (*p == '.') {
    ++p;
    s->prec = 0;
    if (*p == '*') {
      s->precArg = true;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') s->prec = s->prec * 10 + (*p++ - '0');
    }
  }
  if (*p == ',') {
    s->array = true;
    ++p;
    if (*p == '*' || *p == '#') {
      s->arrayArg = true;
      ++p;
    } else {
      s->arrayCount = 0;
      while (*p >= '0' && *p <= '9') s->arrayCount = s->arrayCount * 10 + (*p++ - '0');
    }
  }
  while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'Z') s->mod += *p++;
  if (s->mod.size() > 2 || (s->mod.size() == 2 && s->mod != "ll" && s->mod != "hh")) return false;
  s->conv = *p;
  if (!s->conv) return false;
  ++p;
  if (s->conv == '[') {
    if (!scan) return false;
    const char* start = p;
    if (*p == '^') ++p;
    if (*p == ']') ++p;
    while (*p && *p != ']') ++p;
    if (!*p) return false;
    s->set.assign(start, p);
    ++p;
  }
  return true;
}

// Element size of a binary block or array by its modifier; 0 for floats
// handled as floating (z: 4, Z: 8 marked by *isFloat).
size_t ElementSize(const std::string& mod, bool* isFloat) {
  *isFloat = false;
  if (mod == "h") return 2;
  if (mod == "l") return 4;
  if (mod == "ll") return 8;
  if (mod == "z") {
    *isFloat = true;
    return 4;
  }
  if (mod == "Z") {
    *isFloat = true;
    return 8;
  }
  return 1;
}

void AppendElement(std::string* out, const uint8_t* p, size_t size, bool little) {
  // Host order is little endian on every platform this library targets.
  if (little || size == 1) {
    out->append(reinterpret_cast<const char*>(p), size);
  } else {
    for (size_t i = size; i-- > 0;) out->push_back(static_cast<char>(p[i]));
  }
}

std::string CSpec(const Spec& s, int width, int prec, const char* length, char conv) {
  std::string f = "%" + s.cflags;
  if (s.hash) f += '#';
  if (width >= 0) f += std::to_string(width);
  if (prec >= 0) f += "." + std::to_string(prec);
  f += length;
  f += conv;
  return f;
}

// The "C" locale: numbers sent and read have a decimal point, whatever
// locale the client program set (a Qt application sets the user's).
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Formats in the "C" locale on this thread, the thread's own put back after.
template <class T>
void AppendC(std::string* out, const std::string& spec, T value) {
  const locale_t before = uselocale(CLocale());
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out->append(big.data(), static_cast<size_t>(n));
  }
  uselocale(before);
}

ViStatus Format(const char* fmt, VaArgs& a, std::string* out, bool* sawNewline) {
  if (!fmt) return VI_ERROR_USER_BUF;
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      if (*p == '\n') *sawNewline = true;
      out->push_back(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out->push_back('%');
      ++p;
      continue;
    }
    Spec s;
    if (!ParseSpec(p, &s, false)) return VI_ERROR_INV_FMT;
    int width = s.width, prec = s.prec;
    if (s.widthArg) width = va_arg(a.ap, int);
    if (s.precArg) prec = va_arg(a.ap, int);
    bool isInt = std::strchr("diuoxX", s.conv) != nullptr;
    bool isFloat = std::strchr("feEgG", s.conv) != nullptr;
    if (s.array) {
      if (!isInt && !isFloat) return VI_ERROR_INV_FMT;
      int count = s.arrayArg ? va_arg(a.ap, int) : s.arrayCount;
      const void* base = va_arg(a.ap, const void*);
      if (!base || count < 0) return VI_ERROR_USER_BUF;
      for (int i = 0; i < count; ++i) {
        if (i) out->push_back(',');
        if (isInt) {
          bool wide = s.mod == "ll";
          std::string spec = CSpec(s, width, prec, wide ? "ll" : "", s.conv);
          long long v;
          if (s.mod == "h")
            v = static_cast<const ViInt16*>(base)[i];
          else if (s.mod == "hh")
            v = static_cast<const ViInt8*>(base)[i];
          else if (wide)
            v = static_cast<const ViInt64*>(base)[i];
          else
            v = static_cast<const ViInt32*>(base)[i];
          if (wide)
            AppendC(out, spec, v);
          else
            AppendC(out, spec, static_cast<int>(v));
        } else {
          double v = s.mod == "l" ? static_cast<const ViReal64*>(base)[i] : static_cast<const ViReal32*>(base)[i];
          AppendC(out, CSpec(s, width, prec, "", s.conv), v);
        }
      }
      continue;
    }
    if (isInt) {
      if (s.mod == "ll") {
        AppendC(out, CSpec(s, width, prec, "ll", s.conv), va_arg(a.ap, long long));
      } else {
        int v = va_arg(a.ap, int);
        if (s.mod == "h") v = (s.conv == 'd' || s.conv == 'i') ? static_cast<short>(v) : static_cast<unsigned short>(v);
        if (s.mod == "hh") v = (s.conv == 'd' || s.conv == 'i') ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
        AppendC(out, CSpec(s, width, prec, "", s.conv), v);
      }
      continue;
    }
    if (isFloat) {
      if (s.mod == "L")
        AppendC(out, CSpec(s, width, prec, "L", s.conv), va_arg(a.ap, long double));
      else
        AppendC(out, CSpec(s, width, prec, "", s.conv), va_arg(a.ap, double));
      continue;
    }
    switch (s.conv) {
      case 's': {
        const char* text = va_arg(a.ap, const char*);
        if (!text) return VI_ERROR_USER_BUF;
        AppendC(out, CSpec(s, width, prec, "", 's'), text);
        break;
      }
      case 'c': {
        int c = va_arg(a.ap, int);
        if (width > 1 && s.cflags.find('-') == std::string::npos) out->append(static_cast<size_t>(width - 1), ' ');
        out->push_back(static_cast<char>(c));
        if (width > 1 && s.cflags.find('-') != std::string::npos) out->append(static_cast<size_t>(width - 1), ' ');
        break;
      }
      case 'b':
      case 'B':
      case 'y': {
        long long count = width;
        if (s.hash || s.widthArg) count = s.widthArg ? width : va_arg(a.ap, int);
        if (count < 0) return VI_ERROR_INV_FMT;
        const uint8_t* data = va_arg(a.ap, const uint8_t*);
        if (!data && count) return VI_ERROR_USER_BUF;
        bool flt;
        size_t size = ElementSize(s.mod, &flt);
        size_t bytes = static_cast<size_t>(count) * size;
        if (s.conv == 'b') {
          std::string len = std::to_string(bytes);
          out->push_back('#');
          out->push_back(static_cast<char>('0' + len.size()));
          out->append(len);
        } else if (s.conv == 'B') {
          out->append("#0");
        }
        for (size_t i = 0; i < bytes; i += size) AppendElement(out, data + i, size, s.little);
        if (s.conv == 'B') {
          out->push_back('\n');
          *sawNewline = true;
        }
        break;
      }
      case 'n': {
        int* where = va_arg(a.ap, int*);
        if (where) *where = static_cast<int>(out->size());
        break;
      }
      default:
        return VI_ERROR_NSUP_FMT;
    }
  }
  return VI_SUCCESS;
}

// ------------------------------------------------------------ input

// Input of one scan: a zero-terminated buffer, or the session's read buffer
// refilled from the device until the message ends.
class Input {
 public:
  explicit Input(const uint8_t* text) : text_(text) {}
  explicit Input(Session* s) : s_(s) {}

  int Peek() {
    if (!s_) return text_[pos_] ? text_[pos_] : -1;
    if (s_->fmtReadPos >= s_->fmtRead.size() && !Fill()) return -1;
    return s_->fmtRead[s_->fmtReadPos];
  }
  int Get() {
    int c = Peek();
    if (c >= 0) {
      if (s_)
        ++s_->fmtReadPos;
      else
        ++pos_;
      ++consumed_;
    }
    return c;
  }
  size_t consumed() const { return consumed_; }
  ViStatus error() const { return error_; }

 private:
  // Reads more of the current message; false at its end or on an error.
  bool Fill() {
    if (s_->fmtReadEnd || error_ < VI_SUCCESS) return false;
    uint32_t size = static_cast<uint32_t>(AttrNum(*s_, VI_ATTR_RD_BUF_SIZE, 4096));
    if (size == 0) size = 1;
    s_->fmtRead.resize(size);
    s_->fmtReadPos = 0;
    ViUInt32 n = 0;
    ViStatus st = DoRead(*s_, s_->fmtRead.data(), size, &n, nullptr);
    s_->fmtRead.resize(n);
    if (st < VI_SUCCESS) {
      error_ = st;
      if (n == 0) return false;
    }
    if (st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR) s_->fmtReadEnd = true;
    return n > 0;
  }

  const uint8_t* text_ = nullptr;
  size_t pos_ = 0;
  Session* s_ = nullptr;
  size_t consumed_ = 0;
  ViStatus error_ = VI_SUCCESS;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void SkipSpace(Input& in) {
  while (IsSpace(in.Peek())) in.Get();
}

// Collects the characters of a number (width-limited).
std::string TakeNumber(Input& in, int width, bool floating, int base) {
  std::string t;
  auto room = [&] { return width < 0 || static_cast<int>(t.size()) < width; };
  if (room() && (in.Peek() == '-' || in.Peek() == '+')) t.push_back(static_cast<char>(in.Get()));
  if (!floating) {
    if (base == 16 || base == 0) {
      if (room() && in.Peek() == '0') {
        t.push_back(static_cast<char>(in.Get()));
        if (room() && (in.Peek() == 'x' || in.Peek() == 'X')) t.push_back(static_cast<char>(in.Get()));
      }
    }
    while (room() && in.Peek() >= 0 && std::isxdigit(in.Peek())) {
      int c = in.Peek();
      if (base == 10 && !std::isdigit(c)) break;
      if (base == 8 && (c < '0' || c > '7')) break;
      if (base == 0 && !std::isdigit(c) && !(t.find_first_of("xX") != std::string::npos)) break;
      t.push_back(static_cast<char>(in.Get()));
    }
    return t;
  }
  bool exp = false, dot = false;
  while (room()) {
    int c = in.Peek();
    if (c >= '0' && c <= '9') {
      t.push_back(static_cast<char>(in.Get()));
    } else if (c == '.' && !dot && !exp) {
      dot = true;
      t.push_back(static_cast<char>(in.Get()));
    } else if ((c == 'e' || c == 'E') && !exp && !t.empty()) {
      exp = true;
      t.push_back(static_cast<char>(in.Get()));
      if (room() && (in.Peek() == '-' || in.Peek() == '+')) t.push_back(static_cast<char>(in.Get()));
    } else if (std::isalpha(c) && (t.empty() || t == "-" || t == "+" || std::isalpha(static_cast<unsigned char>(t.back())))) {
      t.push_back(static_cast<char>(in.Get()));  // inf, nan
    } else {
      break;
    }
  }
  return t;
}

void StoreInt(const Spec& s, void* where, long long v) {
  if (s.mod == "h")
    *static_cast<ViInt16*>(where) = static_cast<ViInt16>(v);
  else if (s.mod == "hh")
    *static_cast<ViInt8*>(where) = static_cast<ViInt8>(v);
  else if (s.mod == "ll")
    *static_cast<ViInt64*>(where) = static_cast<ViInt64>(v);
  else
    *static_cast<ViInt32*>(where) = static_cast<ViInt32>(v);
}

void StoreFloat(const Spec& s, void* where, double v) {
  if (s.mod == "l")
    *static_cast<ViReal64*>(where) = v;
  else if (s.mod == "L")
    *static_cast<long double*>(where) = v;
  else
    *static_cast<ViReal32*>(where) = static_cast<ViReal32>(v);
}

bool InSet(const std::string& set, int c) {
  bool negate = !set.empty() && set[0] == '^';
  size_t i = negate ? 1 : 0;
  bool hit = false;
  for (; i < set.size(); ++i) {
    if (i + 2 < set.size() && set[i + 1] == '-') {
      if (c >= static_cast<unsigned char>(set[i]) && c <= static_cast<unsigned char>(set[i + 2])) hit = true;
      i += 2;
    } else if (c == static_cast<unsigned char>(set[i])) {
      hit = true;
    }
  }
  return negate ? !hit : hit;
}

// Reads a text conversion (%s %c %[ %t %T) into the caller's buffer.
ViStatus ScanText(Input& in, const Spec& s, VaArgs& a) {
  ViInt32* countIo = s.hash && !s.suppress ? va_arg(a.ap, ViInt32*) : nullptr;
  char* dest = s.suppress ? nullptr : va_arg(a.ap, char*);
  if (!s.suppress && !dest) return VI_ERROR_USER_BUF;
  long long cap = countIo ? *countIo : -1;  // room in dest, terminator included
  if (countIo && cap < 0) return VI_ERROR_INV_FMT;  // a negative room is no size: nothing may be written
  long long limit = s.width >= 0 ? s.width : -1;
  if (s.conv == 'c' && limit < 0) limit = 1;
  if (s.conv == 's') SkipSpace(in);
  long long n = 0;
  for (;;) {
    if (limit >= 0 && n >= limit) break;
    int c = in.Peek();
    if (c < 0) break;
    if (s.conv == 's' && IsSpace(c)) break;
    if (s.conv == '[' && !InSet(s.set, c)) break;
    in.Get();
    bool fits = cap < 0 || n + 1 < cap || (s.conv == 'c' && n < cap);
    if (dest && fits) dest[n] = static_cast<char>(c);
    if (fits) ++n;
    if (s.conv == 'T' && c == '\n') break;
  }
  if (dest && s.conv != 'c' && cap != 0) dest[n] = 0;  // a room of 0 takes no terminator either
  if (countIo) *countIo = static_cast<ViInt32>(n);
  return VI_SUCCESS;
}

ViStatus ScanBlock(Input& in, const Spec& s, VaArgs& a) {
  ViInt32* countIo = s.hash ? va_arg(a.ap, ViInt32*) : nullptr;
  uint8_t* dest = s.suppress ? nullptr : va_arg(a.ap, uint8_t*);
  bool flt;
  size_t size = ElementSize(s.mod, &flt);
  long long maxElems = countIo ? *countIo : s.width;
  if (maxElems < 0 && !s.suppress) return VI_ERROR_INV_FMT;  // no count: the buffer size is unknown
  long long bytes;
  bool indefinite = false;
  if (s.conv == 'b') {
    SkipSpace(in);
    if (in.Get() != '#') return VI_ERROR_INV_FMT;
    int digits = in.Get();
    if (digits < '0' || digits > '9') return VI_ERROR_INV_FMT;
    if (digits == '0') {
      indefinite = true;
      bytes = -1;
    } else {
      bytes = 0;
      for (int i = 0; i < digits - '0'; ++i) {
        int c = in.Get();
        if (c < '0' || c > '9') return VI_ERROR_INV_FMT;
        bytes = bytes * 10 + (c - '0');
      }
    }
  } else {
    bytes = maxElems < 0 ? -1 : maxElems * static_cast<long long>(size);
  }
  long long elems = 0;
  uint8_t element[8];
  size_t have = 0;
  long long taken = 0;
  for (;;) {
    if (bytes >= 0 && taken >= bytes) break;
    int c = in.Peek();
    if (c < 0) break;
    if (indefinite && c == '\n' && have == 0) {
      in.Get();
      break;
    }
    in.Get();
    ++taken;
    element[have++] = static_cast<uint8_t>(c);
    if (have == size) {
      if (dest && (maxElems < 0 || elems < maxElems)) {
        uint8_t* d = dest + static_cast<size_t>(elems) * size;
        for (size_t i = 0; i < size; ++i) d[i] = s.little ? element[i] : element[size - 1 - i];
      }
      ++elems;
      have = 0;
    }
  }
  if (countIo) *countIo = static_cast<ViInt32>(maxElems >= 0 && elems > maxElems ? maxElems : elems);
  return VI_SUCCESS;
}

ViStatus Scan(Input& in, const char* fmt, VaArgs& a) {
  if (!fmt) return VI_ERROR_USER_BUF;
  for (const char* p = fmt; *p;) {
    if (IsSpace(static_cast<unsigned char>(*p))) {
      SkipSpace(in);
      ++p;
      continue;
    }
    if (*p != '%' || p[1] == '%') {
      if (*p == '%') ++p;
      if (in.Peek() != static_cast<unsigned char>(*p)) return in.error();
      in.Get();
      ++p;
      continue;
    }
    ++p;
    Spec s;
    if (!ParseSpec(p, &s, true)) return VI_ERROR_INV_FMT;
    if (std::strchr("sc[tT", s.conv)) {
      ViStatus st = ScanText(in, s, a);
      if (st < VI_SUCCESS) return st;
      continue;
    }
    if (s.conv == 'b' || s.conv == 'y') {
      ViStatus st = ScanBlock(in, s, a);
      if (st < VI_SUCCESS) return st;
      continue;
    }
    if (s.conv == 'n') {
      int* where = va_arg(a.ap, int*);
      if (where) *where = static_cast<int>(in.consumed());
      continue;
    }
    bool isInt = std::strchr("diuoxX", s.conv) != nullptr;
    bool isFloat = std::strchr("feEgG", s.conv) != nullptr;
    if (!isInt && !isFloat) return VI_ERROR_NSUP_FMT;
    int base = s.conv == 'x' || s.conv == 'X' ? 16 : s.conv == 'o' ? 8 : s.conv == 'i' ? 0 : 10;
    ViInt32* countIo = nullptr;
    long long count = 1;
    if (s.array) {
      if (s.arrayArg && !s.suppress) countIo = va_arg(a.ap, ViInt32*);
      count = countIo ? *countIo : s.arrayCount;
    }
    void* dest = s.suppress ? nullptr : va_arg(a.ap, void*);
    if (!s.suppress && !dest) return VI_ERROR_USER_BUF;
    long long got = 0;
    for (long long i = 0; i < count; ++i) {
      if (i > 0) {
        SkipSpace(in);
        if (in.Peek() != ',') break;
        in.Get();
      }
      SkipSpace(in);
      std::string t = TakeNumber(in, s.width, isFloat, base);
      if (t.empty() || t == "-" || t == "+") {
        if (i == 0) return in.error();
        break;
      }
      if (dest) {
        size_t elem = isFloat ? (s.mod == "l" ? 8 : s.mod == "L" ? sizeof(long double) : 4)
                              : (s.mod == "h" ? 2 : s.mod == "hh" ? 1 : s.mod == "ll" ? 8 : 4);
        void* at = static_cast<uint8_t*>(dest) + static_cast<size_t>(i) * elem;
        if (isFloat)
          StoreFloat(s, at, strtod_l(t.c_str(), nullptr, CLocale()));
        else
          StoreInt(s, at, static_cast<long long>(std::strtoull(t.c_str(), nullptr, base)));
      }
      ++got;
    }
    if (countIo) *countIo = static_cast<ViInt32>(got);
  }
  return in.error() < VI_SUCCESS && in.consumed() == 0 ? in.error() : VI_SUCCESS;
}

}  // namespace

namespace {

// The formatted-I/O functions below hold fmtMutex; these helpers expect it held.
ViStatus FlushWriteLocked(Session& s, bool end) {
  std::vector<uint8_t> data;
  data.swap(s.fmtWrite);
  // What is left of a message already read to its end is stale once a new
  // command goes out.
  if (s.fmtReadEnd) {
    s.fmtRead.clear();
    s.fmtReadPos = 0;
    s.fmtReadEnd = false;
  }
  if (data.empty() && !end) return VI_SUCCESS;
  ViUInt32 n = 0;
  return WriteWithEnd(s, data.data(), static_cast<ViUInt32>(data.size()), &n, nullptr, end);
}

void DiscardReadLocked(Session& s) {
  s.fmtRead.clear();
  s.fmtReadPos = 0;
  s.fmtReadEnd = false;
}

}  // namespace

ViStatus FlushFormattedWrite(Session& s, bool end) {
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  return FlushWriteLocked(s, end);
}

ViStatus FlushFormattedRead(Session& s) {
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  bool ended = s.fmtReadEnd || s.fmtRead.empty();
  DiscardReadLocked(s);
  if (ended) return VI_SUCCESS;
  // Read and drop the rest of the message.
  uint8_t scratch[1024];
  for (;;) {
    ViUInt32 n = 0;
    ViStatus st = DoRead(s, scratch, sizeof scratch, &n, nullptr);
    if (st != VI_SUCCESS_MAX_CNT) return st < VI_SUCCESS ? st : VI_SUCCESS;
  }
}

void DiscardFormatted(Session& s, bool read, bool write) {
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  if (read) DiscardReadLocked(s);
  if (write) s.fmtWrite.clear();
}

ViStatus FormatToSession(Session& s, const char* fmt, VaArgs& args) {
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  std::string out;
  bool newline = false;
  ViStatus st = Format(fmt, args, &out, &newline);
  if (st < VI_SUCCESS) return st;
  uint64_t mode = AttrNum(s, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL);
  uint64_t size = AttrNum(s, VI_ATTR_WR_BUF_SIZE, 4096);
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  s.fmtWrite.insert(s.fmtWrite.end(), out.begin(), out.end());
  if (newline || mode == VI_FLUSH_ON_ACCESS) return FlushWriteLocked(s, true);
  if (s.fmtWrite.size() >= size) return FlushWriteLocked(s, false);  // full: sent without END
  return VI_SUCCESS;
}

ViStatus FormatToBuffer(uint8_t* buf, const char* fmt, VaArgs& args) {
  if (!buf) return VI_ERROR_USER_BUF;
  std::string out;
  bool newline = false;
  ViStatus st = Format(fmt, args, &out, &newline);
  if (st < VI_SUCCESS) return st;
  std::memcpy(buf, out.data(), out.size());
  buf[out.size()] = 0;
  return VI_SUCCESS;
}

ViStatus ScanFromSession(Session& s, const char* fmt, VaArgs& args) {
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  uint64_t mode = AttrNum(s, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE);
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  // Only white space left of a message that has ended: the scan starts on
  // the next message.
  bool blank = true;
  for (size_t i = s.fmtReadPos; i < s.fmtRead.size() && blank; ++i) blank = IsSpace(s.fmtRead[i]);
  if (blank) DiscardReadLocked(s);
  Input in(&s);
  ViStatus st = Scan(in, fmt, args);
  if (mode == VI_FLUSH_ON_ACCESS) DiscardReadLocked(s);
  return st;
}

ViStatus ScanFromBuffer(const uint8_t* buf, const char* fmt, VaArgs& args) {
  if (!buf) return VI_ERROR_USER_BUF;
  Input in(buf);
  return Scan(in, fmt, args);
}

ViStatus BufWrite(Session& s, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  if (!buf && cnt) return VI_ERROR_USER_BUF;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  uint64_t mode = AttrNum(s, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL);
  uint64_t size = AttrNum(s, VI_ATTR_WR_BUF_SIZE, 4096);
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  s.fmtWrite.insert(s.fmtWrite.end(), buf, buf + cnt);
  if (retCnt) *retCnt = cnt;
  if (s.fmtWrite.size() >= size || mode == VI_FLUSH_ON_ACCESS) return FlushWriteLocked(s, false);
  return VI_SUCCESS;
}

ViStatus BufRead(Session& s, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  if (!buf && cnt) return VI_ERROR_USER_BUF;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  // Serve from the read buffer first, then read directly.
  ViUInt32 n = 0;
  bool ended = false;
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  {
    size_t avail = s.fmtRead.size() - s.fmtReadPos;
    n = static_cast<ViUInt32>(std::min<size_t>(avail, cnt));
    if (n) std::memcpy(buf, s.fmtRead.data() + s.fmtReadPos, n);
    s.fmtReadPos += n;
    ended = s.fmtReadPos >= s.fmtRead.size() && s.fmtReadEnd;
    if (s.fmtReadPos >= s.fmtRead.size()) {
      s.fmtRead.clear();
      s.fmtReadPos = 0;
      s.fmtReadEnd = false;
    }
  }
  if (retCnt) *retCnt = n;
  if (n == cnt) return VI_SUCCESS_MAX_CNT;
  if (n > 0 && ended) return VI_SUCCESS;
  ViUInt32 more = 0;
  ViStatus st = DoRead(s, buf + n, cnt - n, &more, nullptr);
  if (retCnt) *retCnt = n + more;
  return st;
}

}  // namespace simvisa
