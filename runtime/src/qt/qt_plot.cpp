// SPDX-License-Identifier: MIT
// The plot's drawing with QCustomPlot: series of values over their index,
// each a graph (adaptive sampling keeps millions of points fast), drawn
// into PNG or SVG files. A Qt application of its own is made when none
// runs (offscreen without a display). WritePlotFile is shared with the
// plot view (qt_plotview.cpp).
#include <QApplication>
#include <QFile>
#include <QSvgGenerator>

#include <memory>

#include <qcustomplot.h>

#include "morven/plot.h"
#include "qt_plot.h"

namespace {

const QColor kSeriesColours[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44),
                                 QColor(148, 103, 189), QColor(255, 127, 14), QColor()};

void StyleAxis(QCPAxis* axis, const QColor& text, const QColor& grid) {
  axis->setBasePen(QPen(text));
  axis->setTickPen(QPen(text));
  axis->setSubTickPen(QPen(text));
  axis->setTickLabelColor(text);
  axis->setLabelColor(text);
  axis->grid()->setPen(QPen(grid, 0, Qt::DotLine));
}

// Fills the plot with the series, in the light or dark colours.
void FillPlot(QCustomPlot* plot, const std::vector<ui::PlotSeriesData>& series, const ui::PlotImageOptions& options) {
  const QColor ground = options.dark ? QColor(30, 30, 34) : QColor(Qt::white);
  const QColor text = options.dark ? QColor(220, 220, 220) : QColor(Qt::black);
  const QColor grid = options.dark ? QColor(80, 80, 88) : QColor(200, 200, 200);
  plot->setBackground(ground);
  StyleAxis(plot->xAxis, text, grid);
  StyleAxis(plot->yAxis, text, grid);
  plot->xAxis->setLabel(QStringLiteral("index"));
  plot->yAxis->setLabel(QStringLiteral("value"));
  size_t colour = 0;
  for (const ui::PlotSeriesData& s : series) {
    QCPGraph* graph = plot->addGraph();
    QVector<double> keys(static_cast<qsizetype>(s.count)), values(static_cast<qsizetype>(s.count));
    for (size_t i = 0; i < s.count; ++i) {
      keys[static_cast<qsizetype>(i)] = static_cast<double>(i);
      values[static_cast<qsizetype>(i)] = s.values[i];
    }
    graph->setData(keys, values, true);
    graph->setAdaptiveSampling(true);
    QColor c = kSeriesColours[colour];
    if (!c.isValid()) c = kSeriesColours[colour = 0];
    ++colour;
    if (options.dark) c = c.lighter(130);
    graph->setPen(QPen(c, 1));
    graph->setName(QString::fromStdString(s.name));
  }
  if (series.size() > 1) {
    plot->legend->setVisible(true);
    plot->legend->setBrush(ground);
    plot->legend->setTextColor(text);
  }
  if (!options.title.empty()) {
    plot->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(plot, QString::fromStdString(options.title));
    title->setTextColor(text);
    plot->plotLayout()->addElement(0, 0, title);
  }
  plot->rescaleAxes();
}

}  // namespace

bool WritePlotFile(QCustomPlot* plot, const std::string& path, int width, int height, std::string* why) {
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  const bool svg = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  if (!png && !svg) {
    if (why) *why = "an image is a .png or .svg file: " + path;
    return false;
  }
  const QString file = QString::fromStdString(path);
  bool written = false;
  if (png) {
    written = plot->savePng(file, width, height);
  } else {
    QSvgGenerator generator;
    generator.setFileName(file);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    QCPPainter painter;
    written = painter.begin(&generator);
    if (written) {
      plot->toPainter(&painter, width, height);
      written = painter.end();
    }
    written = written && QFile::exists(file) && QFile(file).size() > 0;
  }
  if (!written && why) *why = "cannot write " + path;
  return written;
}

namespace ui {

bool RenderPlotImage(const std::vector<PlotSeriesData>& series, const std::string& path,
                     const PlotImageOptions& options, std::string* why) {
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  const bool svg = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  if (!png && !svg) {
    if (why) *why = "an image is a .png or .svg file: " + path;
    return false;
  }
  std::unique_ptr<QApplication> own;
  if (!QCoreApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "morven";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  QCustomPlot plot;
  plot.resize(options.width, options.height);
  FillPlot(&plot, series, options);
  return WritePlotFile(&plot, path, options.width, options.height, why);
}

}  // namespace ui
