// SPDX-License-Identifier: MIT
// linux-gpib boards (a board of visa.yaml with linux-gpib: <minor>):
// libgpib.so.0, loaded with dlopen the first time such a board is used, and
// the few of its calls the library makes, declared here from linux-gpib's
// documented C API (ibdev, ibwrt, ibrd, ibrsp, ibclr, ibtrg, ibloc, ibsre,
// ibsic, ibwait, ibtmo, ibeot, ibeos, ibonl, ibln and the Thread* status
// functions).
#pragma once

#include <string>
#include <vector>

#include "config/libconfig.h"

namespace simvisa {

// linux-gpib's status bits (ibsta) and error codes (iberr).
enum : int {
  GPIB_ERR = 0x8000,
  GPIB_TIMO = 0x4000,
  GPIB_END = 0x2000,
  GPIB_SRQI = 0x1000,
  GPIB_RQS = 0x0800,
  GPIB_CMPL = 0x0100,
};
enum : int {
  GPIB_EDVR = 0,
  GPIB_ECIC = 1,
  GPIB_ENOL = 2,
  GPIB_EADR = 3,
  GPIB_EARG = 4,
  GPIB_EABO = 6,
  GPIB_ENEB = 7,
};
// ibeos flags: end a read at the character.
inline constexpr int kGpibReos = 0x400;

// The calls of libgpib.so.0 the library uses.
struct GpibApi {
  int (*ibdev)(int board, int pad, int sad, int timo, int sendEoi, int eos);
  int (*ibonl)(int ud, int online);
  int (*ibwrt)(int ud, const void* data, long count);
  int (*ibrd)(int ud, void* buffer, long count);
  int (*ibrsp)(int ud, char* result);
  int (*ibclr)(int ud);
  int (*ibtrg)(int ud);
  int (*ibloc)(int ud);
  int (*ibsre)(int ud, int enable);
  int (*ibsic)(int ud);
  int (*ibwait)(int ud, int mask);
  int (*ibtmo)(int ud, int timo);
  int (*ibeot)(int ud, int sendEoi);
  int (*ibeos)(int ud, int eos);
  int (*ibln)(int ud, int pad, int sad, short* found);
  int (*ThreadIbsta)();
  int (*ThreadIberr)();
  long (*ThreadIbcntl)();
};

// libgpib.so.0 loaded (once, for the process); null when it cannot be,
// `why` then says so.
const GpibApi* LoadGpib(std::string* why);

// linux-gpib's T-value for a time-out in ms: the smallest that is not
// shorter (TNONE, 0, for VI_TMO_INFINITE).
int GpibTimeoutValue(uint32_t ms);

// The instruments of the board that answer (ibln), as resource names.
std::vector<std::string> ScanLinuxGpibBoard(const libconfig::GpibBoard& cfg);

}  // namespace simvisa
