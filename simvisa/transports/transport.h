// SPDX-License-Identifier: MIT
// The transport interface of libmorvenvisa.so: what an instrument session
// needs from whatever carries its bytes, as one table of entry points
// (Transport), and the registry that says which transport serves a resource
// name (transports.cpp).
//
// A session has one transport for its whole life (Session::transport, set by
// viOpen) and keeps the transport's own state in Session::link. Resources the
// device file lists are served by the simulated devices (kSimTransport,
// transports/sim/); any other name is looked up in the registry by its
// interface type and resource class, the first row whose `serves` accepts the
// name (or that has none) wins. A null entry means "the transport does not
// have it": the API then answers VI_ERROR_NSUP_OPER (operations) or does
// nothing (hooks).
//
// Threads and locks (see api/internal.h for the order):
//   open        during viOpen, before the session is in the table
//   onOpen      once the session is in the table (start readers of events)
//   onClose     in viClose, after transfers were told to stop, before the
//               event and register modules let go of the session
//   close       in viClose, after every transfer has ended (Session::ioMutex
//               taken and released), before the locks are released
//   read/write  under Session::ioMutex (taken by the API), with the
//               session's settings read just before
//   readStb, clear, trigger, remoteLocal, flushIo, controlIn/controlOut
//               under no session mutex: each takes ioMutex itself around its
//               transfer (clear first aborts a transfer in progress)
//   lock/unlock the device's own lock, after the process-wide VISA lock was
//               taken for the first time or released for the last time;
//               under no session mutex (they may block up to the time-out)
//   wake, abortTransfer  from any thread at any time: make a blocked
//               transfer look at its abort flag now / end it on the device
//   initAttributes  after the attributes every session of the interface
//               has; also on probe sessions of viFindRsrc, which have no link
//   applyAttribute  before a new value is stored, under no session mutex
//   liveAttribute   in viGetAttribute: true when the value was read from the
//               device or the connection itself
// Events: a transport raises the events its device sends (service
// requests, serial line events) with RaiseEvent (api/regio_events.h) on a
// thread of its own or in a transfer; acceptEvent and eventsChanged say
// what the session wants delivered.
#pragma once

#include <morven/visa.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/internal.h"

namespace simvisa {

// The link of a session as the transport's own type (null when the session
// has none: a probe of viFindRsrc, or a failed open).
template <class T>
T* LinkOf(const Session& s) {
  return static_cast<T*>(s.link.get());
}

struct Transport {
  const char* name;  // for messages and the docs: "socket", "vxi11", ...

  // Opens `s->rsrc` (parsed, canonical) within `timeoutMs` (never 0) and
  // sets s->link. `why`, on failure, tells viStatusDesc in words why.
  ViStatus (*open)(const std::shared_ptr<Session>& s, uint32_t timeoutMs, std::string* why);
  void (*onOpen)(Session& s);
  void (*onClose)(Session& s);
  void (*close)(Session& s);

  // Message-based transfers with the ending rules of the interface
  // (termination character, END, VI_ATTR_SUPPRESS_END_EN; `allowEnd` false
  // for a formatted write that is not the last of its message). retCnt is
  // never null; abort, once true, ends the transfer with VI_ERROR_ABORT.
  ViStatus (*write)(Session& s, const IoSettings& io, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                    const std::atomic<bool>* abort, bool allowEnd);
  ViStatus (*read)(Session& s, const IoSettings& io, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt,
                   const std::atomic<bool>* abort);
  ViStatus (*readStb)(Session& s, ViPUInt16 status);  // status never null
  ViStatus (*clear)(Session& s);                      // the formatted buffers are already dropped
  ViStatus (*trigger)(Session& s, ViUInt16 protocol);
  ViStatus (*remoteLocal)(Session& s, ViUInt16 mode);  // viGpibControlREN
  ViStatus (*flushIo)(Session& s, ViUInt16 mask);      // the VI_IO_* bits of viFlush
  ViStatus (*lock)(Session& s, ViAccessMode type, const std::string& key, uint32_t timeoutMs);
  ViStatus (*unlock)(Session& s, ViAccessMode type);
  ViStatus (*controlIn)(Session& s, ViInt16 requestType, ViInt16 request, ViUInt16 value, ViUInt16 index,
                        ViUInt16 length, ViPBuf buf, ViUInt16* retCnt);
  ViStatus (*controlOut)(Session& s, ViInt16 requestType, ViInt16 request, ViUInt16 value, ViUInt16 index,
                         ViUInt16 length, ViConstBuf buf);

  void (*initAttributes)(Session& s);
  ViStatus (*applyAttribute)(Session& s, ViAttr storeId, uint64_t value);
  bool (*liveAttribute)(Session& s, ViAttr storeId, uint64_t* value);

  void (*wake)(Session& s);
  void (*abortTransfer)(Session& s);

  // The resources of this transport attached to the machine now (canonical
  // names), for viFindRsrc; null when it has no way to list them.
  std::vector<std::string> (*list)();

  // viGpibSendIFC on an interface session; null: nothing to do.
  ViStatus (*sendIfc)(Session& s) = nullptr;

  // Events. acceptEvent: in viEnableEvent, before `type` is enabled; an
  // error refuses the request (the connection cannot deliver the type).
  // eventsChanged: after viEnableEvent or viDisableEvent changed what the
  // session has enabled (start or stop what watches the device). Both under
  // no session mutex; null: every type the interface has is accepted, and
  // nothing is told.
  ViStatus (*acceptEvent)(Session& s, ViEventType type) = nullptr;
  void (*eventsChanged)(Session& s) = nullptr;
};

// One row of the registry.
struct TransportRow {
  uint16_t intfType;      // VI_INTF_xxx
  const char* rsrcClass;  // "INSTR", "SOCKET", ...
  bool (*serves)(const devfile::RsrcName& rsrc);  // null: every name of the pair
  const Transport* transport;
};

// The registry, ended by an all-zero row (transports.cpp).
extern const TransportRow kTransportTable[];

// The simulated devices of the device file (transports/sim/).
extern const Transport kSimTransport;
// The transports of the registry's rows.
extern const Transport kSocketTransport;  // transports/socket/
extern const Transport kSerialTransport;  // transports/serial/
extern const Transport kUsbtmcTransport;  // transports/usbtmc/
extern const Transport kHislipTransport;  // transports/lan/ over transports/hislip/
extern const Transport kVxi11Transport;   // transports/lan/ over transports/vxi11/
extern const Transport kPrologixTransport;  // transports/prologix/
extern const Transport kLinuxGpibTransport; // transports/linuxgpib/
// The hislip row's test: a "hislip..." lan device name.
bool ServesHislip(const devfile::RsrcName& rsrc);
// The GPIB rows' tests: the board of the name is one of visa.yaml's, of
// that kind.
bool ServesPrologix(const devfile::RsrcName& rsrc);
bool ServesLinuxGpib(const devfile::RsrcName& rsrc);

// The transport of a resource name no device file lists; null when none
// serves it.
const Transport* FindTransport(const devfile::RsrcName& rsrc);

}  // namespace simvisa
