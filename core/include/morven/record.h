// SPDX-License-Identifier: MIT
// The per-window record of a session window, the interface classes of a
// session, and the bookkeeping of live records. Records are made by the
// session windows (session/) and read by the operations (ops/), so they live
// below both. UI thread, except where a comment says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "morven/visa.h"

// The per-window record. Allocated zero-filled when the spare window is
// started, callback data of the window, of every operation panel and of their
// active controls; freed when the window is discarded.
struct SessionRecord {
  int32_t labelStyle;  // 1: VISA identifiers in captions and lists; 2: descriptive names
  ViSession session;   // 0 until hand-over; closed when the window is discarded
  unsigned char* moveInBuffer;
  uint32_t moveInBufferSize;
  uint16_t moveInWidth;   // bits (8, 16, 32) of the data in moveInBuffer
  uint16_t moveOutWidth;  // bits of moveOutBuffer's elements
  unsigned char* moveOutBuffer;
  uint32_t moveOutBufferSize;
  unsigned char* readBuffer;
  uint32_t readBufferSize;
  unsigned char* writeBuffer;
  uint32_t writeBufferSize;
  ViJobId jobId;     // running asynchronous job; 0 when none
  uint16_t jobKind;  // 0 none, 1 read, 2 write, 3 move in, 4 move out, 5 move
  ViStatus jobStatus;     // written by the VISA event thread before it posts the update
  uint32_t jobRetCount;   // likewise
  int peekPanel;
  int pokePanel;
  int readPanel;
  int writePanel;
  int moveInPanel;
  int moveOutPanel;
  int movePanel;
  int handlerPanel;  // 0 when labelStyle is 2
  // Set once when the record is allocated (build step 0), from
  // NewSessionRecordSerial(), and never changed. A completion update queued
  // for a window holds the record's address and serial; it runs only when
  // IsLiveSessionRecord(record) holds and the serial still matches, so an
  // update whose window was discarded does nothing, even when a new record
  // took the old one's address. (ops/ relies on this; see CompleteAsyncJob.)
  uint32_t serial;
};

// A serial number for a new record: unique in the process, never 0. Any thread.
inline uint32_t NewSessionRecordSerial() {
  static std::atomic<uint32_t> last{0};
  uint32_t serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  while (serial == 0) serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
}

// Interface classes of a session (a bit set; exactly one value per session).
enum : uint16_t {
  INTF_GPIB = 1,
  INTF_VXI_MSG = 2,
  INTF_VXI_REG = 4,
  INTF_GPIB_VXI_MSG = 8,
  INTF_GPIB_VXI_REG = 16,
  INTF_VXI_HIGH_LA = 32,
  INTF_ASRL = 64,
  INTF_VXI_NO_MEM = 128,
  INTF_GPIB_VXI_NO_MEM = 256,
  INTF_PXI = 512,
  INTF_ANY = 0xFFFF,
};

// Masks of interface classes, named after what the classes in them share.
enum : uint16_t {
  // Message-based sessions: GPIB, VXI and GPIB-VXI message-based, serial.
  INTF_MESSAGE_BASED = INTF_GPIB | INTF_VXI_MSG | INTF_GPIB_VXI_MSG | INTF_ASRL,  // 0x4B
  // Sessions that take a trigger: the message-based ones and the VXI and
  // GPIB-VXI register-based ones.
  INTF_TRIGGER = INTF_MESSAGE_BASED | INTF_VXI_REG | INTF_GPIB_VXI_REG,  // 0x5F
  // Sessions whose trigger takes a protocol: VXI and GPIB-VXI, message- or
  // register-based.
  INTF_TRIGGER_PROTOCOL = INTF_VXI_MSG | INTF_VXI_REG | INTF_GPIB_VXI_MSG | INTF_GPIB_VXI_REG,  // 0x1E
  // Sessions with a VXI word-serial command/query: VXI and GPIB-VXI message-based.
  INTF_COMMAND_QUERY = INTF_VXI_MSG | INTF_GPIB_VXI_MSG,  // 0x0A
  // Sessions with remote/local control: GPIB.
  INTF_REMOTE_LOCAL = INTF_GPIB,  // 0x01
  // Sessions with formatted I/O buffers to set and flush: serial.
  INTF_BUFFERS = INTF_ASRL,  // 0x40
  // VXI and GPIB-VXI sessions of every kind (the VXI address spaces).
  INTF_VXI_ANY = INTF_VXI_MSG | INTF_VXI_REG | INTF_GPIB_VXI_MSG | INTF_GPIB_VXI_REG | INTF_VXI_HIGH_LA |
                 INTF_VXI_NO_MEM | INTF_GPIB_VXI_NO_MEM,  // 0x1BE
  // Sessions with register I/O: VXI and GPIB-VXI of every kind, and PXI.
  INTF_REGISTER_IO = INTF_VXI_ANY | INTF_PXI,  // 0x3BE
  // Sessions whose device memory is worth probing: VXI and GPIB-VXI with a
  // readable memory space.
  INTF_DEVICE_MEMORY = INTF_VXI_MSG | INTF_VXI_REG | INTF_GPIB_VXI_MSG | INTF_GPIB_VXI_REG | INTF_VXI_HIGH_LA,  // 0x3E
  // Sessions without a readable memory space, which get the block move
  // between address spaces.
  INTF_NO_MEMORY_SPACE = INTF_VXI_NO_MEM | INTF_GPIB_VXI_NO_MEM,  // 0x180
};

static_assert(INTF_MESSAGE_BASED == 0x4B && INTF_TRIGGER == 0x5F && INTF_TRIGGER_PROTOCOL == 0x1E &&
              INTF_COMMAND_QUERY == 0x0A && INTF_VXI_ANY == 0x1BE && INTF_REGISTER_IO == 0x3BE && INTF_DEVICE_MEMORY == 0x3E &&
              INTF_NO_MEMORY_SPACE == 0x180);

enum : uint16_t { JOB_NONE = 0, JOB_READ = 1, JOB_WRITE = 2, JOB_MOVE_IN = 3, JOB_MOVE_OUT = 4, JOB_MOVE = 5 };

// ------------------------------------------------ live records (records.cpp)
// A zero-filled record with a fresh serial, counted as live; nullptr when out
// of memory. FreeSessionRecord frees its four buffers and the record; a
// record that is not live is left alone.
SessionRecord* NewSessionRecord();
void FreeSessionRecord(SessionRecord* record);
// A record that asynchronous completions may still name after its window was
// discarded is checked here first (see CompleteAsyncJob). Compares the
// address only (it must not read through it): true while the record belongs
// to a registered session window (or the spare window), false once it has
// been freed. UI thread.
bool IsLiveSessionRecord(const SessionRecord* record);
