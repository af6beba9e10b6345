// SPDX-License-Identifier: MIT
/* A host that uses only the nine exports: starts the system (own UI thread
 * with `own`, the caller's thread otherwise), opens a session, closes
 * everything and returns from main. With `twice`, a second start (refused)
 * comes before the rest. The process must be gone within 2 s of the last
 * call: SIGALRM ends it otherwise. */
#include <string.h>
#include <unistd.h>

#include "morven/exports.h"

int main(int argc, char** argv) {
  int16_t own = argc > 1 && strcmp(argv[1], "own") == 0;
  if (LoadInitialPanels(1, own) != 1) return 3;
  if (argc > 2 && strcmp(argv[2], "twice") == 0 && LoadInitialPanels(1, own) != 0) return 4;
  if (OpenVisaSession("GPIB0::5::INSTR") != 1) return 5;
  CloseAllExtResources();
  alarm(2);
  return 0;
}
