// SPDX-License-Identifier: MIT
// The callback names of this folder's operations, as the panel resource
// binds them.
#include "morven/extensions.h"
#include "morven/history.h"
#include "morven/moves.h"
#include "morven/ops.h"

namespace {

template <class F>
void* Entry(F function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

const ui::CallbackName kOpsCallbackNames[] = {
    {"ExecuteRead", Entry(ExecuteRead)},
    {"ExecuteWrite", Entry(ExecuteWrite)},
    {"WriteDataKey", Entry(WriteDataKey)},
    {"ExecuteAssertTrigger", Entry(ExecuteAssertTrigger)},
    {"ExecuteReadSTB", Entry(ExecuteReadSTB)},
    {"ExecuteClear", Entry(ExecuteClear)},
    {"ExecuteSetBuf", Entry(ExecuteSetBuf)},
    {"ExecuteFlush", Entry(ExecuteFlush)},
    {"ExecuteCommandQuery", Entry(ExecuteCommandQuery)},
    {"ExecuteControlREN", Entry(ExecuteControlREN)},
    {"ExecuteAbort", Entry(ExecuteAbort)},
    {"ExecuteEnableEvent", Entry(ExecuteEnableEvent)},
    {"ExecuteDisableEvent", Entry(ExecuteDisableEvent)},
    {"ExecuteDiscardEvents", Entry(ExecuteDiscardEvents)},
    {"ExecuteWaitOnEvent", Entry(ExecuteWaitOnEvent)},
    {"ExecuteClearList", Entry(ExecuteClearList)},
    {"ExecuteGetAttrribute", Entry(ExecuteGetAttrribute)},
    {"SetAttributeChange", Entry(SetAttributeChange)},
    {"ExecuteSetAttribute", Entry(ExecuteSetAttribute)},
    {"LockShared", Entry(LockShared)},
    {"LockExclusive", Entry(LockExclusive)},
    {"ExecuteLock", Entry(ExecuteLock)},
    {"ExecuteUnlock", Entry(ExecuteUnlock)},
    {"ExecuteIn", Entry(ExecuteIn)},
    {"ExecuteOut", Entry(ExecuteOut)},
    {"ExecuteMap", Entry(ExecuteMap)},
    {"ExecuteUnmap", Entry(ExecuteUnmap)},
    {"ExecutePeek", Entry(ExecutePeek)},
    {"ExecutePoke", Entry(ExecutePoke)},
    {"DataReadWidth", Entry(DataReadWidth)},
    {"OutWidth8", Entry(OutWidth8)},
    {"OutWidth16", Entry(OutWidth16)},
    {"OutWidth32", Entry(OutWidth32)},
    {"PokeWidth8", Entry(PokeWidth8)},
    {"PokeWidth16", Entry(PokeWidth16)},
    {"PokeWidth32", Entry(PokeWidth32)},
    // The help menus of the status displays, attribute and event lists
    // (help/, morven/helpmenu.h).
    {"StatusCallback", Entry(StatusCallback)},
    {"AttributeCallback", Entry(AttributeCallback)},
    {"EventCallback", Entry(EventCallback)},
    {"ExecuteMoveIn", Entry(ExecuteMoveIn)},
    {"MoveInIndex", Entry(MoveInIndex)},
    {"MoveOutCount", Entry(MoveOutCount)},
    {"MoveOutIndex", Entry(MoveOutIndex)},
    {"MoveOutValue", Entry(MoveOutValue)},
    {"MoveOutWidth8", Entry(MoveOutWidth8)},
    {"MoveOutWidth16", Entry(MoveOutWidth16)},
    {"MoveOutWidth32", Entry(MoveOutWidth32)},
    {"ExecuteMoveOut", Entry(ExecuteMoveOut)},
    {"ExecuteMove", Entry(ExecuteMove)},
    {"ExecuteMemAlloc", Entry(ExecuteMemAlloc)},
    {"ExecuteMemFree", Entry(ExecuteMemFree)},
    {nullptr, nullptr},
};

void RegisterOperations() {
  RegisterCallbackNames(kOpsCallbackNames);
  RegisterCompletionHandler(EventHandler);
  RegisterScriptCommands(kHistoryScriptCommands);
}
