// SPDX-License-Identifier: MIT
// The automation-script runner: a script's lines read and run one by one,
// each by the host's registered command or the runtime's built-in one
// (script_commands.cpp), its transcript written line by line, and the first
// failure ending the run.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include "morven/script.h"
#include "script_builtins.h"

#include <unistd.h>

#include "morven/platform.h"

namespace ui {

namespace {

// Set by StopScripts: every script stops at its next command or wait.
std::atomic<bool> gScriptsStopped{false};
// A wait is cut into slices this long, so that a stop ends it soon.
constexpr int kStopCheckMs = 20;

}  // namespace

namespace detail {
bool ScriptsStopped() { return gScriptsStopped.load(std::memory_order_acquire); }
}  // namespace detail

void StopScripts() { gScriptsStopped.store(true, std::memory_order_release); }

namespace {

using Sink = std::function<void(const std::string&)>;

// A failure's message is cut to this many bytes in its error line (a line
// of a binary file taken for a script can be hundreds of megabytes).
constexpr size_t kErrorMessageMax = 240;

using Commands = std::map<std::string, ScriptCommand, std::less<>>;

// ------------------------------------------------------------ module state
std::mutex gMutex;
Commands* gCommands = nullptr;  // registered by hosts

// ------------------------------------------------------------ the run
class Run final : public ScriptContext {
 public:
  explicit Run(Sink sink) : sink_(std::move(sink)), onUi_(IsUiThread()) {}

  void Print(std::string_view line) override { sink_(std::string(line)); }
  // Keeps at most kErrorMessageMax bytes of the message (not ending inside
  // a UTF-8 sequence) and, for a longer one, a note of the line's length.
  bool Fail(std::string_view message) override {
    failed_ = true;
    if (message.size() <= kErrorMessageMax) {
      message_ = message;
    } else {
      size_t keep = kErrorMessageMax;
      while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
      message_ = std::string(message.substr(0, keep)) + "... (cut; the line has " +
                 std::to_string(lineBytes_) + " bytes)";
    }
    return false;
  }
  void StartLine(size_t bytes) {
    lineBytes_ = bytes;
    ClearFailure();
  }
  int CurrentWindow() const override { return window_; }
  void SetCurrentWindow(int panel) override { window_ = panel; }
  bool OnUiThread() const override { return onUi_; }

  bool RunOnUiThread(const std::function<void()>& fn) override {
    struct Call {
      const std::function<void()>* fn;
      bool ok;
    } call{&fn, false};
    auto trampoline = [](void* data) {
      auto* c = static_cast<Call*>(data);
      try {
        (*c->fn)();
        c->ok = true;
      } catch (...) {
        c->ok = false;
      }
    };
    if (onUi_) {
      trampoline(&call);
      return call.ok;
    }
    int rc = CallOnUiThread(trampoline, &call);
    return rc >= 0 && call.ok;
  }

  void Wait(int ms) override {
    if (ms <= 0) {
      if (onUi_) ProcessSystemEvents();
      return;
    }
    for (int left = ms; left > 0 && !detail::ScriptsStopped(); left -= kStopCheckMs) {
      const int slice = std::min(left, kStopCheckMs);
      if (onUi_) RunEventsFor(slice);
      else std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }

  int FindPanel(const std::string& name) override { return FindScriptPanel(window_, name); }

  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  void ClearFailure() {
    failed_ = false;
    message_.clear();
  }

 private:
  Sink sink_;
  bool onUi_;
  int window_ = 0;
  bool failed_ = false;
  std::string message_;
  size_t lineBytes_ = 0;
};

// Runs body on the UI thread; a failure of the call itself is reported.

// ------------------------------------------------------------ runner
int RunLines(std::string_view text, const Sink& sink) {
  Commands registered;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCommands) registered = *gCommands;
  }
  Run run(sink);
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (detail::ScriptsStopped()) return SCRIPT_STOPPED;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Blank and comment lines, and a line whose first word names no
    // command, are dealt with on the text itself: only a command's line is
    // copied and split into words.
    const size_t first = raw.find_first_not_of(" \t");
    if (first == std::string_view::npos || raw[first] == '#') continue;
    const size_t nameEnd = raw.find_first_of(" \t", first);
    const std::string_view name = raw.substr(first, nameEnd == std::string_view::npos ? nameEnd : nameEnd - first);

    ScriptCommand command;
    if (auto it = registered.find(name); it != registered.end()) command = it->second;
    if (!command) command = detail::FindBuiltinScriptCommand(name);

    run.StartLine(raw.size());
    bool ok = false;
    if (!command) {
      run.Fail("unknown command " + std::string(name.substr(0, kErrorMessageMax + 1)));
    } else {
      ScriptLine line;  // gone before the error line is made
      line.number = number;
      line.text = std::string(raw);
      line.words = SplitScriptWords(line.text);
      try {
        ok = command(run, line);
      } catch (const std::exception& e) {
        run.Fail(std::string(name) + ": " + e.what());
        ok = false;
      } catch (...) {
        run.Fail(std::string(name) + ": failed");
        ok = false;
      }
    }
    if (detail::ScriptsStopped()) return SCRIPT_STOPPED;
    if (!ok || run.failed()) {
      sink("error: line " + std::to_string(number) + ": " +
           (run.message().empty() ? std::string(name) + " failed" : run.message()));
      return SCRIPT_FAILED;
    }
  }
  return SCRIPT_OK;
}

int RunFile(const std::string& path, const Sink& sink) {
  std::string text, error;
  try {
    if (!ReadScriptFile(path, &text, &error)) {
      sink("error: cannot read script " + path + ": " + error);
      return SCRIPT_UNREADABLE;
    }
    return RunLines(text, sink);
  } catch (const std::bad_alloc&) {
    sink("error: out of memory");
    return SCRIPT_FAILED;
  }
}

Sink StreamSink(std::ostream& out) {
  return [&out](const std::string& line) { out << line << '\n' << std::flush; };
}

Sink FileSink(FILE* out) {
  return [out](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  };
}

}  // namespace

int RegisterScriptCommand(const std::string& name, ScriptCommand command) {
  if (name.empty() || !command) return UI_ERR_BAD_VALUE;
  try {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gCommands) gCommands = new Commands;
    (*gCommands)[name] = std::move(command);
  } catch (const std::bad_alloc&) {
    return UI_ERR_OUT_OF_MEMORY;
  }
  return 0;
}


int RunScriptFile(const std::string& path, std::ostream& out) { return RunFile(path, StreamSink(out)); }
int RunScriptFile(const std::string& path, FILE* out) { return RunFile(path, FileSink(out)); }
int RunScriptText(std::string_view text, std::ostream& out) {
  try {
    return RunLines(text, StreamSink(out));
  } catch (const std::bad_alloc&) {
    out << "error: out of memory\n";
    return SCRIPT_FAILED;
  }
}

int RunScriptText(std::string_view text, FILE* out) {
  try {
    return RunLines(text, FileSink(out));
  } catch (const std::bad_alloc&) {
    std::fputs("error: out of memory\n", out);
    return SCRIPT_FAILED;
  }
}

bool ReadScriptFile(const std::string& path, std::string* text, std::string* reason) {
  char why[160] = "";
  const int fd = platform::OpenRegularFile(path.c_str(), why, sizeof why);
  if (fd < 0) {
    if (reason) *reason = why;
    return false;
  }
  std::string data;
  char block[8192];
  bool ok = true;
  try {
    for (;;) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (reason) *reason = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      data.append(block, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    if (reason) *reason = "out of memory";
    ok = false;
  }
  close(fd);
  if (ok && text) *text = std::move(data);
  return ok;
}

}  // namespace ui
