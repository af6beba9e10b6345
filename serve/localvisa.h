// SPDX-License-Identifier: MIT
// The VISA library morven-serve opens its shares through: the one
// MORVEN_VISA_LIBRARY names, else the bundled libmorvenvisa.so beside the
// program in the build, or the one installed beside libmorven.so (found from
// the program's folder). Loaded at run time, like
// the host's binding does, and bound to a table of the few VISA functions a
// share needs; serve/ links no VISA library.
#pragma once

#include <morven/visa.h>

#include <string>

namespace serve {

struct LocalVisa {
  decltype(&::viOpenDefaultRM) viOpenDefaultRM;
  decltype(&::viOpen) viOpen;
  decltype(&::viClose) viClose;
  decltype(&::viWrite) viWrite;
  decltype(&::viRead) viRead;
  decltype(&::viReadSTB) viReadSTB;
  decltype(&::viClear) viClear;
  decltype(&::viAssertTrigger) viAssertTrigger;
  decltype(&::viGpibControlREN) viGpibControlREN;  // may be absent
  decltype(&::viLock) viLock;
  decltype(&::viUnlock) viUnlock;
  decltype(&::viSetAttribute) viSetAttribute;
  decltype(&::viGetAttribute) viGetAttribute;
  decltype(&::viEnableEvent) viEnableEvent;
  decltype(&::viInstallHandler) viInstallHandler;
  decltype(&::viUninstallHandler) viUninstallHandler;
};

// Loads the library once; nullptr with *error saying why.
const LocalVisa* LoadLocalVisa(std::string* error);

}  // namespace serve
