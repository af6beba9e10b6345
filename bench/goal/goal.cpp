// SPDX-License-Identifier: MIT
// The verdicts of a benchmark run: recorded by Judge(), printed at the end.
#include "goal.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace benchgoal {
namespace {

struct Verdict {
  std::string what;
  Figure figure;
  std::string anchor;
  Compare compare;
  double goal;
  bool met;
};

std::mutex verdictsLock;
std::vector<Verdict>& Verdicts() {
  static std::vector<Verdict> verdicts;
  return verdicts;
}

std::string Number(double value) {
  char text[64];
  const double size = std::fabs(value);
  if (size >= 100 || value == std::floor(value))
    std::snprintf(text, sizeof text, "%.0f", value);
  else if (size >= 10)
    std::snprintf(text, sizeof text, "%.1f", value);
  else if (size >= 1)
    std::snprintf(text, sizeof text, "%.2f", value);
  else
    std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string Line(const Verdict& v) {
  std::string line = v.what + ": " + (std::isnan(v.figure.value) ? "not measured" : Show(v.figure.value, v.figure.unit));
  if (!v.anchor.empty()) line += " (anchor: " + v.anchor + ")";
  line += std::string(v.compare == AT_MOST ? "; goal at most " : "; goal at least ") + Show(v.goal, v.figure.unit);
  line += v.met ? ": met" : ": missed";
  return line;
}

}  // namespace

bool Met(double figure, Compare compare, double goal) {
  if (std::isnan(figure)) return false;
  return compare == AT_MOST ? figure <= goal : figure >= goal;
}

std::string Show(double value, const char* unit) {
  std::string text = Number(value);
  if (unit && *unit) text += std::string(*unit == '%' ? "" : " ") + unit;
  return text;
}

bool Judge(benchmark::State* state, const std::string& what, Figure figure, const std::string& anchor,
           Compare compare, double goal) {
  Verdict v{what, figure, anchor, compare, goal, Met(figure.value, compare, goal)};
  if (state) state->SetLabel(v.met ? "met" : "missed");
  // Google Benchmark may call a benchmark several times while it settles the
  // number of iterations: the last call's verdict stands.
  std::lock_guard<std::mutex> hold(verdictsLock);
  for (Verdict& old : Verdicts())
    if (old.what == what) {
      old = v;
      return v.met;
    }
  Verdicts().push_back(v);
  return v.met;
}

bool JudgeRatio(const std::string& what, double numerator, double denominator, const std::string& anchorName,
                Compare compare, double goal) {
  const bool measured = numerator > 0 && denominator > 0;
  return Judge(nullptr, what, {measured ? numerator / denominator : std::nan(""), "x"},
               measured ? anchorName + " " + Show(denominator * 1e3, "ms") : anchorName + " not measured", compare, goal);
}

void PrintVerdicts() {
  std::lock_guard<std::mutex> hold(verdictsLock);
  const std::vector<Verdict>& all = Verdicts();
  if (all.empty()) return;
  size_t missed = 0;
  std::printf("\n");
  for (const Verdict& v : all) {
    std::printf("goal  %s\n", Line(v).c_str());
    if (!v.met) ++missed;
  }
  std::printf("goals: %zu met, %zu missed\n", all.size() - missed, missed);
  std::fflush(stdout);
}

int RunAndJudge(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintVerdicts();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchgoal
