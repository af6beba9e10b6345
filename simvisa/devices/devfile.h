// SPDX-License-Identifier: MIT
// Device files of libmorvenvisa.so: the simulated instruments.
//
// A device file is the YAML that PyVISA's simulator reads (spec version,
// devices with eom, error, dialogues, properties, channels; resources bound
// to devices), plus our own `morven:` sections for what that format lacks
// (interface-class details, address spaces, memory pool, status byte,
// events, attribute defaults, read delay). docs/device-files.md describes
// the format.
//
// LoadDeviceFile parses and checks a whole file up front; a file that
// cannot be used gives one error text "FILE:LINE: what". The result owns one
// Device per resource, made when DeviceOf first asks for it (a file of
// 100,000 resources of which a few are opened holds a few): the run-time
// model that every session to that resource shares (message queues, property values, error queues, status
// byte, register spaces, memory pool, event sources).
//
// Threads: every Device member function may be called from any thread. Each
// Device has one mutex of its own that guards its state; it is never held
// while the event sink runs, and Read waits on a condition variable without
// it. Register bytes (Space::bytes) never move while the DeviceFile lives,
// so a pointer into them (viMapAddress) stays valid; Device::In/Out access
// them with relaxed atomic loads and stores of the access width, so that
// they may race with plain peeks and pokes through a mapped pointer
// without tearing an aligned value.
//
// Nothing here throws to its caller (allocation failure included): loading
// reports through LoadResult, run-time calls through their results.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/devfile_rsrcname.h"

namespace devfile {

// ------------------------------------------------------------ definitions

// Bytes of a message text after `\r`/`\n` escapes and BYTES(...) are decoded.
using Bytes = std::string;

struct Eom {
  Bytes q = "\n";  // terminator that ends each message the device receives
  Bytes r = "\n";  // terminator appended to each response
};

struct Dialogue {
  Bytes q;
  std::optional<Bytes> r;  // absent or null_response: the command has no response
  int line = 0;
  std::string fault;       // why r cannot be made (a bad directive): the query fails
};

enum class ValueType { None, Int, Float, Str };  // None: no specs, kept as text

struct Property {
  std::string name;
  std::string defaultValue;  // as written
  ValueType type = ValueType::None;
  std::optional<double> min, max;
  std::vector<std::string> valid;  // as written; compared after conversion to type
  bool hasGetter = false;
  Bytes getterQ;
  std::string getterR;  // Python str.format pattern ("{:.3f}", "{}", RANDOM(...))
  bool hasSetter = false;
  std::string setterQ;         // pattern with one {...} field that captures the value
  std::optional<Bytes> setterR;  // response on success; absent: none
  std::optional<Bytes> setterE;  // response when the value is rejected; absent: command_error
  int line = 0;
};

// error: a text, or a mapping with response {command_error, query_error},
// status_register [{q, name: bits}], error_queue [{q, default, name: text}].
struct StatusRegisterDef {
  Bytes q;
  std::map<std::string, uint32_t> bits;  // error name -> bits it sets
};
struct ErrorQueueDef {
  Bytes q;
  Bytes emptyResponse;                  // "default": answer when the queue is empty
  std::map<std::string, Bytes> texts;   // error name -> entry queued
  size_t limit = 32;                    // entries kept; a further error marks the last one
};

// The last entry of a full error queue becomes this when one more error is recorded.
inline constexpr char kQueueOverflowEntry[] = "-350, \"Queue overflow\"";
struct ErrorDef {
  std::optional<Bytes> commandError;  // response to an unknown or rejected command
  std::optional<Bytes> queryError;    // recorded on a read with nothing queued
  std::vector<StatusRegisterDef> statusRegisters;
  std::vector<ErrorQueueDef> errorQueues;
};

// A channel group (pyvisa-sim `channels:`): dialogues and properties whose
// texts hold "{ch_id}", one copy per channel id.
struct ChannelGroup {
  std::string name;
  std::vector<std::string> ids;
  bool canSelect = true;
  std::vector<Dialogue> dialogues;
  std::vector<Property> properties;
};

// Address spaces (VISA numbers).
enum : uint16_t {
  SPACE_A16 = 1,
  SPACE_A24 = 2,
  SPACE_A32 = 3,
  SPACE_A64 = 4,
  SPACE_PXI_CFG = 10,
  SPACE_PXI_BAR0 = 11,  // ... SPACE_PXI_BAR0 + 5 = BAR5
};

struct SpaceDef {
  uint16_t space = 0;
  uint64_t size = 0;
  bool writable = true;
  bool io = false;  // PXI BAR: I/O space instead of memory
  bool prefetchable = false;
  struct Fill {
    uint64_t offset;
    uint16_t width;  // 1, 2, 4, 8 bytes, or 0 for raw bytes
    uint64_t value;
    Bytes bytes;
  };
  std::vector<Fill> fills;  // initial contents, in file order
  int line = 0;
};

struct MemPoolDef {
  uint16_t space = 0;   // where viMemAlloc offsets lie
  uint64_t offset = 0;  // start of the pool in that space
  uint64_t size = 0;
  uint64_t align = 8;
};

// Event types (VISA numbers).
enum : uint32_t {
  EVENT_IO_COMPLETION = 0x3FFF2009u,
  EVENT_TRIG = 0xBFFF200Au,
  EVENT_SERVICE_REQ = 0x3FFF200Bu,
  EVENT_CLEAR = 0x3FFF200Du,
  EVENT_EXCEPTION = 0xBFFF200Eu,
  EVENT_GPIB_CIC = 0x3FFF2012u,
  EVENT_GPIB_TALK = 0x3FFF2013u,
  EVENT_GPIB_LISTEN = 0x3FFF2014u,
  EVENT_VXI_VME_SYSFAIL = 0x3FFF201Du,
  EVENT_VXI_VME_SYSRESET = 0x3FFF201Eu,
  EVENT_VXI_SIGP = 0x3FFF2020u,
  EVENT_VXI_VME_INTR = 0xBFFF2021u,
  EVENT_PXI_INTR = 0x3FFF2022u,
  EVENT_TCPIP_CONNECT = 0x3FFF2036u,
  EVENT_USB_INTR = 0x3FFF2037u,
  EVENT_ASRL_BREAK = 0x3FFF2023u,
  EVENT_ASRL_TERMCHAR = 0x3FFF2024u,
  EVENT_ASRL_CTS = 0x3FFF2029u,
  EVENT_ASRL_DSR = 0x3FFF202Au,
  EVENT_ASRL_DCD = 0x3FFF202Cu,
  EVENT_ASRL_RI = 0x3FFF202Eu,
  EVENT_ASRL_CHAR = 0x3FFF2035u,
};

// What makes a device raise an event.
enum class EventCause {
  Command,   // a received message equal to `command` (or, with a trailing '*', starting with it)
  Trigger,   // viAssertTrigger on the device (Device::AssertTrigger)
  Periodic,  // every periodMs (0: again as soon as raised) while an event sink is installed
  Write,     // an Out/MoveOut/poke-through-Out at `space`/`offset` range
};

struct EventDef {
  uint32_t eventType = 0;
  EventCause cause = EventCause::Command;
  Bytes command;
  uint32_t periodMs = 0;
  uint32_t delayMs = 0;  // delay after the cause before the event is raised
  uint16_t space = 0;
  uint64_t offset = 0;
  // Event-context values.
  int16_t trigId = 0;         // VI_ATTR_RECV_TRIG_ID
  uint16_t sigpStatusId = 0;  // VI_ATTR_SIGP_STATUS_ID
  uint32_t intrStatusId = 0;  // VI_ATTR_INTR_STATUS_ID
  int16_t intrLevel = 1;      // VI_ATTR_RECV_INTR_LEVEL
  int32_t status = 0;         // VI_ATTR_STATUS (exception)
  std::string operName;       // VI_ATTR_OPER_NAME (exception)
  uint8_t stbSet = 0;         // bits OR-ed into the status byte when raised (service request: 0x40 by default)
  int line = 0;
};

// An attribute default from `morven: attributes:`. The name is a VI_ATTR_
// name (resolved by the loader's resolver, when one is given) or a number.
struct AttrDefault {
  std::string name;
  uint32_t id = 0;     // 0 until resolved
  uint64_t value = 0;  // numbers, booleans (1/0), characters ('\n' -> 10)
  std::string text;    // the value as written (what a string attribute gets)
  bool isText = false; // neither a number, a boolean nor one character
  int line = 0;
};

// Interface-class details (`morven:` of a device, overridable per resource).
struct IntfDetails {
  // VXI and GPIB-VXI
  std::optional<int16_t> logicalAddress;  // default: from the resource name
  uint16_t deviceClass = 2;       // 0 memory, 1 extended, 2 message-based, 3 register-based
  uint16_t manufacturerId = 0xFFB;
  uint16_t modelCode = 0;
  std::optional<uint16_t> idRegister;    // overrides the value composed from the fields above
  std::optional<uint16_t> deviceTypeRegister;
  uint16_t memSpace = SPACE_A16;         // VI_ATTR_MEM_SPACE
  bool memSpaceReadable = true;          // false: reading VI_ATTR_MEM_SPACE fails
  std::optional<uint64_t> memBase;       // VI_ATTR_MEM_BASE; default 0 in memSpace
  std::optional<uint64_t> memSize;       // VI_ATTR_MEM_SIZE; default: size of memSpace
  int16_t slot = -1;                     // VI_ATTR_SLOT (-1 unknown)
  int16_t mainframeLa = 0;
  int16_t commanderLa = 0;
  // PXI
  uint16_t pxiBus = 0, pxiDevice = 0, pxiFunction = 0;  // default: from the resource name
  uint16_t pxiVendorId = 0x1234, pxiDeviceId = 0x0001;
  uint16_t pxiSubVendorId = 0, pxiSubDeviceId = 0;
  // USB
  uint16_t usbVendorId = 0, usbProductId = 0;  // default: from the resource name
  std::string usbSerial;
  std::string manufacturerName, modelName;     // VI_ATTR_MANF_NAME, VI_ATTR_MODEL_NAME
};

struct StatusByteDef {
  uint8_t value = 0;    // bits always reported
  uint8_t mavBit = 0;   // set while a response is queued (e.g. 0x10)
  uint8_t errBit = 0;   // set while an error queue holds entries (e.g. 0x04)
  uint8_t esbBit = 0;   // set while a status register is not zero (e.g. 0x20)
};

// The setter patterns of a device, compiled (devfile.cpp).
struct CompiledSetters;

struct DeviceDef {
  std::string name;
  std::string file;  // file that defined it
  int line = 0;
  std::map<std::string, Eom> eoms;  // "GPIB INSTR" -> eom (upper case key)
  Bytes delimiter = ";";            // splits one message into several queries ("" none)
  ErrorDef error;
  std::vector<Dialogue> dialogues;
  std::vector<Property> properties;
  std::vector<ChannelGroup> channels;
  // morven extensions
  IntfDetails intf;
  std::vector<SpaceDef> spaces;
  std::optional<MemPoolDef> memPool;
  StatusByteDef stb;
  std::vector<EventDef> events;
  std::vector<AttrDefault> attributes;
  uint32_t readDelayMs = 0;  // a response becomes readable this long after its query
  uint32_t moveDelayMs = 0;  // a block move transfers only after this long (a slow bus); abortable meanwhile
  bool queryStripCr = false;  // a CR just before the query eom is dropped: LF and CR LF end a message alike
  bool ignoreEmpty = false;   // an empty message (a bare query eom) is no query: nothing is matched or recorded
  bool newMessageDiscards = false;  // a new message arriving drops the responses not read yet (488.2 INTERRUPTED)
  // Compiled once by the loader and shared by every resource of the device
  // (unset: each Device compiles its own).
  std::shared_ptr<const CompiledSetters> compiledSetters;
};

// The setters of def's properties and channel properties, compiled.
std::shared_ptr<const CompiledSetters> CompileSetters(const DeviceDef& def);

// ------------------------------------------------------------ run time

enum class Access { Ok, BusError, InvalidSpace, InvalidOffset, InvalidWidth, ReadOnly };

enum class ReadStatus {
  End,       // the last byte returned ended a response (END)
  TermChar,  // stopped after the termination character (options.termCharEnabled)
  MaxCount,  // buffer full before END or termination character
  Timeout,   // deadline reached (count may be > 0)
  Aborted,   // *abort became true, or Device::WakeReaders after Clear
};

struct ReadOptions {
  bool termCharEnabled = false;
  uint8_t termChar = '\n';
  bool stopAtEnd = true;  // false: END does not end the read (serial with END_IN none)
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* abort = nullptr;  // polled; wake with WakeReaders
};

struct ReadResult {
  size_t count = 0;
  ReadStatus status = ReadStatus::Timeout;
};

// An event a device raised, handed to the event sink.
struct RaisedEvent {
  const EventDef* def;  // the definition (type and context values); never null
};
using EventSink = std::function<void(const RaisedEvent&)>;

struct ResourceDef;
class DeviceFile;

// Frees the bytes of a Space: an anonymous mapping of `mapped` bytes, or
// (mapped == 0) a heap array.
struct SpaceFree {
  uint64_t mapped = 0;
  void operator()(uint8_t* p) const;
};

// One address space with its bytes. Large spaces are reserved as anonymous
// memory: the system gives a page (4 KiB) only when it is first written, and
// untouched bytes read as 0, so a space costs what is written, not its size.
struct Space {
  uint16_t space = 0;
  uint64_t size = 0;
  bool writable = true;
  std::unique_ptr<uint8_t, SpaceFree> bytes;  // `size` bytes, zero; never reallocated
};

// What the register spaces of all resources of one device file may declare
// together (address room only; memory is taken as bytes are written).
inline constexpr uint64_t kMaxDeclaredSpaceTotal = 64ull << 30;
// What the listed `contents` of the spaces may write over all resources of one
// device file together: each resource gets its own copy of its device's
// contents, and those bytes are taken when it is made.
inline constexpr uint64_t kMaxContentsTotal = 256ull << 20;
// The largest device file (and file it names) that is loaded.
inline constexpr size_t kMaxDeviceFileSize = 16u << 20;
// The text a loaded file may expand to, aliases followed: every scalar read
// counts its length plus kExpandedPerScalar, so a node reused through an
// alias counts once per use.
inline constexpr uint64_t kMaxExpandedText = 128ull << 20;
inline constexpr uint64_t kExpandedPerScalar = 8;

class Device {
 public:
  Device(const DeviceDef& def, const ResourceDef& rsrc);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceDef& def() const { return *def_; }
  const ResourceDef& rsrc() const { return *rsrc_; }
  const Eom& eom() const { return eom_; }  // chosen for the resource's interface and class

  // --- message based
  // Takes bytes the device receives. Every complete message (ended by the
  // query eom; with an empty eom, the whole write) is answered at once: its
  // responses are queued (after readDelayMs). `end` is the END of the
  // write: with an empty query eom it ends the message too.
  void Write(const uint8_t* data, size_t count, bool end = true);
  // Reads up to `max` bytes of queued responses, waiting until the deadline
  // for them. Partial reads leave the rest queued. END comes with the last
  // byte of each response. A read that finds nothing queued records the
  // device's query_error.
  ReadResult Read(uint8_t* buf, size_t max, const ReadOptions& options);
  bool HasOutput();             // a response byte is readable now
  // Bytes of queued responses that a read could take now, across the ENDs
  // of the responses (those still waiting for their readDelayMs not counted).
  size_t ReadableCount();
  void Clear();                 // viClear: input and output queues emptied, readers woken
  void WakeReaders();           // readers re-check their abort flag
  void FlushInput();            // drop a partial message received so far
  uint8_t ReadStatusByte();     // serial poll: returns the status byte, clears RQS (0x40)
  void AssertTrigger();         // raises Trigger-caused events
  // The value of a property now (as its getter would format it with "{}").
  std::optional<std::string> PropertyValue(std::string_view name);

  // --- register based
  Space* FindSpace(uint16_t space);  // nullptr: the device has no such space
  // width 1, 2, 4 or 8 bytes; host byte order.
  Access In(uint16_t space, uint64_t offset, unsigned width, uint64_t* value);
  Access Out(uint16_t space, uint64_t offset, unsigned width, uint64_t value);
  // Pointer to `size` bytes at `offset` of the space; nullptr when the range
  // does not lie inside it. Stable for the life of the DeviceFile.
  uint8_t* Pointer(uint16_t space, uint64_t offset, uint64_t size);

  // --- memory pool (viMemAlloc / viMemFree)
  bool HasMemPool() const { return def_->memPool.has_value(); }
  // False: no pool, size 0, or not enough free memory.
  bool MemAlloc(uint64_t size, uint64_t* offset);
  bool MemFree(uint64_t offset);  // false: not an offset MemAlloc gave out

  // --- events
  // The sink receives every event the device raises, on the thread that
  // caused it (Write, AssertTrigger, Out) or on the file's timer thread
  // (periodic and delayed events). One sink per device; nullptr removes it,
  // and returns only when no call of the old sink is running.
  void SetEventSink(EventSink sink);

  // Everything below is internal to the model.
  struct Impl;

 private:
  friend class DeviceFile;
  friend struct DeviceAccess;
  const DeviceDef* def_;
  const ResourceDef* rsrc_;
  Eom eom_;
  std::unique_ptr<Impl> impl_;
  std::vector<Space> spaces_;
};

struct ResourceDef {
  std::string name;  // as written in the file
  RsrcName parsed;   // parsed.canonical is the key viOpen looks up
  std::string deviceName;
  int line = 0;
  const DeviceDef* device = nullptr;
  IntfDetails intf;  // the device's details with this resource's overrides applied
  // The resource's own defaults, applied after the device's (device->attributes).
  std::vector<AttrDefault> attributes;
};

// Resolves a VI_ATTR_ name to its id; false for an unknown name.
using AttrResolver = std::function<bool(std::string_view name, uint32_t* id)>;

// Why a default does not suit the attribute of that id ("" when it does).
using AttrChecker = std::function<std::string(uint32_t id, const AttrDefault& value)>;

struct LoadOptions {
  AttrResolver resolveAttr;   // unset: names stay unresolved (id 0)
  AttrChecker checkAttr;      // unset: defaults are not checked
  std::string bundledDir;     // folder of bundled files for `bundled: true`
};

class DeviceFile {
 public:
  DeviceFile();
  ~DeviceFile();  // stops the timer thread; Devices and their Spaces go away
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  const std::string& path() const { return path_; }
  size_t ResourceCount() const { return resources_.size(); }
  const ResourceDef& ResourceAt(size_t i) const { return *resources_[i]; }
  // Looks a resource up by name (any spelling ParseRsrcName accepts;
  // compared by canonical name, case-insensitively); nullptr when absent.
  const ResourceDef* FindResource(std::string_view name) const;
  // The resource's Device, made at the first call (any thread); nullptr when
  // rsrc is not this file's or memory ran out making it.
  Device* DeviceOf(const ResourceDef& rsrc) const;
  Device* FindDevice(std::string_view name) const;

  struct Impl;

 private:
  friend struct LoadAccess;
  std::string path_;
  std::vector<std::unique_ptr<DeviceDef>> devices_;
  std::vector<std::unique_ptr<ResourceDef>> resources_;
  mutable std::vector<std::unique_ptr<Device>> instances_;  // parallel to resources_; null until asked for
  // Canonical name (compared case-insensitively; a view of the resource's
  // own parsed.canonical) -> position.
  struct NoCaseHash {
    size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::unordered_map<std::string_view, size_t, NoCaseHash, NoCaseEqual> index_;
  std::unique_ptr<Impl> impl_;
};

struct LoadResult {
  std::unique_ptr<DeviceFile> file;  // null on failure
  std::string error;                 // "FILE:LINE: what" on failure
  std::vector<std::string> warnings; // "FILE:LINE: what" of each fault the load went past
};

// Loads a device file from disk, or from text (name is used in error texts
// and as the base for relative `filename:` references).
LoadResult LoadDeviceFile(const std::string& path, const LoadOptions& options = {});
LoadResult LoadDeviceText(std::string_view text, const std::string& name,
                          const LoadOptions& options = {});

}  // namespace devfile
