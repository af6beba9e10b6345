// SPDX-License-Identifier: MIT
// The VISA entry points as X-macro lists, each function's prototype written
// once: the VISA binding resolves and forwards the required and optional
// lists (visa/), the tests' fake VISA library offers exactly those
// (tests/fakevisa), and libmorvenvisa.so exports all of VISA_ENTRIES
// (simvisa/trace). A leaf header: it needs nothing but morven/visa.h.
//
// Each row is X(kind, name, (parameters), (arguments)).
#pragma once

#include "morven/visa.h"

// Required entry points, in the order the loader resolves them (it stops at
// the first one missing). S: the function returns a ViStatus; V: it returns
// nothing (the peeks and pokes); D: viStatusDesc, whose forwarder falls back
// to built-in descriptions.
#define VISA_REQUIRED_ENTRIES(X)                                                                                  \
  X(S, viOpenDefaultRM, (ViPSession vi), (vi))                                                                     \
  X(S, viFindRsrc, (ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]),          \
    (sesn, expr, vi, retCnt, desc))                                                                                \
  X(S, viFindNext, (ViFindList vi, ViChar desc[]), (vi, desc))                                                     \
  X(S, viOpen, (ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi),             \
    (sesn, name, mode, timeout, vi))                                                                               \
  X(S, viClose, (ViObject vi), (vi))                                                                               \
  X(S, viSetAttribute, (ViObject vi, ViAttr attrName, ViAttrState attrValue), (vi, attrName, attrValue))           \
  X(S, viGetAttribute, (ViObject vi, ViAttr attrName, void* attrValue), (vi, attrName, attrValue))                 \
  X(D, viStatusDesc, (ViObject vi, ViStatus status, ViChar desc[]), (vi, status, desc))                            \
  X(S, viTerminate, (ViObject vi, ViUInt16 degree, ViJobId jobId), (vi, degree, jobId))                            \
  X(S, viLock,                                                                                                     \
    (ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViChar accessKey[]),        \
    (vi, lockType, timeout, requestedKey, accessKey))                                                              \
  X(S, viUnlock, (ViSession vi), (vi))                                                                             \
  X(S, viEnableEvent, (ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context),            \
    (vi, eventType, mechanism, context))                                                                           \
  X(S, viDisableEvent, (ViSession vi, ViEventType eventType, ViUInt16 mechanism), (vi, eventType, mechanism))      \
  X(S, viDiscardEvents, (ViSession vi, ViEventType eventType, ViUInt16 mechanism), (vi, eventType, mechanism))     \
  X(S, viWaitOnEvent,                                                                                              \
    (ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType, ViPEvent outContext),     \
    (vi, inEventType, timeout, outEventType, outContext))                                                          \
  X(S, viInstallHandler, (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle),                \
    (vi, eventType, handler, userHandle))                                                                          \
  X(S, viUninstallHandler, (ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle),              \
    (vi, eventType, handler, userHandle))                                                                          \
  X(S, viRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))                 \
  X(S, viReadAsync, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId), (vi, buf, cnt, jobId))               \
  X(S, viWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))            \
  X(S, viWriteAsync, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId), (vi, buf, cnt, jobId))          \
  X(S, viAssertTrigger, (ViSession vi, ViUInt16 protocol), (vi, protocol))                                         \
  X(S, viReadSTB, (ViSession vi, ViPUInt16 status), (vi, status))                                                  \
  X(S, viClear, (ViSession vi), (vi))                                                                              \
  X(S, viSetBuf, (ViSession vi, ViUInt16 mask, ViUInt32 size), (vi, mask, size))                                   \
  X(S, viFlush, (ViSession vi, ViUInt16 mask), (vi, mask))                                                         \
  X(S, viVPrintf, (ViSession vi, ViConstString writeFmt, ViVAList params), (vi, writeFmt, params))                 \
  X(S, viVScanf, (ViSession vi, ViConstString readFmt, ViVAList arglist), (vi, readFmt, arglist))                  \
  X(S, viVQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params),                  \
    (vi, writeFmt, readFmt, params))                                                                               \
  X(S, viIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8), (vi, space, offset, val8))       \
  X(S, viOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8), (vi, space, offset, val8))       \
  X(S, viIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16), (vi, space, offset, val16))   \
  X(S, viOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16), (vi, space, offset, val16))   \
  X(S, viIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32), (vi, space, offset, val32))   \
  X(S, viOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32), (vi, space, offset, val32))   \
  X(S, viMoveIn8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8),            \
    (vi, space, offset, length, buf8))                                                                             \
  X(S, viMoveOut8, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8),           \
    (vi, space, offset, length, buf8))                                                                             \
  X(S, viMoveIn16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16),         \
    (vi, space, offset, length, buf16))                                                                            \
  X(S, viMoveOut16, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16),        \
    (vi, space, offset, length, buf16))                                                                            \
  X(S, viMoveIn32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32),         \
    (vi, space, offset, length, buf32))                                                                            \
  X(S, viMoveOut32, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32),        \
    (vi, space, offset, length, buf32))                                                                            \
  X(S, viMapAddress,                                                                                               \
    (ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize, ViBoolean access,                 \
     ViAddr suggested, ViPAddr address),                                                                           \
    (vi, mapSpace, mapOffset, mapSize, access, suggested, address))                                                \
  X(S, viUnmapAddress, (ViSession vi), (vi))                                                                       \
  X(V, viPeek8, (ViSession vi, ViAddr address, ViPUInt8 val8), (vi, address, val8))                                \
  X(V, viPoke8, (ViSession vi, ViAddr address, ViUInt8 val8), (vi, address, val8))                                 \
  X(V, viPeek16, (ViSession vi, ViAddr address, ViPUInt16 val16), (vi, address, val16))                            \
  X(V, viPoke16, (ViSession vi, ViAddr address, ViUInt16 val16), (vi, address, val16))                             \
  X(V, viPeek32, (ViSession vi, ViAddr address, ViPUInt32 val32), (vi, address, val32))                            \
  X(V, viPoke32, (ViSession vi, ViAddr address, ViUInt32 val32), (vi, address, val32))                             \
  X(S, viMemAlloc, (ViSession vi, ViBusSize size, ViPBusAddress offset), (vi, size, offset))                       \
  X(S, viMemFree, (ViSession vi, ViBusAddress offset), (vi, offset))

// Optional entry points, resolved after the required ones; each may be
// missing, and its forwarder then answers VI_ERROR_NIMPL_OPER.
#define VISA_OPTIONAL_ENTRIES(X)                                                                                  \
  X(S, viMove,                                                                                                     \
    (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,               \
     ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength),                                            \
    (vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength))                              \
  X(S, viMoveAsync,                                                                                                \
    (ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,               \
     ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId),                            \
    (vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, jobId))                       \
  X(S, viBufWrite, (ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))         \
  X(S, viBufRead, (ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt), (vi, buf, cnt, retCnt))              \
  X(S, viVSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms), (vi, buf, writeFmt, parms)) \
  X(S, viVSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arglist),                         \
    (vi, buf, readFmt, arglist))                                                                                   \
  X(S, viGpibControlREN, (ViSession vi, ViUInt16 mode), (vi, mode))                                                \
  X(S, viVxiCommandQuery, (ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response), (vi, mode, cmd, response))

// The rest of the VISA library's functions, which the binding does not
// resolve. F: a function with a variable argument list (its row gives the
// fixed parameters only; it returns a ViStatus).
#define VISA_OTHER_ENTRIES(X)                                                                                     \
  X(S, viParseRsrc, (ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum), (rmSesn, rsrcName, intfType, intfNum)) \
  X(S, viParseRsrcEx, (ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum, ViChar rsrcClass[], ViChar expandedUnaliasedName[], ViChar aliasIfExists[]), (rmSesn, rsrcName, intfType, intfNum, rsrcClass, expandedUnaliasedName, aliasIfExists)) \
  X(S, viReadToFile, (ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt), (vi, filename, cnt, retCnt)) \
  X(S, viWriteFromFile, (ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt), (vi, filename, cnt, retCnt)) \
  X(F, viPrintf, (ViSession vi, ViConstString writeFmt), (vi, writeFmt))                                           \
  X(F, viSPrintf, (ViSession vi, ViPBuf buf, ViConstString writeFmt), (vi, buf, writeFmt))                         \
  X(F, viScanf, (ViSession vi, ViConstString readFmt), (vi, readFmt))                                              \
  X(F, viSScanf, (ViSession vi, ViConstBuf buf, ViConstString readFmt), (vi, buf, readFmt))                        \
  X(F, viQueryf, (ViSession vi, ViConstString writeFmt, ViConstString readFmt), (vi, writeFmt, readFmt))           \
  X(S, viIn64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64), (vi, space, offset, val64))   \
  X(S, viOut64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64), (vi, space, offset, val64))   \
  X(S, viMoveIn64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf64), (vi, space, offset, length, buf64)) \
  X(S, viMoveOut64, (ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt64 buf64), (vi, space, offset, length, buf64)) \
  X(V, viPeek64, (ViSession vi, ViAddr address, ViPUInt64 val64), (vi, address, val64))                            \
  X(V, viPoke64, (ViSession vi, ViAddr address, ViUInt64 val64), (vi, address, val64))                             \
  X(S, viIn8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8), (vi, space, offset, val8))   \
  X(S, viOut8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8), (vi, space, offset, val8))   \
  X(S, viIn16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 val16), (vi, space, offset, val16)) \
  X(S, viOut16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16), (vi, space, offset, val16)) \
  X(S, viIn32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 val32), (vi, space, offset, val32)) \
  X(S, viOut32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32), (vi, space, offset, val32)) \
  X(S, viIn64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 val64), (vi, space, offset, val64)) \
  X(S, viOut64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64), (vi, space, offset, val64)) \
  X(S, viMoveIn8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf8), (vi, space, offset, length, buf8)) \
  X(S, viMoveOut8Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt8 buf8), (vi, space, offset, length, buf8)) \
  X(S, viMoveIn16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt16 buf16), (vi, space, offset, length, buf16)) \
  X(S, viMoveOut16Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt16 buf16), (vi, space, offset, length, buf16)) \
  X(S, viMoveIn32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt32 buf32), (vi, space, offset, length, buf32)) \
  X(S, viMoveOut32Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt32 buf32), (vi, space, offset, length, buf32)) \
  X(S, viMoveIn64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt64 buf64), (vi, space, offset, length, buf64)) \
  X(S, viMoveOut64Ex, (ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViAUInt64 buf64), (vi, space, offset, length, buf64)) \
  X(S, viMoveEx, (ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize srcLength), (vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength)) \
  X(S, viMoveAsyncEx, (ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId), (vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, jobId)) \
  X(S, viMapAddressEx, (ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset, ViBusSize mapSize, ViBoolean access, ViAddr suggested, ViPAddr address), (vi, mapSpace, mapOffset, mapSize, access, suggested, address)) \
  X(S, viMemAllocEx, (ViSession vi, ViBusSize size, ViPBusAddress64 offset), (vi, size, offset))                   \
  X(S, viMemFreeEx, (ViSession vi, ViBusAddress64 offset), (vi, offset))                                           \
  X(S, viGpibControlATN, (ViSession vi, ViUInt16 mode), (vi, mode))                                                \
  X(S, viGpibSendIFC, (ViSession vi), (vi))                                                                        \
  X(S, viGpibCommand, (ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt), (vi, cmd, cnt, retCnt))      \
  X(S, viGpibPassControl, (ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr), (vi, primAddr, secAddr))            \
  X(S, viAssertUtilSignal, (ViSession vi, ViUInt16 line), (vi, line))                                              \
  X(S, viAssertIntrSignal, (ViSession vi, ViInt16 mode, ViUInt32 statusID), (vi, mode, statusID))                  \
  X(S, viMapTrigger, (ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode), (vi, trigSrc, trigDest, mode)) \
  X(S, viUnmapTrigger, (ViSession vi, ViInt16 trigSrc, ViInt16 trigDest), (vi, trigSrc, trigDest))                 \
  X(S, viVxiServantResponse, (ViSession vi, ViInt16 mode, ViUInt32 resp), (vi, mode, resp))                       \
  X(S, viPxiReserveTriggers, (ViSession vi, ViInt16 cnt, ViAInt16 trigBuses, ViAInt16 trigLines, ViPInt16 failureIndex), (vi, cnt, trigBuses, trigLines, failureIndex)) \
  X(S, viUsbControlOut, (ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue, ViUInt16 wIndex, ViUInt16 wLength, ViConstBuf buf), (vi, bmRequestType, bRequest, wValue, wIndex, wLength, buf)) \
  X(S, viUsbControlIn, (ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue, ViUInt16 wIndex, ViUInt16 wLength, ViPBuf buf, ViPUInt16 retCnt), (vi, bmRequestType, bRequest, wValue, wIndex, wLength, buf, retCnt))

// Every VISA function, each once. A D row returns a ViStatus as an S row does.
#define VISA_ENTRIES(X) VISA_REQUIRED_ENTRIES(X) VISA_OPTIONAL_ENTRIES(X) VISA_OTHER_ENTRIES(X)
