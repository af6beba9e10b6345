// SPDX-License-Identifier: MIT
// Ordered lists of item pointers with 1-based positions.
//
// Items are appended at the end, removed by position and found by a scan from
// the front that stops at the first match. The list holds pointers only; the
// items themselves stay owned by the caller. Allocation failure is a result
// (TOOLBOX_OUT_OF_MEMORY), never an exception.
#pragma once

#include <cstddef>

#include "morven/errors.h"

enum : int {
  TOOLBOX_OUT_OF_MEMORY = MORVEN_ERR_OUT_OF_MEMORY,
  TOOLBOX_BAD_POSITION = MORVEN_ERR_BAD_POSITION,
  TOOLBOX_NO_LIST = MORVEN_ERR_GENERAL,
};

// Position meaning "the end of the list" for ListRemoveItem.
enum : int { END_OF_LIST = -1 };

struct ListRecord;
using ListType = ListRecord*;

// A match test for ListFindItem: nonzero when `item` matches `key`.
using ListMatchFn = int (*)(const void* item, const void* key);

// A new empty list, or nullptr when memory is exhausted.
ListType ListCreate();
// Frees the list (not its items); nullptr is accepted.
void ListDispose(ListType list);
// Number of items (0 for nullptr).
int ListNumItems(ListType list);
// Appends at the end. Result: the new item's position (>= 1) or an error.
int ListAppendItem(ListType list, void* item);
// The item at `position` (1 .. ListNumItems), nullptr outside.
void* ListGetItem(ListType list, int position);
// Removes the item at `position` (END_OF_LIST: the last one) and stores it in
// *item when item is not nullptr. Result: 0 or an error.
int ListRemoveItem(ListType list, int position, void** item);
// First position >= startPosition whose item matches key, 0 when none.
int ListFindItem(ListType list, const void* key, ListMatchFn match, int startPosition = 1);

template <typename T>
T* ListGetItemAs(ListType list, int position) {
  return static_cast<T*>(ListGetItem(list, position));
}
