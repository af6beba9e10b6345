// SPDX-License-Identifier: MIT
// Block moves and device memory: the Move In, Move Out and Move panels of the
// register I/O page, the Move Out panel's element editor, and Mem Alloc and
// Mem Free.
//
// Every callback here runs on the UI thread, takes the panel runtime's
// control-callback arguments with the window's SessionRecord as callback
// data, acts on the commit event only and returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morven/callback.h"
#include "morven/record.h"
#include "morven/visa.h"

// Makes sure *buffer holds at least `need` bytes. When it is absent or
// smaller it is replaced by a block of max(need, 1024) bytes that holds its
// contents and zeros beyond the old size, and *size records the new size.
// VI_SUCCESS, or VI_ERROR_ALLOC with the old buffer, contents and size left
// as they were: when the allocation fails, and when `need` does not fit the
// size type (a count times a width never wraps round to a small buffer).
// Buffers never shrink.
ViStatus EnsureMoveBuffer(unsigned char** buffer, uint32_t* size, uint64_t need);

// The allocator of zeroed blocks EnsureMoveBuffer grows buffers with (freed
// with std::free): std::calloc unless another has been put in place (tests
// use one that fails). Null puts std::calloc back. Returns the one in place
// before. UI thread.
using MoveBufferAlloc = void* (*)(size_t count, size_t size);
MoveBufferAlloc SetMoveBufferAlloc(MoveBufferAlloc allocator);

// Move In: reads Count elements of the chosen width from Space at Offset
// into the window's moveInBuffer (or starts the job that does), then shows
// the element at Index.
MORVEN_CALLBACK int ExecuteMoveIn(int panel, int control, int event, void* callbackData, int eventData1,
                                  int eventData2);
// Move In's Index: shows the element at Index of the last block moved in.
// Does nothing before a move in has run on the panel.
MORVEN_CALLBACK int MoveInIndex(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);

// The Move Out editor: Count, Index, Value and the three width toggles edit
// the window's moveOutBuffer, which holds at least Count elements of the
// width shown once the editor has been used.
MORVEN_CALLBACK int MoveOutCount(int panel, int control, int event, void* callbackData, int eventData1,
                                 int eventData2);
MORVEN_CALLBACK int MoveOutIndex(int panel, int control, int event, void* callbackData, int eventData1,
                                 int eventData2);
MORVEN_CALLBACK int MoveOutValue(int panel, int control, int event, void* callbackData, int eventData1,
                                 int eventData2);
MORVEN_CALLBACK int MoveOutWidth8(int panel, int control, int event, void* callbackData, int eventData1,
                                  int eventData2);
MORVEN_CALLBACK int MoveOutWidth16(int panel, int control, int event, void* callbackData, int eventData1,
                                   int eventData2);
MORVEN_CALLBACK int MoveOutWidth32(int panel, int control, int event, void* callbackData, int eventData1,
                                   int eventData2);
// Move Out: writes Count elements of moveOutBuffer to Space at Offset (or
// starts the job that does).
MORVEN_CALLBACK int ExecuteMoveOut(int panel, int control, int event, void* callbackData, int eventData1,
                                   int eventData2);

// Move: copies Count elements between two device locations (viMove, or the
// job of viMoveAsync), the same width on both sides.
MORVEN_CALLBACK int ExecuteMove(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);

// Mem Alloc and Mem Free in the device's shared memory pool.
MORVEN_CALLBACK int ExecuteMemAlloc(int panel, int control, int event, void* callbackData, int eventData1,
                                    int eventData2);
MORVEN_CALLBACK int ExecuteMemFree(int panel, int control, int event, void* callbackData, int eventData1,
                                   int eventData2);
