// SPDX-License-Identifier: MIT
// The plot view (morven/plotview.h): a QCustomPlot whose graphs draw the
// series with adaptive sampling, zoomed by the wheel (the index axis, about
// the pointer) and by a box (Ctrl+drag or a right-button drag), panned by a
// drag, shown whole again by a double click; it reports the index range in
// sight and the index under the pointer. Colours come from the palette.
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <qcustomplot.h>

#include "morven/plotview.h"
#include "qt_plot.h"

namespace {

const QColor kSeriesColours[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44),
                                 QColor(148, 103, 189), QColor(255, 127, 14), QColor()};

class PlotView : public QCustomPlot {
 public:
  explicit PlotView(QWidget* parent) : QCustomPlot(parent) {
    setObjectName(QStringLiteral("morven-plot-view"));
    setMinimumSize(200, 120);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    axisRect()->setRangeZoom(Qt::Horizontal);
    xAxis->setLabel(QStringLiteral("index"));
    yAxis->setLabel(QStringLiteral("value"));
    setMouseTracking(true);
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this](const QCPRange& range) {
      if (rangeHandler_) rangeHandler_(range.lower, range.upper);
    });
    ApplyPalette();
  }

  void SetSeries(const std::vector<ui::PlotSeriesData>& series) {
    clearGraphs();
    size_t colour = 0;
    for (const ui::PlotSeriesData& s : series) {
      QCPGraph* graph = addGraph();
      QVector<QCPGraphData> points(static_cast<qsizetype>(s.count));
      for (size_t i = 0; i < s.count; ++i) points[static_cast<qsizetype>(i)] = QCPGraphData(static_cast<double>(i), s.values[i]);
      graph->data()->set(points, true);
      graph->setAdaptiveSampling(true);
      QColor c = kSeriesColours[colour];
      if (!c.isValid()) c = kSeriesColours[colour = 0];
      ++colour;
      graph->setProperty("morven-colour", c);
      graph->setName(QString::fromStdString(s.name));
    }
    legend->setVisible(series.size() > 1);
    ApplyPalette();
    ShowAll();
  }

  void ShowAll() {
    if (graphCount() == 0) {
      xAxis->setRange(0, 1);
      yAxis->setRange(0, 1);
    } else {
      rescaleAxes();
      // A single value (or a flat line) still gets a range to draw in.
      if (xAxis->range().size() <= 0) xAxis->setRange(xAxis->range().lower - 1, xAxis->range().upper + 1);
      if (yAxis->range().size() <= 0) yAxis->setRange(yAxis->range().lower - 1, yAxis->range().upper + 1);
    }
    replot();
  }

  std::function<void(double, double)> rangeHandler_;
  std::function<void(double, bool)> cursorHandler_;

 protected:
  void changeEvent(QEvent* event) override {
    QCustomPlot::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
      ApplyPalette();
      replot();
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A box zooms with Ctrl held or the right button; a plain drag pans.
    const bool box = event->button() == Qt::RightButton ||
                     (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
    setSelectionRectMode(box ? QCP::srmZoom : QCP::srmNone);
    if (box && event->button() == Qt::RightButton) {
      // The selection rectangle answers the left button only.
      QMouseEvent left(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                       Qt::LeftButton, Qt::LeftButton, event->modifiers());
      QCustomPlot::mousePressEvent(&left);
      rightBox_ = true;
      return;
    }
    QCustomPlot::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (rightBox_) {
      QMouseEvent left(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                       Qt::NoButton, Qt::LeftButton, event->modifiers());
      QCustomPlot::mouseMoveEvent(&left);
    } else {
      QCustomPlot::mouseMoveEvent(event);
    }
    if (cursorHandler_) {
      const bool inside = axisRect()->rect().contains(event->position().toPoint());
      cursorHandler_(xAxis->pixelToCoord(event->position().x()), inside);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rightBox_ && event->button() == Qt::RightButton) {
      rightBox_ = false;
      QMouseEvent left(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                       Qt::LeftButton, Qt::NoButton, event->modifiers());
      QCustomPlot::mouseReleaseEvent(&left);
      return;
    }
    QCustomPlot::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QCustomPlot::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) ShowAll();
  }
  void leaveEvent(QEvent* event) override {
    QCustomPlot::leaveEvent(event);
    if (cursorHandler_) cursorHandler_(0, false);
  }

 private:
  void ApplyPalette() {
    const QPalette& p = palette();
    const QColor ground = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::Text);
    const bool dark = ground.lightness() < 128;
    QColor grid = text;
    grid.setAlpha(70);
    setBackground(ground);
    for (QCPAxis* axis : {xAxis, yAxis}) {
      axis->setBasePen(QPen(text));
      axis->setTickPen(QPen(text));
      axis->setSubTickPen(QPen(text));
      axis->setTickLabelColor(text);
      axis->setLabelColor(text);
      axis->grid()->setPen(QPen(grid, 0, Qt::DotLine));
    }
    legend->setBrush(ground);
    legend->setTextColor(text);
    legend->setBorderPen(QPen(text));
    selectionRect()->setPen(QPen(p.color(QPalette::Highlight)));
    QColor fill = p.color(QPalette::Highlight);
    fill.setAlpha(50);
    selectionRect()->setBrush(fill);
    for (int i = 0; i < graphCount(); ++i) {
      QColor c = graph(i)->property("morven-colour").value<QColor>();
      if (dark) c = c.lighter(140);
      graph(i)->setPen(QPen(c, 1));
    }
  }

  bool rightBox_ = false;
};

PlotView* View(QWidget* view) { return dynamic_cast<PlotView*>(view); }

}  // namespace

namespace ui {

QWidget* NewPlotView(QWidget* parent) { return new PlotView(parent); }

void SetPlotViewSeries(QWidget* view, const std::vector<PlotSeriesData>& series) {
  if (PlotView* v = View(view)) v->SetSeries(series);
}

void GetPlotViewRange(QWidget* view, double* lower, double* upper) {
  PlotView* v = View(view);
  *lower = v ? v->xAxis->range().lower : 0;
  *upper = v ? v->xAxis->range().upper : 0;
}

void SetPlotViewRange(QWidget* view, double lower, double upper, bool replot) {
  PlotView* v = View(view);
  if (!v) return;
  v->xAxis->setRange(lower, upper);
  if (replot) v->replot(QCustomPlot::rpImmediateRefresh);
}

void OnPlotViewRange(QWidget* view, std::function<void(double, double)> handler) {
  if (PlotView* v = View(view)) v->rangeHandler_ = std::move(handler);
}

void OnPlotViewCursor(QWidget* view, std::function<void(double, bool)> handler) {
  if (PlotView* v = View(view)) v->cursorHandler_ = std::move(handler);
}

bool SavePlotView(QWidget* view, const std::string& path, std::string* why) {
  PlotView* v = View(view);
  if (!v) {
    if (why) *why = "no plot";
    return false;
  }
  return WritePlotFile(v, path, std::max(v->width(), 200), std::max(v->height(), 120), why);
}

double ReplotPlotViewNow(QWidget* view) {
  PlotView* v = View(view);
  if (!v) return 0;
  const auto start = std::chrono::steady_clock::now();
  v->replot(QCustomPlot::rpImmediateRefresh);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ui
