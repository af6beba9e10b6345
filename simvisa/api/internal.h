// SPDX-License-Identifier: MIT
// Internals of libmorvenvisa.so shared by its modules: the object table,
// sessions and their state, attributes, locks, and the hooks by which the
// register, job and event modules take part in opening and closing.
//
// Objects. Every VISA object (resource-manager session, instrument session,
// find list, event context) is an Object in one process-wide table, keyed by
// its ViObject handle. Handles are never reused while the process lives.
// An operation looks its object up with FindObject/FindSession and holds the
// shared_ptr for as long as it runs, so a concurrent viClose never frees an
// object under an operation; it only marks it closed (Object::closed) and
// removes it from the table, so that later look-ups fail with
// VI_ERROR_INV_OBJECT.
//
// Threads. Every exported function may be called from any thread. Locks, in
// the order in which they may be taken (never the other way round):
//   Session::fmtMutex (formatted-I/O buffers)
//   Session::ioMutex  (one message-based transfer at a time on a session;
//                      held across the blocking read or write)
//   XLockFile::mutex  (the locks' hold against other processes; for one
//                      attempt at a time, not across a wait)
//   ResourceShared::mutex (locks of a resource)
//   Session::mutex    (attributes and the small per-session state)
//   the object table's own mutex (inside the table functions only)
//   XLockFile::openMutex (opening a resource's lock file)
// Session::mutex is never held while blocking, while calling into the
// device model's blocking Read, or while running a user handler.
//
// Nothing here throws to a C caller: the exported functions catch
// std::bad_alloc (and anything else) and answer VI_ERROR_ALLOC
// (VI_ERROR_SYSTEM_ERROR for anything else); see Guard() in api.cpp.
#pragma once

#include <morven/visa.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/defaults.h"
#include "api/xlocks.h"
#include "devices/devfile.h"

// Marks a function as an export of the library (everything else is hidden).
#define SIMVISA_EXPORT extern "C" __attribute__((visibility("default")))

namespace simvisa {

// Runs the body of an exported function: nothing escapes to the C caller.
template <class F>
ViStatus Guard(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

// ------------------------------------------------------------ objects

enum class ObjKind { Rm, Session, FindList, Event };

struct Object {
  explicit Object(ObjKind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const ObjKind kind;
  ViObject handle = VI_NULL;       // set by RegisterObject
  ViSession rm = VI_NULL;          // owner closed with it: the resource manager of a session or find
                                   // list; the session of an event context (0 for a resource manager)
  std::atomic<bool> closed{false}; // set once by viClose, before OnClose runs

  // Attribute access of viGetAttribute / viSetAttribute. The defaults
  // answer VI_ERROR_NSUP_ATTR.
  virtual ViStatus GetAttribute(ViAttr attr, void* value);
  virtual ViStatus SetAttribute(ViAttr attr, ViAttrState value);
  // Runs once, after the object has left the table. Releases what the object
  // holds; may block (a session waits until its jobs and handlers are done).
  virtual ViStatus OnClose() { return VI_SUCCESS; }
};

// Enters an object into the table and gives it its handle; VI_NULL when
// memory runs out.
ViObject RegisterObject(const std::shared_ptr<Object>& object);
// Enters an object made through its owner (Object::rm) into the table, unless
// the owner is no longer in it: VI_ERROR_INV_OBJECT once the owner's viClose
// has begun, VI_ERROR_ALLOC when memory runs out.
ViStatus RegisterOwnedObject(const std::shared_ptr<Object>& object, ViObject* handle);
// Looks an object up; null when the handle is unknown or closed.
std::shared_ptr<Object> FindObject(ViObject handle);
// Removes an object from the table (first step of viClose); null when
// unknown. The caller then runs OnClose.
std::shared_ptr<Object> TakeObject(ViObject handle);
// Every object whose resource manager is `rm` (for closing a resource manager).
std::vector<ViObject> ObjectsOf(ViSession rm);

// ------------------------------------------------------------ resources

// What carries a session's bytes (transports/transport.h).
struct Transport;
// The transport's own state of a session; each transport derives its own.
struct TransportState {
  virtual ~TransportState() = default;
};

struct Session;

// State shared by every session to one resource (keyed by canonical name):
// the locks. Lives while a session to the resource is open.
struct ResourceShared {
  std::string name;  // canonical resource name
  std::string key;   // the name it is shared by (upper case); names its lock file
  std::mutex mutex;
  std::condition_variable changed;     // notified whenever a lock is released
  ViSession exclusiveOwner = VI_NULL;  // session holding the exclusive lock
  uint32_t exclusiveCount = 0;         // its nesting count
  std::string sharedKey;               // access key of the shared lock ("" none)
  std::map<ViSession, uint32_t> sharedHolders;  // session -> nesting count
  XLockFile xlock;  // the locks' hold against other processes (xlocks.cpp)
};

// Finds or makes the shared state of a resource.
std::shared_ptr<ResourceShared> ShareResource(const std::string& canonical);

// The device file in use and the resource manager's state.
struct RmState;

// ------------------------------------------------------------ attributes

// Value kinds of attributes (the width viGetAttribute writes).
enum class AttrType : uint8_t { U8, U16, I16, U32, I32, U64, Bool, Str, Ptr };

// Numbers are kept widened to 64 bits (signed ones sign-extended); text
// attributes in `text`.
struct AttrValue {
  uint64_t num = 0;
  std::string text;
};

struct AttrDesc {
  const char* name;  // VI_ATTR_ name
  ViAttr id;
  ViAttr storeId;    // where the value is kept: the _64 id for a _32 id, else id
  AttrType type;
  uint16_t intfMask;  // bits 1 << VI_INTF_xxx it applies to
  uint16_t flags;     // ATTR_ flags below
  int64_t lo, hi;     // range of a settable numeric attribute (ATTR_RANGE)
  const int64_t* valid;  // list of valid values ended by INT64_MIN (ATTR_LIST)
};

enum : uint16_t {
  ATTR_RO = 0x0001,      // read only for the user
  ATTR_GLOBAL = 0x0002,  // shared by the resource: setting it needs lock access
  ATTR_RANGE = 0x0004,   // value must lie in lo..hi
  ATTR_LIST = 0x0008,    // value must be one of valid[]
  ATTR_MSG = 0x0010,     // only for message-based sessions (not VXI/GPIB-VXI register-based, not PXI)
  ATTR_SOCKET = 0x0020,  // only for SOCKET resources
  ATTR_INSTR = 0x0040,   // only for INSTR resources
  ATTR_MEMSPACE = 0x0080,// fails while the device's memory space cannot be read
};

// Looks up an attribute by id (both _32 and _64 ids) or by VI_ATTR_ name;
// the first row of the table (an id may have rows for different interfaces).
const AttrDesc* FindAttrDesc(ViAttr id);
const AttrDesc* FindAttrDescByName(const std::string& name);
// Why a device file's default is no value of the attribute `id` ("" when it
// is one, or the attribute is unknown): a number must fit the attribute's
// type and be one of its states, as viSetAttribute takes them; a string
// attribute takes any text.
std::string AttrDefaultFault(ViAttr id, const devfile::AttrDefault& a);
// The row of `id` that applies to the session; null when the session does
// not have the attribute.
const AttrDesc* SessionAttrDesc(const Session& s, ViAttr id);
// Fills the attributes of a new session (from its resource and the device
// file's defaults). Also used for the attribute expressions of viFindRsrc.
void InitAttributes(Session& s);
// Applies a setting that has an effect beyond the stored value (socket
// options); called with the session's mutex not held.
ViStatus ApplyAttribute(Session& s, ViAttr storeId, uint64_t value);

// ------------------------------------------------------------ sessions

// The attributes that shape a transfer, read at once under the session's
// lock (io.cpp).
struct IoSettings {
  uint32_t timeout;
  bool termCharEn;
  uint8_t termChar;
  bool suppressEnd;
  bool sendEnd;
  uint16_t endIn, endOut;
  uint16_t ioProt;
  uint16_t dataBits;
};
IoSettings Settings(Session& s);

// Opaque per-session state of the other modules; each module defines its own
// struct and keeps it here (created on demand under Session::mutex).
struct RegioState;   // regio.cpp: mapped window, ...
struct AsyncState;   // async.cpp: jobs
struct EventState;   // events.cpp: enabled events, queue, handlers

struct Session : Object {
  Session() : Object(ObjKind::Session) {}
  ~Session() override;

  ViStatus GetAttribute(ViAttr attr, void* value) override;
  ViStatus SetAttribute(ViAttr attr, ViAttrState value) override;
  ViStatus OnClose() override;

  // --- what the session is (fixed after viOpen)
  devfile::RsrcName rsrc;       // parsed name; rsrc.canonical is VI_ATTR_RSRC_NAME
  const Transport* transport = nullptr;    // serves the session (never null once opened)
  std::unique_ptr<TransportState> link;    // the transport's own state of the session
  std::shared_ptr<RmState> rmState;        // keeps the device file alive
  const devfile::ResourceDef* rdef = nullptr;  // a simulated device: the resource in the device file
  devfile::Device* device = nullptr;       // a simulated device: its run-time model
  std::shared_ptr<ResourceShared> shared;  // locks of the resource
  bool messageBased = true;  // viRead/viWrite apply (false: register-based VXI, PXI)

  // --- guarded by `mutex`
  std::mutex mutex;
  std::map<ViAttr, AttrValue> attrs;  // every attribute the session has (by canonical id)

  // --- formatted I/O, guarded by `fmtMutex` (held across a whole viPrintf,
  // viScanf, viFlush, ...; taken before ioMutex)
  std::mutex fmtMutex;
  std::vector<uint8_t> fmtWrite;  // write buffer
  std::vector<uint8_t> fmtRead;   // read buffer
  size_t fmtReadPos = 0;          // next unread byte of fmtRead
  bool fmtReadEnd = false;        // fmtRead's last byte ended a message

  // --- message-based transfers: one at a time
  std::mutex ioMutex;
  std::atomic<bool> abortIo{false};  // set by viClose (and viClear) to end a blocked transfer

  // --- other modules' state (created on demand, under `mutex`)
  std::shared_ptr<RegioState> regio;
  std::shared_ptr<AsyncState> async;
  std::shared_ptr<EventState> events;
};

// Looks up an open instrument session; null for anything else.
std::shared_ptr<Session> FindSession(ViSession vi);

// Common start of an operation on an instrument session: finds it (else
// VI_ERROR_INV_OBJECT) and, when `needAccess`, checks the locks (else
// VI_ERROR_RSRC_LOCKED).
ViStatus AcquireSession(ViSession vi, bool needAccess, std::shared_ptr<Session>* out);

// VI_SUCCESS when `s` may use its resource now, VI_ERROR_RSRC_LOCKED when
// another session holds a lock that shuts it out.
ViStatus CheckAccess(Session& s);

// Attribute values for internal use, bypassing read-only and range checks.
// AttrNum answers `fallback` for an attribute the session does not have.
uint64_t AttrNum(Session& s, ViAttr id, uint64_t fallback = 0);
void SetAttrNum(Session& s, ViAttr id, uint64_t value);

// Session time-out (VI_ATTR_TMO_VALUE) as a deadline from now.
std::chrono::steady_clock::time_point DeadlineFromTimeout(uint32_t timeoutMs);

// Message-based transfers used by viRead/viWrite and by the job module
// (viReadAsync/viWriteAsync). They take ioMutex themselves. `abort`, when
// given, ends the transfer with VI_ERROR_ABORT once it becomes true (wake a
// blocked read with WakeTransfer). retCnt receives the count transferred,
// also on errors.
ViStatus DoRead(Session& s, ViPBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort);
ViStatus DoWrite(Session& s, ViConstBuf buf, ViUInt32 cnt, ViUInt32* retCnt, const std::atomic<bool>* abort);
// Makes a blocked DoRead/DoWrite of the session look at its abort flag now.
void WakeTransfer(Session& s);

// ------------------------------------------------------------ module hooks

// Called by viClose of a session (Session::OnClose), after the session left
// the table and its transfers were told to stop, before its locks are
// released. Each returns only when nothing of its module still uses the
// session or a buffer the user gave it:
void AsyncOnClose(Session& s);   // async.cpp: ends the session's jobs and waits for them
void EventsOnClose(Session& s);  // events.cpp: disables events, waits until no handler of the session runs
void RegioOnClose(Session& s);   // regio.cpp: unmaps a mapped window

// Called by viOpen once the session is complete and in the table (events.cpp:
// e.g. connect the device's event sink).
void EventsOnOpen(Session& s);

// Called by the exported operations of this library when they fail, with the
// operation's name ("viRead"); events.cpp raises VI_EVENT_EXCEPTION for a
// session that has it enabled. `vi` may be any object handle.
void NotifyFailure(ViObject vi, ViStatus status, const char* operName);

// regio: true once viEnableEvent has run on the session (events.cpp). The
// queue length is taken from VI_ATTR_MAX_QUEUE_LENGTH by viEnableEvent; the
// standard makes the attribute read-only from the first viEnableEvent on, so
// Session::SetAttribute may answer VI_ERROR_ATTR_READONLY for it then.
bool EventsEnabledOnce(Session& s);

}  // namespace simvisa
