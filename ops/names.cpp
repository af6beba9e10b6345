// The callback names of this folder's operations, as the panel resource
// binds them.
#include "morven/extensions.h"
#include "morven/history.h"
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
    {nullptr, nullptr},
};

void RegisterOperations() {
  RegisterCallbackNames(kOpsCallbackNames);
  RegisterCompletionHandler(EventHandler);
  RegisterScriptCommands(kHistoryScriptCommands);
}
