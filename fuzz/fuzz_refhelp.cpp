// SPDX-License-Identifier: MIT
// The reference help format: any bytes, read as a compiled file, are refused
// or give a document whose pages can be shown and searched and which writes
// back to a file that reads as the same document; read as a source, they are
// refused with faults or give a document that survives the source writer and
// the compiled file unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "refhelp.h"

namespace rh = ui::refhelp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rh::Document doc, again;
  std::string error;
  if (rh::ReadCompiled(bytes, &doc, &error)) {
    for (const rh::Topic& t : doc.topics)
      for (const rh::Block& b : rh::Blocks(t.body))
        for (const rh::Run& r : b.runs) FUZZ_CHECK(r.link < static_cast<int>(doc.topics.size()));
    rh::Search(doc, "a e");
    for (const rh::Keyword& k : doc.keywords) FUZZ_CHECK(rh::FindKeyword(doc, k.word) >= 0);
    FUZZ_CHECK(rh::ReadCompiled(rh::WriteCompiled(doc), &again, &error));
    FUZZ_CHECK(again == doc);
  }
  std::vector<std::string> errors;
  if (rh::ParseSource(bytes, "fuzz.txt", &doc, &errors)) {
    std::vector<std::string> errors2;
    FUZZ_CHECK(rh::ParseSource(rh::WriteSource(doc), "again.txt", &again, &errors2));
    FUZZ_CHECK(again == doc);
    FUZZ_CHECK(rh::ReadCompiled(rh::WriteCompiled(doc), &again, &error));
    FUZZ_CHECK(again == doc);
  } else {
    FUZZ_CHECK(!errors.empty());
  }
  return 0;
}
