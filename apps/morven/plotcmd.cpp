// morven --plot: not yet built in.
#include <cstdio>

#include "app.h"

int RunPlotCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "error: --plot is not available in this build\n");
  return 2;
}
