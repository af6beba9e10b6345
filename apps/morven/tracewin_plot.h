// SPDX-License-Identifier: MIT
// The trace window's plot pane (Qt): the selected reads' data as numbers
// (morven/plotdata.h), drawn by the runtime's plot view (morven/plotview.h)
// one over another, with the interpretation guessed for each shown and
// changeable (type, byte order, offset), the pointer's index and values,
// the statistics of the part in sight, and export as PNG, SVG or CSV.
// Used in the detail pane and in the window the Plot... button opens.
#pragma once

#include <QWidget>

#include <vector>

#include "morven/visatrace.h"

// true for an entry whose data is what an instrument sent (viRead and its
// kin).
bool IsTraceRead(const TraceEntry& entry);

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;

class TracePlotPane : public QWidget {
 public:
  // name: the object names' prefix ("morven-trace-plot", ...).
  TracePlotPane(QWidget* parent, const QString& name);
  ~TracePlotPane() override;
  // The entries to plot (the reads among them, up to a few); current is the
  // one the interpretation's controls belong to (nullptr: the last read).
  void SetEntries(const std::vector<const TraceEntry*>& entries, const TraceEntry* current);
  // The plot widget (the runtime's plot view).
  QWidget* View() const { return view_; }
  // Writes the plot (PNG, SVG) or the current read's values (CSV) by the
  // file's name; false with *why.
  bool ExportTo(const QString& path, std::string* why);

 private:
  struct Read;
  void Interpret();
  void ShowControls();
  void ControlsChanged();
  void ShowStats(double lower, double upper);
  void ShowCursor(double index, bool inside);
  void AskAndExport();

  std::vector<Read> reads_;
  size_t current_ = 0;
  bool filling_ = false;
  QStackedWidget* stack_ = nullptr;
  QLabel* note_ = nullptr;
  QWidget* view_ = nullptr;
  QLabel* guess_ = nullptr;
  QComboBox* type_ = nullptr;
  QComboBox* order_ = nullptr;
  QSpinBox* offset_ = nullptr;
  QPushButton* export_ = nullptr;
  QLabel* cursor_ = nullptr;
  QLabel* stats_ = nullptr;
};
