// The combined table of callback names: the fragments of every module of
// the library, one after the other, ended by one all-zero row. A module
// that is not part of this build simply has no fragment (weak reference).
// A new module with callbacks adds its fragment here.
#include <cstddef>
#include <new>

#include "morven/host.h"

extern const ui::CallbackName kSessionCallbackNames[] __attribute__((weak));
extern const ui::CallbackName kOpsCallbackNames[] __attribute__((weak));

namespace {

const ui::CallbackName* Fragment(int i) {
  switch (i) {
    case 0: return kSessionCallbackNames;
    case 1: return kOpsCallbackNames;
    default: return nullptr;
  }
}
constexpr int kFragments = 2;

ui::CallbackName* combined = nullptr;

}  // namespace

const ui::CallbackName* CombinedCallbackNames() {
  if (combined) return combined;
  size_t rows = 0;
  for (int i = 0; i < kFragments; ++i) {
    for (const ui::CallbackName* row = Fragment(i); row && row->name; ++row) ++rows;
  }
  auto* table = new (std::nothrow) ui::CallbackName[rows + 1];
  if (!table) return nullptr;
  size_t at = 0;
  for (int i = 0; i < kFragments; ++i) {
    for (const ui::CallbackName* row = Fragment(i); row && row->name; ++row) table[at++] = *row;
  }
  table[at] = {nullptr, nullptr};
  combined = table;
  return combined;
}
