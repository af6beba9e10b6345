// SPDX-License-Identifier: MIT
// Traced calls: the argument formats and the entry points with a trace of
// their own (data, sessions opened and closed, asynchronous jobs).
#include "morven/visatracer.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

#include "hub_state.h"
#include "morven/nametables.h"

namespace {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void SetData(const TraceContext& ctx, TraceEntry* entry, const char* name, const void* data, uint64_t total) {
  entry->dataName = name;
  entry->dataTotal = total;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(total, TraceDataMax(ctx.hub)));
  if (data && kept > 0) {
    entry->data.assign(static_cast<const char*>(data), kept);
  } else {
    entry->data.clear();
  }
}

// µs since start (0 when the clock read less, as it may once when the hub
// changes to the processor's counter).
uint64_t Since(const TraceContext& ctx, uint64_t start) {
  const uint64_t now = trace_hub::ClockUs(ctx.hub);
  return now > start ? now - start : 0;
}

// What a thread keeps of its tracing, in one place (one look-up of the
// thread's storage a call): the kernel's id of the thread, and the last
// session it asked the name of, while the hub's names are as they were.
struct ThreadTrace {
  unsigned long id = static_cast<unsigned long>(syscall(SYS_gettid));
  const TraceHub* hub = nullptr;
  ViSession session = 0;
  uint64_t version = 0;
  const std::string* kept = nullptr;
  std::string name;
};

ThreadTrace& ThisThreadTrace() {
  thread_local ThreadTrace own;
  return own;
}

// The kernel's id, as platform::CurrentThreadId gives it; asked once.
unsigned long ThisThread() { return ThisThreadTrace().id; }

// The entry a traced call fills, one a thread: its strings keep their
// memory from call to call, and RecordTrace copies it into a ring slot that
// keeps its own, so a warm trace allocates nothing.
TraceEntry& MakeEntry(const TraceContext& ctx, const char* function, ViSession vi, uint64_t start) {
  thread_local TraceEntry entry;
  entry.seq = 0;
  entry.timeUs = start;
  entry.durationUs = Since(ctx, start);
  entry.thread = ThisThread();
  entry.kind = TRACE_CALL;
  entry.session = vi;
  if (vi) {
    TraceResourceInto(ctx, vi, &entry.resource);
  } else {
    entry.resource.clear();
  }
  entry.function = function;
  entry.argsHead.clear();
  entry.dataName.clear();
  entry.data.clear();
  entry.dataTotal = 0;
  entry.hasCounts = false;
  entry.count = 0;
  entry.returnCount = 0;
  entry.argsTail.clear();
  entry.hasStatus = true;
  entry.status = VI_SUCCESS;
  entry.jobId = 0;
  return entry;
}

std::string CountText(const char* name, ViUInt32 value, bool known) {
  return std::string(name) + "=" + (known ? std::to_string(value) : std::string("-"));
}

// The completion of a job started while tracing: an entry with the job's
// status, count and (for a read) data. The event context tells them.
void RecordDone(const TraceContext& ctx, const TraceJob& job, const TraceCompletion& done) {
  TraceEntry& entry = MakeEntry(ctx, job.function.c_str(), job.session, job.startUs);
  entry.timeUs = done.timeUs;
  entry.durationUs = done.timeUs > job.startUs ? done.timeUs - job.startUs : 0;
  entry.kind = TRACE_ASYNC_DONE;
  entry.jobId = job.jobId;
  entry.argsHead = "jobId=" + Hex32(job.jobId);
  if (job.reads) SetData(ctx, &entry, "buf", job.buffer, done.counted ? uint64_t{done.count} * job.unit : 0);
  entry.argsTail = CountText("retCount", done.count, done.counted);
  entry.status = done.status;
  RecordTrace(ctx.hub, std::move(entry));
}

// A completion event of a job: its entry now when the job's start is
// recorded, otherwise kept until it is (RememberTraceJob).
void RecordCompletion(const TraceContext& ctx, ViEvent event, ViJobId jobId) {
  TraceCompletion done;
  ctx.getAttribute(event, VI_ATTR_STATUS, &done.status);
  done.counted = ctx.getAttribute(event, VI_ATTR_RET_COUNT_32, &done.count) >= VI_SUCCESS;
  done.timeUs = TraceClockUs(ctx.hub);
  TraceJob job;
  if (!TakeTraceJob(ctx.hub, 0, jobId, &job, &done)) return;
  RecordDone(ctx, job, done);
}

inline TraceName ResourceNameFor(ThreadTrace& own, const TraceContext& ctx, ViSession vi);

void RecordDataCall(const TraceContext& ctx, std::string_view name, ViSession vi, uint64_t start, const void* data,
                    uint64_t total, ViUInt32 cnt, ViUInt32 done, ViStatus status) {
  const uint64_t duration = Since(ctx, start);
  ThreadTrace& own = ThisThreadTrace();
  TraceName resource{};
  if (vi) resource = ResourceNameFor(own, ctx, vi);
  // Every field given: nothing is cleared first.
  const TraceDataRecord call{name, "buf", resource.text, resource.kept, own.id, vi, status, start, duration,
                             data, total, cnt, done};
  RecordTraceData(ctx.hub, call);
}

template <class Fn>
ViStatus TraceWrite(const TraceContext& ctx, std::string_view name, Fn entry, ViSession vi, ViConstBuf buf, ViUInt32 cnt,
                    ViPUInt32 retCnt) {
  const uint64_t start = trace_hub::ClockUs(ctx.hub);
  ViUInt32 local = 0;
  ViPUInt32 where = retCnt ? retCnt : &local;
  *where = 0;
  const ViStatus status = entry(vi, buf, cnt, where);
  const ViUInt32 done = *where;
  RecordDataCall(ctx, name, vi, start, buf, buf ? cnt : 0, cnt, done, status);
  return status;
}

template <class Fn>
ViStatus TraceRead(const TraceContext& ctx, std::string_view name, Fn entry, ViSession vi, ViPBuf buf, ViUInt32 cnt,
                   ViPUInt32 retCnt) {
  const uint64_t start = trace_hub::ClockUs(ctx.hub);
  ViUInt32 local = 0;
  ViPUInt32 where = retCnt ? retCnt : &local;
  *where = 0;
  const ViStatus status = entry(vi, buf, cnt, where);
  const ViUInt32 done = *where;
  RecordDataCall(ctx, name, vi, start, buf, buf ? std::min(done, cnt) : 0, cnt, done, status);
  return status;
}

template <class Fn, class Buf>
ViStatus TraceAsync(const TraceContext& ctx, const char* name, Fn entry, ViSession vi, Buf buf, ViUInt32 cnt,
                    ViPJobId jobId, bool reads) {
  const uint64_t start = TraceClockUs(ctx.hub);
  // The caller's own job id gets the id as the library writes it.
  ViJobId local = 0;
  ViPJobId where = jobId ? jobId : &local;
  const ViStatus status = entry(vi, buf, cnt, where);
  const ViJobId job = status >= VI_SUCCESS ? *where : 0;
  TraceEntry& e = MakeEntry(ctx, name, vi, start);
  e.kind = TRACE_ASYNC_START;
  e.jobId = job;
  if (reads) {
    e.argsHead = "buf=" + std::string(buf ? "(filled at completion)" : "NULL");
  } else {
    SetData(ctx, &e, "buf", buf, buf ? cnt : 0);
  }
  e.argsTail = "cnt=" + std::to_string(cnt) + ", jobId=" + (status >= VI_SUCCESS ? Hex32(job) : std::string("-"));
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  // Entered after its start's entry; a completion that came meanwhile is
  // recorded now, after it.
  if (status >= VI_SUCCESS) {
    TraceJob pending;
    pending.session = vi;
    pending.jobId = job;
    pending.function = name;
    pending.buffer = buf;
    pending.reads = reads;
    pending.startUs = start;
    TraceCompletion early;
    if (RememberTraceJob(ctx.hub, pending, &early)) RecordDone(ctx, pending, early);
  }
  return status;
}

// Bytes of count elements of width bytes each (saturated: no buffer holds
// that many).
uint64_t ElementBytes(uint64_t count, uint64_t width) {
  return width != 0 && count > UINT64_MAX / width ? UINT64_MAX : count * width;
}

const void* LocalAddress(uint64_t offset) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)); }

// viMoveInN and viMoveOutN (and their Ex forms): the elements moved, as a
// read's or a write's data. A failed move shows none: how much it moved is
// not known, and the buffer may be shorter than the length asked.
template <class Fn, class Offset, class Element>
ViStatus TraceMove(const TraceContext& ctx, const char* name, const char* dataName, Fn entry, ViSession vi,
                   ViUInt16 space, Offset offset, ViBusSize length, Element* buf) {
  const uint64_t start = TraceClockUs(ctx.hub);
  const ViStatus status = entry(vi, space, offset, length, buf);
  TraceEntry& e = MakeEntry(ctx, name, vi, start);
  e.argsHead = "space=" + std::to_string(space) + ", offset=";
  tracer::AppendNamedValue(&e.argsHead, "offset", static_cast<unsigned long long>(offset), false);
  e.argsHead += ", length=" + std::to_string(length);
  if (buf) {
    SetData(ctx, &e, dataName, buf, status >= VI_SUCCESS ? ElementBytes(length, sizeof(Element)) : 0);
  } else {
    e.argsHead += std::string(", ") + dataName + "=NULL";
  }
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  return status;
}

// viMoveAsync and viMoveAsyncEx: a job that moves from local memory shows
// the data at its start, one that moves into local memory at its
// completion (the elements the completion counts).
template <class Fn, class Offset>
ViStatus TraceMoveAsync(const TraceContext& ctx, const char* name, Fn entry, ViSession vi, ViUInt16 srcSpace,
                        Offset srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace, Offset destOffset,
                        ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId) {
  const uint64_t start = TraceClockUs(ctx.hub);
  ViJobId local = 0;
  ViPJobId where = jobId ? jobId : &local;
  const ViStatus status =
      entry(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength, where);
  const bool ok = status >= VI_SUCCESS;
  const ViJobId job = ok ? *where : 0;
  const bool intoLocal = destSpace == VI_LOCAL_SPACE && destOffset != 0;
  const bool fromLocal = !intoLocal && srcSpace == VI_LOCAL_SPACE && srcOffset != 0;
  TraceEntry& e = MakeEntry(ctx, name, vi, start);
  e.kind = TRACE_ASYNC_START;
  e.jobId = job;
  std::string& head = e.argsHead;
  head = "srcSpace=" + std::to_string(srcSpace) + ", srcOffset=";
  tracer::AppendNamedValue(&head, "srcOffset", static_cast<unsigned long long>(srcOffset), false);
  head += ", srcWidth=" + std::to_string(srcWidth) + ", destSpace=" + std::to_string(destSpace) + ", destOffset=";
  tracer::AppendNamedValue(&head, "destOffset", static_cast<unsigned long long>(destOffset), false);
  head += ", destWidth=" + std::to_string(destWidth) + ", srcLength=" + std::to_string(srcLength);
  if (intoLocal) {
    head += ", buf=(filled at completion)";
  } else if (fromLocal) {
    SetData(ctx, &e, "buf", LocalAddress(srcOffset), ok ? ElementBytes(srcLength, srcWidth) : 0);
  }
  e.argsTail = "jobId=" + (ok ? Hex32(job) : std::string("-"));
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  if (ok) {
    TraceJob pending;
    pending.session = vi;
    pending.jobId = job;
    pending.function = name;
    pending.buffer = intoLocal ? LocalAddress(destOffset) : nullptr;
    pending.reads = intoLocal;
    pending.unit = destWidth;
    pending.startUs = start;
    TraceCompletion early;
    if (RememberTraceJob(ctx.hub, pending, &early)) RecordDone(ctx, pending, early);
  }
  return status;
}

// A session's attribute (the trace's further ones too), or an event context's.
const AttributeTableEntry* AttributeRow(ViAttr attr) {
  return FindTraceAttributeEntry(attr);
}

std::string AttributeName(ViAttr attr) {
  const AttributeTableEntry* row = AttributeRow(attr);
  return row ? std::string(row->name) : Hex32(attr);
}

}  // namespace

std::vector<std::string> TraceParamNames(const char* params) {
  std::vector<std::string> names;
  std::string text = params ? params : "";
  if (!text.empty() && text.front() == '(') text.erase(0, 1);
  if (!text.empty() && text.back() == ')') text.pop_back();
  size_t from = 0;
  while (from <= text.size()) {
    size_t comma = text.find(',', from);
    std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    size_t bracket = part.find('[');
    if (bracket != std::string::npos) part.erase(bracket);
    while (!part.empty() && !(std::isalnum(static_cast<unsigned char>(part.back())) || part.back() == '_'))
      part.pop_back();
    size_t begin = part.size();
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(part[begin - 1])) || part[begin - 1] == '_')) --begin;
    if (begin < part.size()) names.push_back(part.substr(begin));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

namespace {

[[gnu::noinline]] void LearnResourceName(ThreadTrace& own, const TraceContext& ctx, ViSession vi, uint64_t version) {
  own.kept = nullptr;
  if (!KnownTraceResource(ctx.hub, vi, &own.name, &own.kept)) {
    own.name = TraceResourceOf(ctx, vi);
    KnownTraceResource(ctx.hub, vi, &own.name, &own.kept);
  }
  own.hub = ctx.hub;
  own.session = vi;
  own.version = version;
}

inline TraceName ResourceNameFor(ThreadTrace& own, const TraceContext& ctx, ViSession vi) {
  const uint64_t version = ctx.hub->resourceVersion.load(std::memory_order_relaxed);
  if (own.hub != ctx.hub || own.session != vi || own.version != version) [[unlikely]]
    LearnResourceName(own, ctx, vi, version);
  if (own.kept) [[likely]] return {*own.kept, true};
  return {own.name, false};
}

}  // namespace

TraceName TraceResourceName(const TraceContext& ctx, ViSession vi) { return ResourceNameFor(ThisThreadTrace(), ctx, vi); }

void TraceResourceInto(const TraceContext& ctx, ViSession vi, std::string* out) {
  out->assign(TraceResourceName(ctx, vi).text);
}

std::string TraceResourceOf(const TraceContext& ctx, ViSession vi) {
  std::string name;
  if (KnownTraceResource(ctx.hub, vi, &name)) return name;
  char text[256] = {};
  if (!ctx.getAttribute || ctx.getAttribute(vi, VI_ATTR_RSRC_NAME, text) < VI_SUCCESS) text[0] = '\0';
  text[sizeof text - 1] = '\0';
  name = text;
  RememberTraceResource(ctx.hub, vi, name);
  return name;
}

void TraceEventContext(const TraceContext& ctx, ViEvent context, ViSession vi) {
  RememberTraceResource(ctx.hub, context, TraceResourceOf(ctx, vi));
}

void TraceEventContextDone(const TraceContext& ctx, ViEvent context) { ForgetTraceResource(ctx.hub, context); }

void RecordTraceCall(const TraceContext& ctx, const char* function, ViSession vi, const std::string& args,
                     bool hasStatus, ViStatus status, uint64_t timeUs) {
  TraceEntry& e = MakeEntry(ctx, function, vi, timeUs);
  e.argsHead = args;
  e.hasStatus = hasStatus;
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
}

namespace tracer {

bool IsHexName(std::string_view name) {
  return name == "vi" || name == "sesn" || name == "rmSesn" || name == "jobId" || name == "context" ||
         name == "outContext" || name == "response" || name == "cmd";
}

bool IsBufferName(std::string_view name) { return name.substr(0, 3) == "buf"; }

void AppendNamedValue(std::string* out, std::string_view name, unsigned long long value, bool isSigned) {
  char text[40];
  if (name == "eventType" || name == "inEventType" || name == "outEventType") {
    *out += GetEventTypeName(static_cast<ViEventType>(value));
  } else if (name == "attrName") {
    *out += AttributeName(static_cast<ViAttr>(value));
  } else if (name == "status" && isSigned) {
    *out += GetTraceStatusName(static_cast<ViStatus>(value));
  } else if (IsHexName(name) || name.find("ffset") != std::string_view::npos ||
             name.find("ddress") != std::string_view::npos) {
    std::snprintf(text, sizeof text, "0x%08llX", value);
    *out += text;
  } else if (isSigned) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    *out += text;
  } else {
    std::snprintf(text, sizeof text, "%llu", value);
    *out += text;
  }
}

}  // namespace tracer

ViStatus TraceOf<&::viOpen>::Call(const TraceContext& ctx, const char* name, const char*, decltype(&::viOpen) entry,
                                  ViSession sesn, ViConstRsrc rsrc, ViAccessMode mode, ViUInt32 timeout,
                                  ViPSession vi) {
  const uint64_t start = TraceClockUs(ctx.hub);
  // The caller's own vi (a null one too: the library answers it as it would
  // untraced).
  const ViStatus status = entry(sesn, rsrc, mode, timeout, vi);
  const ViSession opened = status >= VI_SUCCESS && vi ? *vi : VI_NULL;
  const bool ok = opened != VI_NULL;
  const std::string resource = rsrc ? std::string(rsrc, strnlen(rsrc, 256)) : std::string();
  if (ok) RememberTraceResource(ctx.hub, opened, resource);
  TraceEntry& e = MakeEntry(ctx, name, ok ? opened : VI_NULL, start);
  if (!ok) e.resource = resource;
  e.argsHead = "sesn=" + Hex32(sesn) + ", rsrc=";
  if (rsrc) {
    e.argsHead += '"';
    AppendQuotedEscapes(&e.argsHead, rsrc, strnlen(rsrc, 256));
    e.argsHead += '"';
  } else {
    e.argsHead += "NULL";
  }
  e.argsHead += ", mode=" + std::to_string(mode) + ", timeout=" + std::to_string(timeout) +
                ", vi=" + (ok ? Hex32(opened) : std::string("-"));
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  return status;
}

ViStatus TraceOf<&::viClose>::Call(const TraceContext& ctx, const char* name, const char*, decltype(&::viClose) entry,
                                   ViObject vi) {
  const uint64_t start = TraceClockUs(ctx.hub);
  const std::string resource = TraceResourceOf(ctx, vi);
  const ViStatus status = entry(vi);
  TraceEntry e;
  e.timeUs = start;
  e.durationUs = Since(ctx, start);
  e.thread = ThisThread();
  e.session = vi;
  e.resource = resource;
  e.function = name;
  e.status = status;
  ForgetTraceResource(ctx.hub, vi);
  RecordTrace(ctx.hub, std::move(e));
  return status;
}

ViStatus TraceOf<&::viWrite>::Call(const TraceContext& ctx, const char*, const char*, decltype(&::viWrite) entry,
                                   ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return TraceWrite(ctx, "viWrite", entry, vi, buf, cnt, retCnt);
}

ViStatus TraceOf<&::viBufWrite>::Call(const TraceContext& ctx, const char*, const char*,
                                      decltype(&::viBufWrite) entry, ViSession vi, ViConstBuf buf, ViUInt32 cnt,
                                      ViPUInt32 retCnt) {
  return TraceWrite(ctx, "viBufWrite", entry, vi, buf, cnt, retCnt);
}

ViStatus TraceOf<&::viRead>::Call(const TraceContext& ctx, const char*, const char*, decltype(&::viRead) entry,
                                  ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return TraceRead(ctx, "viRead", entry, vi, buf, cnt, retCnt);
}

ViStatus TraceOf<&::viBufRead>::Call(const TraceContext& ctx, const char*, const char*,
                                     decltype(&::viBufRead) entry, ViSession vi, ViPBuf buf, ViUInt32 cnt,
                                     ViPUInt32 retCnt) {
  return TraceRead(ctx, "viBufRead", entry, vi, buf, cnt, retCnt);
}

ViStatus TraceOf<&::viWriteAsync>::Call(const TraceContext& ctx, const char* name, const char*,
                                        decltype(&::viWriteAsync) entry, ViSession vi, ViConstBuf buf, ViUInt32 cnt,
                                        ViPJobId jobId) {
  return TraceAsync(ctx, name, entry, vi, buf, cnt, jobId, false);
}

ViStatus TraceOf<&::viReadAsync>::Call(const TraceContext& ctx, const char* name, const char*,
                                       decltype(&::viReadAsync) entry, ViSession vi, ViPBuf buf, ViUInt32 cnt,
                                       ViPJobId jobId) {
  return TraceAsync(ctx, name, entry, vi, buf, cnt, jobId, true);
}

ViStatus TraceOf<&::viGetAttribute>::Call(const TraceContext& ctx, const char* name, const char*,
                                          decltype(&::viGetAttribute) entry, ViObject vi, ViAttr attrName,
                                          void* attrValue) {
  const uint64_t start = TraceClockUs(ctx.hub);
  const ViStatus status = entry(vi, attrName, attrValue);
  const bool ok = status >= VI_SUCCESS && attrValue;
  TraceEntry& e = MakeEntry(ctx, name, vi, start);
  e.argsHead = "attrName=" + AttributeName(attrName) + ", attrValue=";
  const AttributeTableEntry* row = AttributeRow(attrName);
  if (!ok) {
    e.argsHead += "-";
  } else if (row && (row->typeCode & (ATTR_BOOLEAN | ATTR_DECIMAL | ATTR_HEX)) == 0) {
    const char* text = static_cast<const char*>(attrValue);
    e.argsHead += '"';
    AppendQuotedEscapes(&e.argsHead, text, strnlen(text, 256));
    e.argsHead += '"';
  } else if (row) {
    unsigned long long value = 0;
    bool isSigned = false;
    switch (row->typeCode & ATTR_TYPE_MASK) {
      case ATTR_TYPE_INT8: value = static_cast<unsigned long long>(*static_cast<ViInt8*>(attrValue)); isSigned = true; break;
      case ATTR_TYPE_UINT8: value = *static_cast<ViUInt8*>(attrValue); break;
      case ATTR_TYPE_INT16: value = static_cast<unsigned long long>(*static_cast<ViInt16*>(attrValue)); isSigned = true; break;
      case ATTR_TYPE_UINT16: value = *static_cast<ViUInt16*>(attrValue); break;
      case ATTR_TYPE_INT32: value = static_cast<unsigned long long>(*static_cast<ViInt32*>(attrValue)); isSigned = true; break;
      case ATTR_TYPE_UINT64: value = *static_cast<ViUInt64*>(attrValue); break;
      default: value = *static_cast<ViUInt32*>(attrValue); break;
    }
    const bool hex = (row->typeCode & ATTR_HEX) != 0;
    if (attrName == VI_ATTR_STATUS) {
      tracer::AppendNamedValue(&e.argsHead, "status", value, true);
    } else if (attrName == VI_ATTR_EVENT_TYPE) {
      tracer::AppendNamedValue(&e.argsHead, "eventType", value, false);
    } else {
      tracer::AppendNamedValue(&e.argsHead, hex ? "vi" : "value", value, isSigned && !hex);
    }
  } else {
    // Of unknown width: the first 32 bits, which every attribute has.
    tracer::AppendNamedValue(&e.argsHead, "vi", *static_cast<ViUInt32*>(attrValue), false);
  }
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  // An event handler learns of a completion by its job id: the job's end.
  if (ok && attrName == VI_ATTR_JOB_ID) RecordCompletion(ctx, vi, *static_cast<ViJobId*>(attrValue));
  return status;
}

ViStatus TraceOf<&::viSetAttribute>::Call(const TraceContext& ctx, const char* name, const char*,
                                          decltype(&::viSetAttribute) entry, ViObject vi, ViAttr attrName,
                                          ViAttrState attrValue) {
  const uint64_t start = TraceClockUs(ctx.hub);
  const ViStatus status = entry(vi, attrName, attrValue);
  TraceEntry& e = MakeEntry(ctx, name, vi, start);
  e.argsHead = "attrName=" + AttributeName(attrName) + ", attrValue=";
  const AttributeTableEntry* row = AttributeRow(attrName);
  tracer::AppendNamedValue(&e.argsHead, row && (row->typeCode & ATTR_HEX) ? "vi" : "value",
                           static_cast<unsigned long long>(attrValue), false);
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  return status;
}

ViStatus TraceOf<&::viWaitOnEvent>::Call(const TraceContext& ctx, const char* name, const char*,
                                         decltype(&::viWaitOnEvent) entry, ViSession vi, ViEventType inEventType,
                                         ViUInt32 timeout, ViPEventType outEventType, ViPEvent outContext) {
  const uint64_t start = TraceClockUs(ctx.hub);
  ViEventType type = 0;
  ViEvent event = VI_NULL;
  const ViStatus status = entry(vi, inEventType, timeout, &type, outContext ? &event : nullptr);
  if (outEventType) *outEventType = type;
  const bool ok = status >= VI_SUCCESS;
  TraceEntry& e = MakeEntry(ctx, name, vi, start);
  e.argsHead = std::string("inEventType=") + GetEventTypeName(inEventType) + ", timeout=" + std::to_string(timeout) +
               ", outEventType=" + (ok ? GetEventTypeName(type) : "-") + ", outContext=" + (ok ? Hex32(event) : "-");
  e.status = status;
  RecordTrace(ctx.hub, std::move(e));
  // The context is its session's until it is closed.
  if (ok && event != VI_NULL) TraceEventContext(ctx, event, vi);
  if (ok && type == VI_EVENT_IO_COMPLETION && event != VI_NULL) {
    ViJobId job = 0;
    if (ctx.getAttribute(event, VI_ATTR_JOB_ID, &job) >= VI_SUCCESS) RecordCompletion(ctx, event, job);
  }
  if (outContext) *outContext = event;
  return status;
}

#define MORVEN_TRACE_MOVE(fn, Offset, Element, dataName)                                                      \
  ViStatus TraceOf<&::fn>::Call(const TraceContext& ctx, const char* name, const char*, decltype(&::fn) entry,   \
                                ViSession vi, ViUInt16 space, Offset offset, ViBusSize length, Element* buf) { \
    return TraceMove(ctx, name, dataName, entry, vi, space, offset, length, buf);                              \
  }
MORVEN_TRACE_MOVE(viMoveIn8, ViBusAddress, ViUInt8, "buf8")
MORVEN_TRACE_MOVE(viMoveIn16, ViBusAddress, ViUInt16, "buf16")
MORVEN_TRACE_MOVE(viMoveIn32, ViBusAddress, ViUInt32, "buf32")
MORVEN_TRACE_MOVE(viMoveIn64, ViBusAddress, ViUInt64, "buf64")
MORVEN_TRACE_MOVE(viMoveOut8, ViBusAddress, ViUInt8, "buf8")
MORVEN_TRACE_MOVE(viMoveOut16, ViBusAddress, ViUInt16, "buf16")
MORVEN_TRACE_MOVE(viMoveOut32, ViBusAddress, ViUInt32, "buf32")
MORVEN_TRACE_MOVE(viMoveOut64, ViBusAddress, ViUInt64, "buf64")
MORVEN_TRACE_MOVE(viMoveIn8Ex, ViBusAddress64, ViUInt8, "buf8")
MORVEN_TRACE_MOVE(viMoveIn16Ex, ViBusAddress64, ViUInt16, "buf16")
MORVEN_TRACE_MOVE(viMoveIn32Ex, ViBusAddress64, ViUInt32, "buf32")
MORVEN_TRACE_MOVE(viMoveIn64Ex, ViBusAddress64, ViUInt64, "buf64")
MORVEN_TRACE_MOVE(viMoveOut8Ex, ViBusAddress64, ViUInt8, "buf8")
MORVEN_TRACE_MOVE(viMoveOut16Ex, ViBusAddress64, ViUInt16, "buf16")
MORVEN_TRACE_MOVE(viMoveOut32Ex, ViBusAddress64, ViUInt32, "buf32")
MORVEN_TRACE_MOVE(viMoveOut64Ex, ViBusAddress64, ViUInt64, "buf64")
#undef MORVEN_TRACE_MOVE

ViStatus TraceOf<&::viMoveAsync>::Call(const TraceContext& ctx, const char* name, const char*,
                                       decltype(&::viMoveAsync) entry, ViSession vi, ViUInt16 srcSpace,
                                       ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                                       ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength,
                                       ViPJobId jobId) {
  return TraceMoveAsync(ctx, name, entry, vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth,
                        srcLength, jobId);
}

ViStatus TraceOf<&::viMoveAsyncEx>::Call(const TraceContext& ctx, const char* name, const char*,
                                         decltype(&::viMoveAsyncEx) entry, ViSession vi, ViUInt16 srcSpace,
                                         ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                                         ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize srcLength,
                                         ViPJobId jobId) {
  return TraceMoveAsync(ctx, name, entry, vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth,
                        srcLength, jobId);
}
