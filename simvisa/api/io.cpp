// Message-based I/O: viRead and viWrite with their ending conditions,
// viReadSTB, viClear, viAssertTrigger, viSetBuf/viFlush, the GPIB and VXI
// specific operations, and the file transfers.
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/fmtio.h"
#include "api/rm.h"
#include "transports/serial/serial.h"
#include "transports/serial/serial_session.h"
#include "transports/socket/socket.h"
#include "transports/usbtmc/usb_session.h"
#include "transports/lan/lan.h"

namespace simvisa {

IoSettings Settings(Session& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  auto num = [&](ViAttr id, uint64_t fallback) {
    auto it = s.attrs.find(id);
    return it == s.attrs.end() ? fallback : it->second.num;
  };
  IoSettings io;
  io.timeout = static_cast<uint32_t>(num(VI_ATTR_TMO_VALUE, 2000));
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

// A simulated device that answers message-based operations.
bool SimMessage(const Session& s) { return s.backend == Backend::Sim && s.device && s.messageBased; }

ViStatus SocketQuery488(Session& s, const char* command, uint8_t* reply, uint32_t max, uint32_t* got) {
  IoSettings io = Settings(s);
  auto deadline = DeadlineFromTimeout(io.timeout);
  uint32_t n = 0;
  ViStatus st = s.sock->Write(reinterpret_cast<const uint8_t*>(command), static_cast<uint32_t>(std::strlen(command)),
                              deadline, &s.abortIo, &n);
  if (st < VI_SUCCESS || !reply) return st;
  return s.sock->Read(reply, max, '\n', false, deadline, &s.abortIo, got);
}

LanIo LanSettings(const IoSettings& io, const std::atomic<bool>* abort, bool allowEnd = true) {
  LanIo l;
  l.timeoutMs = io.timeout;
  l.termCharEn = io.termCharEn;
  l.termChar = io.termChar;
  l.suppressEnd = io.suppressEnd;
  l.sendEnd = allowEnd && io.sendEnd;
  l.abort = abort;
  return l;
}

}  // namespace

void WakeTransfer(Session& s) {
  if (s.device) s.device->WakeReaders();
  if (s.sock) s.sock->Wake();
  if (s.serial) s.serial->Wake();
  if (s.lan) s.lan->Wake();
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
  if (s.backend == Backend::Socket) {
    return s.sock->Write(buf, cnt, DeadlineFromTimeout(io.timeout), abort, retCnt);
  }
  if (s.backend == Backend::Serial) return SerialWrite(s, buf, cnt, retCnt, abort, allowEnd);
  if (s.backend == Backend::Usb) return UsbWrite(s, buf, cnt, retCnt, abort, allowEnd);
  if (s.lan) return s.lan->Write(buf, cnt, LanSettings(io, abort, allowEnd), retCnt);
  if (!s.device) return VI_ERROR_NSUP_OPER;
  if (IsAsrl(s)) {
    // A serial line carries only the data bits of each byte. END goes out as
    // VI_ATTR_ASRL_END_OUT says, and only when VI_ATTR_SEND_END_EN is on: the
    // termination character after the data, or the top data bit set on the
    // last byte (clear on all others). For the device model each write is
    // one message when its query eom is empty, whatever END_OUT is.
    std::vector<uint8_t> line =
        FrameSerialWrite(buf, cnt, io.dataBits, io.endOut, allowEnd && io.sendEnd, io.termChar);
    s.device->Write(line.data(), line.size(), allowEnd);
  } else {
    s.device->Write(buf, cnt, allowEnd && io.sendEnd);
  }
  *retCnt = cnt;
  return VI_SUCCESS;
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
  auto deadline = DeadlineFromTimeout(io.timeout);
  if (s.backend == Backend::Socket) {
    // A socket has no END: without a termination character a read ends with
    // the data that has arrived, unless VI_ATTR_SUPPRESS_END_EN asks for the
    // whole count.
    bool endAtPacket = !io.termCharEn && !io.suppressEnd;
    return s.sock->Read(buf, cnt, io.termCharEn ? io.termChar : -1, endAtPacket, deadline, abort, retCnt);
  }
  if (s.backend == Backend::Serial) return SerialRead(s, buf, cnt, retCnt, abort);
  if (s.backend == Backend::Usb) return UsbRead(s, buf, cnt, retCnt, abort);
  if (s.lan) return s.lan->Read(buf, cnt, LanSettings(io, abort), retCnt);
  if (!s.device) return VI_ERROR_NSUP_OPER;
  devfile::ReadOptions options;
  options.termCharEnabled = io.termCharEn;
  options.termChar = io.termChar;
  options.stopAtEnd = !io.suppressEnd;
  options.deadline = deadline;
  options.abort = abort;
  bool termCharIsEnd = false;
  if (IsAsrl(s)) {
    if (io.endIn == VI_ASRL_END_NONE) {
      options.stopAtEnd = false;
    } else if (io.endIn == VI_ASRL_END_TERMCHAR) {
      options.stopAtEnd = false;
      termCharIsEnd = !options.termCharEnabled;
      options.termCharEnabled = true;
    }
  }
  devfile::ReadResult r = s.device->Read(buf, cnt, options);
  *retCnt = static_cast<ViUInt32>(r.count);
  switch (r.status) {
    case devfile::ReadStatus::End: return VI_SUCCESS;
    case devfile::ReadStatus::TermChar: return termCharIsEnd ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR;
    case devfile::ReadStatus::MaxCount: return VI_SUCCESS_MAX_CNT;
    case devfile::ReadStatus::Timeout: return VI_ERROR_TMO;
    case devfile::ReadStatus::Aborted: return VI_ERROR_ABORT;
  }
  return VI_ERROR_IO;
}

ViStatus ReadStb(Session& s, ViPUInt16 status) {
  if (!status) return VI_ERROR_INV_PARAMETER;
  if (!s.messageBased) return VI_ERROR_NSUP_OPER;
  if (s.lan) {
    std::lock_guard<std::mutex> lock(s.ioMutex);
    return s.lan->ReadStb(LanSettings(Settings(s), &s.abortIo), status);
  }
  if (s.backend == Backend::Socket) {
    if (Settings(s).ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    std::lock_guard<std::mutex> lock(s.ioMutex);
    uint8_t reply[64];
    uint32_t got = 0;
    ViStatus st = SocketQuery488(s, "*STB?\n", reply, sizeof reply - 1, &got);
    if (st < VI_SUCCESS) return st;
    reply[got] = 0;
    *status = static_cast<ViUInt16>(std::strtoul(reinterpret_cast<char*>(reply), nullptr, 10));
    return VI_SUCCESS;
  }
  if (s.backend == Backend::Serial) return SerialReadStb(s, status);
  if (s.backend == Backend::Usb) return UsbReadStb(s, status);
  if (!s.device) return VI_ERROR_NSUP_OPER;
  *status = s.device->ReadStatusByte();
  return VI_SUCCESS;
}

ViStatus ClearDevice(Session& s) {
  if (s.backend == Backend::Serial) return SerialClear(s);
  if (s.backend == Backend::Usb) return UsbClear(s);
  DiscardFormatted(s, true, true);
  if (s.lan) {
    // A read or write still waiting on the device ends first.
    s.lan->AbortTransfer();
    std::lock_guard<std::mutex> lock(s.ioMutex);
    return s.lan->Clear(LanSettings(Settings(s), &s.abortIo));
  }
  if (s.backend == Backend::Socket) {
    // A socket has no device clear: what the device sent and goes on
    // sending (a reply on its way) is dropped until the line has been quiet
    // for 100 ms, within the time-out; with 488.2 strings the device is then
    // sent *CLS.
    std::lock_guard<std::mutex> lock(s.ioMutex);
    ViStatus drained = s.sock->DrainInput(DeadlineFromTimeout(Settings(s).timeout), &s.abortIo,
                                          std::chrono::milliseconds(100));
    if (drained < VI_SUCCESS) return drained;
    if (Settings(s).ioProt != VI_PROT_4882_STRS) return VI_SUCCESS;
    return SocketQuery488(s, "*CLS\n", nullptr, 0, nullptr);
  }
  if (!SimMessage(s)) return VI_ERROR_NSUP_OPER;
  s.device->Clear();
  return VI_SUCCESS;
}

ViStatus AssertTrigger(Session& s, ViUInt16 protocol) {
  uint16_t intf = s.rsrc.intfType;
  if (s.backend == Backend::Serial) return SerialTrigger(s, protocol);
  if (s.backend == Backend::Usb) return UsbTrigger(s, protocol);
  if (s.lan) {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    std::lock_guard<std::mutex> lock(s.ioMutex);
    return s.lan->Trigger(LanSettings(Settings(s), &s.abortIo));
  }
  if (s.backend == Backend::Socket) {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    if (Settings(s).ioProt != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    std::lock_guard<std::mutex> lock(s.ioMutex);
    return SocketQuery488(s, "*TRG\n", nullptr, 0, nullptr);
  }
  if (!s.device) return VI_ERROR_NSUP_OPER;
  switch (intf) {
    case VI_INTF_VXI:
    case VI_INTF_GPIB_VXI: {
      int16_t trigId = static_cast<int16_t>(AttrNum(s, VI_ATTR_TRIG_ID, static_cast<uint64_t>(VI_TRIG_SW)));
      if (trigId == VI_TRIG_SW) {
        // Word-serial trigger: message-based devices only, default protocol.
        if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
        if (!s.messageBased) return VI_ERROR_NSUP_OPER;
      } else if (protocol != VI_TRIG_PROT_DEFAULT && protocol != VI_TRIG_PROT_ON && protocol != VI_TRIG_PROT_OFF &&
                 protocol != VI_TRIG_PROT_SYNC) {
        return VI_ERROR_INV_PROT;
      }
      if (protocol != VI_TRIG_PROT_OFF) s.device->AssertTrigger();
      return VI_SUCCESS;
    }
    case VI_INTF_GPIB:
    case VI_INTF_ASRL:
    case VI_INTF_TCPIP:
    case VI_INTF_USB:
      if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
      if (!s.messageBased) return VI_ERROR_NSUP_OPER;
      s.device->AssertTrigger();
      return VI_SUCCESS;
    default:
      return VI_ERROR_NSUP_OPER;
  }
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
  if (s.backend == Backend::Serial) {
    if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD)) {
      ViStatus st = SerialFlushIo(s, mask);
      if (st < VI_SUCCESS) return st;
    }
  } else if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) {
    // Bytes the device sent that nobody read are dropped.
    std::lock_guard<std::mutex> lock(s.ioMutex);
    if (s.sock) {
      s.sock->DiscardInput();
    } else if (s.device && IsAsrl(s)) {
      uint8_t scratch[512];
      devfile::ReadOptions options;
      options.deadline = std::chrono::steady_clock::now();
      options.stopAtEnd = false;
      while (s.device->HasOutput() && s.device->Read(scratch, sizeof scratch, options).count > 0) {
      }
    }
  }
  return status;
}

ViStatus GpibControlRen(Session& s, ViUInt16 mode) {
  if (s.lan) {
    if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
    std::lock_guard<std::mutex> lock(s.ioMutex);
    return s.lan->RemoteLocal(mode, LanSettings(Settings(s), &s.abortIo));
  }
  if (s.backend == Backend::Usb && s.usb) return UsbControlRen(s, mode);
  if (s.rsrc.intfType != VI_INTF_GPIB) return VI_ERROR_NSUP_OPER;
  if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
  switch (mode) {
    case VI_GPIB_REN_DEASSERT:
    case VI_GPIB_REN_DEASSERT_GTL:
      SetAttrNum(s, VI_ATTR_GPIB_REN_STATE, VI_STATE_UNASSERTED);
      break;
    case VI_GPIB_REN_ADDRESS_GTL:
      break;
    default:
      SetAttrNum(s, VI_ATTR_GPIB_REN_STATE, VI_STATE_ASSERTED);
      break;
  }
  return VI_SUCCESS;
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
