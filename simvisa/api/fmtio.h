// SPDX-License-Identifier: MIT
// Formatted and buffered I/O (viPrintf, viScanf, viQueryf and their
// variants, viBufWrite/viBufRead) and the message-based operations of io.cpp.
#pragma once

#include <cstdarg>

#include "api/internal.h"

namespace simvisa {

// A va_list that can be handed on by reference.
struct VaArgs {
  va_list ap;
};

ViStatus FormatToSession(Session& s, const char* fmt, VaArgs& args);
ViStatus FormatToBuffer(uint8_t* buf, const char* fmt, VaArgs& args);
ViStatus ScanFromSession(Session& s, const char* fmt, VaArgs& args);
ViStatus ScanFromBuffer(const uint8_t* buf, const char* fmt, VaArgs& args);
ViStatus BufWrite(Session& s, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
ViStatus BufRead(Session& s, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);

// Sends the formatted write buffer (with END when `end`).
ViStatus FlushFormattedWrite(Session& s, bool end);
// Discards the formatted read buffer; when the data in it did not end a
// message, reads and discards up to the end of the message.
ViStatus FlushFormattedRead(Session& s);
void DiscardFormatted(Session& s, bool read, bool write);

// io.cpp
ViStatus WriteWithEnd(Session& s, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort,
                      bool allowEnd);
ViStatus ReadStb(Session& s, ViPUInt16 status);
ViStatus ClearDevice(Session& s);
ViStatus AssertTrigger(Session& s, ViUInt16 protocol);
ViStatus SetBuf(Session& s, ViUInt16 mask, ViUInt32 size);
ViStatus Flush(Session& s, ViUInt16 mask);
ViStatus GpibControlRen(Session& s, ViUInt16 mode);
ViStatus VxiCommandQuery(Session& s, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response);
ViStatus ReadToFile(Session& s, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt);
ViStatus WriteFromFile(Session& s, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt);

}  // namespace simvisa
