// SPDX-License-Identifier: MIT
// The layers below the host register with the core. A new layer with
// callbacks, a completion handler or script commands adds its registration
// function here (see docs/architecture.md).
#include "morven/host.h"
#include "morven/ops.h"
#include "morven/session.h"

void RegisterSystemModules() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterSessionWindows();
  RegisterOperations();
}
