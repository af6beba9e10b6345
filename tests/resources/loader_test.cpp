// SPDX-License-Identifier: MIT
// Resource file loader: the description of a good file, every kind of fault
// with its file and line, and the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "morven/ui.h"
#include "resource.h"

namespace {

using ui::res::ControlDesc;
using ui::res::PanelDesc;

TEST(ResourceLoader, ReadsFixture) {
  std::string error;
  auto file = ui::res::LoadResourceFile(FIXTURE_UIR, &error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->panels.size(), 3u);

  const PanelDesc* read = file->FindPanel(22);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "READ");
  EXPECT_EQ(read->title, "Read");
  EXPECT_EQ(read->height, 200);
  EXPECT_EQ(read->width, 420);
  EXPECT_EQ(read->backColor, 0xE0E0E0);
  EXPECT_EQ(read->frameStyle, 4);
  EXPECT_TRUE(read->titleBarVisible);
  ASSERT_EQ(read->controls.size(), 5u);
  for (size_t i = 0; i < read->controls.size(); ++i) EXPECT_EQ(read->controls[i].id, int(i) + 1);

  const ControlDesc& count = read->controls[0];
  EXPECT_EQ(count.kind, ui::UI_KIND_NUMERIC);
  EXPECT_EQ(count.mode, ui::UI_MODE_INPUT);
  EXPECT_EQ(count.dataType, ui::UI_DT_UINT32);
  EXPECT_EQ(count.minValue, 1);
  EXPECT_EQ(count.maxValue, 0x100000);
  EXPECT_EQ(count.value, 1024);
  EXPECT_EQ(count.label, "Count");
  EXPECT_EQ(count.height, 20);  // the kind's default size
  EXPECT_EQ(count.width, 80);

  const ControlDesc& label = read->controls[1];
  EXPECT_EQ(label.kind, ui::UI_KIND_LABEL);
  EXPECT_TRUE(label.name.empty());
  EXPECT_TRUE(label.sizeToText);
  EXPECT_EQ(label.text, "Bytes to read");

  const ControlDesc& execute = read->controls[2];
  EXPECT_EQ(execute.callback, "ExecuteRead");
  EXPECT_EQ(execute.callbackLine, 29);
  EXPECT_EQ(execute.line, 24);

  const ControlDesc& status = read->controls[3];
  EXPECT_EQ(status.mode, ui::UI_MODE_DISPLAY);
  EXPECT_EQ(status.format, ui::UI_FMT_HEX);
  EXPECT_EQ(status.minValue, INT32_MIN);
  EXPECT_EQ(status.maxValue, INT32_MAX);
  EXPECT_EQ(status.value, 0);

  EXPECT_EQ(read->controls[4].text, "first line\nsecond");
  EXPECT_EQ(read->controls[4].dataType, ui::UI_DT_STRING);

  const PanelDesc* in = file->FindPanel(10);
  ASSERT_TRUE(in);
  const ControlDesc& space = in->controls[0];
  EXPECT_EQ(space.kind, ui::UI_KIND_RING);
  ASSERT_EQ(space.items.size(), 2u);
  EXPECT_EQ(space.items[0].text, "VI_A16_SPACE");
  EXPECT_EQ(space.items[0].value, 1);
  EXPECT_EQ(space.items[1].text, "VI_A24_SPACE");
  EXPECT_EQ(space.items[1].value, 2);
  EXPECT_TRUE(space.hasValue);
  EXPECT_EQ(space.value, 2);
  EXPECT_EQ(in->FindControl("WIDTH8")->value, 1);
  EXPECT_EQ(in->FindControl("WIDTH16")->value, 0);
  EXPECT_EQ(in->FindControl("WIDTH16")->id, in->FindControl("WIDTH8")->id + 1);
  EXPECT_EQ(in->FindControl("WIDTH32")->id, in->FindControl("WIDTH16")->id + 1);
  EXPECT_EQ(in->FindControl("VALUE")->minValue, -128);

  const PanelDesc* main = file->FindPanel(28);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->callback, "MainPanelCallback");
  EXPECT_EQ(main->callbackLine, 67);
  EXPECT_FALSE(main->titleBarVisible);
  const ControlDesc& timer = main->controls[0];
  EXPECT_EQ(timer.kind, ui::UI_KIND_TIMER);
  EXPECT_EQ(timer.interval, 200);
  EXPECT_FALSE(timer.enabled);
  EXPECT_EQ(timer.callbackLine, 74);

  EXPECT_EQ(file->FindPanel(99), nullptr);
}

struct BadCase {
  const char* text;
  const char* error;  // expected "t.uir:LINE: ..." (a prefix when it ends in '*')
};

const BadCase kBadCases[] = {
    {"", "t.uir:1: no panels"},
    {"panels: []\n", "t.uir:1: no panels"},
    {"panels:\n  - number: 1\n    name: [A\n", "t.uir:4: *"},  // malformed YAML
    {"panels:\n  - name: A\n", "t.uir:2: panel without number"},
    {"panels:\n  - number: 1\n", "t.uir:2: panel 1 without name"},
    {"panels:\n  - {number: 1, name: A}\n  - {number: 1, name: B}\n",
     "t.uir:3: duplicate panel number 1 (first at line 2)"},
    {"panels:\n  - {number: 1, name: A}\n  - {number: 2, name: A}\n",
     "t.uir:3: duplicate panel name 'A' (first at line 2)"},
    {"panels:\n  - {number: 0, name: A}\n", "t.uir:2: number: 0 is out of range 1..2147483647"},
    {"panels:\n  - {number: x1, name: A}\n", "t.uir:2: number: 'x1' is not an integer"},
    {"panels:\n  - {number: 1, name: 2A}\n", "t.uir:2: name: '2A' is not a name (letters, digits, _)"},
    {"panels:\n  - number: 1\n    name: A\n    widht: 3\n", "t.uir:4: unknown key 'widht' in panel"},
    {"panels:\n  - number: 1\n    name: A\n    number: 2\n", "t.uir:4: duplicate key 'number' in panel"},
    {"panels:\n  - number: 1\n    name: A\n    frameStyle: round\n",
     "t.uir:4: frameStyle: unknown value 'round' (window, thin, page)"},
    {"panels:\n  - number: 1\n    name: A\n    backColor: 0x1000000\n",
     "t.uir:4: backColor: '0x1000000' is not a colour 0x000000..0xFFFFFF"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n      - name: X\n",
     "t.uir:5: control without kind"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n      - name: X\n        kind: slider\n",
     "t.uir:6: unknown kind 'slider' (numeric, string, textbox, list, ring, toggle, radio, led, "
     "button, label, box, timer)"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n      - {name: X, kind: numeric, dataType: int64}\n",
     "t.uir:5: dataType: unknown data type 'int64' (int8, int16, int32, uint8, uint16, uint32, "
     "uint64)"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - {name: X, kind: button}\n      - {name: Y, kind: led}\n      - {name: X, kind: led}\n",
     "t.uir:7: duplicate control name 'X' in panel A (first at line 5)"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        dataType: uint8\n        value: 256\n",
     "t.uir:7: value: 256 is out of range 0..255"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        min: 10\n        max: 5\n",
     "t.uir:7: min 10 is above max 5"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        dataType: uint64\n        value: 0x10000000000000000\n",
     "t.uir:7: value: '0x10000000000000000' is not an unsigned 64-bit integer"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        dataType: uint64\n        value: -1\n",
     "t.uir:7: value: '-1' is not an unsigned 64-bit integer"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        dataType: uint64\n        max: 0x8000000000000000\n"
     "        value: 0x8000000000000001\n",
     "t.uir:8: value: 0x8000000000000001 is out of range 0..9223372036854775808"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        dataType: uint64\n        min: 0xFFFFFFFFFFFFFFFF\n"
     "        max: 0x8000000000000000\n",
     "t.uir:8: min 18446744073709551615 is above max 9223372036854775808"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: ring\n        items: [[a, 1], [b, 2]]\n        value: 3\n",
     "t.uir:7: value 3 is not the value of an entry"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: list\n        items:\n          - {text: a}\n",
     "t.uir:7: item without value"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: numeric\n        items: []\n",
     "t.uir:6: key 'items' does not apply to a numeric"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: toggle\n        value: maybe\n",
     "t.uir:6: value: 'maybe' is not true or false"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: button\n        callback: Do-It\n",
     "t.uir:6: callback: 'Do-It' is not a name (letters, digits, _)"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: timer\n        interval: 0\n",
     "t.uir:6: interval: 0 is out of range 1..2147483647"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: led\n        textBgColor: red\n",
     "t.uir:6: textBgColor: 'red' is not a colour 0x000000..0xFFFFFF or transparent"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: textbox\n        anchor: [left, middle]\n",
     "t.uir:6: anchor: unknown value 'middle' (left, top, right, bottom)"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: textbox\n        anchor: [right, right]\n",
     "t.uir:6: anchor: edge 'right' given twice"},
    {"panels:\n  - number: 1\n    name: A\n    controls:\n"
     "      - kind: textbox\n        anchor: []\n",
     "t.uir:6: anchor: expected an edge or a list of edges"},
    {"panels:\n  - number: 1\n    name: A\n    sizable: yes\n",
     "t.uir:4: sizable: 'yes' is not true or false"},
};

TEST(ResourceLoader, FaultsNameFileAndLine) {
  for (const BadCase& c : kBadCases) {
    std::string error;
    auto file = ui::res::ParseResourceText(c.text, "t.uir", &error);
    EXPECT_FALSE(file) << c.text;
    std::string expected = c.error;
    if (expected.back() == '*') {
      expected.pop_back();
      EXPECT_EQ(error.substr(0, expected.size()), expected) << c.text << "\n-> " << error;
      EXPECT_GT(error.size(), expected.size()) << "a reason follows the line";
    } else {
      EXPECT_EQ(error, expected) << c.text;
    }
  }
}

// uint64 limits and values above INT64_MAX keep their bit pattern.
TEST(ResourceLoader, Unsigned64NumericsTakeTheWholeRange) {
  std::string error;
  auto file = ui::res::ParseResourceText(
      "panels:\n  - number: 1\n    name: A\n    controls:\n"
      "      - {name: WHOLE, kind: numeric, dataType: uint64}\n"
      "      - {name: HIGH, kind: numeric, dataType: uint64, min: 0x8000000000000000, "
      "max: 18446744073709551614, value: 0xFFFFFFFFFFFFFFFE, format: hex}\n"
      "      - {name: ABOVE, kind: numeric, dataType: uint64, min: 0x8000000000000000}\n",
      "t.uir", &error);
  ASSERT_TRUE(file) << error;
  const PanelDesc* a = file->FindPanel(1);
  const ControlDesc* whole = a->FindControl("WHOLE");
  EXPECT_EQ(whole->dataType, ui::UI_DT_UINT64);
  EXPECT_EQ(whole->minValue, 0);
  EXPECT_EQ(static_cast<uint64_t>(whole->maxValue), UINT64_MAX);
  EXPECT_EQ(whole->value, 0);
  const ControlDesc* high = a->FindControl("HIGH");
  EXPECT_EQ(static_cast<uint64_t>(high->minValue), 0x8000000000000000u);
  EXPECT_EQ(static_cast<uint64_t>(high->maxValue), 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(static_cast<uint64_t>(high->value), 0xFFFFFFFFFFFFFFFEu);
  // Without a value a control starts at the allowed value nearest to 0.
  EXPECT_EQ(static_cast<uint64_t>(a->FindControl("ABOVE")->value), 0x8000000000000000u);
}

TEST(ResourceLoader, CachesByPathAndRereadsChangedFiles) {
  std::string path = testing::TempDir() + std::to_string(::getpid()) + "_cache_test.uir";
  std::ofstream(path) << "panels:\n  - {number: 5, name: FIVE}\n";
  std::string error;
  auto first = ui::res::LoadResourceFile(path, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(ui::res::LoadResourceFile(path, &error), first);  // cached

  std::ofstream(path) << "panels:\n  - {number: 6, name: SIX, title: changed}\n";
  auto second = ui::res::LoadResourceFile(path, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->FindPanel(6));
  EXPECT_TRUE(first->FindPanel(5));  // a description handed out stays valid

  std::ofstream(path) << "panels:\n  - {number: 6, name: SIX}\n  - {number: 6, name: SEVEN}\n";
  EXPECT_FALSE(ui::res::LoadResourceFile(path, &error));
  EXPECT_EQ(error, path + ":3: duplicate panel number 6 (first at line 2)");

  EXPECT_FALSE(ui::res::LoadResourceFile(path + ".missing", &error));
  EXPECT_EQ(error, path + ".missing: cannot read: No such file or directory");
}

// Files a user may find in a resource file's place: each is refused at once
// (a FIFO without a writer must not block the open) with the file's name and
// the reason, with the line where the fault is in the text.
TEST(ResourceLoader, UnusableFilesAreNamedWithTheReason) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / ("unusable-uir-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string good = "panels:\n  - {number: 1, name: ONE}\n";
  auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;  // after "PATH"
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       ": cannot read: Is a FIFO, not a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, ": cannot read: Is a directory"},
      {"loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       ": cannot read: Too many levels of symbolic links"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       ": cannot read: Is a character device, not a regular file"},
      {"empty", [&](const fs::path& p) { write(p, ""); }, ": the file is empty"},
      {"binary", [&](const fs::path& p) { write(p, good + std::string("\x7f" "ELF\0\x02\x01", 7)); },
       ":3: not a text file (a NUL byte)"},
      {"truncated", [&](const fs::path& p) { write(p, good.substr(0, good.size() - 8)); },
       ":2: end of map flow not found"},
      {"huge", [&](const fs::path& p) {
         write(p, good);
         fs::resize_file(p, ui::res::kMaxResourceFileBytes + 1);  // sparse: cheap to make
       },
       ": larger than the 4194304 bytes a resource file may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".uir");
    c.make(path);
    std::string error;
    EXPECT_FALSE(ui::res::LoadResourceFile(path.string(), &error));
    EXPECT_EQ(error, path.string() + c.error);
  }
  // Just at the bound the file is read (its trailing blanks are no fault).
  const fs::path bound = dir / "bound.uir";
  write(bound, good + std::string(ui::res::kMaxResourceFileBytes - good.size(), ' '));
  std::string error;
  EXPECT_TRUE(ui::res::LoadResourceFile(bound.string(), &error)) << error;
  fs::remove_all(dir);
}

}  // namespace
