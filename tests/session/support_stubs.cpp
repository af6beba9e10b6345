// The host's and the operations' functions that morven_session calls, for a
// suite that opens no window.
#include "morven/host.h"
#include "morven/ui.h"

ViStatus EventHandler(ViSession, ViEventType, ViEvent, ViAddr) {
  return VI_SUCCESS;
}
void* PanelModule() {
  return nullptr;
}
const char* PanelModuleDirectory() {
  return ".";
}
int LoadVisaioPanel(int, int) {
  return ui::UI_ERR_NO_SUCH_RESOURCE;
}
ViSession DefaultResourceManager() {
  return 0;
}
void CallWindowHook(int) {}
uint64_t UiThreadId() {
  return 0;
}
