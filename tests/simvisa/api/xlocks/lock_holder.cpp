// SPDX-License-Identifier: MIT
// A process that holds VISA locks for the tests of locks across processes:
// opens the resource named on its command line and, for each line read from
// standard input, does one thing and answers the status on standard output:
//   x TIMEOUT       viLock exclusive
//   s KEY TIMEOUT   viLock shared with KEY ("-" for none)
//   u               viUnlock
//   c               viClose (the session), o opens it again
//   q               ends the process
#include <morven/visa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ViSession rm = VI_NULL, vi = VI_NULL;
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  if (viOpen(rm, argv[1], VI_NULL, 0, &vi) < VI_SUCCESS) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("ready\n");
  char line[512];
  while (std::fgets(line, sizeof line, stdin)) {
    char key[300] = "";
    unsigned timeout = 0;
    ViStatus st = VI_SUCCESS;
    switch (line[0]) {
      case 'x':
        timeout = static_cast<unsigned>(std::strtoul(line + 1, nullptr, 10));
        st = viLock(vi, VI_EXCLUSIVE_LOCK, timeout, VI_NULL, VI_NULL);
        break;
      case 's': {
        char given[300] = "";
        if (std::sscanf(line + 1, "%255s %u", key, &timeout) != 2) return 2;
        st = viLock(vi, VI_SHARED_LOCK, timeout, std::strcmp(key, "-") == 0 ? VI_NULL : key, given);
        break;
      }
      case 'u': st = viUnlock(vi); break;
      case 'c': st = viClose(vi); break;
      case 'o': st = viOpen(rm, argv[1], VI_NULL, 0, &vi); break;
      case 'q': viClose(rm); return 0;
      default: return 2;
    }
    std::printf("%ld\n", static_cast<long>(st));
  }
  return 0;
}
