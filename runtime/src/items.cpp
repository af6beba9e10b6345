// SPDX-License-Identifier: MIT
// The packed entries of list and ring controls (items.h).
#include "items.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace ui::detail {

namespace {

// Blocks start small (a ring of a few entries) and double up to 64 KiB.
constexpr uint32_t kFirstBlockSize = 256;
constexpr uint32_t kBlockSize = 64 * 1024;
// Texts up to this long are looked for among the recent ones, once a list
// has this many entries (short lists and rings keep no table of them).
constexpr size_t kSharedUpTo = 256;
constexpr size_t kShareFrom = 64;
// Replaced texts are reclaimed once they add up to this much and to more
// than half of what the blocks hold.
constexpr size_t kReclaimAfter = 1 << 20;

}  // namespace

std::string_view ItemStore::Fit(std::string_view text) { return text.substr(0, UINT32_MAX); }

ItemStore::Entry ItemStore::Store(std::string_view text, int64_t value) {
  text = Fit(text);
  const uint32_t length = static_cast<uint32_t>(text.size());
  Recent* slot = nullptr;
  size_t hash = 0;
  if (!recent_ && index_.size() >= kShareFrom) recent_ = std::make_unique<std::array<Recent, 1024>>();
  if (recent_ && length <= kSharedUpTo) {
    hash = std::hash<std::string_view>{}(text);
    slot = &(*recent_)[hash % recent_->size()];
    if (slot->used && slot->hash == hash && slot->length == length &&
        std::memcmp(blocks_[slot->block].get() + slot->offset, text.data(), length) == 0)
      return {slot->block, slot->offset, length, value};
  }
  if (blocks_.empty() || blockSizes_.back() - used_ < length) {
    const uint32_t grown = blockSizes_.empty() ? kFirstBlockSize : std::min(kBlockSize, blockSizes_.back() * 2);
    const uint32_t size = std::max(length, grown);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    blockSizes_.push_back(size);
    used_ = 0;
  }
  const Entry e{static_cast<uint32_t>(blocks_.size() - 1), used_, length, value};
  if (length) std::memcpy(blocks_.back().get() + used_, text.data(), length);
  used_ += length;
  storedBytes_ += length;
  if (slot) *slot = {hash, e.block, e.offset, length, true};
  return e;
}

void ItemStore::push_back(std::string_view text, int64_t value) { index_.push_back(Store(text, value)); }

void ItemStore::Replace(size_t i, std::string_view text, int64_t value) {
  // A copy first: the text may be a view into this store.
  const std::string copy(Fit(text));
  replacedBytes_ += index_[i].length;
  index_[i] = Store(copy, value);
  if (replacedBytes_ > kReclaimAfter && replacedBytes_ > storedBytes_ / 2) Compact();
}

void ItemStore::Compact() {
  ItemStore fresh;
  for (size_t i = 0; i < index_.size(); ++i) {
    const ItemRef item = (*this)[i];
    fresh.push_back(item.text, item.value);
  }
  *this = std::move(fresh);
}

void ItemStore::clear() {
  // New containers: clear() would keep the deque's block map and the
  // vectors' room of a long list.
  *this = ItemStore();
}

}  // namespace ui::detail
