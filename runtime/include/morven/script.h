// SPDX-License-Identifier: MIT
// Automation scripts (docs/scripts.md): one command a line, run against the
// panel runtime, with a transcript of what the commands print.
//
// The runner knows the commands that need only the runtime (set, commit,
// click, rightclick, menu, answer, get, attr, items, popups, wait, until,
// settle). A host adds its own (open, window, page, ...) with
// RegisterScriptCommand; they run on the same runner and may set the
// current window that PANEL names are looked up in.
//
// A script may run on the UI thread or on another thread while the UI thread
// runs its own loop. On another thread every runtime command runs on the UI
// thread through ui::CallOnUiThread, and wait/until/settle poll from the
// script's thread.
#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "morven/ui.h"

namespace ui {

// Exit status of a script run.
enum : int {
  SCRIPT_OK = 0,          // ran to its end
  SCRIPT_FAILED = 1,      // a command failed; the script stopped there
  SCRIPT_UNREADABLE = 2,  // the script file could not be read
  SCRIPT_STOPPED = 3,     // StopScripts ended it
};

// Any thread: every script running now, and any started later in this
// process, stops before its next command; a wait (`wait`, `until`,
// `settle`) under way ends at once (within some 20 ms), a command under way
// finishes first. The run gives SCRIPT_STOPPED and prints nothing more. For
// a host that ends the process (a quit signal).
MORVENUI_API void StopScripts();

// One command line of a script.
struct MORVENUI_API ScriptLine {
  int number = 0;                  // 1-based line number in the script
  std::string text;                // the line without its line end
  std::vector<std::string> words;  // words[0] is the command

  // The text after the first n words, from the first non-blank character
  // on, taken literally (inner and trailing blanks kept); "" when none.
  std::string Rest(size_t n) const;
};

// What a command sees of the run it is part of. Commands are called on the
// script's thread.
class ScriptContext {
 public:
  // Appends one line to the transcript (the line end is added).
  virtual void Print(std::string_view line) = 0;
  // Records the failure of the current command; the runner prints it as
  // "error: line N: MESSAGE" and stops the script. Returns false, so a
  // command can write `return ctx.Fail("...")`.
  virtual bool Fail(std::string_view message) = 0;
  // The current session window: PANEL names are looked up among its
  // descendants first. 0 when none.
  virtual int CurrentWindow() const = 0;
  virtual void SetCurrentWindow(int panel) = 0;
  // True when the script runs on the UI thread.
  virtual bool OnUiThread() const = 0;
  // Runs fn on the UI thread and returns when it has run (directly when the
  // script is on the UI thread). False when the runtime could not run it.
  virtual bool RunOnUiThread(const std::function<void()>& fn) = 0;
  // Runs the event loop for ms milliseconds (on another thread: sleeps while
  // the UI thread runs its own loop).
  virtual void Wait(int ms) = 0;
  // Panel lookup by resource name as PANEL arguments use it; UI thread only.
  virtual int FindPanel(const std::string& name) = 0;

 protected:
  ~ScriptContext() = default;
};

// A command: returns true when it succeeded, else the result of ctx.Fail.
using ScriptCommand = std::function<bool(ScriptContext& ctx, const ScriptLine& line)>;

// Adds a command, or replaces the one of that name (built-in ones too).
// Any thread; takes effect for scripts started afterwards.
MORVENUI_API int RegisterScriptCommand(const std::string& name, ScriptCommand command);

// The extra condition of `settle`: it returns once no deferred call is
// pending and this holds (the host gives "main timer disarmed"). Called on
// the UI thread. An empty function means no extra condition.
MORVENUI_API void SetScriptSettleCondition(std::function<bool()> condition);

// Runs a script; the transcript goes to `out`. Result: SCRIPT_. A file that
// cannot be read as a regular file gives SCRIPT_UNREADABLE after the line
// "error: cannot read script PATH: REASON" in the transcript.
MORVENUI_API int RunScriptFile(const std::string& path, std::ostream& out);
MORVENUI_API int RunScriptFile(const std::string& path, FILE* out);  // flushed a line at a time
MORVENUI_API int RunScriptText(std::string_view text, std::ostream& out);
MORVENUI_API int RunScriptText(std::string_view text, FILE* out);  // flushed a line at a time

// Reads a script file whole. Only a regular file is read, and the open never
// waits (a FIFO without a writer, a device): false with why in *reason
// ("Is a directory", "Permission denied", ...).
MORVENUI_API bool ReadScriptFile(const std::string& path, std::string* text, std::string* reason);

// Pieces of the language, for commands a host adds.
// Words of a line: split at blanks and tabs.
MORVENUI_API std::vector<std::string> SplitScriptWords(std::string_view line);
// Text as values print: in double quotes with \n \r \t \\ \" and \xHH (lower
// case) for any other byte outside 0x20-0x7E.
MORVENUI_API std::string QuoteScriptText(std::string_view text);
// The same escapes without the quotes.
MORVENUI_API std::string EscapeScriptText(std::string_view text);
// A number as `set` takes it: decimal or 0x hexadecimal, optionally negative.
MORVENUI_API bool ParseScriptNumber(std::string_view text, int64_t* value);
// An unsigned 64-bit number: decimal or 0x hexadecimal, 0..UINT64_MAX, no sign.
MORVENUI_API bool ParseScriptUnsigned(std::string_view text, uint64_t* value);
// Panel lookup of PANEL arguments: `window` itself and its descendants
// (depth first, children in creation order), then the top-level panels.
// 0 when none. UI thread.
MORVENUI_API int FindScriptPanel(int window, const std::string& name);

}  // namespace ui
