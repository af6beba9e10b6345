// Events: enabling, queues, handlers, event contexts. Placeholders until the
// event module lands.
#include "internal.h"

namespace simvisa {
void EventsOnClose(Session&) {}
void EventsOnOpen(Session&) {}
void NotifyFailure(ViObject, ViStatus, const char*) {}
}  // namespace simvisa

using namespace simvisa;

SIMVISA_EXPORT ViStatus viEnableEvent(ViSession, ViEventType, ViUInt16, ViEventFilter) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viDisableEvent(ViSession, ViEventType, ViUInt16) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viDiscardEvents(ViSession, ViEventType, ViUInt16) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viWaitOnEvent(ViSession, ViEventType, ViUInt32, ViPEventType, ViPEvent) {
  return VI_ERROR_NSUP_OPER;
}
SIMVISA_EXPORT ViStatus viInstallHandler(ViSession, ViEventType, ViHndlr, ViAddr) { return VI_ERROR_NSUP_OPER; }
SIMVISA_EXPORT ViStatus viUninstallHandler(ViSession, ViEventType, ViHndlr, ViAddr) { return VI_ERROR_NSUP_OPER; }
