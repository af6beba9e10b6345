// SPDX-License-Identifier: MIT
// The escape codec's text-box adapter: ShowEscapedData in a text box of the
// headless runtime.
#include <gtest/gtest.h>

#include <string>

#include "escape_textbox.h"
#include "morven/ui.h"

namespace {

class ShowEscapedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    panel = ui::NewPanel(0, "read", 0, 0, 300, 400);
    box = ui::NewCtrl(panel, ui::UI_KIND_TEXTBOX, "", 10, 10);
    ASSERT_GT(box, 0);
  }
  void TearDown() override { ui::StopRuntime(); }

  std::string Show(const std::string& bytes) {
    ShowEscapedData(bytes.data(), uint32_t(bytes.size()), panel, box);
    return Text();
  }
  std::string Text() {
    size_t length = 0;
    EXPECT_GE(ui::GetTextBoxLength(panel, box, &length), 0);
    std::string text(length + 1, '\0');
    ui::GetCtrlValText(panel, box, text.data(), text.size());
    text.resize(length);
    return text;
  }

  int panel = 0, box = 0;
};

// The box is emptied first and gets every piece of the text in order.
TEST_F(ShowEscapedDataTest, ReplacesTheTextWithTheWholeBlock) {
  ui::AppendTextBox(panel, box, "old", 3);
  EXPECT_EQ(Show("A\r\n\x01"), "A\\r\\n\n\\x01");
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += char(0x20 + (i * 7) % 95);
  for (char& c : bytes)
    if (c == '\\') c = '/';
  EXPECT_EQ(Show(bytes), bytes);
  EXPECT_EQ(Show(""), "");
}

TEST_F(ShowEscapedDataTest, UnknownTextBoxIsHarmless) {
  const std::string bytes(1000, 'a');
  ShowEscapedData(bytes.data(), uint32_t(bytes.size()), panel, box + 100);
  ShowEscapedData(bytes.data(), uint32_t(bytes.size()), panel + 100, box);
  EXPECT_EQ(Text(), "");
}

}  // namespace
