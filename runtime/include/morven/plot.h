// SPDX-License-Identifier: MIT
// Plots of numbers drawn without a window: one or more series of values
// over their index, drawn into a PNG or SVG file (the plot view's drawing,
// runtime/src/qt/qt_plot.cpp). The system code hands over plain numbers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "morven/ui.h"

namespace ui {

struct PlotSeriesData {
  std::string name;  // the legend's text
  const double* values = nullptr;
  size_t count = 0;
};

struct PlotImageOptions {
  int width = 1200;
  int height = 700;
  bool dark = false;   // light text and lines on a dark ground
  std::string title;   // "" for none
};

// Draws the series into path: PNG for a name ending in ".png", SVG for
// ".svg"; false with *why (no Qt view in this build, a file that cannot be
// written, another ending). Needs no running view: without one it makes a
// Qt application of its own for the drawing (offscreen when there is no
// display).
MORVENUI_API bool RenderPlotImage(const std::vector<PlotSeriesData>& series, const std::string& path,
                     const PlotImageOptions& options, std::string* why);

}  // namespace ui
