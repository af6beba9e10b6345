// Sessions on real USBTMC instruments (Backend::Usb) through libusb-1.0:
// finding the interface that a USB[board]::vid::pid::serial[::interface]::INSTR
// name means, claiming it, and running the USBTMC protocol (usbtmc.h) over
// it. A thread per session reads the interrupt-IN endpoint of a USB488
// interface: service requests become VI_EVENT_SERVICE_REQ, status bytes go
// to viReadSTB.
#pragma once

#include <string>
#include <vector>

#include "api/internal.h"

namespace simvisa {

// The USBTMC interfaces attached now, as canonical USB...::INSTR names (the
// interface number only when it is not 0). Empty when USB cannot be looked
// at (no usbfs, as in most containers).
std::vector<std::string> ListUsbtmcDevices();

// Opens the interface of `s.rsrc`. VI_ERROR_RSRC_NFOUND when no such device
// is attached, VI_ERROR_RSRC_BUSY when the user may not open it (`why` names
// the device node and the udev rule that would allow it) or another program
// has claimed it.
ViStatus UsbOpen(Session& s, std::string* why);
// Starts the interrupt-IN reader once the session is in the table; stops it
// (and ends every transfer) when the session closes.
void UsbOnOpen(Session& s);
void UsbOnClose(Session& s);

ViStatus UsbRead(Session& s, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort);
ViStatus UsbWrite(Session& s, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort,
                  bool allowEnd);
ViStatus UsbReadStb(Session& s, ViPUInt16 status);
ViStatus UsbClear(Session& s);
ViStatus UsbTrigger(Session& s, ViUInt16 protocol);
// viGpibControlREN: USB488's REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT
// where the interface takes them (VI_ERROR_NSUP_OPER otherwise).
ViStatus UsbControlRen(Session& s, ViUInt16 mode);
// viUsbControlIn / viUsbControlOut on the device's control pipe, in turn
// with the session's other transfers, within the session time-out
// (`retCnt` may be null).
ViStatus UsbControlIn(Session& s, ViInt16 requestType, ViInt16 request, ViUInt16 value, ViUInt16 index,
                      ViUInt16 length, ViPBuf buf, ViUInt16* retCnt);
ViStatus UsbControlOut(Session& s, ViInt16 requestType, ViInt16 request, ViUInt16 value, ViUInt16 index,
                       ViUInt16 length, ViConstBuf buf);

}  // namespace simvisa
