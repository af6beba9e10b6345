// SPDX-License-Identifier: MIT
// The entries of a list or ring control, packed: the texts one after
// another in blocks (growing to 64 KiB), and an index of 24 bytes an entry (where its
// text lies, its length, its value). A text equal to one stored recently is
// not stored again: the entry points at the same bytes, so an event log,
// whose lines repeat a handful of texts, costs little more than its index.
// Appending never moves what is stored (the index grows in fixed pieces),
// and a clear gives all of it back.
//
// items[i] gives an entry by value (ItemRef): its text (a view into the
// store, valid until the store changes) and its value. Entries are
// appended, replaced one at a time or all cleared.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui::detail {

// An entry's text: reads as a std::string_view, converts to a std::string.
struct ItemText {
  std::string_view view;
  operator std::string_view() const { return view; }
  operator std::string() const { return std::string(view); }
  bool operator==(std::string_view other) const { return view == other; }
  size_t size() const { return view.size(); }
};

struct ItemRef {
  ItemText text;
  int64_t value = 0;
};

class ItemStore {
 public:
  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  ItemRef operator[](size_t i) const {
    const Entry& e = index_[i];
    return {{std::string_view(blocks_[e.block].get() + e.offset, e.length)}, e.value};
  }
  void push_back(std::string_view text, int64_t value);
  // Replaces entry i (its text stored anew: stored bytes may be shared).
  // The room replaced texts leave behind is reclaimed once it outgrows what
  // the blocks hold.
  void Replace(size_t i, std::string_view text, int64_t value);
  void clear();

 private:
  struct Entry {
    uint32_t block;
    uint32_t offset;
    uint32_t length;
    int64_t value;
  };
  // A text stored lately, by its hash.
  struct Recent {
    size_t hash = 0;
    uint32_t block = 0, offset = 0, length = 0;
    bool used = false;
  };
  // Where `text` lies: bytes stored lately that equal it, else a copy at the
  // end of the last block or of a new block (a text longer than a block gets
  // one of its own).
  Entry Store(std::string_view text, int64_t value);
  void Compact();
  // An entry's text is at most 4 GiB - 1 bytes; longer ones are cut there.
  static std::string_view Fit(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<uint32_t> blockSizes_;  // bytes each block can hold
  uint32_t used_ = 0;                 // bytes used in the last block
  std::deque<Entry> index_;
  std::unique_ptr<std::array<Recent, 1024>> recent_;
  size_t storedBytes_ = 0;    // bytes of texts in the blocks
  size_t replacedBytes_ = 0;  // bytes of texts replaced since the last reclaim
};

}  // namespace ui::detail
