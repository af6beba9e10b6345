// SPDX-License-Identifier: MIT
// The simulated devices as a transport: sessions to the resources the device
// file lists talk to their devfile::Device (Session::device), which answers
// the dialogues, keeps the status byte and takes the triggers. Serial
// resources get the line framing of a real port (data bits, END_IN and
// END_OUT); GPIB resources keep the REN line in VI_ATTR_GPIB_REN_STATE.
#include <chrono>
#include <cstring>
#include <vector>

#include "transports/serial/serial.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

bool IsAsrl(const Session& s) { return s.rsrc.intfType == VI_INTF_ASRL; }

ViStatus SimWrite(Session& s, const IoSettings& io, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                  const std::atomic<bool>*, bool allowEnd) {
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

ViStatus SimRead(Session& s, const IoSettings& io, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                 const std::atomic<bool>* abort) {
  if (!s.device) return VI_ERROR_NSUP_OPER;
  devfile::ReadOptions options;
  options.termCharEnabled = io.termCharEn;
  options.termChar = io.termChar;
  options.stopAtEnd = !io.suppressEnd;
  options.deadline = DeadlineFromTimeout(io.timeout);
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

ViStatus SimReadStb(Session& s, ViPUInt16 status) {
  if (!s.device) return VI_ERROR_NSUP_OPER;
  *status = s.device->ReadStatusByte();
  return VI_SUCCESS;
}

ViStatus SimClear(Session& s) {
  if (!s.device || !s.messageBased) return VI_ERROR_NSUP_OPER;
  s.device->Clear();
  return VI_SUCCESS;
}

ViStatus SimTrigger(Session& s, ViUInt16 protocol) {
  if (!s.device) return VI_ERROR_NSUP_OPER;
  switch (s.rsrc.intfType) {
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

ViStatus SimRemoteLocal(Session& s, ViUInt16 mode) {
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

// A simulated port drops the bytes the device sent that nobody read.
ViStatus SimFlushIo(Session& s, ViUInt16 mask) {
  if (!(mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD))) return VI_SUCCESS;
  std::lock_guard<std::mutex> lock(s.ioMutex);
  if (s.device && IsAsrl(s)) {
    uint8_t scratch[512];
    devfile::ReadOptions options;
    options.deadline = std::chrono::steady_clock::now();
    options.stopAtEnd = false;
    while (s.device->HasOutput() && s.device->Read(scratch, sizeof scratch, options).count > 0) {
    }
  }
  return VI_SUCCESS;
}

// A simulated USB device has a control pipe that takes every request and
// answers zeros.
ViStatus SimControlIn(Session&, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16 length, ViPBuf buf, ViUInt16*) {
  if (length) std::memset(buf, 0, length);
  return VI_SUCCESS;
}

ViStatus SimControlOut(Session&, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViConstBuf) { return VI_SUCCESS; }

void SimInitAttributes(Session& s) { s.attrs[VI_ATTR_INTF_INST_NAME].text += " (simulated)"; }

bool SimLiveAttribute(Session& s, ViAttr storeId, uint64_t* value) {
  if (storeId != VI_ATTR_ASRL_AVAIL_NUM) return false;
  // What the device has queued.
  *value = s.device ? std::min<uint64_t>(s.device->ReadableCount(), 0xFFFFFFFF) : 0;
  return true;
}

void SimWake(Session& s) {
  if (s.device) s.device->WakeReaders();
}

}  // namespace

const Transport kSimTransport = {
    .name = "sim",
    .open = nullptr,
    .onOpen = nullptr,
    .onClose = nullptr,
    .close = nullptr,
    .write = SimWrite,
    .read = SimRead,
    .readStb = SimReadStb,
    .clear = SimClear,
    .trigger = SimTrigger,
    .remoteLocal = SimRemoteLocal,
    .flushIo = SimFlushIo,
    .lock = nullptr,
    .unlock = nullptr,
    .controlIn = SimControlIn,
    .controlOut = SimControlOut,
    .initAttributes = SimInitAttributes,
    .applyAttribute = nullptr,
    .liveAttribute = SimLiveAttribute,
    .wake = SimWake,
    .abortTransfer = nullptr,
    .list = nullptr,
};

}  // namespace simvisa
