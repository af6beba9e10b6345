// SPDX-License-Identifier: MIT
// The exported VISA functions of the resource manager, sessions, attributes,
// locks and message-based I/O. Each one runs under Guard (nothing escapes to
// the caller) and reports its failures to the event module (exceptions).
#include <cstring>

#include "api/fmtio.h"
#include "api/rm.h"
#include "transports/transport.h"

namespace simvisa {

const char* StatusText(ViStatus status);
ViStatus DescribeStatus(ViObject vi, ViStatus status, ViChar desc[]);

namespace {

ViStatus Report(ViObject vi, ViStatus st, const char* name) {
  if (st < VI_SUCCESS) NotifyFailure(vi, st, name);
  return st;
}

template <class F>
ViStatus OnSession(ViSession vi, bool needAccess, const char* name, F&& body) {
  ViStatus st = Guard([&]() -> ViStatus {
    std::shared_ptr<Session> s;
    ViStatus found = AcquireSession(vi, needAccess, &s);
    if (found < VI_SUCCESS) return found;
    return body(*s);
  });
  return Report(vi, st, name);
}

// Operations for interface sessions (GPIB INTFC and the like) only.
ViStatus InterfaceOnly(Session& s) { return s.rsrc.rsrcClass == "INTFC" ? VI_SUCCESS : VI_ERROR_NSUP_OPER; }

}  // namespace

}  // namespace simvisa

using namespace simvisa;

SIMVISA_EXPORT ViStatus viOpenDefaultRM(ViPSession vi) {
  return Guard([&]() -> ViStatus { return OpenDefaultRm(vi); });
}

SIMVISA_EXPORT ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]) {
  return Report(sesn, Guard([&]() -> ViStatus { return FindRsrc(sesn, expr, vi, retCnt, desc); }), "viFindRsrc");
}

SIMVISA_EXPORT ViStatus viFindNext(ViFindList vi, ViChar desc[]) {
  return Report(vi, Guard([&]() -> ViStatus { return FindNext(vi, desc); }), "viFindNext");
}

SIMVISA_EXPORT ViStatus viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum) {
  return Guard([&]() -> ViStatus { return ParseRsrc(rmSesn, rsrcName, intfType, intfNum, nullptr, nullptr, nullptr); });
}

SIMVISA_EXPORT ViStatus viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType, ViPUInt16 intfNum,
                                      ViChar rsrcClass[], ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
  return Guard([&]() -> ViStatus {
    return ParseRsrc(rmSesn, rsrcName, intfType, intfNum, rsrcClass, expandedUnaliasedName, aliasIfExists);
  });
}

SIMVISA_EXPORT ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
  return Report(sesn, Guard([&]() -> ViStatus { return Open(sesn, name, mode, timeout, vi); }), "viOpen");
}

SIMVISA_EXPORT ViStatus viClose(ViObject vi) {
  return Guard([&]() -> ViStatus { return Close(vi); });
}

SIMVISA_EXPORT ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  return Guard([&]() -> ViStatus {
    std::shared_ptr<Object> object = FindObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    return object->GetAttribute(attrName, attrValue);
  });
}

SIMVISA_EXPORT ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  return Report(vi, Guard([&]() -> ViStatus {
                  std::shared_ptr<Object> object = FindObject(vi);
                  if (!object) return VI_ERROR_INV_OBJECT;
                  return object->SetAttribute(attrName, attrValue);
                }),
                "viSetAttribute");
}

SIMVISA_EXPORT ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  return Guard([&]() -> ViStatus { return DescribeStatus(vi, status, desc); });
}

SIMVISA_EXPORT ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                               ViChar accessKey[]) {
  return OnSession(vi, false, "viLock", [&](Session& s) -> ViStatus {
    return LockSession(s, lockType, timeout, requestedKey, accessKey);
  });
}

SIMVISA_EXPORT ViStatus viUnlock(ViSession vi) {
  return OnSession(vi, false, "viUnlock", [&](Session& s) -> ViStatus { return UnlockSession(s); });
}

SIMVISA_EXPORT ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return OnSession(vi, true, "viRead", [&](Session& s) -> ViStatus { return DoRead(s, buf, cnt, retCnt, nullptr); });
}

SIMVISA_EXPORT ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return OnSession(vi, true, "viWrite", [&](Session& s) -> ViStatus { return DoWrite(s, buf, cnt, retCnt, nullptr); });
}

SIMVISA_EXPORT ViStatus viReadToFile(ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt) {
  return OnSession(vi, true, "viReadToFile", [&](Session& s) -> ViStatus { return ReadToFile(s, filename, cnt, retCnt); });
}

SIMVISA_EXPORT ViStatus viWriteFromFile(ViSession vi, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt) {
  return OnSession(vi, true, "viWriteFromFile", [&](Session& s) -> ViStatus { return WriteFromFile(s, filename, cnt, retCnt); });
}

SIMVISA_EXPORT ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  return OnSession(vi, true, "viAssertTrigger", [&](Session& s) -> ViStatus { return AssertTrigger(s, protocol); });
}

SIMVISA_EXPORT ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  return OnSession(vi, true, "viReadSTB", [&](Session& s) -> ViStatus { return ReadStb(s, status); });
}

SIMVISA_EXPORT ViStatus viClear(ViSession vi) {
  return OnSession(vi, true, "viClear", [&](Session& s) -> ViStatus { return ClearDevice(s); });
}

SIMVISA_EXPORT ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  return OnSession(vi, true, "viSetBuf", [&](Session& s) -> ViStatus { return SetBuf(s, mask, size); });
}

SIMVISA_EXPORT ViStatus viFlush(ViSession vi, ViUInt16 mask) {
  return OnSession(vi, true, "viFlush", [&](Session& s) -> ViStatus { return Flush(s, mask); });
}

SIMVISA_EXPORT ViStatus viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return OnSession(vi, true, "viBufWrite", [&](Session& s) -> ViStatus { return BufWrite(s, buf, cnt, retCnt); });
}

SIMVISA_EXPORT ViStatus viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return OnSession(vi, true, "viBufRead", [&](Session& s) -> ViStatus { return BufRead(s, buf, cnt, retCnt); });
}

SIMVISA_EXPORT ViStatus viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  VaArgs args;
  va_copy(args.ap, params);
  ViStatus st = OnSession(vi, true, "viVPrintf", [&](Session& s) -> ViStatus { return FormatToSession(s, writeFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  VaArgs args;
  va_start(args.ap, writeFmt);
  ViStatus st = OnSession(vi, true, "viPrintf", [&](Session& s) -> ViStatus { return FormatToSession(s, writeFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms) {
  VaArgs args;
  va_copy(args.ap, parms);
  ViStatus st = OnSession(vi, false, "viVSPrintf", [&](Session&) -> ViStatus { return FormatToBuffer(buf, writeFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  VaArgs args;
  va_start(args.ap, writeFmt);
  ViStatus st = OnSession(vi, false, "viSPrintf", [&](Session&) -> ViStatus { return FormatToBuffer(buf, writeFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viVScanf(ViSession vi, ViConstString readFmt, ViVAList arglist) {
  VaArgs args;
  va_copy(args.ap, arglist);
  ViStatus st = OnSession(vi, true, "viVScanf", [&](Session& s) -> ViStatus { return ScanFromSession(s, readFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viScanf(ViSession vi, ViConstString readFmt, ...) {
  VaArgs args;
  va_start(args.ap, readFmt);
  ViStatus st = OnSession(vi, true, "viScanf", [&](Session& s) -> ViStatus { return ScanFromSession(s, readFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arglist) {
  VaArgs args;
  va_copy(args.ap, arglist);
  ViStatus st = OnSession(vi, false, "viVSScanf", [&](Session&) -> ViStatus { return ScanFromBuffer(buf, readFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  VaArgs args;
  va_start(args.ap, readFmt);
  ViStatus st = OnSession(vi, false, "viSScanf", [&](Session&) -> ViStatus { return ScanFromBuffer(buf, readFmt, args); });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params) {
  VaArgs args;
  va_copy(args.ap, params);
  ViStatus st = OnSession(vi, true, "viVQueryf", [&](Session& s) -> ViStatus {
    ViStatus w = FormatToSession(s, writeFmt, args);
    if (w < VI_SUCCESS) return w;
    w = FlushFormattedWrite(s, true);
    if (w < VI_SUCCESS) return w;
    return ScanFromSession(s, readFmt, args);
  });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
  VaArgs args;
  va_start(args.ap, readFmt);
  ViStatus st = OnSession(vi, true, "viQueryf", [&](Session& s) -> ViStatus {
    ViStatus w = FormatToSession(s, writeFmt, args);
    if (w < VI_SUCCESS) return w;
    w = FlushFormattedWrite(s, true);
    if (w < VI_SUCCESS) return w;
    return ScanFromSession(s, readFmt, args);
  });
  va_end(args.ap);
  return st;
}

SIMVISA_EXPORT ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
  return OnSession(vi, true, "viGpibControlREN", [&](Session& s) -> ViStatus { return GpibControlRen(s, mode); });
}

SIMVISA_EXPORT ViStatus viGpibControlATN(ViSession vi, ViUInt16 mode) {
  return OnSession(vi, true, "viGpibControlATN", [&](Session& s) -> ViStatus {
    ViStatus st = InterfaceOnly(s);
    if (st < VI_SUCCESS) return st;
    return mode <= VI_GPIB_ATN_ASSERT_IMMEDIATE ? VI_SUCCESS : VI_ERROR_INV_MODE;
  });
}

SIMVISA_EXPORT ViStatus viGpibSendIFC(ViSession vi) {
  return OnSession(vi, true, "viGpibSendIFC", [&](Session& s) -> ViStatus {
    ViStatus st = InterfaceOnly(s);
    if (st < VI_SUCCESS || !s.transport->sendIfc) return st;
    return s.transport->sendIfc(s);
  });
}

SIMVISA_EXPORT ViStatus viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  return OnSession(vi, true, "viGpibCommand", [&](Session& s) -> ViStatus {
    ViStatus st = InterfaceOnly(s);
    if (st < VI_SUCCESS) return st;
    if (!cmd && cnt) return static_cast<ViStatus>(VI_ERROR_USER_BUF);
    if (retCnt) *retCnt = cnt;
    return static_cast<ViStatus>(VI_SUCCESS);
  });
}

SIMVISA_EXPORT ViStatus viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr) {
  return OnSession(vi, true, "viGpibPassControl", [&](Session& s) -> ViStatus {
    ViStatus st = InterfaceOnly(s);
    if (st < VI_SUCCESS) return st;
    return primAddr > 30 || (secAddr != VI_NO_SEC_ADDR && secAddr > 30) ? VI_ERROR_INV_PARAMETER : VI_SUCCESS;
  });
}

SIMVISA_EXPORT ViStatus viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response) {
  return OnSession(vi, true, "viVxiCommandQuery", [&](Session& s) -> ViStatus { return VxiCommandQuery(s, mode, cmd, response); });
}

SIMVISA_EXPORT ViStatus viAssertUtilSignal(ViSession vi, ViUInt16) {
  return OnSession(vi, true, "viAssertUtilSignal", [&](Session&) -> ViStatus { return VI_ERROR_NSUP_OPER; });
}

SIMVISA_EXPORT ViStatus viAssertIntrSignal(ViSession vi, ViInt16, ViUInt32) {
  return OnSession(vi, true, "viAssertIntrSignal", [&](Session&) -> ViStatus { return VI_ERROR_NSUP_OPER; });
}

SIMVISA_EXPORT ViStatus viMapTrigger(ViSession vi, ViInt16, ViInt16, ViUInt16) {
  return OnSession(vi, true, "viMapTrigger", [&](Session&) -> ViStatus { return VI_ERROR_NSUP_OPER; });
}

SIMVISA_EXPORT ViStatus viUnmapTrigger(ViSession vi, ViInt16, ViInt16) {
  return OnSession(vi, true, "viUnmapTrigger", [&](Session&) -> ViStatus { return VI_ERROR_NSUP_OPER; });
}

// No simulated or real resource here drives a VXI servant or a PXI trigger
// bus: both answer as the standard says a resource without them does.
SIMVISA_EXPORT ViStatus viVxiServantResponse(ViSession vi, ViInt16, ViUInt32) {
  return OnSession(vi, true, "viVxiServantResponse", [&](Session&) -> ViStatus { return VI_ERROR_NSUP_OPER; });
}

SIMVISA_EXPORT ViStatus viPxiReserveTriggers(ViSession vi, ViInt16, ViAInt16, ViAInt16, ViPInt16) {
  return OnSession(vi, true, "viPxiReserveTriggers", [&](Session&) -> ViStatus { return VI_ERROR_NSUP_OPER; });
}

SIMVISA_EXPORT ViStatus viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                        ViUInt16 wIndex, ViUInt16 wLength, ViConstBuf buf) {
  return OnSession(vi, true, "viUsbControlOut", [&](Session& s) -> ViStatus {
    if (s.rsrc.intfType != VI_INTF_USB) return VI_ERROR_NSUP_OPER;
    if (wLength && !buf) return VI_ERROR_USER_BUF;
    if (!s.transport->controlOut) return VI_ERROR_NSUP_OPER;
    return s.transport->controlOut(s, bmRequestType, bRequest, wValue, wIndex, wLength, buf);
  });
}

SIMVISA_EXPORT ViStatus viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                       ViUInt16 wIndex, ViUInt16 wLength, ViPBuf buf, ViPUInt16 retCnt) {
  if (retCnt) *retCnt = 0;
  return OnSession(vi, true, "viUsbControlIn", [&](Session& s) -> ViStatus {
    if (s.rsrc.intfType != VI_INTF_USB) return VI_ERROR_NSUP_OPER;
    if (wLength && !buf) return VI_ERROR_USER_BUF;
    if (!s.transport->controlIn) return VI_ERROR_NSUP_OPER;
    return s.transport->controlIn(s, bmRequestType, bRequest, wValue, wIndex, wLength, buf, retCnt);
  });
}
