// SPDX-License-Identifier: MIT
// Plots without the Qt view: there is nothing to draw with.
#include "morven/plot.h"

#ifndef MORVENUI_HAVE_QT
namespace ui {

bool RenderPlotImage(const std::vector<PlotSeriesData>&, const std::string&, const PlotImageOptions&,
                     std::string* why) {
  if (why) *why = "this build has no Qt view to draw plots with";
  return false;
}

}  // namespace ui
#endif
