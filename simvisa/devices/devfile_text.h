// SPDX-License-Identifier: MIT
// Text helpers of the device-file model: message texts to bytes, the
// Python format mini-language of getters, the capture patterns of setters,
// and value conversion as the property specs ask for it.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/devfile.h"

namespace devfile {

// A property value: int, float or text (no specs: text as written).
using Value = std::variant<long long, double, std::string>;

// "\r" and "\n" written as two characters become CR and LF; BYTES(text)
// becomes the Latin-1 bytes of its text, up to the first ')' ("BYTES(\x00)"
// in double-quoted YAML is one NUL byte).
Bytes DecodeText(std::string_view text);
// The bytes spelt by hex digits ("DE AD" is 0xDE 0xAD); other characters
// are skipped, an odd last digit is dropped.
Bytes DecodeHex(std::string_view text);

// Trims blanks (only ' ') at both ends, as the simulator's file reader does.
std::string_view StripBlanks(std::string_view text);

// Formats a value with a Python str.format pattern ("{:.3f}", "V={}").
// RANDOM(min, max, n) in a field gives n random values joined by ", ".
// False (and *error) when the pattern or a field spec cannot be used.
bool PyFormat(std::string_view pattern, const Value& value, std::string* out,
              std::string* error = nullptr);

// Python's str() of a value.
std::string PyStr(const Value& value);

// Converts text (or a value) to the type a property's specs name, as Python's int(), float(),
// str() would. False when the text is not a valid literal of the type.
bool ConvertTo(ValueType type, const Value& in, Value* out);
bool ParseInt(std::string_view text, long long* out);
bool ParseFloat(std::string_view text, double* out);

// A setter pattern: literal text with one positional field and optionally a
// {ch_id} field, each field matching what its format type reads.
struct SetterPattern {
  std::regex re;
  int valueGroup = 0;  // regex group of the value
  int chGroup = 0;     // regex group of ch_id (0: none)
  char valueKind = 's';  // 'd' int, 'f' float, 'x' hex, 'o' octal, 'b' binary, 's' text
};
bool CompileSetter(std::string_view pattern, SetterPattern* out, std::string* error);
// Matches a whole message; value and channel id as typed values/text.
bool MatchSetter(const SetterPattern& p, const std::string& message, Value* value,
                 std::string* chId);

// Numbers written in a device file: decimal, 0x hex, 0o octal, 0b binary,
// optional sign.
bool ParseNumber(std::string_view text, long long* out);

std::string ToUpper(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace devfile
