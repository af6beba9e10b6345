// SPDX-License-Identifier: MIT
// The plot view of the Qt view: a widget that draws series of values over
// their index (runtime/src/qt/qt_plotview.cpp), for windows of the host
// made with Qt. The wheel zooms the index axis about the pointer, a drag
// pans, a drag with Ctrl held (or with the right button) zooms into the box
// drawn, a double click shows everything again. It tells of the range in
// sight and of the pointer's place; the host computes what it shows of
// them. Colours follow the widget's palette. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "morven/plot.h"

class QWidget;

namespace ui {

// A new plot view, a child of parent (nullptr: a window of its own).
MORVENUI_API QWidget* NewPlotView(QWidget* parent);
// Draws these series (the values copied), every one in sight. An empty list
// leaves the view empty.
MORVENUI_API void SetPlotViewSeries(QWidget* view, const std::vector<PlotSeriesData>& series);
// The index range in sight; a change redraws at once when replot.
MORVENUI_API void GetPlotViewRange(QWidget* view, double* lower, double* upper);
MORVENUI_API void SetPlotViewRange(QWidget* view, double lower, double upper, bool replot = true);
// Called with the index range in sight whenever it changes (zoom, pan, new
// series).
MORVENUI_API void OnPlotViewRange(QWidget* view, std::function<void(double lower, double upper)> handler);
// Called as the pointer moves over the plot, with the index under it
// (inside false when it left the plot).
MORVENUI_API void OnPlotViewCursor(QWidget* view, std::function<void(double index, bool inside)> handler);
// The view as shown (the range in sight) into path, PNG for ".png", SVG for
// ".svg"; false with *why.
MORVENUI_API bool SavePlotView(QWidget* view, const std::string& path, std::string* why);
// Draws the view now (not at the next frame); the milliseconds it took.
MORVENUI_API double ReplotPlotViewNow(QWidget* view);

}  // namespace ui
