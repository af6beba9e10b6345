// SPDX-License-Identifier: MIT
// What the plot's image drawing (qt_plot.cpp) shares with the plot view
// (qt_plotview.cpp).
#pragma once

#include <string>

class QCustomPlot;

// The plot drawn at width x height into path: PNG for ".png", SVG for
// ".svg"; false with *why.
bool WritePlotFile(QCustomPlot* plot, const std::string& path, int width, int height, std::string* why);
