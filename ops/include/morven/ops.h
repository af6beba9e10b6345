// SPDX-License-Identifier: MIT
// Instrument operations of the basic I/O page, the register I/O operations
// (In, Out, Map, Unmap, Peek, Poke), the asynchronous jobs that Read, Write
// and the block moves run, the attribute and lock operations, and the event
// operations with the system's VISA event handler.
//
// Every callback here runs on the UI thread, takes the panel runtime's
// control-callback arguments with the window's SessionRecord as callback
// data, acts on the commit event only and returns 0. EventHandler is the one
// function called on another thread (the VISA library's).
#pragma once

#include <cstdint>

#include "morven/callback.h"
#include "morven/helpmenu.h"  // AttributeCallback, for the Set Attribute list's right clicks
#include "morven/record.h"
#include "morven/ui.h"
#include "morven/visa.h"

// ------------------------------------------------ status display (io.cpp)
// Shows `status` as a number in `control`, red (0xFF0000) when negative,
// black otherwise, with the status name and the VISA library's description
// ("VI_ERROR_TMO: Timeout expired before operation completed.") as the
// control's tooltip. The panel's callback data is the window's SessionRecord
// (or nullptr); the description is asked on its session.
void ShowStatus(int panel, int control, ViStatus status);

// Makes sure *buffer holds at least `need` bytes: when it is absent or
// smaller it is replaced by one of max(need, 1024) bytes (contents not kept)
// and *size records the new size. VI_SUCCESS, or VI_ERROR_ALLOC with the old
// buffer and size left as they were. Buffers never shrink.
ViStatus EnsureBuffer(unsigned char** buffer, uint32_t* size, uint32_t need);

// ------------------------------------------------ basic I/O (io.cpp)
MORVEN_CALLBACK int ExecuteRead(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteWrite(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The Write panel's data field: Up and Down recall the window's earlier
// writes (history.cpp, morven/history.h).
MORVEN_CALLBACK int WriteDataKey(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteAssertTrigger(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2);
MORVEN_CALLBACK int ExecuteReadSTB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteClear(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteSetBuf(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteFlush(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteCommandQuery(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2);
MORVEN_CALLBACK int ExecuteControlREN(int panel, int control, int event, void* callbackData, int eventData1,
                      int eventData2);

// ------------------------------------------------ register I/O (regio.cpp)
// In, Out, Map Address, Unmap Address, Peek and Poke. A successful Map
// enables Peek and Poke (record's peekPanel, pokePanel) and gives them the
// mapped address; any Unmap disables them, and they call VISA only while
// enabled.
MORVEN_CALLBACK int ExecuteIn(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteOut(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteMap(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteUnmap(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecutePeek(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecutePoke(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The width selectors of In, Peek, Move In and Move: the callback data is the
// id of the selector's 8-bit toggle; the clicked toggle stays on, the other
// two go off (radio buttons).
MORVEN_CALLBACK int DataReadWidth(int panel, int control, int event, void* callbackData, int eventData1,
                                  int eventData2);
// The width toggles of Out and Poke: the toggle on, the other two off, and
// the Value input's unsigned type and maximum for the width.
MORVEN_CALLBACK int OutWidth8(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int OutWidth16(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int OutWidth32(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int PokeWidth8(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int PokeWidth16(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int PokeWidth32(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ------------------------------------------------ asynchronous jobs (async.cpp)
// The VISA call of a job start. Read and Write use `count` with the record's
// readBuffer / writeBuffer; the moves pass every viMoveAsync argument (the
// local buffer's address as the offset in VI_LOCAL_SPACE).
struct AsyncJobRequest {
  uint32_t count;
  ViUInt16 srcSpace;
  ViBusAddress srcOffset;
  ViUInt16 srcWidth;
  ViUInt16 destSpace;
  ViBusAddress destOffset;
  ViUInt16 destWidth;
  ViBusSize length;
};

// The asynchronous branch of ExecuteRead, ExecuteWrite, ExecuteMoveIn,
// ExecuteMoveOut and ExecuteMove, entered after the operation's own
// preparation: refuses with VI_ERROR_QUEUE_ERROR while another job runs on
// the window, otherwise puts `panel` into its running state and starts the
// job of `jobKind` (JOB_READ ... JOB_MOVE). Returns the status of the start
// (what a failed start shows in red on the panel).
ViStatus StartAsyncJob(SessionRecord* record, int panel, uint16_t jobKind, const AsyncJobRequest& request);

// True while a job of `jobKind` runs on the window: its buffer is VISA's
// until the completion, so the panel's operation must neither grow nor fill
// it (ExecuteRead and ExecuteWrite then refuse at once).
bool JobHoldsBuffer(const SessionRecord* record, uint16_t jobKind);

MORVEN_CALLBACK int ExecuteAbort(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The completion update: shows the finished job's results (jobStatus,
// jobRetCount) on the panel that started it and returns the panel to idle;
// clears jobId and jobKind. UI thread. Completions are posted through
// PostCompletionUpdate, which calls this only while the record's window
// still exists.
void CompleteAsyncJob(SessionRecord* record);

// Element `index` of a block of `width`-bit elements (8, 16, 32) shown in
// the numeric `control`, whose data type becomes the unsigned type of the
// width. An element that does not lie wholly inside the `size` bytes shows 0.
void ShowBufferElement(int panel, int control, const unsigned char* buffer, uint32_t size, uint16_t width,
                       int64_t index);

// ------------------------------------------------ events (events.cpp)
// Hands a job's completion to the UI thread: stores status and count in the
// record there and runs CompleteAsyncJob, unless the record's window has
// been discarded meanwhile. Any thread. false when it could not be queued.
bool PostCompletionUpdate(SessionRecord* record, ViStatus status, uint32_t retCount);

// The VISA event handler; the user handle is the window's SessionRecord.
// Runs on a VISA thread: it touches no panel and no record field other
// than the ones fixed before the handler was installed; the completion and
// the log lines join the update queue that one deferred call at a time
// drains on the UI thread, in the order of the events (a storm of events
// never queues one deferred call per event). Always VI_SUCCESS.
ViStatus EventHandler(ViSession vi, ViEventType eventType, ViEvent context, ViAddr userHandle);

MORVEN_CALLBACK int ExecuteEnableEvent(int panel, int control, int event, void* callbackData, int eventData1,
                       int eventData2);
MORVEN_CALLBACK int ExecuteDisableEvent(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2);
MORVEN_CALLBACK int ExecuteDiscardEvents(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2);
MORVEN_CALLBACK int ExecuteWaitOnEvent(int panel, int control, int event, void* callbackData, int eventData1,
                       int eventData2);
MORVEN_CALLBACK int ExecuteClearList(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ------------------------------------------------ attributes (attrs.cpp)
// Get Attribute's Execute (the name the panel resource binds): reads the
// selected attribute and shows it in the display that suits its type.
MORVEN_CALLBACK int ExecuteGetAttrribute(int panel, int control, int event, void* callbackData, int eventData1,
                                         int eventData2);
// Set Attribute's list: a committed choice prepares the value controls for
// the attribute's type and shows its current value; a right click goes on
// to AttributeCallback, whose result it returns.
MORVEN_CALLBACK int SetAttributeChange(int panel, int control, int event, void* callbackData, int eventData1,
                                       int eventData2);
// Set Attribute's Execute: writes the new value, reads it back and shows it.
MORVEN_CALLBACK int ExecuteSetAttribute(int panel, int control, int event, void* callbackData, int eventData1,
                                        int eventData2);

// The right-click menu of the attribute lists is the help menus'
// AttributeCallback (morven/helpmenu.h).

// ------------------------------------------------ locks (locks.cpp)
// The Lock panel's options: shared (the requested key undimmed) or
// exclusive (the requested key dimmed).
MORVEN_CALLBACK int LockShared(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int LockExclusive(int panel, int control, int event, void* callbackData, int eventData1,
                                  int eventData2);
// viLock with the chosen type, the time-out and the requested key (escapes
// decoded); shows the granted access key with escapes. The panel is dimmed
// while a non-zero time-out may block.
MORVEN_CALLBACK int ExecuteLock(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
MORVEN_CALLBACK int ExecuteUnlock(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// ------------------------------------------------ callback names (names.cpp)
// Every callback of this folder, for the table handed to the panel runtime;
// ends with an all-zero row.
extern const ui::CallbackName kOpsCallbackNames[];

// ------------------------------------------------ registration (names.cpp)
// Registers this folder with the core at start-up (morven/extensions.h): its
// callback names, and EventHandler as the completion handler that the
// hand-over installs.
void RegisterOperations();
