// SPDX-License-Identifier: MIT
// Resource files: any text makes either a description or one fault text
// "FILE:LINE: what" with a line inside the text; a description holds what
// resource.h promises of it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "check.h"
#include "morven/ui.h"
#include "numeric.h"
#include "resource.h"

namespace {

const char kName[] = "fuzz.uir";

// The line of "fuzz.uir:LINE: what", or -1 when the text is not of that form.
long FaultLine(const std::string& error) {
  const std::string prefix = std::string(kName) + ":";
  if (error.compare(0, prefix.size(), prefix) != 0) return -1;
  size_t i = prefix.size();
  long line = 0;
  size_t digits = 0;
  for (; i < error.size() && error[i] >= '0' && error[i] <= '9' && digits < 9; ++i, ++digits)
    line = line * 10 + (error[i] - '0');
  if (digits == 0 || error.compare(i, 2, ": ") != 0 || error.size() <= i + 2) return -1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto file = ui::res::ParseResourceText(text, kName, &error);
  if (std::getenv("MORVEN_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", file ? "loaded" : error.c_str());
  if (!file) {
    const long line = FaultLine(error);
    if (line < 0) std::fprintf(stderr, "fault text: %s\n", error.c_str());
    FUZZ_CHECK(line >= 0);
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line < 1 || line > lines) std::fprintf(stderr, "fault text: %s\n", error.c_str());
    FUZZ_CHECK(line >= 1 && line <= lines);
    return 0;
  }
  FUZZ_CHECK(file->path == kName);
  FUZZ_CHECK(!file->panels.empty());
  std::set<int> numbers;
  std::set<std::string> names;
  for (const ui::res::PanelDesc& p : file->panels) {
    FUZZ_CHECK(p.number > 0);
    FUZZ_CHECK(!p.name.empty());
    FUZZ_CHECK(numbers.insert(p.number).second);
    FUZZ_CHECK(names.insert(p.name).second);
    FUZZ_CHECK(file->FindPanel(p.number) == &p);
    std::set<std::string> controls;
    for (size_t i = 0; i < p.controls.size(); ++i) {
      const ui::res::ControlDesc& c = p.controls[i];
      FUZZ_CHECK(c.id == static_cast<int>(i) + 1);
      FUZZ_CHECK(ui::res::KindName(c.kind) != nullptr);
      FUZZ_CHECK(ui::res::DataTypeName(c.dataType) != nullptr);
      // Compared in the data type's order: uint64 keeps its bit pattern.
      using ui::detail::NumericLess;
      FUZZ_CHECK(!NumericLess(c.dataType, c.maxValue, c.minValue));
      FUZZ_CHECK(c.height >= 0 && c.width >= 0);
      if (c.kind == ui::UI_KIND_NUMERIC) FUZZ_CHECK(c.hasValue && !NumericLess(c.dataType, c.value, c.minValue) &&
                   !NumericLess(c.dataType, c.maxValue, c.value));
      if (!c.name.empty()) {
        FUZZ_CHECK(controls.insert(c.name).second);
        FUZZ_CHECK(p.FindControl(c.name) == &c);
      }
    }
  }
  return 0;
}
