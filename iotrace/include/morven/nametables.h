// SPDX-License-Identifier: MIT
// The VISA name tables: status names, events and attributes, with their
// lookups. Each table ends with an all-zero row; walks stop at the first row
// whose name is absent.
#pragma once

#include <cstdint>

#include "morven/visa.h"

struct StatusNameEntry {
  const char* name;  // VI_ name
  ViStatus code;
};

struct EventTableEntry {
  const char* name;         // VI_EVENT_ name (or VI_ALL_ENABLED_EVENTS)
  const char* description;  // shown instead of the name when useVisaId is off
  ViEventType eventType;
  uint32_t interfaceMask;   // interface class bits the event applies to
};

struct AttributeTableEntry {
  const char* name;         // VI_ATTR_ name
  const char* description;  // shown instead of the name when useVisaId is off
  ViAttr attributeId;       // the 32-bit id where an attribute has two
  uint32_t typeCode;        // ATTR_TYPE_ value type and display bits
  uint32_t flags;           // high 16 bits interface mask, low 16 bits ATTR_WRITABLE
};

// Type code: the low 4 bits are the value type; a code with none of the
// three display bits is a text attribute.
enum : uint32_t {
  ATTR_TYPE_MASK = 0x000F,
  ATTR_TYPE_INT8 = 0,
  ATTR_TYPE_INT32 = 1,
  ATTR_TYPE_INT16 = 2,
  ATTR_TYPE_STRING = 5,
  ATTR_TYPE_UINT16 = 6,
  ATTR_TYPE_UINT32 = 7,
  ATTR_TYPE_UINT8 = 8,
  ATTR_TYPE_UINT64 = 9,  // only event-context attributes (a count, an address)
  ATTR_BOOLEAN = 0x100,
  ATTR_DECIMAL = 0x200,
  ATTR_HEX = 0x400,
  ATTR_WRITABLE = 0x0001,
};

inline uint32_t AttributeInterfaceMask(const AttributeTableEntry& row) {
  return row.flags >> 16;
}
inline bool IsAttributeWritable(const AttributeTableEntry& row) {
  return (row.flags & 0xFFFF) == ATTR_WRITABLE;
}

extern const StatusNameEntry statusNameTable[];       // 78 pairs and the end row
extern const EventTableEntry eventTable[];            // 8 rows and the end row
extern const AttributeTableEntry attributeTable[];    // 89 rows and the end row
extern const AttributeTableEntry eventAttributeTable[];  // 16 rows and the end row

// Beyond the tables above, which the panels list and name codes by: the
// further status codes and attributes the library knows (its viStatusDesc
// texts, the secure HiSLIP attributes), named in the trace only.
extern const StatusNameEntry traceStatusNameTable[];
extern const AttributeTableEntry traceAttributeTable[];

// The VI_ name of the status, or "<Unknown>". Constant text.
const char* GetStatusName(ViStatus status);
// The same, the trace's further names looked at too.
const char* GetTraceStatusName(ViStatus status);
// The first attribute row with the id, or nullptr.
const AttributeTableEntry* FindAttributeEntry(ViAttr attributeId);
// The first event-context attribute row with the id, or nullptr.
const AttributeTableEntry* FindEventAttributeEntry(ViAttr attributeId);
// The first row with the id of the attribute table, the event-context one,
// then the trace's further attributes; nullptr when none has it.
const AttributeTableEntry* FindTraceAttributeEntry(ViAttr attributeId);
// The first event row with the event type, or nullptr.
const EventTableEntry* FindEventEntry(ViEventType eventType);
// The VI_ name of the event type, or the type as "0x%08lX". The formatted
// text belongs to the calling thread and stays valid until its next call.
const char* GetEventTypeName(ViEventType eventType);
