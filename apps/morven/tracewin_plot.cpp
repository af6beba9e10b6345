// SPDX-License-Identifier: MIT
// The trace window's plot pane: the reads taken, each interpreted by its
// guess or by what the user chose for it, handed to the runtime's plot
// view; the labels under the plot follow its range and the pointer.
#include "tracewin_plot.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "morven/plotdata.h"
#include "morven/plotview.h"
#include "morven/ui.h"

namespace {

// Reads drawn one over another at most.
constexpr size_t kMaxOverlaid = 8;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

bool IsTraceRead(const TraceEntry& e) {
  if (e.dataName.empty()) return false;
  return e.function == "viRead" || e.function == "viBufRead" ||
         (e.function == "viReadAsync" && e.kind == TRACE_ASYNC_DONE) || e.function == "viMoveIn8" ||
         e.function == "viMoveIn16" || e.function == "viMoveIn32" || e.function == "viMoveIn64";
}

struct TracePlotPane::Read {
  uint64_t seq = 0;
  std::string name;  // the legend's text
  std::string data;
  PlotInterpretation guess;
  PlotInterpretation how;
  std::vector<double> values;
  std::string why;  // "" when the values are there
};

TracePlotPane::TracePlotPane(QWidget* parent, const QString& name) : QWidget(parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  guess_ = new QLabel(this);
  guess_->setObjectName(name + QStringLiteral("-guess"));
  guess_->setMinimumWidth(guess_->fontMetrics().horizontalAdvance(QStringLiteral("Guessed: float64be in a block")) + 8);
  type_ = new QComboBox(this);
  type_->setObjectName(name + QStringLiteral("-type"));
  for (size_t i = 0; kPlotElementNames[i].name; ++i)
    type_->addItem(QString::fromLatin1(kPlotElementNames[i].name), static_cast<int>(kPlotElementNames[i].element));
  order_ = new QComboBox(this);
  order_->setObjectName(name + QStringLiteral("-order"));
  order_->addItem(QStringLiteral("little-endian"));
  order_->addItem(QStringLiteral("big-endian"));
  offset_ = new QSpinBox(this);
  offset_->setObjectName(name + QStringLiteral("-offset"));
  offset_->setRange(0, std::numeric_limits<int>::max());
  offset_->setSuffix(QStringLiteral(" bytes"));
  export_ = new QPushButton(QStringLiteral("Export..."), this);
  export_->setObjectName(name + QStringLiteral("-export"));
  // The guess on a row of its own above the controls that change it, so
  // that the pane stays narrow beside the detail text.
  layout->addWidget(guess_);
  bar->addStretch(1);
  bar->addWidget(new QLabel(QStringLiteral("Type:"), this));
  bar->addWidget(type_);
  bar->addWidget(order_);
  bar->addWidget(new QLabel(QStringLiteral("Offset:"), this));
  bar->addWidget(offset_);
  bar->addWidget(export_);
  layout->addLayout(bar);

  stack_ = new QStackedWidget(this);
  note_ = new QLabel(stack_);
  note_->setObjectName(name + QStringLiteral("-note"));
  note_->setAlignment(Qt::AlignCenter);
  note_->setWordWrap(true);
  view_ = ui::NewPlotView(stack_);
  view_->setObjectName(name + QStringLiteral("-view"));
  stack_->addWidget(note_);
  stack_->addWidget(view_);
  layout->addWidget(stack_, 1);
  cursor_ = new QLabel(this);
  cursor_->setObjectName(name + QStringLiteral("-cursor"));
  cursor_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stats_ = new QLabel(this);
  stats_->setObjectName(name + QStringLiteral("-stats"));
  stats_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(cursor_);
  layout->addWidget(stats_);

  ui::OnPlotViewRange(view_, [this](double lower, double upper) { ShowStats(lower, upper); });
  ui::OnPlotViewCursor(view_, [this](double index, bool inside) { ShowCursor(index, inside); });
  connect(type_, &QComboBox::currentIndexChanged, this, [this] { ControlsChanged(); });
  connect(order_, &QComboBox::currentIndexChanged, this, [this] { ControlsChanged(); });
  connect(offset_, &QSpinBox::valueChanged, this, [this] { ControlsChanged(); });
  connect(export_, &QPushButton::clicked, this, [this] { AskAndExport(); });
  SetEntries({}, nullptr);
}

TracePlotPane::~TracePlotPane() = default;

void TracePlotPane::SetEntries(const std::vector<const TraceEntry*>& entries, const TraceEntry* current) {
  // What the user chose for a read stays while it is plotted.
  std::vector<Read> before = std::move(reads_);
  reads_.clear();
  current_ = 0;
  for (const TraceEntry* e : entries) {
    if (!e || !IsTraceRead(*e) || reads_.size() >= kMaxOverlaid) continue;
    Read r;
    r.seq = e->seq;
    r.name = e->function + " #" + std::to_string(e->seq);
    if (!e->resource.empty()) r.name = e->resource + " " + r.name;
    r.guess = GuessPlotInterpretation(e->data);
    r.how = r.guess;
    for (Read& old : before) {
      if (old.seq == r.seq) {
        r.how = old.how;
        r.data = std::move(old.data);
      }
    }
    if (r.data.empty()) r.data = e->data;
    if (e == current) current_ = reads_.size();
    reads_.push_back(std::move(r));
  }
  if (reads_.empty()) {
    if (current && !IsTraceRead(*current)) {
      note_->setText(QString::fromStdString(current->function + " is not a read: it cannot be plotted."));
    } else {
      note_->setText(current ? QStringLiteral("Nothing to plot.") : QStringLiteral("Pick a read to plot its data."));
    }
  } else if (!current || !IsTraceRead(*current)) {
    current_ = reads_.size() - 1;
  }
  Interpret();
}

void TracePlotPane::Interpret() {
  std::vector<ui::PlotSeriesData> series;
  std::string trouble;
  for (Read& r : reads_) {
    r.values.clear();
    r.why.clear();
    std::string note;
    if (!InterpretPlotData(r.data, r.how, &r.values, &r.why, &note)) {
      r.values.clear();
      trouble += r.name + " as " + PlotTypeName(r.how) + ": " + r.why + "\n";
      continue;
    }
    series.push_back({r.name, r.values.data(), r.values.size()});
  }
  if (series.empty()) {
    if (!reads_.empty()) note_->setText(QString::fromStdString(trouble));
    stack_->setCurrentWidget(note_);
    ui::SetPlotViewSeries(view_, {});
    stats_->clear();
  } else {
    stack_->setCurrentWidget(view_);
    ui::SetPlotViewSeries(view_, series);
    double lower = 0, upper = 0;
    ui::GetPlotViewRange(view_, &lower, &upper);
    ShowStats(lower, upper);
  }
  cursor_->setText(trouble.empty() ? QString() : QString::fromStdString(trouble).trimmed());
  ShowControls();
}

void TracePlotPane::ShowControls() {
  filling_ = true;
  const bool any = !reads_.empty();
  for (QWidget* w : std::initializer_list<QWidget*>{type_, order_, offset_, export_}) w->setEnabled(any);
  if (any) {
    const Read& r = reads_[current_];
    guess_->setText(QString::fromStdString("Guessed: " + PlotTypeName(r.guess) +
                                           (r.guess.framing == PLOT_FRAME_BLOCK && r.guess.element != PLOT_ASCII
                                                ? std::string(" in a block")
                                                : std::string())));
    type_->setCurrentIndex(type_->findData(static_cast<int>(r.how.element)));
    order_->setCurrentIndex(r.how.bigEndian ? 1 : 0);
    order_->setEnabled(PlotElementSize(r.how.element) > 1);
    offset_->setValue(static_cast<int>(std::min<size_t>(r.how.offset, std::numeric_limits<int>::max())));
  } else {
    guess_->clear();
  }
  filling_ = false;
}

void TracePlotPane::ControlsChanged() {
  if (filling_ || reads_.empty()) return;
  PlotInterpretation& how = reads_[current_].how;
  how.element = static_cast<PlotElement>(type_->currentData().toInt());
  how.bigEndian = order_->currentIndex() == 1;
  how.offset = static_cast<size_t>(offset_->value());
  Interpret();
}

void TracePlotPane::ShowStats(double lower, double upper) {
  std::string text;
  for (const Read& r : reads_) {
    if (r.values.empty()) continue;
    const double last = static_cast<double>(r.values.size() - 1);
    const double from = std::clamp(std::ceil(lower), 0.0, last + 1);
    const double to = std::clamp(std::floor(upper), -1.0, last);
    const size_t first = static_cast<size_t>(from);
    const size_t count = to >= from ? static_cast<size_t>(to - from) + 1 : 0;
    const PlotStats s = ComputePlotStats(r.values.data() + std::min(first, r.values.size()), count);
    if (!text.empty()) text += "\n";
    text += r.name + ": ";
    if (s.count == 0) {
      text += "no values in sight";
    } else {
      text += "[" + std::to_string(first) + ".." + std::to_string(first + count - 1) + "] " +
              std::to_string(s.count) + " values, min " + Number(s.min) + ", max " + Number(s.max) + ", mean " +
              Number(s.mean) + ", RMS " + Number(s.rms);
    }
    if (s.notFinite > 0) text += " (" + std::to_string(s.notFinite) + " not finite)";
  }
  stats_->setText(QString::fromStdString(text));
}

void TracePlotPane::ShowCursor(double index, bool inside) {
  if (!inside || reads_.empty()) {
    cursor_->clear();
    return;
  }
  const double at = std::round(index);
  std::string text = "index " + Number(at);
  for (const Read& r : reads_) {
    if (at < 0 || at >= static_cast<double>(r.values.size())) continue;
    text += (reads_.size() > 1 ? "; " + r.name + ": " : std::string(": ")) + Number(r.values[static_cast<size_t>(at)]);
  }
  cursor_->setText(QString::fromStdString(text));
}

bool TracePlotPane::ExportTo(const QString& path, std::string* why) {
  const std::string name = path.toStdString();
  if (reads_.empty() || reads_[current_].values.empty()) {
    *why = "nothing is plotted";
    return false;
  }
  if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
    const std::string text = PlotCsv(reads_[current_].values);
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) *why = "cannot write " + name;
    return static_cast<bool>(file);
  }
  return ui::SavePlotView(view_, name, why);
}

void TracePlotPane::AskAndExport() {
  QFileDialog dialog(this, QStringLiteral("Export the plot"));
  dialog.setObjectName(QStringLiteral("morven-plot-export-dialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG image (*.svg)"),
                         QStringLiteral("CSV of the current read (*.csv)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  QString path = dialog.selectedFiles().first();
  if (QFileInfo(path).suffix().isEmpty()) {
    const QString filter = dialog.selectedNameFilter();
    path += filter.contains(QStringLiteral("svg")) ? QStringLiteral(".svg")
            : filter.contains(QStringLiteral("csv")) ? QStringLiteral(".csv")
                                                      : QStringLiteral(".png");
  }
  std::string why;
  if (!ExportTo(path, &why)) ui::MessagePopup("Morven I/O Trace", ("Cannot export " + path.toStdString() + ": " + why).c_str());
}
