// SPDX-License-Identifier: MIT
// morven-serve's HiSLIP server: the listening sockets, one connection per
// client (its synchronous and asynchronous channels, its session on the
// local resource), and the mapping of HiSLIP messages onto the local VISA
// operations.
//
// Threads. The main thread runs Serve: it accepts connections and hands
// each accepted socket to a thread of its own, which reads the first
// message. An Initialize makes a Connection and that thread becomes its
// synchronous channel's reader; an AsyncInitialize joins the Connection of
// its session id and becomes the asynchronous channel's reader. A channel is
// written only by its own reader thread (a service request of the local
// session wakes the asynchronous thread, which sends it). The first of the
// two threads to end closes both channels; the last one gone closes the
// local session, which gives back its locks.
#pragma once

#include <atomic>
#include <string>

#include "config.h"
#include "localvisa.h"

namespace serve {

// Serves until *stop becomes true (checked at least every 200 ms) or a
// listening socket fails; 0 when stopped, 1 when it could not start. Prints
// "morven-serve: listening on ADDRESS:PORT" for each socket once it listens.
int Serve(const ServeConfig& config, const LocalVisa& visa, const std::atomic<bool>& stop);

// One line to standard error, under a lock (lines of threads never mix).
void LogLine(const std::string& line);

}  // namespace serve
