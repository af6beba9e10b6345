// The escape codec: ConvertEscapes of any text stays inside the text and
// never makes more bytes than it had; any bytes shown by ShowEscapedData in
// a text box of the headless runtime are printable, and the shown text,
// without the line breaks the display adds, converts back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "escape.h"
#include "morven/ui.h"

namespace {
int panel = 0, box = 0;

std::string Convert(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  buffer.push_back('#');  // past the terminator: never touched
  const size_t length = std::strlen(buffer.data());
  const uint32_t count = ConvertEscapes(buffer.data());
  FUZZ_CHECK(count <= length);
  FUZZ_CHECK(buffer[count] == '\0');
  FUZZ_CHECK(buffer.back() == '#');
  return std::string(buffer.data(), count);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ui::StartRuntime(ui::UI_VIEW_HEADLESS) < 0) std::abort();
  panel = ui::NewPanel(0, "fuzz", 0, 0, 300, 400);
  box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 10, 10);
  if (panel <= 0 || box <= 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (box == 0) LLVMFuzzerInitialize(nullptr, nullptr);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Convert(bytes);

  ShowEscapedData(data, static_cast<uint32_t>(size), panel, box);
  size_t length = 0;
  FUZZ_CHECK(ui::GetTextBoxLength(panel, box, &length) >= 0);
  std::string shown(length + 1, '\0');
  FUZZ_CHECK(ui::GetCtrlValText(panel, box, shown.data(), shown.size()) >= 0);
  shown.resize(length);
  for (char c : shown) FUZZ_CHECK(c == '\n' || (c >= 0x20 && c <= 0x7E));
  std::erase(shown, '\n');
  FUZZ_CHECK(Convert(shown) == bytes);
  return 0;
}
