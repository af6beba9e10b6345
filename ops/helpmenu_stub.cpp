// Stand-in for the right-click menu of attribute lists, until the help
// menus provide AttributeCallback: a right click passed on to it opens
// nothing and is not swallowed. Weak, so that the real callback wins
// wherever both are linked.
#include "morven/ops.h"

__attribute__((weak)) int AttributeCallback(int panel, int control, int event, void* callbackData,
                                            int eventData1, int eventData2) {
  (void)panel;
  (void)control;
  (void)event;
  (void)callbackData;
  (void)eventData1;
  (void)eventData2;
  return 0;
}
