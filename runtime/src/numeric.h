// SPDX-License-Identifier: MIT
// Order and text of numeric values. Every numeric data type keeps its value
// (and its range) in an int64_t; UI_DT_UINT64 keeps the bit pattern of its
// unsigned value, so that 0..UINT64_MAX fits: its values compare and print
// as unsigned numbers, all others as signed ones.
#pragma once

#include <cstdint>
#include <string>

#include "morven/ui.h"

namespace ui::detail {

inline bool IsUnsigned64(int dataType) { return dataType == UI_DT_UINT64; }

// a < b in the order of the data type.
inline bool NumericLess(int dataType, int64_t a, int64_t b) {
  if (IsUnsigned64(dataType)) return static_cast<uint64_t>(a) < static_cast<uint64_t>(b);
  return a < b;
}

// v limited to [lo, hi] in the order of the data type (lo <= hi).
inline int64_t NumericClamp(int dataType, int64_t v, int64_t lo, int64_t hi) {
  if (NumericLess(dataType, v, lo)) return lo;
  if (NumericLess(dataType, hi, v)) return hi;
  return v;
}

// Decimal text of a value of the data type.
inline std::string NumericDecimal(int dataType, int64_t v) {
  if (IsUnsigned64(dataType)) return std::to_string(static_cast<uint64_t>(v));
  return std::to_string(v);
}

}  // namespace ui::detail
