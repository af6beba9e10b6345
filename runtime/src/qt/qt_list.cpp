// SPDX-License-Identifier: MIT
#include "qt/qt_list.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace ui::detail::qt {
namespace {

// Pixel positions stay far inside int whatever the row count.
constexpr int64_t kFarPixels = int64_t{1} << 30;

int ClampPixels(int64_t v) { return static_cast<int>(std::clamp(v, -kFarPixels, kFarPixels)); }

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// ---------------------------------------------------------------- ListRows

int ListRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant ListRows::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_ || !text) return {};
  const std::string_view s = text(index.row());
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void ListRows::Append(int count) {
  if (count <= 0) return;
  beginInsertRows(QModelIndex(), rows_, rows_ + count - 1);
  rows_ += count;
  endInsertRows();
}

void ListRows::Reset(int rows) {
  beginResetModel();
  rows_ = std::max(0, rows);
  endResetModel();
}

// ---------------------------------------------------------------- ListBox

ListBox::ListBox(QWidget* parent) : QAbstractItemView(parent), rows_(new ListRows(this)) {
  setModel(rows_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows are as wide as the widest line: nothing is ever cut short.
  setTextElideMode(Qt::ElideNone);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  TakeFontMetrics();
  QObject::connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current, const QModelIndex&) {
                     if (onCurrentRow) onCurrentRow(current.isValid() ? current.row() : -1);
                   });
}

void ListBox::SetRowText(std::function<std::string_view(int row)> text) { rows_->text = std::move(text); }

void ListBox::AppendRows(int count) {
  if (count <= 0) return;
  const int from = Rows();
  rows_->Append(count);
  MeasureRows(from, from + count);
  updateGeometries();
  if (from <= TopRow() + RowsInView()) viewport()->update();
}

void ListBox::ClearRows() {
  rows_->Reset(0);
  widest_ = 0;
  updateGeometries();
  viewport()->update();
}

void ListBox::RowChanged(int row) {
  if (row < 0 || row >= Rows()) return;
  MeasureRows(row, row + 1);
  updateGeometries();
  viewport()->update();
}

void ListBox::SetCurrentRow(int row) {
  const QModelIndex index = row >= 0 && row < Rows() ? rows_->index(row, 0) : QModelIndex();
  QItemSelectionModel* sel = selectionModel();
  if (index == sel->currentIndex() && (!index.isValid() || sel->isSelected(index))) return;
  sel->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

int ListBox::CurrentRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

int ListBox::ContentWidth() const {
  return static_cast<int>(std::min<int64_t>(int64_t{widest_} + itemMargin_, kFarPixels));
}

int ListBox::TopRow() const { return verticalScrollBar()->value(); }

int ListBox::RowsInView() const { return std::max(1, viewport()->height() / rowHeight_); }

int ListBox::RowY(int row) const { return ClampPixels((int64_t{row} - TopRow()) * rowHeight_); }

void ListBox::TakeFontMetrics() {
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.features |= QStyleOptionViewItem::HasDisplay;
  opt.text = QStringLiteral("Xg");
  const QSize item = style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), this);
  const QFontMetricsF fm(opt.font);
  rowHeight_ = std::max({1, item.height(), static_cast<int>(std::ceil(fm.height()))});
  // The style's margins around the text, and a character to spare for
  // the difference between adding character widths and laying out a line.
  itemMargin_ = std::max(0, item.width() - static_cast<int>(std::ceil(fm.horizontalAdvance(opt.text)))) +
                static_cast<int>(std::ceil(fm.averageCharWidth()));
  double widest = fm.maxWidth();
  for (int c = 0x20; c < 0x7F; ++c) {
    asciiWidth_[static_cast<size_t>(c)] = fm.horizontalAdvance(QChar(c));
    widest = std::max(widest, asciiWidth_[static_cast<size_t>(c)]);
  }
  boundWidth_ = std::max(1.0, widest);
}

// A line of printable ASCII is as wide as its characters; any other line is
// laid out. A line with fewer bytes than the widest line's pixels divided by
// the widest character cannot be wider and is not looked at.
void ListBox::MeasureRows(int from, int to) {
  if (!rows_->text) return;
  std::optional<QFontMetricsF> fm;
  for (int row = from; row < to; ++row) {
    const std::string_view s = rows_->text(row);
    if (static_cast<double>(s.size()) * boundWidth_ <= widest_) continue;
    double width = 0;
    bool ascii = true;
    for (char ch : s) {
      const auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 || u >= 0x7F) {
        ascii = false;
        break;
      }
      width += asciiWidth_[u];
    }
    if (!ascii) {
      if (!fm) fm.emplace(font());
      width = fm->horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
    }
    widest_ = std::max(widest_, static_cast<int>(std::min(std::ceil(width), static_cast<double>(kFarPixels))));
  }
}

QRect ListBox::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != rows_ || index.row() >= Rows()) return {};
  return QRect(-horizontalOffset(), RowY(index.row()), std::max(ContentWidth(), viewport()->width()), rowHeight_);
}

void ListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != rows_ || index.row() >= Rows()) return;
  const int row = index.row();
  const int top = TopRow();
  const int inView = RowsInView();
  int want = top;
  switch (hint) {
    case EnsureVisible:
      if (row < top) want = row;
      else if (row - top >= inView) want = row - inView + 1;
      break;
    case PositionAtTop:
      want = row;
      break;
    case PositionAtBottom:
      want = row - inView + 1;
      break;
    case PositionAtCenter:
      want = row - inView / 2;
      break;
  }
  verticalScrollBar()->setValue(want);  // the bar keeps it in range
}

QModelIndex ListBox::indexAt(const QPoint& point) const {
  if (point.y() < 0 || point.x() < 0) return {};
  const int64_t row = TopRow() + int64_t{point.y()} / rowHeight_;
  if (row >= Rows()) return {};
  return rows_->index(static_cast<int>(row), 0);
}

QModelIndex ListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int n = Rows();
  if (n == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return rows_->index(0, 0);
  int64_t row = current.row();
  switch (action) {
    case MoveUp:
    case MovePrevious:
      --row;
      break;
    case MoveDown:
    case MoveNext:
      ++row;
      break;
    case MovePageUp:
      row -= RowsInView();
      break;
    case MovePageDown:
      row += RowsInView();
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = n - 1;
      break;
    // Left and right move along the lines: the way to their ends.
    case MoveLeft:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
      break;
    case MoveRight:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      break;
  }
  return rows_->index(static_cast<int>(std::clamp<int64_t>(row, 0, n - 1)), 0);
}

int ListBox::horizontalOffset() const { return horizontalScrollBar()->value(); }

int ListBox::verticalOffset() const { return ClampPixels(int64_t{TopRow()} * rowHeight_); }

bool ListBox::isIndexHidden(const QModelIndex&) const { return false; }

void ListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const QRect r = rect.normalized();
  const int64_t top = TopRow();
  const int64_t first = std::max<int64_t>(0, top + FloorDiv(r.top(), rowHeight_));
  const int64_t last = std::min<int64_t>(Rows() - 1, top + FloorDiv(r.bottom(), rowHeight_));
  QItemSelection selection;
  if (first <= last)
    selection.select(rows_->index(static_cast<int>(first), 0), rows_->index(static_cast<int>(last), 0));
  selectionModel()->select(selection, command);
}

QRegion ListBox::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int top = TopRow();
  const int bottom = std::min(Rows() - 1, top + RowsInView());
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid()) continue;
    const int a = std::max(range.top(), top);
    const int b = std::min(range.bottom(), bottom);
    if (a > b) continue;
    region += visualRect(rows_->index(a, 0)).united(visualRect(rows_->index(b, 0)));
  }
  return region;
}

void ListBox::updateGeometries() {
  const int inView = RowsInView();
  QScrollBar* v = verticalScrollBar();
  v->setSingleStep(1);
  v->setPageStep(inView);
  v->setRange(0, std::max(0, Rows() - inView));
  QScrollBar* h = horizontalScrollBar();
  const int width = viewport()->width();
  h->setSingleStep(std::max(1, 2 * fontMetrics().averageCharWidth()));
  h->setPageStep(std::max(1, width));
  h->setRange(0, std::max(0, ContentWidth() - width));
  QAbstractItemView::updateGeometries();
}

// The vertical bar counts rows, not pixels: draw anew.
void ListBox::scrollContentsBy(int, int) { viewport()->update(); }

void ListBox::paintEvent(QPaintEvent* event) {
  const int n = Rows();
  if (n == 0) return;
  QPainter painter(viewport());
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  const QStyle::State state = opt.state;
  const bool enabled = (state & QStyle::State_Enabled) != 0;
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QItemSelectionModel* sel = selectionModel();
  const QRect area = event->rect();
  const int64_t top = TopRow();
  const int64_t first = std::max<int64_t>(0, top + std::max(0, area.top()) / rowHeight_);
  const int64_t last = std::min<int64_t>(n - 1, top + std::max(0, area.bottom()) / rowHeight_);
  for (int64_t r = first; r <= last; ++r) {
    const QModelIndex index = rows_->index(static_cast<int>(r), 0);
    opt.rect = visualRect(index);
    opt.state = state;
    if (sel != nullptr && sel->isSelected(index)) opt.state |= QStyle::State_Selected;
    if (enabled) opt.palette.setCurrentColorGroup(QPalette::Normal);
    if (focus && index == current) opt.state |= QStyle::State_HasFocus;
    itemDelegateForIndex(index)->paint(&painter, opt, index);
  }
}

void ListBox::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() != QEvent::FontChange && event->type() != QEvent::StyleChange) return;
  TakeFontMetrics();
  widest_ = 0;
  MeasureRows(0, Rows());
  updateGeometries();
  viewport()->update();
}

}  // namespace ui::detail::qt
