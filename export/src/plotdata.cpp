// SPDX-License-Identifier: MIT
// Reading numbers out of a read's data for a plot (morven/plotdata.h).
#include "morven/plotdata.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

const PlotElementName kPlotElementNames[] = {
    {"ascii", PLOT_ASCII, 0},     {"int8", PLOT_INT8, 1},       {"int16", PLOT_INT16, 2},
    {"int32", PLOT_INT32, 4},     {"int64", PLOT_INT64, 8},     {"uint8", PLOT_UINT8, 1},
    {"uint16", PLOT_UINT16, 2},   {"uint32", PLOT_UINT32, 4},   {"float32", PLOT_FLOAT32, 4},
    {"float64", PLOT_FLOAT64, 8}, {nullptr, PlotElement{}, 0},
};

namespace {

const PlotElementName* RowOf(PlotElement element) {
  for (size_t i = 0; kPlotElementNames[i].name; ++i)
    if (kPlotElementNames[i].element == element) return &kPlotElementNames[i];
  return nullptr;
}

bool IsSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNumberChar(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' ||
         std::strchr("nNaAiIfFtTyY", c) != nullptr;
}

template <class T>
T Load(const unsigned char* at, bool bigEndian) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, at, sizeof(T));
  if (bigEndian) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class T>
void LoadAll(const unsigned char* at, size_t count, bool bigEndian, std::vector<double>* values) {
  values->resize(count);
  double* out = values->data();
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(Load<T>(at + i * sizeof(T), bigEndian));
}

bool ParseAscii(std::string_view text, std::vector<double>* values, std::string* why) {
  values->clear();
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    if (at == text.size()) break;
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string_view token = text.substr(at, end - at);
    std::string_view number = token;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double value = 0;
    const auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
      value = number.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || ptr != number.data() + number.size()) {
      *why = "value " + std::to_string(values->size() + 1) + " (\"" + std::string(token.substr(0, 40)) +
             "\") is not a number";
      return false;
    }
    values->push_back(value);
    at = end;
  }
  return true;
}

}  // namespace

size_t PlotElementSize(PlotElement element) {
  const PlotElementName* row = RowOf(element);
  return row ? row->size : 0;
}

bool ParsePlotType(std::string_view text, PlotInterpretation* how) {
  for (size_t i = 0; kPlotElementNames[i].name; ++i) {
    const std::string_view name = kPlotElementNames[i].name;
    if (text.substr(0, name.size()) != name) continue;
    const std::string_view rest = text.substr(name.size());
    const bool binary = kPlotElementNames[i].size > 0;
    // "int8" and "int16" share a beginning: only a whole name or a name
    // with its byte order counts.
    if (!rest.empty() && !(binary && (rest == "le" || rest == "be"))) continue;
    how->element = kPlotElementNames[i].element;
    how->bigEndian = rest == "be";
    return true;
  }
  return false;
}

std::string PlotTypeName(const PlotInterpretation& how) {
  const PlotElementName* row = RowOf(how.element);
  if (!row) return "?";
  std::string name = row->name;
  if (row->size > 1) name += how.bigEndian ? "be" : "le";
  return name;
}

bool FindPlotBlock(std::string_view data, PlotBlock* block, std::string* why) {
  size_t at = 0;
  while (at < data.size() && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n')) ++at;
  if (at + 1 >= data.size() || data[at] != '#' || data[at + 1] < '0' || data[at + 1] > '9') return false;
  const size_t digits = static_cast<size_t>(data[at + 1] - '0');
  if (digits == 0) {
    block->indefinite = true;
    block->start = at + 2;
    size_t end = data.size();
    if (end > block->start && data[end - 1] == '\n') --end;
    block->length = end - block->start;
    return true;
  }
  if (at + 2 + digits > data.size()) {
    if (why) *why = "the block's header is cut short";
    return false;
  }
  uint64_t length = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = data[at + 2 + i];
    if (c < '0' || c > '9') {
      if (why) *why = "the block's length is not a number";
      return false;
    }
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  block->indefinite = false;
  block->start = at + 2 + digits;
  if (length > data.size() - block->start) {
    if (why)
      *why = "the block says " + std::to_string(length) + " bytes, the data holds " +
             std::to_string(data.size() - block->start);
    return false;
  }
  block->length = static_cast<size_t>(length);
  return true;
}

PlotInterpretation GuessPlotInterpretation(std::string_view data) {
  PlotInterpretation how;
  PlotBlock block;
  std::string_view contents = data;
  const bool framed = FindPlotBlock(data, &block, nullptr);
  if (framed) contents = data.substr(block.start, block.length);
  bool text = !contents.empty();
  bool digit = false;
  for (unsigned char c : contents) {
    if (!IsNumberChar(c) && !IsSeparator(static_cast<char>(c))) {
      text = false;
      break;
    }
    digit |= c >= '0' && c <= '9';
  }
  if (text && digit) {
    how.element = PLOT_ASCII;
  } else if (framed) {
    how.element = contents.size() % 2 == 0 ? PLOT_INT16 : PLOT_INT8;
  } else {
    how.element = PLOT_UINT8;
  }
  return how;
}

bool InterpretPlotData(std::string_view data, const PlotInterpretation& how, std::vector<double>* values,
                       std::string* why, std::string* note) {
  values->clear();
  if (note) note->clear();
  std::string_view contents = data;
  if (how.framing == PLOT_FRAME_BLOCK) {
    PlotBlock block;
    std::string fault;
    if (FindPlotBlock(data, &block, &fault)) {
      contents = data.substr(block.start, block.length);
    } else if (!fault.empty()) {
      *why = fault;
      return false;
    }
  }
  if (how.offset > contents.size()) {
    *why = "the offset " + std::to_string(how.offset) + " is past the data's " + std::to_string(contents.size()) +
           " bytes";
    return false;
  }
  contents.remove_prefix(how.offset);
  if (how.element == PLOT_ASCII) return ParseAscii(contents, values, why);
  const size_t size = PlotElementSize(how.element);
  if (size == 0) {
    *why = "unknown element type";
    return false;
  }
  const size_t count = contents.size() / size;
  if (note && contents.size() % size)
    *note = std::to_string(contents.size() % size) + " bytes after the last whole element left out";
  const auto* at = reinterpret_cast<const unsigned char*>(contents.data());
  switch (how.element) {
    case PLOT_INT8: LoadAll<int8_t>(at, count, how.bigEndian, values); break;
    case PLOT_INT16: LoadAll<int16_t>(at, count, how.bigEndian, values); break;
    case PLOT_INT32: LoadAll<int32_t>(at, count, how.bigEndian, values); break;
    case PLOT_INT64: LoadAll<int64_t>(at, count, how.bigEndian, values); break;
    case PLOT_UINT8: LoadAll<uint8_t>(at, count, how.bigEndian, values); break;
    case PLOT_UINT16: LoadAll<uint16_t>(at, count, how.bigEndian, values); break;
    case PLOT_UINT32: LoadAll<uint32_t>(at, count, how.bigEndian, values); break;
    case PLOT_FLOAT32: LoadAll<float>(at, count, how.bigEndian, values); break;
    case PLOT_FLOAT64: LoadAll<double>(at, count, how.bigEndian, values); break;
    default: break;
  }
  return true;
}

PlotStats ComputePlotStats(const double* values, size_t count) {
  PlotStats stats;
  double sum = 0, squares = 0;
  for (size_t i = 0; i < count; ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) {
      ++stats.notFinite;
      continue;
    }
    if (stats.count == 0) {
      stats.min = stats.max = v;
    } else {
      stats.min = std::min(stats.min, v);
      stats.max = std::max(stats.max, v);
    }
    ++stats.count;
    sum += v;
    squares += v * v;
  }
  if (stats.count) {
    stats.mean = sum / static_cast<double>(stats.count);
    stats.rms = std::sqrt(squares / static_cast<double>(stats.count));
  }
  return stats;
}

std::string PlotCsv(const std::vector<double>& values) {
  std::string csv = "index,value\n";
  csv.reserve(csv.size() + values.size() * 12);
  char text[64];
  for (size_t i = 0; i < values.size(); ++i) {
    char* end = std::to_chars(text, text + sizeof text, i).ptr;
    *end++ = ',';
    const double v = values[i];
    if (std::isnan(v)) {
      std::memcpy(end, "NaN", 3);
      end += 3;
    } else if (std::isinf(v)) {
      const char* inf = v < 0 ? "-Inf" : "Inf";
      std::memcpy(end, inf, std::strlen(inf));
      end += std::strlen(inf);
    } else {
      end = std::to_chars(end, text + sizeof text - 1, v).ptr;
    }
    *end++ = '\n';
    csv.append(text, end);
  }
  return csv;
}
