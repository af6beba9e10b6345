// morven: the host of the Morven system library.
//
//   morven [--headless] [--caller-thread] [--trace FILE] [--script FILE]
//
// Starts libmorven.so (by default on a UI thread of the library's own, so
// that requests from this thread reach it through its window message;
// --caller-thread makes this thread the UI thread), then runs an automation
// script (--script) or the main window. Exit status: 0 done, 1 a script
// command failed, 2 bad command line (or unreadable script), 3 the system
// could not start (no display, or LoadInitialPanels failed). --trace writes
// the I/O trace of every VISA call to FILE (from the script's start when
// there is a script, otherwise from the start). The process's
// main (morven_main.cpp) returns what MorvenMain returns.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app.h"
#include "morven/exports.h"
#include "morven/platform.h"
#include "morven/script.h"
#include "morven/ui.h"
#include "morven/visatrace.h"

std::string visaNotice;

namespace {

constexpr char kBundledVisaLibrary[] = "libmorvenvisa.so";

void Usage() {
  std::fprintf(stderr,
               "usage: morven [--headless] [--caller-thread] [--trace FILE] [--script FILE]\n"
               "       morven --export python|c TRACE.jsonl [-o FILE] [--sleep-gaps MS]\n"
               "       morven --plot TRACE.jsonl --entry N [--as TYPE] -o OUT.png|svg|csv\n");
}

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

std::string ExecutableDirectory() {
  char directory[4096];
  if (!platform::GetModuleDirectory(nullptr, directory, sizeof directory)) return ".";
  return directory;
}

std::string LibraryDirectory() {
  char directory[4096];
  platform::Module library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  if (!library || !platform::GetModuleDirectory(library, directory, sizeof directory)) {
    return ExecutableDirectory();
  }
  // Installed, the loader names the library through the executable's RPATH
  // (P/bin/../lib); the user is shown P/lib.
  return std::filesystem::path(directory).lexically_normal().string();
}

std::string DataDirectory() {
  char directory[4096];
  if (!platform::GetModuleDataDirectory(nullptr, directory, sizeof directory)) return ".";
  return directory;
}

std::string SettingsDirectory() {
  char directory[4096];
  platform::Module library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadInitialPanels));
  if (!library || !platform::GetModuleSettingsDirectory(library, directory, sizeof directory)) {
    return LibraryDirectory();
  }
  return directory;
}

int MorvenMain(int argc, char** argv) {
  // --export and --plot read a trace file; nothing of the system starts.
  int offlineStatus = 0;
  if (RunOfflineCommand(argc, argv, &offlineStatus)) return offlineStatus;
  bool headless = false;
  bool callerThread = false;
  const char* script = nullptr;
  const char* traceFile = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--caller-thread") == 0) {
      callerThread = true;
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      traceFile = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }

  // The script is read whole before anything starts (and before the start-up
  // makes the library's directory the current one, so a relative name is
  // the caller's): one that cannot be read as a regular file (missing,
  // unreadable, a directory, a FIFO, a device) ends the run at once with
  // status 2, and never blocks it.
  std::string scriptText;
  if (script) {
    std::string reason;
    if (!ui::ReadScriptFile(script, &scriptText, &reason)) {
      std::fprintf(stderr, "error: cannot read script %s: %s\n", script, reason.c_str());
      return 2;
    }
  }

  // The trace file is opened now, while a relative name is still the
  // caller's. With a script it holds the calls the script causes: the file
  // is attached when the script starts, the calls of the start-up before it
  // are not written.
  std::string tracePath;
  if (traceFile) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(traceFile, error);
    tracePath = error || std::strcmp(traceFile, "stderr") == 0 ? std::string(traceFile) : absolute.string();
    std::string why;
    if (!SetTraceFile(HostTrace(), tracePath.c_str(), &why, true)) {
      std::fprintf(stderr, "error: cannot write the trace: %s\n", why.c_str());
      return 2;
    }
    if (script) {
      CloseTraceFile(HostTrace());
      SetTraceRecording(HostTrace(), false);
    }
  }

  ChooseVisaLibrary();
  if (!visaNotice.empty() && script) std::fprintf(stderr, "morven: %s\n", visaNotice.c_str());

  // In own-thread mode the library starts the runtime on its UI thread and
  // stops it there when that thread ends: the Qt view's objects (the
  // application object, its timers and caches) belong to that thread and
  // must go on it. In caller-thread mode this thread is the UI thread.
  const bool ownThread = !callerThread;
  if (ownThread) {
    if (headless) setenv("MORVEN_HEADLESS", "1", 1);
  } else {
    int started = ui::StartRuntime(headless ? ui::UI_VIEW_HEADLESS : ui::UI_VIEW_DEFAULT, argc, argv);
    const char* why = ui::LastStartError();
    if (started < 0) return NoUserInterface(why && *why ? why : ui::ErrorText(started));
  }

  InstallHostWindowHook();
  if (LoadInitialPanels(1, ownThread ? 1 : 0) != 1) {
    const char* why = ui::LastStartError();
    if (why && *why) return NoUserInterface(why);
    if (script) {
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

  if (!script) {
    int status = RunMainWindow(ownThread);
    if (ownThread) {
      AwaitRuntimeStop();
    } else {
      ui::StopRuntime();  // this thread started it
    }
    return status;
  }

  // A script's `trace` command shows the entries of the script's calls: the
  // ring records while a script runs.
  std::string why;
  if (traceFile && !SetTraceFile(HostTrace(), tracePath.c_str(), &why)) {
    std::fprintf(stderr, "error: cannot write the trace: %s\n", why.c_str());
  }
  SetTraceRecording(HostTrace(), true);
  RegisterHostCommands();
  int status = ui::RunScriptText(scriptText, stdout);
  std::fflush(stdout);
  // The trace ends with the script: the shut-down's calls are not its own.
  SetTraceRecording(HostTrace(), false);
  CloseTraceFile(HostTrace());
  // Whatever the script left open is closed (a second call after `quit`
  // changes nothing), and the library's own UI loop ends.
  CloseAllExtResources();
  if (ownThread) {
    ui::PostDeferredCall(EndLoop, nullptr);
    AwaitRuntimeStop();
  } else {
    ui::StopRuntime();  // this thread started it
  }
  switch (status) {
    case ui::SCRIPT_OK: return 0;
    case ui::SCRIPT_FAILED: return 1;
    default: return 2;
  }
}
