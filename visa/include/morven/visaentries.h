// The VISA binding's entry table: every VISA function the binding resolves
// in the loaded library, as X-macro lists. The binding's loader and
// forwarders expand them, and so does the tests' fake VISA library, so that
// the fake always offers exactly the entry points the binding looks for.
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
