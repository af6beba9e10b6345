// SPDX-License-Identifier: MIT
#include "Toolbox.h"

#include <new>
#include <vector>

struct ListRecord {
  std::vector<void*> items;
};

ListType ListCreate() { return new (std::nothrow) ListRecord{}; }

void ListDispose(ListType list) { delete list; }

int ListNumItems(ListType list) { return list ? static_cast<int>(list->items.size()) : 0; }

int ListAppendItem(ListType list, void* item) {
  if (!list) return TOOLBOX_NO_LIST;
  try {
    list->items.push_back(item);
  } catch (const std::bad_alloc&) {
    return TOOLBOX_OUT_OF_MEMORY;
  }
  return static_cast<int>(list->items.size());
}

void* ListGetItem(ListType list, int position) {
  if (!list || position < 1 || static_cast<size_t>(position) > list->items.size()) return nullptr;
  return list->items[static_cast<size_t>(position) - 1];
}

int ListRemoveItem(ListType list, int position, void** item) {
  if (!list) return TOOLBOX_NO_LIST;
  if (position == END_OF_LIST) position = static_cast<int>(list->items.size());
  if (position < 1 || static_cast<size_t>(position) > list->items.size()) return TOOLBOX_BAD_POSITION;
  auto at = list->items.begin() + (position - 1);
  if (item) *item = *at;
  list->items.erase(at);
  return 0;
}

int ListFindItem(ListType list, const void* key, ListMatchFn match, int startPosition) {
  if (!list || !match) return 0;
  if (startPosition < 1) startPosition = 1;
  for (size_t i = static_cast<size_t>(startPosition) - 1; i < list->items.size(); ++i)
    if (match(list->items[i], key)) return static_cast<int>(i) + 1;
  return 0;
}
