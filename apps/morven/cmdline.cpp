// SPDX-License-Identifier: MIT
// morven's command line (CLI11): its own options, the environment it reads
// (listed by --help), and Qt's options, which are taken out before the parse
// and handed to the view as they stand. A bad line names what is wrong on
// standard error and gives status 2; --help and --version print on standard
// output and give 0.
#include "cmdline.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <sstream>

#include "morven/version.h"

namespace {

// Qt's options (QGuiApplication, QApplication, the X11 platform plugin): a
// name and whether a value follows. Qt takes them with one dash or two, and
// the value also as -name=value.
struct QtOption {
  const char* name;
  bool takesValue;
};

const QtOption kQtOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},  {"qwindowicon", true},   {"display", true},
    {"geometry", true},   {"title", true},              {"name", true},          {"style", true},
    {"stylesheet", true}, {"session", true},            {"qmljsdebugger", true}, {"fn", true},
    {"font", true},       {"bg", true},                 {"background", true},    {"fg", true},
    {"foreground", true}, {"btn", true},                {"button", true},        {"visual", true},
    {"ncols", true},      {"cmap", true},               {"im", true},            {"inputstyle", true},
    {"reverse", false},   {"nograb", false},            {"dograb", false},       {"sync", false},
    {"widgetcount", false}, {"testability", false},
    {nullptr, false},
};

// What morven reads from its environment, one line each in --help.
struct EnvironmentEntry {
  const char* name;
  const char* what;
};

const EnvironmentEntry kEnvironment[] = {
    {"MORVEN_VISA_LIBRARY", "the VISA library to load (default libvisa.so, else the bundled libmorvenvisa.so)"},
    {"MORVEN_SIM_DEVICES", "the device file of libmorvenvisa.so's simulated instruments"},
    {"MORVEN_VISA_TRACE", "FILE or stderr: libmorvenvisa.so traces every VISA call of any client"},
    {"MORVEN_LAN_DISCOVERY", "off: no LAN instrument discovery in the resource list"},
    {"MORVEN_HEADLESS", "set and not 0: no windows (as --headless)"},
    {"MORVEN_REGISTRY_ROOT", "the folder that stands in for the registry"},
    {"XDG_CONFIG_HOME", "where morven.ini, morven.last and morven.history live (default ~/.config)"},
    {"MORVEN_TRACE_DATA_MAX", "the data a trace entry keeps, in bytes (K, M, G; default 16M)"},
    {"MORVEN_TRACE_DATA_TOTAL", "the data the trace keeps in all, oldest dropped first (default 256M)"},
    {"QT_QPA_PLATFORM", "Qt's platform plugin (offscreen, xcb, wayland)"},
    {nullptr, nullptr},
};

std::string Footer() {
  std::string text = "Qt's own options (-style, -platform, -geometry, -platformtheme, -reverse, ...) go to Qt.\n\n";
  // The commands on a trace file take the whole line (offline.cpp).
  text += "Trace files (nothing of the system starts):\n"
          "  morven --export python|c TRACE.jsonl [-o FILE] [--sleep-gaps MS]\n"
          "                            the trace as a PyVISA script or a C program (-o: to FILE)\n"
          "  morven --plot TRACE.jsonl --entry N [--as TYPE] -o OUT.png|svg|csv\n"
          "                            one read's data (entry N, from 1) as an image or CSV\n\n";
  text += "Environment:\n";
  for (const EnvironmentEntry* e = kEnvironment; e->name; ++e) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-26s%s\n", e->name, e->what);
    text += line;
  }
  text += "\nExit status: 0 done, 1 a script command failed, 2 a bad command line or an unreadable script,\n"
          "3 the system did not start.";
  return text;
}

// The Qt option arg names ("-style", "--style=Fusion"), or nullptr.
const QtOption* FindQtOption(const char* arg, std::string* inlineValue, bool* hasInline) {
  if (arg[0] != '-') return nullptr;
  const char* name = arg + (arg[1] == '-' ? 2 : 1);
  const char* equals = std::strchr(name, '=');
  const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
  for (const QtOption* o = kQtOptions; o->name; ++o) {
    if (std::strlen(o->name) != length || std::strncmp(o->name, name, length) != 0) continue;
    if (equals && !o->takesValue) return nullptr;
    *hasInline = equals != nullptr;
    if (equals) *inlineValue = equals + 1;
    return o;
  }
  return nullptr;
}

// Whether morven's own option arg (in its separate form, "--script") takes
// the next argument as its value.
bool TakesNextArgument(CLI::App& app, const char* arg) {
  if (std::strncmp(arg, "--", 2) != 0 || std::strchr(arg, '=')) return false;
  const CLI::Option* option = app.get_option_no_throw(arg);
  return option && option->get_expected_min() > 0;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CommandLine* line, FILE* out, FILE* err) {
  CLI::App app{"Morven: try VISA operations on test and measurement instruments by hand.", "morven"};
  app.footer(Footer());
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", "morven " MORVEN_VERSION_STRING, "print the version and exit");
  app.add_flag("--headless", line->headless, "run without windows (needs --script)");
  app.add_flag("--caller-thread", line->callerThread,
               "run the user interface on this thread, not on the library's own");
  app.add_option("--script", line->script, "run the automation script FILE (- reads standard input)")
      ->type_name("FILE");
  app.add_option("--trace", line->traceFile, "write the I/O trace of every VISA call to FILE (or stderr)")
      ->type_name("FILE");

  // Qt's options go to Qt; the rest to the parser. A value of morven's own
  // option is never taken for one of Qt's (--script -style is a script).
  std::vector<std::string> own;
  line->qtArguments.clear();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      for (; i < argc; ++i) own.emplace_back(argv[i]);
      break;
    }
    if (TakesNextArgument(app, arg) && i + 1 < argc) {
      own.emplace_back(arg);
      own.emplace_back(argv[++i]);
      continue;
    }
    std::string value;
    bool hasInline = false;
    const QtOption* qt = FindQtOption(arg, &value, &hasInline);
    if (!qt) {
      own.emplace_back(arg);
      continue;
    }
    if (qt->takesValue && !hasInline) {
      if (i + 1 >= argc) {
        std::fprintf(err, "morven: %s: a value is missing\nRun with --help for more information.\n", arg);
        return 2;
      }
      value = argv[++i];
    }
    line->qtArguments.push_back(std::string("-") + qt->name);
    if (qt->takesValue) line->qtArguments.push_back(value);
  }

  for (const std::string& arg : own) {
    if (arg == "--export" || arg == "--plot") {
      std::fprintf(err, "morven: %s comes first: morven %s ... (see --help)\n", arg.c_str(), arg.c_str());
      return 2;
    }
  }

  try {
    std::vector<std::string> reversed(own.rbegin(), own.rend());  // CLI11 takes them last first
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream said, errors;
    const int status = app.exit(e, said, errors);
    if (status == 0) {
      std::fputs(said.str().c_str(), out);
      std::fflush(out);
      return 0;
    }
    std::fprintf(err, "morven: %s\nRun with --help for more information.\n", e.what());
    return 2;
  }
  for (const char* name : {"--script", "--trace"}) {
    const std::string& value = std::strcmp(name, "--script") == 0 ? line->script : line->traceFile;
    if (app.count(name) != 0 && value.empty()) {
      std::fprintf(err, "morven: %s: the file name is empty\nRun with --help for more information.\n", name);
      return 2;
    }
  }
  if (line->headless && line->script.empty()) {
    std::fprintf(err,
                 "morven: --headless needs --script FILE (without windows there is nothing to do);\n"
                 "        --script - reads the script from standard input\n");
    return 2;
  }
  return kCommandLineGoOn;
}
