// SPDX-License-Identifier: MIT
// Core operations of the library behind the exported functions (api.cpp):
// resource manager (rm.cpp), find lists (find.cpp), open and close, locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/internal.h"
#include "config/libconfig.h"

namespace simvisa {

// The device file and the configuration file (visa.yaml) shared by all
// resource-manager sessions while one is open.
struct RmState {
  std::shared_ptr<devfile::DeviceFile> file;
  std::string path;
  std::shared_ptr<const libconfig::Config> config;  // never null
  std::vector<std::string> warnings;  // faults the load went past ("FILE:LINE: what")
};

// Why the last viOpenDefaultRM failed with VI_ERROR_INV_SETUP ("" if it did not).
std::string SetupErrorText();
// The faults the loaded device file was taken with ("; " between them; ""
// when none or no file is loaded): viOpenDefaultRM answers
// VI_WARN_CONFIG_NLOADED and viStatusDesc of that code says these.
std::string SetupWarningText();
// viRead/viWrite apply to the resource (message-based device).
bool IsMessageBased(uint16_t intfType, const devfile::ResourceDef* rdef);

// Parses a resource name or an alias of the configuration (its resource
// name); false when it is neither.
bool ParseRsrcOrAlias(const RmState& state, const char* name, devfile::RsrcName* parsed);
// The resource manager of `sesn`; null when it is none.
std::shared_ptr<RmState> RmStateOf(ViSession sesn);
// Copies a resource name into a caller's buffer of VI_FIND_BUFLEN (may be null).
void CopyName(ViChar* out, const std::string& name);
// Why the last failed viOpen of the calling thread failed, when it failed
// with `status` ("" otherwise), as the transport told it.
std::string OpenFaultText(ViStatus status);

ViStatus OpenDefaultRm(ViPSession vi);
ViStatus FindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]);
ViStatus FindNext(ViFindList vi, ViChar desc[]);
ViStatus ParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum, ViChar rsrcClass[],
                   ViChar expanded[], ViChar alias[]);
ViStatus Open(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi);
ViStatus Close(ViObject vi);

// Locks (locks.cpp). accessKey may be null.
ViStatus LockSession(Session& s, ViAccessMode type, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar* accessKey);
ViStatus UnlockSession(Session& s);
void ReleaseLocks(Session& s);  // every lock of a closing session

}  // namespace simvisa
