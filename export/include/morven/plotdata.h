// SPDX-License-Identifier: MIT
// The numbers in a read's data, for a plot: the data taken as an IEEE 488.2
// block (definite length "#<n><length><bytes>", or indefinite "#0<bytes>"
// ended by a line end) or as it stands, its bytes read as ASCII numbers
// (separated by commas, semicolons, blanks or line ends; exponents, NaN and
// Inf) or as binary elements of a type, byte order and offset; a guess of
// that interpretation; and the statistics of a run of values. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum PlotElement : int {
  PLOT_ASCII = 1,
  PLOT_INT8,
  PLOT_INT16,
  PLOT_INT32,
  PLOT_INT64,
  PLOT_UINT8,
  PLOT_UINT16,
  PLOT_UINT32,
  PLOT_FLOAT32,
  PLOT_FLOAT64,
};

enum PlotFraming : int {
  PLOT_FRAME_NONE = 0,     // the data as it stands
  PLOT_FRAME_BLOCK = 1,    // inside an IEEE 488.2 block, found when the data has one
};

struct PlotInterpretation {
  PlotElement element = PLOT_ASCII;
  bool bigEndian = false;
  size_t offset = 0;  // bytes skipped before the first element (after a block's header)
  PlotFraming framing = PLOT_FRAME_BLOCK;
};

// The element types by name, as --as takes them: "ascii", "int8" ...
// "float64", with "le" or "be" after a binary type's name ("int16be");
// little-endian when neither. A table ended by an all-zero row.
struct PlotElementName {
  const char* name;
  PlotElement element;
  size_t size;  // bytes an element (0 for ascii)
};
extern const PlotElementName kPlotElementNames[];
bool ParsePlotType(std::string_view text, PlotInterpretation* how);
// The type's name as ParsePlotType takes it ("int16be", "ascii").
std::string PlotTypeName(const PlotInterpretation& how);
size_t PlotElementSize(PlotElement element);

// Where an IEEE 488.2 block's bytes are: false when data does not begin
// with one (leading blanks allowed). *why says what is wrong with a block
// that begins but does not fit (a length the data does not hold).
struct PlotBlock {
  size_t start = 0;   // the first byte of the block's contents
  size_t length = 0;  // bytes of contents
  bool indefinite = false;
};
bool FindPlotBlock(std::string_view data, PlotBlock* block, std::string* why);

// The interpretation a read's data most likely has: a block's contents as
// 16-bit integers (8-bit for an odd length), ASCII numbers when the bytes
// are numbers' characters, otherwise bytes.
PlotInterpretation GuessPlotInterpretation(std::string_view data);

// The values; false with *why when the data cannot be read so (a token
// that is not a number, a block that does not fit). *note, when given,
// tells of bytes left over after the last whole element.
bool InterpretPlotData(std::string_view data, const PlotInterpretation& how, std::vector<double>* values,
                       std::string* why, std::string* note = nullptr);

struct PlotStats {
  size_t count = 0;     // finite values counted
  size_t notFinite = 0; // NaN and infinities, left out
  double min = 0, max = 0, mean = 0, rms = 0;
};
PlotStats ComputePlotStats(const double* values, size_t count);

// index,value lines with a header line, values in their shortest exact form.
std::string PlotCsv(const std::vector<double>& values);
