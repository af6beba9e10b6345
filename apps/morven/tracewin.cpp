// SPDX-License-Identifier: MIT
// The trace window (Qt): a table model over the entries taken from the
// binding's hub once a frame, a filter of sessions and errors, the detail
// pane, copy and the two ways of saving.
#include "tracewin.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "morven/codeexport.h"
#include "morven/tracefile.h"
#include "tracewin_plot.h"
#include "morven/codec.h"
#include "morven/nametables.h"
#include "morven/ui.h"
#include "morven/visatrace.h"

namespace {

// Rows the table keeps; older ones go in blocks when it is full.
constexpr size_t kMaxRows = 200000;
constexpr size_t kDropBlock = 10000;
// One batch of new entries a frame.
constexpr int kFrameMs = 16;
// Characters of the arguments a cell shows; more never fit.
constexpr size_t kShownArgs = 1000;
// Text Copy puts on the clipboard at most (every row of a full table of
// long writes would be gigabytes, and the window would stop while they
// were made).
constexpr size_t kMaxCopyBytes = 16u << 20;

// The arguments last: they take the room the others leave.
enum Column { COL_TIME, COL_THREAD, COL_SESSION, COL_RESOURCE, COL_FUNCTION, COL_STATUS, COL_DURATION, COL_ARGS, COL_COUNT };

QString Hex32(uint32_t value) { return QString::asprintf("0x%08X", value); }

bool IsError(const TraceEntry& e) { return e.hasStatus && e.status < VI_SUCCESS; }

// The arguments as the line shows them, between the parentheses.
std::string ArgsText(const TraceEntry& e) {
  std::string line = FormatTraceLine(e);
  const size_t open = line.find('(');
  const size_t close = line.rfind(") = ");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return line.substr(open + 1, close - open - 1);
}

// Failed calls are red: a dark red on a light table, a light red on a dark
// one (pure red on either stays under a contrast of 4.5).
QColor ErrorColour() {
  const QColor base = QApplication::palette().color(QPalette::Active, QPalette::Base);
  return base.lightnessF() < 0.5 ? QColor(0xff, 0x78, 0x78) : QColor(0xc0, 0x00, 0x00);
}

class TraceModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : COL_COUNT; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[COL_COUNT] = {"Time (µs)", "Thread", "Session",       "Resource",
                                                 "Function",  "Status", "Duration (µs)", "Arguments"};
    return QString::fromUtf8(names[section]);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const TraceEntry& e = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::ForegroundRole) return IsError(e) ? QVariant(ErrorColour()) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
      case COL_TIME: return QString::number(e.timeUs);
      case COL_THREAD: return QString::number(e.thread);
      case COL_SESSION: return Hex32(e.session);
      case COL_RESOURCE: return QString::fromStdString(e.resource);
      case COL_FUNCTION:
        return QString::fromStdString(e.function) + (e.kind == TRACE_ASYNC_DONE ? QStringLiteral(" done") : QString());
      case COL_ARGS: {
        // The cell shows the beginning (its whole text is in the tooltip
        // and the detail pane): a data argument of 4096 bytes is up to
        // 16 KiB of escapes, and laying out each shown row's whole text to
        // cut it to the cell made every frame of a storm of long writes
        // several times slower.
        std::string args = ArgsText(e);
        if (role == Qt::DisplayRole && args.size() > kShownArgs) {
          args.resize(kShownArgs);
          args += "...";
        }
        return QString::fromStdString(args);
      }
      case COL_STATUS:
        return e.hasStatus ? QString::fromLatin1(GetTraceStatusName(e.status)) + QStringLiteral(" (") +
                                 Hex32(static_cast<uint32_t>(e.status)) + QStringLiteral(")")
                           : QStringLiteral("void");
      case COL_DURATION: return QString::number(e.durationUs);
      default: return {};
    }
  }
  void Append(std::vector<TraceEntry>&& batch) {
    if (batch.empty()) return;
    if (rows_.size() + batch.size() > kMaxRows) {
      const size_t drop = std::min(rows_.size(), std::max(kDropBlock, rows_.size() + batch.size() - kMaxRows));
      beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
      rows_.erase(rows_.begin(), rows_.begin() + static_cast<long>(drop));
      endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    for (TraceEntry& e : batch) rows_.push_back(std::move(e));
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
  }
  const TraceEntry& At(int row) const { return rows_[static_cast<size_t>(row)]; }

 private:
  std::deque<TraceEntry> rows_;
};

class TraceFilter : public QSortFilterProxyModel {
 public:
  void SetSession(ViSession session) {
    session_ = session;
    invalidateFilter();
  }
  void SetErrorsOnly(bool on) {
    errorsOnly_ = on;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex&) const override {
    const TraceEntry& e = static_cast<const TraceModel*>(sourceModel())->At(row);
    if (session_ != 0 && e.session != session_) return false;
    return !errorsOnly_ || IsError(e);
  }

 private:
  ViSession session_ = 0;
  bool errorsOnly_ = false;
};

// The table: Ctrl+C copies the selected rows as trace lines (a plain table
// view copies the current cell only).
class TraceTable : public QTableView {
 public:
  explicit TraceTable(QWidget* parent, std::function<void()> copy) : QTableView(parent), copy_(std::move(copy)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      copy_();
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

 private:
  std::function<void()> copy_;
};

class TraceWindow : public QWidget {
 public:
  explicit TraceWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("morven-trace-window"));
    setWindowTitle(QStringLiteral("Morven I/O Trace"));
    resize(1240, 600);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    sessions_ = new QComboBox(this);
    sessions_->setObjectName(QStringLiteral("morven-trace-session"));
    sessions_->addItem(QStringLiteral("All sessions"), QVariant::fromValue<qulonglong>(0));
    // As wide as a session and a resource name of usual length, whatever
    // it lists: sized to its contents, every entry added (a storm of
    // opened sessions) measured them all again.
    sessions_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sessions_->setMinimumContentsLength(32);
    errorsOnly_ = new QCheckBox(QStringLiteral("Errors only"), this);
    errorsOnly_->setObjectName(QStringLiteral("morven-trace-errors"));
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("morven-trace-copy"));
    auto* saveText = new QPushButton(QStringLiteral("Save as text..."), this);
    saveText->setObjectName(QStringLiteral("morven-trace-save-text"));
    auto* saveJson = new QPushButton(QStringLiteral("Save as JSON lines..."), this);
    saveJson->setObjectName(QStringLiteral("morven-trace-save-json"));
    auto* plot = new QPushButton(QStringLiteral("Plot..."), this);
    plot->setObjectName(QStringLiteral("morven-trace-plot-button"));
    auto* exportCode = new QPushButton(QStringLiteral("Export code"), this);
    exportCode->setObjectName(QStringLiteral("morven-trace-export"));
    exportCode->setMenu(ExportMenu(exportCode));
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("morven-trace-clear"));
    dropped_ = new QLabel(this);
    dropped_->setObjectName(QStringLiteral("morven-trace-dropped"));
    // Two rows (what is shown, what is done with it), so that the window
    // still fits a small screen.
    bar->addWidget(new QLabel(QStringLiteral("Session:"), this));
    bar->addWidget(sessions_);
    bar->addWidget(errorsOnly_);
    bar->addStretch(1);
    bar->addWidget(dropped_);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(copy);
    actions->addWidget(saveText);
    actions->addWidget(saveJson);
    actions->addWidget(plot);
    actions->addWidget(exportCode);
    actions->addWidget(clear);
    layout->addLayout(bar);
    layout->addLayout(actions);

    model_ = new TraceModel;
    model_->setParent(this);
    filter_ = new TraceFilter;
    filter_->setParent(this);
    filter_->setSourceModel(model_);
    table_ = new TraceTable(this, [this] { CopySelected(); });
    table_->setObjectName(QStringLiteral("morven-trace-table"));
    table_->setModel(filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    const int widths[COL_COUNT] = {80, 60, 95, 150, 120, 200, 95, 300};
    for (int c = 0; c < COL_COUNT; ++c) table_->setColumnWidth(c, widths[c]);
    FitColumns(0);
    detail_ = new QPlainTextEdit(this);
    detail_->setObjectName(QStringLiteral("morven-trace-detail"));
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QPlainTextEdit::NoWrap);
    detail_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    plot_ = new TracePlotPane(this, QStringLiteral("morven-trace-plot"));
    auto* lower = new QSplitter(Qt::Horizontal, this);
    lower->addWidget(detail_);
    lower->addWidget(plot_);
    lower->setStretchFactor(0, 1);
    lower->setStretchFactor(1, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    connect(sessions_, &QComboBox::currentIndexChanged, this, [this](int index) {
      KeepPicked([&] { filter_->SetSession(static_cast<ViSession>(sessions_->itemData(index).toULongLong())); });
    });
    connect(errorsOnly_, &QCheckBox::toggled, this,
            [this](bool on) { KeepPicked([&] { filter_->SetErrorsOnly(on); }); });
    connect(copy, &QPushButton::clicked, this, [this] { CopySelected(); });
    connect(saveText, &QPushButton::clicked, this, [this] { AskAndSave(false); });
    connect(saveJson, &QPushButton::clicked, this, [this] { AskAndSave(true); });
    connect(plot, &QPushButton::clicked, this, [this] { OpenPlotWindow(); });
    connect(clear, &QPushButton::clicked, this, [this] {
      model_->Clear();
      detail_->clear();
      PlotSelected();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
              if (!keepingPicked_) ShowDetail(current);
            });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
      if (!keepingPicked_) PlotSelected();
    });

    timer_ = new QTimer(this);
    timer_->setInterval(kFrameMs);
    connect(timer_, &QTimer::timeout, this, [this] { Pull(); });
  }


  // The entries recorded since the last frame, as one batch.
  void Pull() {
    std::string failed;
    if (!fileFailureShown_ && TraceFileFailed(HostTrace(), &failed)) {
      fileFailureShown_ = true;
      dropped_->setText(QStringLiteral("Cannot write the trace file: %1").arg(QString::fromStdString(failed)));
      ui::MessagePopup("Morven I/O Trace", ("Cannot write the trace file " + failed).c_str());
    }
    std::vector<TraceEntry> batch;
    const uint64_t lost = TraceEntriesSince(HostTrace(), &cursor_, &batch);
    if (lost > 0) {
      droppedCount_ += lost;
      dropped_->setText(QStringLiteral("%1 entries not shown (recorded faster than shown)").arg(droppedCount_));
    }
    if (batch.empty()) return;
    for (const TraceEntry& e : batch) {
      if (e.session != 0 && seen_.insert(e.session).second) {
        QString text = Hex32(e.session);
        if (!e.resource.empty()) text += QStringLiteral(" ") + QString::fromStdString(e.resource);
        sessions_->addItem(text, QVariant::fromValue<qulonglong>(e.session));
      }
    }
    const bool atEnd = table_->verticalScrollBar() == nullptr || AtBottom();
    const int added = static_cast<int>(batch.size());
    KeepPicked([&] { model_->Append(std::move(batch)); });
    FitColumns(added);
    if (atEnd) table_->scrollToBottom();
  }

  // The shown rows, one line each, written as they are made (a megabyte at
  // a time, never the whole file in memory). false, with *why, when the
  // file could not be written whole (a write or the close's flush failed,
  // as on a full disk).
  bool SaveTo(const QString& path, bool json, std::string* why) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wbe");
    if (!file) {
      *why = std::strerror(errno);
      return false;
    }
    std::string text;
    int error = 0;
    const int rows = filter_->rowCount();
    for (int r = 0; r < rows && error == 0; ++r) {
      AppendTraceEntryText(&text, model_->At(filter_->mapToSource(filter_->index(r, 0)).row()), json);
      if (text.size() < (1u << 20) && r + 1 < rows) continue;
      if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) error = errno;
      text.clear();
    }
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error == 0) return true;
    *why = std::strerror(error);
    return false;
  }

  // Destroyed while shown (it goes with the main window), it gives the
  // recording back as hidden does: no hide event reaches it then.
  ~TraceWindow() override {
    if (timer_->isActive() && !recordingBefore_) SetTraceRecording(HostTrace(), false);
  }

 protected:
  // Shown, the window records (and takes the entries once a frame); hidden,
  // recording goes back to what it was before (on with a trace file).
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (timer_->isActive()) return;
    recordingBefore_ = TraceOn(TraceFlag(HostTrace()));
    SetTraceRecording(HostTrace(), true);
    timer_->start();
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (!timer_->isActive()) return;
    timer_->stop();
    Pull();
    if (!recordingBefore_) SetTraceRecording(HostTrace(), false);
  }

 private:
  // The selected rows' reads in the plot pane and the plot window, the
  // current row's read the one whose interpretation the controls show.
  void PlotSelected() {
    std::vector<const TraceEntry*> entries;
    for (const QModelIndex& index : SortedSelection()) entries.push_back(&model_->At(filter_->mapToSource(index).row()));
    const QModelIndex current = table_->currentIndex();
    const TraceEntry* picked = current.isValid() ? &model_->At(filter_->mapToSource(current).row()) : nullptr;
    plot_->SetEntries(entries, picked);
    if (plotWindow_) plotWindow_->SetEntries(entries, picked);
  }

  void OpenPlotWindow() {
    if (!plotWindow_) {
      plotWindow_ = new TracePlotPane(this, QStringLiteral("morven-trace-plot-window"));
      plotWindow_->setWindowFlags(Qt::Window);
      plotWindow_->setWindowTitle(QStringLiteral("Morven I/O Trace: plot"));
      plotWindow_->setContentsMargins(8, 8, 8, 8);
      plotWindow_->resize(960, 600);
      PlotSelected();
    }
    plotWindow_->show();
    plotWindow_->raise();
    plotWindow_->activateWindow();
  }

  QModelIndexList SortedSelection() const {
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return rows;
  }

  // The Export code button's menu: the whole trace, the session the filter
  // shows, or the selected rows, as a PyVISA script or a C program.
  QMenu* ExportMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("morven-trace-export-menu"));
    static const struct {
      const char* text;
      const char* name;
      int scope;
      ExportLanguage language;
    } kItems[] = {
        {"Whole trace as Python...", "morven-trace-export-all-python", EXPORT_ALL, EXPORT_PYTHON},
        {"Whole trace as C...", "morven-trace-export-all-c", EXPORT_ALL, EXPORT_C},
        {"Session shown as Python...", "morven-trace-export-session-python", EXPORT_SESSION, EXPORT_PYTHON},
        {"Session shown as C...", "morven-trace-export-session-c", EXPORT_SESSION, EXPORT_C},
        {"Selected rows as Python...", "morven-trace-export-selected-python", EXPORT_SELECTED, EXPORT_PYTHON},
        {"Selected rows as C...", "morven-trace-export-selected-c", EXPORT_SELECTED, EXPORT_C},
        {nullptr, nullptr, 0, ExportLanguage{}},
    };
    for (size_t i = 0; kItems[i].text; ++i) {
      QAction* action = menu->addAction(QString::fromUtf8(kItems[i].text));
      action->setObjectName(QString::fromUtf8(kItems[i].name));
      const int scope = kItems[i].scope;
      const ExportLanguage language = kItems[i].language;
      connect(action, &QAction::triggered, this, [this, scope, language] { AskAndExportCode(scope, language); });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      const bool session = sessions_->currentData().toULongLong() != 0;
      const bool selected = table_->selectionModel()->hasSelection();
      for (QAction* action : menu->actions()) {
        if (action->objectName().contains(QStringLiteral("-session-"))) action->setEnabled(session);
        if (action->objectName().contains(QStringLiteral("-selected-"))) action->setEnabled(selected);
      }
    });
    return menu;
  }

 public:
  enum { EXPORT_ALL = 1, EXPORT_SESSION = 2, EXPORT_SELECTED = 3 };

  // The code of the rows in scope: every row the table holds, the rows of
  // the session the filter shows (all rows when it shows every session),
  // or the selected rows; *rows says how many.
  std::string ExportCode(int scope, ExportLanguage language, size_t* rows) {
    std::vector<TraceRecord> records;
    const ViSession session = static_cast<ViSession>(sessions_->currentData().toULongLong());
    if (scope == EXPORT_SELECTED) {
      for (const QModelIndex& index : SortedSelection())
        records.push_back(RecordOfEntry(model_->At(filter_->mapToSource(index).row())));
    } else {
      for (int r = 0; r < model_->rowCount({}); ++r) {
        const TraceEntry& e = model_->At(r);
        if (scope == EXPORT_SESSION && session != 0 && e.session != session) continue;
        records.push_back(RecordOfEntry(e));
      }
    }
    *rows = records.size();
    ExportOptions options;
    options.language = language;
    options.source = scope == EXPORT_SELECTED ? "the trace window's selected rows"
                     : scope == EXPORT_SESSION && session != 0
                         ? "the trace window's session " + Hex32(session).toStdString()
                         : "the trace window";
    return ExportTraceCode(records, options);
  }

 private:
  void AskAndExportCode(int scope, ExportLanguage language) {
    const bool python = language == EXPORT_PYTHON;
    QFileDialog dialog(this, python ? QStringLiteral("Export as a Python script") : QStringLiteral("Export as a C program"));
    dialog.setObjectName(QStringLiteral("morven-trace-export-dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(python ? QStringLiteral("Python (*.py)") : QStringLiteral("C (*.c)"));
    dialog.setDefaultSuffix(python ? QStringLiteral("py") : QStringLiteral("c"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    size_t rows = 0;
    const std::string code = ExportCode(scope, language, &rows);
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wbe");
    int error = file ? 0 : errno;
    if (file && std::fwrite(code.data(), 1, code.size(), file) != code.size()) error = errno;
    if (file && std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0)
      ui::MessagePopup("Morven I/O Trace", ("Cannot write " + path.toStdString() + ": " + std::strerror(error)).c_str());
  }

  // The short columns grow to the widest text they got (the arguments stay
  // as wide as set: they are whole in the detail pane and the tooltip), for
  // the last newRows rows. Laying out text is what costs: each distinct
  // text of the rows is measured once (a storm repeats its sessions,
  // functions and statuses), and the numbers by their longest, in the
  // widest digit, so a frame of a storm measures a few texts, not thousands.
  void FitColumns(int newRows) {
    const QFontMetrics metrics(table_->font());
    const QFontMetrics header(table_->horizontalHeader()->font());
    if (widestDigit_ == 0) {
      widestDigit_ = '0';
      for (char d = '1'; d <= '9'; ++d) {
        if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(QLatin1Char(widestDigit_)))
          widestDigit_ = d;
      }
    }
    const int rows = model_->rowCount({});
    for (int c = 0; c < COL_COUNT; ++c) {
      if (c == COL_ARGS) continue;
      const bool number = c == COL_TIME || c == COL_THREAD || c == COL_DURATION;
      qsizetype digits = 0;
      QSet<QString> texts;
      for (int r = std::max(0, rows - newRows); r < rows; ++r) {
        QString text = model_->index(r, c).data().toString();
        if (number) {
          digits = std::max(digits, text.size());
        } else {
          texts.insert(std::move(text));
        }
      }
      if (number) texts.insert(QString(digits, QLatin1Char(widestDigit_)));
      int wanted = header.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 16;
      for (const QString& text : texts) wanted = std::max(wanted, metrics.horizontalAdvance(text) + 16);
      if (wanted > table_->columnWidth(c)) table_->setColumnWidth(c, wanted);
    }
  }

  // Rows leave the table without the user choosing another (the oldest
  // when it is full, others when a filter changes); the view then makes a
  // neighbour current. The detail pane stays with the entry picked, and no
  // other row becomes current in its place.
  template <class Change>
  void KeepPicked(Change change) {
    keepingPicked_ = true;
    change();
    const QModelIndex current = table_->currentIndex();
    if (current.isValid() && model_->At(filter_->mapToSource(current).row()).seq != pickedSeq_)
      table_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    keepingPicked_ = false;
  }

  bool AtBottom() const {
    auto* bar = table_->verticalScrollBar();
    return bar->value() >= bar->maximum() - 2;
  }

  // The selected rows as trace lines, as many whole lines as the
  // clipboard takes (kMaxCopyBytes); a message says when not all went.
  void CopySelected() {
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::string text;
    qsizetype copied = 0;
    for (const QModelIndex& index : rows) {
      const size_t before = text.size();
      AppendTraceEntryText(&text, model_->At(filter_->mapToSource(index).row()), false);
      if (text.size() > kMaxCopyBytes) {
        text.resize(before);
        break;
      }
      ++copied;
    }
    QApplication::clipboard()->setText(QString::fromStdString(text));
    if (copied < rows.size()) {
      const std::string message = "Copied the first " + std::to_string(copied) + " of " + std::to_string(rows.size()) +
                                  " selected rows: the clipboard takes at most " +
                                  std::to_string(kMaxCopyBytes >> 20) +
                                  " MB of them. Save as text... writes every row shown.";
      ui::MessagePopup("Morven I/O Trace", message.c_str());
    }
  }

  void AskAndSave(bool json) {
    QFileDialog dialog(this, json ? QStringLiteral("Save the trace as JSON lines") : QStringLiteral("Save the trace as text"));
    dialog.setObjectName(QStringLiteral("morven-trace-save-dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(json ? QStringLiteral("JSON lines (*.jsonl)") : QStringLiteral("Text (*.txt)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().first();
    std::string why;
    if (!SaveTo(path, json, &why))
      ui::MessagePopup("Morven I/O Trace", ("Cannot write " + path.toStdString() + ": " + why).c_str());
  }

  void ShowDetail(const QModelIndex& current) {
    if (!current.isValid()) {
      pickedSeq_ = 0;
      detail_->clear();
      return;
    }
    const TraceEntry& e = model_->At(filter_->mapToSource(current).row());
    pickedSeq_ = e.seq;
    std::string text = FormatTraceLine(e) + "\n";
    if (!e.dataName.empty()) {
      text += "\n" + e.dataName + ": " + std::to_string(e.dataTotal) + (e.dataTotal == 1 ? " byte" : " bytes");
      if (e.dataTotal > e.data.size()) text += ", the first " + std::to_string(e.data.size()) + " kept";
      text += "\n\"";
      AppendQuotedEscapes(&text, e.data.data(), e.data.size());
      text += "\"\n\n" + HexDump(e.data);
    }
    detail_->setPlainText(QString::fromStdString(text));
  }

  TraceModel* model_ = nullptr;
  TraceFilter* filter_ = nullptr;
  QTableView* table_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  TracePlotPane* plot_ = nullptr;
  QPointer<TracePlotPane> plotWindow_;
  QComboBox* sessions_ = nullptr;
  QCheckBox* errorsOnly_ = nullptr;
  QLabel* dropped_ = nullptr;
  QTimer* timer_ = nullptr;
  std::set<ViSession> seen_;
  uint64_t cursor_ = 0;
  uint64_t droppedCount_ = 0;
  bool recordingBefore_ = false;
  // The entry the detail pane shows (0: none), and while rows leave the
  // table, that the view's change of the current row is not the user's.
  uint64_t pickedSeq_ = 0;
  bool keepingPicked_ = false;
  bool fileFailureShown_ = false;
  char widestDigit_ = 0;
};

QPointer<TraceWindow> window;

QWidget* PanelWindow(int panel) {
  const QString name = QStringLiteral("morven-panel-%1").arg(panel);
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w->window();
  return nullptr;
}

int mainPanel = 0;

}  // namespace

bool TraceWindowAvailable() { return ui::RuntimeViewKind() == ui::UI_VIEW_QT && QApplication::instance() != nullptr; }

bool OpenTraceWindow() {
  if (!TraceWindowAvailable()) return false;
  if (!window) {
    // A window of the main window's, so it goes when the main window goes.
    window = new TraceWindow(mainPanel > 0 ? PanelWindow(mainPanel) : nullptr);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

void InstallTraceShortcut(int panel) {
  mainPanel = panel;
  if (!TraceWindowAvailable()) return;
  QWidget* top = PanelWindow(panel);
  if (!top) return;
  auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+T")), top);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, [] { OpenTraceWindow(); });
}
