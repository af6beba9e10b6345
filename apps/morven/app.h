// SPDX-License-Identifier: MIT
// The morven host application: shared pieces of its modules.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "morven/hostcalls.h"
#include "morven/visatrace.h"

// The system's host calls (libmorven.so): its VISA binding, which the host
// makes its own VISA calls through, the process's trace hub and the
// preferences file's reader and writer.
const MorvenHostCalls& System();
// The process's trace hub (System().traceHub()).
TraceHub* HostTrace();

// --export and --plot (offline.cpp): true when argv asks for one of them,
// *status then its exit status (0 done, 1 the output not written, 2 a bad
// command line or trace file). The system is not started.
bool RunOfflineCommand(int argc, char** argv, int* status);
// --plot's arguments after it (plotcmd.cpp).
int RunPlotCommand(const std::vector<std::string>& args);

// The notice shown when the bundled VISA library stands in ("" when not).
extern std::string visaNotice;
// Why the VISA library did not start, in its own words: a resource manager
// session of the host's own is opened (and closed again); its status is
// described by the library's viStatusDesc. "" when it opens.
std::string VisaStartFailure();
// The directory of the executable.
std::string ExecutableDirectory();
// The directory of libmorven.so (and of the bundled libmorvenvisa.so beside
// it): bin/ in the build tree, <prefix>/lib once installed.
std::string LibraryDirectory();
// The directory of the host's own files (morven-host.uir): beside the
// executable in the build tree, <prefix>/share/morven once installed.
std::string DataDirectory();
// Where "morven.ini" and "morven.last" live: beside libmorven.so in the
// build tree, the user's configuration directory once installed
// (docs/host.md); "" when installed and the user has no home folder.
std::string SettingsDirectory();
// Removes the temporaries that processes killed while saving a settings file
// (morven.ini, morven.last, morven.history) left beside it.
void RemoveStaleSaves();

// Script mode: the system's commands and the settle condition.
void RegisterHostCommands();
// Installs the window hook that `hook` reports; before LoadInitialPanels.
void InstallHostWindowHook();
// Prints every recorded popup as the `popups` command does; forgets them.
void PrintPopups(FILE* out);
// UI thread: true once the main timer of the system is disarmed.
bool MainTimerDisarmed();

// UI thread: loads the main window (the host's callbacks attached), fills
// the resource list, selects the resource opened last and shows it. The
// panel handle, or a negative runtime error (said on standard error).
int ShowMainWindow();
// Window mode: builds the main window (on the UI thread) and runs until the
// user quits. Returns the exit status.
int RunMainWindow(bool ownThread);

// SIGTERM, SIGINT, SIGHUP (signals.cpp). WatchQuitSignals, called before
// any other thread starts, blocks them in every thread and takes them on a
// thread of its own: the first runs the function SetQuitOnSignal gave, on a
// thread of its own (none given yet: the process ends as the signal's
// default would), a second ends the process at once.
using QuitOnSignalFunction = void (*)();
void WatchQuitSignals();
void SetQuitOnSignal(QuitOnSignalFunction quit);
// Window mode, any thread: ends the run as Quit answered Yes does (every
// session window closed, then Quit's own steps); RunMainWindow returns 0.
void QuitMainWindowOnSignal();

// The whole of morven: the command line, start-up, the script or the main
// window, the end. Returns the exit status (main returns it).
int MorvenMain(int argc, char** argv);
