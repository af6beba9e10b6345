// SPDX-License-Identifier: MIT
// The reference help that the build ships (bin/CR-visa.hlp) has a topic for
// every keyword the help menus ask for: the title of every operation panel
// of visaio.uir (Operation Help), the VISA name of every row of the attribute
// table (Attribute Help) and of the event table (Event Help). An attribute's
// topic gives what its rows say: the interface classes and whether it can be set.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "morven/nametables.h"
#include "refhelp.h"
#include "resource.h"

namespace rh = ui::refhelp;

namespace {

rh::Document Shipped() {
  std::ifstream in(REFHELP_FILE, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  rh::Document doc;
  std::string error;
  EXPECT_TRUE(rh::ReadCompiled(s.str(), &doc, &error)) << REFHELP_FILE << ": " << error;
  return doc;
}

// The topic of a name: the one whose key is the name (exactly, as the menus
// ask for it), or the one a keyword names.
const rh::Topic* TopicFor(const rh::Document& doc, const std::string& name) {
  for (const rh::Keyword& k : doc.keywords)
    if (k.word == name) return &doc.topics[static_cast<size_t>(k.topic)];
  return nullptr;
}

std::string ClassNames(uint32_t mask) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kClasses[] = {{1, "GPIB"},
                  {2, "VXI message-based"},
                  {4, "VXI register-based"},
                  {8, "GPIB-VXI message-based"},
                  {16, "GPIB-VXI register-based"},
                  {32, "VXI above logical address 255"},
                  {64, "serial"},
                  {128, "VXI without memory space"},
                  {256, "GPIB-VXI without memory space"},
                  {512, "PXI"},
                  {0, nullptr}};
  if (mask == 0x3FF) return "all interface classes";
  std::string s;
  for (int i = 0; kClasses[i].name; ++i)
    if (mask & kClasses[i].bit) s += (s.empty() ? "" : ", ") + std::string(kClasses[i].name);
  return s;
}

// The panels of visaio.uir that are not pages of an operation.
const std::set<std::string> kNotOperations = {"BUSY", "PAGE", "SESSION", "MAIN"};

TEST(RefHelpCoverage, EveryOperationPanelTitleHasATopic) {
  rh::Document doc = Shipped();
  std::string error;
  auto uir = ui::res::LoadResourceFile(VISAIO_UIR, &error);
  ASSERT_TRUE(uir) << error;
  int operations = 0;
  for (const auto& panel : uir->panels) {
    if (kNotOperations.count(panel.name)) continue;
    ++operations;
    EXPECT_NE(TopicFor(doc, panel.title), nullptr)
        << "no topic for the title \"" << panel.title << "\" of panel " << panel.name;
  }
  EXPECT_EQ(operations, 29);
}

TEST(RefHelpCoverage, EveryAttributeHasATopicWithItsRowsFacts) {
  rh::Document doc = Shipped();
  for (int i = 0; attributeTable[i].name; ++i) {
    const AttributeTableEntry& row = attributeTable[i];
    const rh::Topic* t = TopicFor(doc, row.name);
    ASSERT_NE(t, nullptr) << "no topic for " << row.name;
    EXPECT_EQ(t->key, row.name);
    std::string text = rh::PlainText(t->body);
    for (const char* fact : {"- Type: ", "- Range: ", "- Default: "})
      EXPECT_NE(text.find(fact), std::string::npos) << row.name << " lacks \"" << fact << "\"";
    std::string classes = ClassNames(AttributeInterfaceMask(row));
    std::string settable = IsAttributeWritable(row) ? "yes" : "no";
    bool oneRow = true;
    for (int j = 0; attributeTable[j].name; ++j)
      if (j != i && attributeTable[j].attributeId == row.attributeId) oneRow = false;
    std::string expected = oneRow ? "- Interface classes: " + classes + "\n\n- Can be set: " + settable
                                  : "- Interface classes: " + classes + "; can be set: " + settable;
    EXPECT_NE(text.find(expected), std::string::npos) << row.name << " lacks \"" << expected << "\"";
  }
}

TEST(RefHelpCoverage, EveryEventHasATopic) {
  rh::Document doc = Shipped();
  for (int i = 0; eventTable[i].name; ++i) {
    const rh::Topic* t = TopicFor(doc, eventTable[i].name);
    ASSERT_NE(t, nullptr) << "no topic for " << eventTable[i].name;
    std::string text = rh::PlainText(t->body);
    EXPECT_NE(text.find("- Interface classes: " + ClassNames(eventTable[i].interfaceMask)), std::string::npos)
        << eventTable[i].name;
  }
}

}  // namespace
