// SPDX-License-Identifier: MIT
// The registrations of the layers above the core: their callback-name
// tables, the completion handler and their script commands.
#include "morven/extensions.h"

#include <cstddef>
#include <new>

#include "morven/errors.h"

namespace {

constexpr int kMaxCallbackTables = 8;
const ui::CallbackName* callbackTables[kMaxCallbackTables] = {};
int callbackTableCount = 0;
ui::CallbackName* combined = nullptr;

ViHndlr completionHandler = nullptr;

}  // namespace

int RegisterCallbackNames(const ui::CallbackName* table) {
  if (table == nullptr) return MORVEN_ERR_GENERAL;
  for (int i = 0; i < callbackTableCount; ++i)
    if (callbackTables[i] == table) return 0;
  if (combined != nullptr || callbackTableCount == kMaxCallbackTables) return MORVEN_ERR_GENERAL;
  callbackTables[callbackTableCount++] = table;
  return 0;
}

const ui::CallbackName* CombinedCallbackNames() {
  if (combined) return combined;
  size_t rows = 0;
  for (int i = 0; i < callbackTableCount; ++i) {
    for (const ui::CallbackName* row = callbackTables[i]; row->name; ++row) ++rows;
  }
  auto* table = new (std::nothrow) ui::CallbackName[rows + 1];
  if (!table) return nullptr;
  size_t at = 0;
  for (int i = 0; i < callbackTableCount; ++i) {
    for (const ui::CallbackName* row = callbackTables[i]; row->name; ++row) table[at++] = *row;
  }
  table[at] = {nullptr, nullptr};
  combined = table;
  return combined;
}

void RegisterCompletionHandler(ViHndlr handler) { completionHandler = handler; }

ViHndlr CompletionHandler() { return completionHandler; }

int RegisterScriptCommands(const SystemScriptCommand* table) {
  if (table == nullptr) return 0;
  for (const SystemScriptCommand* row = table; row->name; ++row) {
    int result = ui::RegisterScriptCommand(row->name, row->run);
    if (result < 0) return result;
  }
  return 0;
}
