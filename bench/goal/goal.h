// SPDX-License-Identifier: MIT
// Verdicts of benchmarks against their goals. A benchmark states each figure
// it is judged by with Judge(): the figure, the anchor it was measured against
// in the same run (a plain copy, the straight calls, the text it loads...),
// the goal, and whether the figure must stay at most or at least the goal.
// The verdict goes into the benchmark's label at once, and RunAndJudge()
// prints every verdict of the run once the benchmarks are done:
//   goal  trace on, to memory, simulated query: +8.2 % (anchor: straight calls 412 ns a query); at most +10 %: met
// A verdict never changes the exit status by itself: benchmarks are no
// pass/fail test (CTest runs none of them).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace benchgoal {

enum Compare { AT_MOST, AT_LEAST };

struct Figure {
  double value;
  const char* unit;  // "%", "ns", "x", "B a line"... ("" for a bare ratio)
};

// True when figure keeps to goal.
bool Met(double figure, Compare compare, double goal);

// Records one verdict (and labels state with it when given); returns Met().
// A verdict of the same what replaces the earlier one.
bool Judge(benchmark::State* state, const std::string& what, Figure figure, const std::string& anchor,
           Compare compare, double goal);

// Judge() of numerator / denominator (times in seconds, say): the anchor
// names the denominator and shows it in ms. Either not positive (not
// measured, skipped) gives a verdict "missed" shown as not measured.
bool JudgeRatio(const std::string& what, double numerator, double denominator, const std::string& anchorName,
                Compare compare, double goal);

// "412 ns", "1.25 MB/s": a number with its unit, for anchors.
std::string Show(double value, const char* unit);

// The verdicts recorded so far, one line each, and a count of the missed.
void PrintVerdicts();

// benchmark::Initialize, the benchmarks, PrintVerdicts, benchmark::Shutdown.
// Returns 1 for arguments it does not know, else 0.
int RunAndJudge(int argc, char** argv);

}  // namespace benchgoal

// For a program that needs nothing set up around its benchmarks.
#define MORVEN_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return benchgoal::RunAndJudge(argc, argv); }
