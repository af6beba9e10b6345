// Sessions on real serial ports (Backend::Serial): opening the port named by
// the resource, message-based I/O with the serial END modes, the attributes
// that act on the port, and the few operations a serial line has.
#pragma once

#include <string>

#include "api/internal.h"

namespace simvisa {

// The port a resource names: ASRLn::INSTR (see serial.h for the numbers) or
// ASRL/dev/...::INSTR. "" when it names none.
std::string SerialPathOf(const devfile::RsrcName& rsrc);

// Opens the port of `s.rsrc` with the default line settings (9600 baud, 8
// data bits, no parity, one stop bit, no flow control). `why` tells why it
// could not.
ViStatus SerialOpen(Session& s, std::string* why);

ViStatus SerialRead(Session& s, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort);
ViStatus SerialWrite(Session& s, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort,
                     bool allowEnd);
// viReadSTB, viClear and viAssertTrigger: with VI_PROT_4882_STRS they send
// "*STB?", "*CLS" and "*TRG"; viClear also drops the input and output not
// yet transferred.
ViStatus SerialReadStb(Session& s, ViPUInt16 status);
ViStatus SerialClear(Session& s);
ViStatus SerialTrigger(Session& s, ViUInt16 protocol);
// The VI_IO_IN_BUF / VI_IO_OUT_BUF parts of viFlush.
ViStatus SerialFlushIo(Session& s, ViUInt16 mask);

// Sets a new attribute value on the port (line settings, modem lines, break,
// transmission); VI_WARN_NSUP_ATTR_STATE when the port has no such line (a
// pseudo-terminal has no modem lines). Called without the session's mutex.
ViStatus SerialApply(Session& s, ViAttr storeId, uint64_t value);
// Attributes read from the port itself: the line settings (which every
// session of the process to the port shares), VI_ATTR_ASRL_AVAIL_NUM,
// VI_ATTR_ASRL_CONNECTED and the modem lines (VI_STATE_UNKNOWN on a port
// without them). False for the others.
bool SerialLiveAttr(Session& s, ViAttr storeId, uint64_t* value);

}  // namespace simvisa
