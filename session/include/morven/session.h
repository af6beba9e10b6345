// Session windows: the per-window record, the list of open session windows,
// the spare session window that is built ahead of need, and its hand-over to
// a freshly opened session. Everything here runs on the UI thread, except
// where a comment says otherwise.
#pragma once

#include "morven/callback.h"
#include <atomic>
#include <cstdint>

#include "morven/ui.h"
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

enum : uint16_t { JOB_NONE = 0, JOB_READ = 1, JOB_WRITE = 2, JOB_MOVE_IN = 3, JOB_MOVE_OUT = 4, JOB_MOVE = 5 };

// ------------------------------------------------ session registry (registry.cpp)
// Hands the spare window over to a freshly opened session: completes it,
// registers, classifies, configures, titles and shows it, and starts the next
// spare. 1 when the session has a shown window, 0 when not.
int16_t HandOverSpareWindow(ViSession session);
uint16_t ClassifyInterface(ViSession session);
int SessionWindowCount();
int SessionWindowAt(int index);  // 0-based position in the list; 0 when out of range
MORVEN_CALLBACK int SessionCallback(int panel, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int CloseCallback(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);
// A record that asynchronous completions may still name after its window was
// discarded is checked here first (see CompleteAsyncJob). Compares the
// address only (it must not read through it): true while the record belongs
// to a registered session window (or the spare window), false once it has
// been freed. UI thread.
bool IsLiveSessionRecord(const SessionRecord* record);
// A zero-filled record with a fresh serial, counted as live; nullptr when out
// of memory. FreeSessionRecord frees its four buffers and the record; a
// record that is not live is left alone.
SessionRecord* NewSessionRecord();
void FreeSessionRecord(SessionRecord* record);

// ------------------------------------------------ spare window and operation panels (panels.cpp)
// Build step n (0..16): 1 when it ran now, 0 when it failed, had run already,
// or n is above 16.
int16_t RunBuildStep(int n);
// Runs every missing step (showing the busy panel while a long build runs);
// 1 when the spare window is complete.
int16_t CompleteSpareWindow();
int SpareWindowPanel();    // 0 when none
// The spare window's pages (0 general, 1 basic I/O, 2 register I/O) and its
// operation panels by resource number; 0 when not loaded.
int SparePagePanel(int page);
int SpareOperationPanel(int resource);
uint32_t SpareBuiltMask();
// Configures a complete spare window's pages for interface class K.
void ConfigureHandOver(SessionRecord* record, uint16_t interfaceClass);
// Forgets every handle of the spare window and clears the built mask, so that
// nothing of it is built or discarded as spare again.
void ReleaseSpareWindow();
void DiscardAllPrebuiltPanels();
void DiscardBusyPanel();
// The main panel carries the main timer; the host sets it after loading it.
void SetMainPanel(int panel);
void ArmMainTimer();
bool MainTimerArmed();
MORVEN_CALLBACK int MainTimerCallback(int panel, int control, int event, void* callbackData, int eventData1,
                      int eventData2);

// The callback names of this folder's panels and timer (SessionCallback,
// CloseCallback, MainTimerCallback), for the table handed to the panel
// runtime; ends with an all-zero row.
extern const ui::CallbackName kSessionCallbackNames[];
