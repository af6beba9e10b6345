// SPDX-License-Identifier: MIT
// morven: the host of the Morven system library.
//
//   morven [--headless] [--caller-thread] [--trace FILE] [--script FILE|-] [Qt's options]
//
// (cmdline.cpp: the command line; directories.cpp: where its files are.)
// Starts libmorven.so (by default on a UI thread of the library's own, so
// that requests from this thread reach it through its window message;
// --caller-thread makes this thread the UI thread), then runs an automation
// script (--script) or the main window. Exit status: 0 done, 1 a script
// command failed, 2 bad command line (or unreadable script), 3 the system
// could not start (no display, or LoadInitialPanels failed). --trace writes
// the I/O trace of every VISA call to FILE (from the script's start when
// there is a script, otherwise from the start). The process's
// main (morven_main.cpp) returns what MorvenMain returns.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "cmdline.h"
#include "morven/exports.h"
#include "morven/platform.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "morven/visatrace.h"

std::string visaNotice;

namespace {

constexpr char kBundledVisaLibrary[] = "libmorvenvisa.so";

// Without MORVEN_VISA_LIBRARY the binding loads the platform's usual VISA
// library; when none loads, the bundled one stands in.
void ChooseVisaLibrary() {
  const char* named = std::getenv("MORVEN_VISA_LIBRARY");
  if (named && *named) return;
  if (platform::Module usual = platform::LoadSharedLibrary(System().defaultVisaLibrary)) {
    platform::UnloadSharedLibrary(usual);
    return;
  }
  std::string bundled = LibraryDirectory() + "/" + kBundledVisaLibrary;
  setenv("MORVEN_VISA_LIBRARY", bundled.c_str(), 1);
  visaNotice = std::string("No VISA library loads under the usual name ") + System().defaultVisaLibrary +
               "; using the bundled " + bundled + ".";
}

void EndLoop(void*) { ui::QuitUserInterface(0); }

// Own-thread mode: the library's UI thread, its loop ended, stops the
// runtime; the process ends only after that (at most kStopWaitMs), so that
// nothing of the view is torn down by this thread's exit.
constexpr unsigned kStopWaitMs = 5000;
void AwaitRuntimeStop() {
  for (unsigned waited = 0; ui::RuntimeViewKind() != 0 && waited < kStopWaitMs; waited += 10) {
    platform::Sleep(10);
  }
}

int NoUserInterface(const char* why) {
  std::fprintf(stderr, "morven: cannot start the user interface: %s\n", why);
  std::fprintf(stderr, "morven: without a display, run with --headless --script FILE\n");
  return 3;
}

}  // namespace

namespace {

// The script is read whole before anything starts (and before the start-up
// makes the library's directory the current one, so a relative name is the
// caller's): one that cannot be read as a regular file (missing, unreadable,
// a directory, a FIFO, a device) ends the run at once with status 2, and
// never blocks it. "-" is standard input, read to its end.
bool ReadScript(const std::string& name, std::string* text) {
  std::string reason;
  if (name == "-") {
    char block[8192];
    for (;;) {
      const ssize_t n = read(0, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(stderr, "error: cannot read the script from standard input: %s\n", std::strerror(errno));
        return false;
      }
      if (n == 0) return true;
      text->append(block, static_cast<size_t>(n));
    }
  }
  if (ui::ReadScriptFile(name, text, &reason)) return true;
  std::fprintf(stderr, "error: cannot read script %s: %s\n", name.c_str(), reason.c_str());
  return false;
}

// A failed write of the trace file said on stderr (once); true when one failed.
bool ReportTraceFileFailure() {
  static bool said = false;
  std::string why;
  if (!TraceFileFailed(HostTrace(), &why)) return false;
  if (!said) std::fprintf(stderr, "error: cannot write the trace file %s\n", why.c_str());
  said = true;
  return true;
}

// The trace file is opened now, while a relative name is still the caller's.
// With a script it holds the calls the script causes: the file is attached
// when the script starts, the calls of the start-up before it are not
// written. Gives the path to attach again, or false (said on stderr).
bool OpenTrace(const CommandLine& line, std::string* tracePath) {
  const std::string& name = line.traceFile;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(name, error);
  *tracePath = error || name == "stderr" ? name : absolute.string();
  std::string why;
  if (!SetTraceFile(HostTrace(), tracePath->c_str(), &why, true)) {
    std::fprintf(stderr, "error: cannot write the trace: %s\n", why.c_str());
    return false;
  }
  if (!line.script.empty()) {
    CloseTraceFile(HostTrace());
    SetTraceRecording(HostTrace(), false);
  }
  return true;
}

// Starts the runtime (where this thread starts it) and the system. In
// own-thread mode the library starts the runtime on its UI thread and stops
// it there when that thread ends: the Qt view's objects (the application
// object, its timers and caches) belong to that thread and must go on it.
// Qt's options need a runtime made with them: this thread makes it then,
// and the library's UI thread adopts it (the application object is made on
// the UI thread all the same). kCommandLineGoOn, or the exit status.
int StartSystem(const CommandLine& line, int argc, char** argv, bool ownThread) {
  std::vector<char*> viewArgs{argc > 0 ? argv[0] : const_cast<char*>("morven")};
  for (const std::string& arg : line.qtArguments) viewArgs.push_back(const_cast<char*>(arg.c_str()));
  viewArgs.push_back(nullptr);
  const int viewArgc = static_cast<int>(viewArgs.size()) - 1;
  const bool hostStartsRuntime = !ownThread || (!line.headless && !line.qtArguments.empty());
  if (ownThread && line.headless) setenv("MORVEN_HEADLESS", "1", 1);
  if (hostStartsRuntime) {
    int started = ui::StartRuntime(line.headless ? ui::UI_VIEW_HEADLESS : ui::UI_VIEW_DEFAULT, viewArgc,
                                   viewArgs.data());
    const char* why = ui::LastStartError();
    if (started < 0) return NoUserInterface(why && *why ? why : ui::ErrorText(started));
  }

  InstallHostWindowHook();
  if (LoadInitialPanels(1, ownThread ? 1 : 0) == 1) return kCommandLineGoOn;
  const char* why = ui::LastStartError();
  if (why && *why) return NoUserInterface(why);
  if (!line.script.empty()) {
    PrintPopups(stdout);
    std::fflush(stdout);
  }
  // The popup says only that the VISA library did not start; the library
  // itself can say why (for a device file: the file, the line, the fault).
  const std::string visaWhy = VisaStartFailure();
  if (!visaWhy.empty()) std::fprintf(stderr, "morven: the VISA library did not start: %s\n", visaWhy.c_str());
  std::fprintf(stderr, "morven: the Morven system could not start\n");
  return 3;
}

// The end of a run: the runtime stops on the thread it belongs to.
void StopSystem(bool ownThread) {
  if (ownThread) {
    AwaitRuntimeStop();
  } else {
    ui::StopRuntime();  // this thread started it
  }
}

// A quit signal during a script: the UI thread closes every session and the
// resource manager session (as the script's end would), then the script
// stops before its next command (a wait under way ends at once) and the run
// ends as a script's end does, with status 0.
void QuitScriptOnSignal() {
  ui::CallOnUiThread([](void*) { CloseAllExtResources(); }, nullptr);
  ui::StopScripts();
}

int RunScript(const std::string& scriptText, const std::string& tracePath,
              bool ownThread) {
  // A script's `trace` command shows the entries of the script's calls: the
  // ring records while a script runs.
  std::string why;
  if (!tracePath.empty() && !SetTraceFile(HostTrace(), tracePath.c_str(), &why)) {
    std::fprintf(stderr, "error: cannot write the trace: %s\n", why.c_str());
  }
  SetTraceRecording(HostTrace(), true);
  RegisterHostCommands();
  SetQuitOnSignal(QuitScriptOnSignal);
  int status = ui::RunScriptText(scriptText, stdout);
  SetQuitOnSignal(nullptr);
  std::fflush(stdout);
  // The trace ends with the script: the shut-down's calls are not its own.
  SetTraceRecording(HostTrace(), false);
  CloseTraceFile(HostTrace());
  // Whatever the script left open is closed (a second call after `quit`
  // changes nothing), and the library's own UI loop ends.
  CloseAllExtResources();
  if (ownThread) ui::PostDeferredCall(EndLoop, nullptr);
  StopSystem(ownThread);
  // A trace file that could not be written whole (a full disk) fails the
  // run, whatever the script did.
  if (ReportTraceFileFailure() && (status == ui::SCRIPT_OK || status == ui::SCRIPT_STOPPED)) return 1;
  switch (status) {
    case ui::SCRIPT_OK: return 0;
    case ui::SCRIPT_STOPPED: return 0;  // by a quit signal
    case ui::SCRIPT_FAILED: return 1;
    default: return 2;
  }
}

}  // namespace

int MorvenMain(int argc, char** argv) {
  // --export and --plot read a trace file; nothing of the system starts.
  int offlineStatus = 0;
  if (RunOfflineCommand(argc, argv, &offlineStatus)) return offlineStatus;
  WatchQuitSignals();  // before any thread starts
  CommandLine line;
  const int parsed = ParseCommandLine(argc, argv, &line, stdout, stderr);
  if (parsed != kCommandLineGoOn) return parsed;

  std::string scriptText;
  if (!line.script.empty() && !ReadScript(line.script, &scriptText)) return 2;
  std::string tracePath;
  if (!line.traceFile.empty() && !OpenTrace(line, &tracePath)) return 2;

  ChooseVisaLibrary();
  if (!visaNotice.empty() && !line.script.empty()) std::fprintf(stderr, "morven: %s\n", visaNotice.c_str());

  const bool ownThread = !line.callerThread;
  const int started = StartSystem(line, argc, argv, ownThread);
  if (started != kCommandLineGoOn) return started;
  RemoveStaleSaves();

  if (line.script.empty()) {
    const int status = RunMainWindow(ownThread);
    StopSystem(ownThread);
    CloseTraceFile(HostTrace());
    return ReportTraceFileFailure() && status == 0 ? 1 : status;
  }
  return RunScript(scriptText, tracePath, ownThread);
}
