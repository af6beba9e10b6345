// SPDX-License-Identifier: MIT
// The escape codec's display in a text box: the formatted pieces are
// appended as they come.
#include "escape_textbox.h"

#include "morven/codec.h"
#include "morven/ui.h"

namespace {

struct TextBox {
  int panel;
  int control;
};

bool AppendPiece(void* context, const char* text, size_t length) {
  const auto* box = static_cast<const TextBox*>(context);
  return ui::AppendTextBox(box->panel, box->control, text, length) >= 0;
}

}  // namespace

void ShowEscapedData(const void* data, uint32_t count, int panel, int control) {
  ui::ResetTextBox(panel, control);
  TextBox box{panel, control};
  FormatEscapedData(data, count, AppendPiece, &box);
  ui::ScrollTextBoxToTop(panel, control);
}
