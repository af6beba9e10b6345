// SPDX-License-Identifier: MIT
// Message-based I/O: viRead and viWrite with their ending conditions,
// viReadSTB, viClear, viAssertTrigger, viSetBuf/viFlush, the GPIB and VXI
// specific operations, and the file transfers.
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/fmtio.h"
#include "api/rm.h"
#include "transports/transport.h"

namespace simvisa {

IoSettings Settings(Session& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  auto num = [&](ViAttr id, uint64_t fallback) {
    auto it = s.attrs.find(id);
    return it == s.attrs.end() ? fallback : it->second.num;
  };
  IoSettings io;
  io.timeout = static_cast<uint32_t>(num(VI_ATTR_TMO_VALUE, kDefaultTimeoutMs));
  io.termCharEn = num(VI_ATTR_TERMCHAR_EN, 0) != 0;
  io.termChar = static_cast<uint8_t>(num(VI_ATTR_TERMCHAR, '\n'));
  io.suppressEnd = num(VI_ATTR_SUPPRESS_END_EN, 0) != 0;
  io.sendEnd = num(VI_ATTR_SEND_END_EN, 1) != 0;
  io.endIn = static_cast<uint16_t>(num(VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR));
  io.endOut = static_cast<uint16_t>(num(VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE));
  io.ioProt = static_cast<uint16_t>(num(VI_ATTR_IO_PROT, VI_PROT_NORMAL));
  io.dataBits = static_cast<uint16_t>(num(VI_ATTR_ASRL_DATA_BITS, 8));
  return io;
}

namespace {

bool IsAsrl(const Session& s) { return s.rsrc.intfType == VI_INTF_ASRL; }

}  // namespace

void WakeTransfer(Session& s) {
  if (s.transport && s.transport->wake) s.transport->wake(s);
}

ViStatus DoWrite(Session& s, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort) {
  return WriteWithEnd(s, buf, cnt, retCnt, abort, true);
}

ViStatus WriteWithEnd(Session& s, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort,
                      bool allowEnd) {
  ViUInt32 dummy = 0;
  if (!retCnt) retCnt = &dummy;
  *retCnt = 0;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  if (!buf && cnt) return VI_ERROR_INV_PARAMETER;
  if (!abort) abort = &s.abortIo;
  IoSettings io = Settings(s);
  std::lock_guard<std::mutex> lock(s.ioMutex);
  if (abort->load()) return VI_ERROR_ABORT;
  if (!s.transport->write) return VI_ERROR_NSUP_OPER;
  return s.transport->write(s, io, buf, cnt, retCnt, abort, allowEnd);
}

ViStatus DoRead(Session& s, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort) {
  ViUInt32 dummy = 0;
  if (!retCnt) retCnt = &dummy;
  *retCnt = 0;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  if (!buf && cnt) return VI_ERROR_INV_PARAMETER;
  if (!abort) abort = &s.abortIo;
  IoSettings io = Settings(s);
  std::lock_guard<std::mutex> lock(s.ioMutex);
  if (abort->load()) return VI_ERROR_ABORT;
  if (cnt == 0) return VI_SUCCESS_MAX_CNT;
  if (!s.transport->read) return VI_ERROR_NSUP_OPER;
  return s.transport->read(s, io, buf, cnt, retCnt, abort);
}

ViStatus ReadStb(Session& s, ViPUInt16 status) {
  if (!status) return VI_ERROR_INV_PARAMETER;
  if (!s.messageBased || !s.transport->readStb) return VI_ERROR_NSUP_OPER;
  return s.transport->readStb(s, status);
}

ViStatus ClearDevice(Session& s) {
  DiscardFormatted(s, true, true);
  // A read or write still waiting on the device ends first.
  if (s.transport->abortTransfer) s.transport->abortTransfer(s);
  if (!s.transport->clear) return VI_ERROR_NSUP_OPER;
  return s.transport->clear(s);
}

ViStatus AssertTrigger(Session& s, ViUInt16 protocol) {
  if (!s.transport->trigger) return VI_ERROR_NSUP_OPER;
  return s.transport->trigger(s, protocol);
}

ViStatus SetBuf(Session& s, ViUInt16 mask, ViUInt32 size) {
  constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
  if (mask == 0 || (mask & ~known)) return VI_ERROR_INV_MASK;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  ViStatus status = VI_SUCCESS;
  std::lock_guard<std::mutex> lock(s.fmtMutex);
  try {
    if (mask & VI_READ_BUF) {
      s.fmtRead.reserve(size);
      SetAttrNum(s, VI_ATTR_RD_BUF_SIZE, size);
    }
    if (mask & VI_WRITE_BUF) {
      s.fmtWrite.reserve(size);
      SetAttrNum(s, VI_ATTR_WR_BUF_SIZE, size);
    }
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (const std::length_error&) {
    return VI_ERROR_ALLOC;
  }
  // The low-level buffers exist on serial ports only.
  if ((mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)) && !IsAsrl(s)) status = VI_WARN_NSUP_BUF;
  return status;
}

ViStatus Flush(Session& s, ViUInt16 mask) {
  constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF |
                             VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
  if (mask == 0 || (mask & ~known)) return VI_ERROR_INV_MASK;
  if ((mask & VI_READ_BUF) && (mask & VI_READ_BUF_DISCARD)) return VI_ERROR_INV_MASK;
  if ((mask & VI_WRITE_BUF) && (mask & VI_WRITE_BUF_DISCARD)) return VI_ERROR_INV_MASK;
  if ((mask & VI_IO_IN_BUF) && (mask & VI_IO_IN_BUF_DISCARD)) return VI_ERROR_INV_MASK;
  if ((mask & VI_IO_OUT_BUF) && (mask & VI_IO_OUT_BUF_DISCARD)) return VI_ERROR_INV_MASK;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  ViStatus status = VI_SUCCESS;
  if (mask & VI_WRITE_BUF) {
    ViStatus st = FlushFormattedWrite(s, true);
    if (st < VI_SUCCESS) return st;
  }
  if (mask & VI_WRITE_BUF_DISCARD) DiscardFormatted(s, false, true);
  if (mask & VI_READ_BUF) {
    ViStatus st = FlushFormattedRead(s);
    if (st < VI_SUCCESS) status = st;
  }
  if (mask & VI_READ_BUF_DISCARD) DiscardFormatted(s, true, false);
  constexpr ViUInt16 io = VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD;
  if (mask & io) {
    if (s.transport->flushIo) {
      ViStatus st = s.transport->flushIo(s, mask);
      if (st < VI_SUCCESS) return st;
    } else if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) {
      // Nothing of the transport's own to drop: the transfer in progress ends first.
      std::lock_guard<std::mutex> lock(s.ioMutex);
    }
  }
  return status;
}

ViStatus GpibControlRen(Session& s, ViUInt16 mode) {
  if (!s.transport->remoteLocal) return VI_ERROR_NSUP_OPER;
  return s.transport->remoteLocal(s, mode);
}

ViStatus VxiCommandQuery(Session& s, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response) {
  uint16_t intf = s.rsrc.intfType;
  if ((intf != VI_INTF_VXI && intf != VI_INTF_GPIB_VXI) || !s.device) return VI_ERROR_NSUP_OPER;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  bool wantsResponse;
  switch (mode) {
    case VI_VXI_CMD16:
    case VI_VXI_CMD32:
      wantsResponse = false;
      if (mode == VI_VXI_CMD16 && cmd > 0xFFFF) return VI_ERROR_INV_PARAMETER;
      break;
    case VI_VXI_CMD16_RESP16:
    case VI_VXI_CMD32_RESP16:
    case VI_VXI_CMD32_RESP32:
    case VI_VXI_RESP16:
    case VI_VXI_RESP32:
      wantsResponse = true;
      if (mode == VI_VXI_CMD16_RESP16 && cmd > 0xFFFF) return VI_ERROR_INV_PARAMETER;
      break;
    default:
      return VI_ERROR_INV_MODE;
  }
  if (wantsResponse && !response) return VI_ERROR_INV_PARAMETER;
  if (!wantsResponse) return VI_SUCCESS;
  // Word-serial answers of a message-based servant: Read Protocol (0xFFFF)
  // and Read STB (0xCFFF) are answered; everything else gets the "not
  // supported" reply 0xFFFE.
  uint32_t word = cmd & 0xFFFF;
  uint32_t reply;
  if (mode == VI_VXI_RESP16 || mode == VI_VXI_RESP32)
    reply = 0xFFFE;
  else if (word == 0xFFFF)
    reply = 0xFFF8;  // response generation, ... : the common 488.2 servant set
  else if (word == 0xCFFF)
    reply = 0xFF00u | s.device->ReadStatusByte();
  else
    reply = 0xFFFE;
  *response = reply;
  return VI_SUCCESS;
}

ViStatus ReadToFile(Session& s, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  if (!filename) return VI_ERROR_INV_PARAMETER;
  bool append = AttrNum(s, VI_ATTR_FILE_APPEND_EN, 0) != 0;
  FILE* f = std::fopen(filename, append ? "ab" : "wb");
  if (!f) return VI_ERROR_FILE_ACCESS;
  ViUInt32 total = 0;
  ViStatus st = VI_SUCCESS_MAX_CNT;
  std::vector<uint8_t> chunk(std::min<ViUInt32>(cnt ? cnt : 1, 64 * 1024));
  while (total < cnt) {
    ViUInt32 n = 0;
    ViUInt32 want = std::min<ViUInt32>(cnt - total, static_cast<ViUInt32>(chunk.size()));
    st = DoRead(s, chunk.data(), want, &n, nullptr);
    if (n && std::fwrite(chunk.data(), 1, n, f) != n) {
      st = VI_ERROR_FILE_IO;
      break;
    }
    total += n;
    if (st != VI_SUCCESS_MAX_CNT) break;
  }
  if (std::fclose(f) != 0 && st >= VI_SUCCESS) st = VI_ERROR_FILE_IO;
  if (retCnt) *retCnt = total;
  if (cnt == 0) st = VI_SUCCESS_MAX_CNT;
  return st;
}

ViStatus WriteFromFile(Session& s, ViConstString filename, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt) *retCnt = 0;
  if (!filename) return VI_ERROR_INV_PARAMETER;
  FILE* f = std::fopen(filename, "rb");
  if (!f) return VI_ERROR_FILE_ACCESS;
  std::vector<uint8_t> data;
  uint8_t chunk[8192];
  size_t n;
  while (data.size() < cnt && (n = std::fread(chunk, 1, std::min<size_t>(sizeof chunk, cnt - data.size()), f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return VI_ERROR_FILE_IO;
  return DoWrite(s, data.data(), static_cast<ViUInt32>(data.size()), retCnt, nullptr);
}

}  // namespace simvisa
