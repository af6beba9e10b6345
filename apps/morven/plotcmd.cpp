// SPDX-License-Identifier: MIT
// morven --plot TRACE.jsonl --entry N [--as TYPE] -o OUT.png|svg|csv: the
// read on line N of a JSON-lines trace, its data read as numbers
// (morven/plotdata.h; guessed without --as), written as CSV or drawn into
// an image by the panel runtime (morven/plot.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app.h"
#include "morven/plot.h"
#include "morven/plotdata.h"
#include "morven/tracefile.h"

namespace {

bool IsRead(const TraceRecord& r) {
  return r.hasData && (r.function == "viRead" || r.function == "viBufRead" ||
                       (r.function == "viReadAsync" && r.kind == TRACE_ASYNC_DONE) || r.function == "viMoveIn8" ||
                       r.function == "viMoveIn16" || r.function == "viMoveIn32" || r.function == "viMoveIn64");
}

bool EndsWith(const std::string& text, const char* end) {
  const std::string tail(end);
  return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int RunPlotCommand(const std::vector<std::string>& args) {
  std::string trace, out, type;
  size_t entry = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--entry" && i + 1 < args.size()) {
      char* end = nullptr;
      entry = std::strtoul(args[++i].c_str(), &end, 10);
      if (*end || entry == 0) entry = 0;
    } else if (args[i] == "--as" && i + 1 < args.size()) {
      type = args[++i];
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else if (trace.empty() && args[i].rfind("-", 0) != 0) {
      trace = args[i];
    } else {
      trace.clear();
      break;
    }
  }
  if (trace.empty() || entry == 0 || out.empty()) {
    std::fprintf(stderr, "usage: morven --plot TRACE.jsonl --entry N [--as TYPE] -o OUT.png|svg|csv\n");
    return 2;
  }
  const bool csv = EndsWith(out, ".csv");
  if (!csv && !EndsWith(out, ".png") && !EndsWith(out, ".svg")) {
    std::fprintf(stderr, "error: the output is a .png, .svg or .csv file: %s\n", out.c_str());
    return 2;
  }
  std::vector<TraceRecord> records;
  std::string why;
  if (!ReadTraceFile(trace, &records, &why)) {
    std::fprintf(stderr, "error: %s\n", why.c_str());
    return 2;
  }
  const TraceRecord* record = nullptr;
  for (const TraceRecord& r : records)
    if (r.line == entry) record = &r;
  if (!record) {
    std::fprintf(stderr, "error: %s has no entry on line %zu\n", trace.c_str(), entry);
    return 2;
  }
  if (!IsRead(*record)) {
    std::fprintf(stderr, "error: %s:%zu: %s is not a read: it cannot be plotted\n", trace.c_str(), entry,
                 record->function.c_str());
    return 2;
  }
  if (record->dataDropped || record->data.size() < record->dataTotal)
    std::fprintf(stderr, "note: the trace kept %zu of the read's %llu bytes\n", record->data.size(),
                 static_cast<unsigned long long>(record->dataTotal));
  PlotInterpretation how = GuessPlotInterpretation(record->data);
  if (!type.empty() && !ParsePlotType(type, &how)) {
    std::fprintf(stderr,
                 "error: unknown type %s (ascii, int8, int16, int32, int64, uint8, uint16, uint32, float32, float64; "
                 "le or be after a binary type)\n",
                 type.c_str());
    return 2;
  }
  std::vector<double> values;
  std::string note;
  if (!InterpretPlotData(record->data, how, &values, &why, &note)) {
    std::fprintf(stderr, "error: %s:%zu as %s: %s\n", trace.c_str(), entry, PlotTypeName(how).c_str(), why.c_str());
    return 2;
  }
  if (!note.empty()) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (type.empty()) std::fprintf(stderr, "plotted as %s (guessed)\n", PlotTypeName(how).c_str());
  if (csv) {
    const std::string text = PlotCsv(values);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "error: cannot write %s\n", out.c_str());
      return 1;
    }
    return 0;
  }
  ui::PlotSeriesData series;
  series.name = record->function + " line " + std::to_string(entry);
  series.values = values.data();
  series.count = values.size();
  ui::PlotImageOptions options;
  options.title = record->resource + " " + series.name + " as " + PlotTypeName(how);
  if (!ui::RenderPlotImage({series}, out, options, &why)) {
    std::fprintf(stderr, "error: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
