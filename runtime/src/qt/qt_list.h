// SPDX-License-Identifier: MIT
// The list box of the Qt view, made for lists of any length (an event log
// that grows by hundreds of thousands of lines a second).
//
// Qt's own list views lay every row out again whenever rows are added
// (QListView keeps a position per row and walks them all), so a growing log
// costs more with every line it holds. ListBox knows that all rows have one
// height: where a row is, which row is under the mouse and what the scroll
// bars span follow from the row count alone, and only the rows in sight are
// ever drawn. It keeps no text: rows are read from their source when drawn.
// The widest line is tracked as rows arrive, so that horizontal scrolling
// reaches the end of every line.
//
// Selection, the current row, keys and mouse are QAbstractItemView's own.
// None of it talks to the runtime's model; QtView wires it up.
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>

#include <array>
#include <functional>
#include <string_view>

namespace ui::detail::qt {

// The rows a ListBox shows: how many, and where their UTF-8 text comes from.
class ListRows : public QAbstractListModel {
 public:
  explicit ListRows(QObject* parent) : QAbstractListModel(parent) {}

  // The text of a row below the row count; empty when the source has no
  // such row (any more).
  std::function<std::string_view(int row)> text;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  int Rows() const { return rows_; }
  void Append(int count);  // rows added at the end, in one insertion
  void Reset(int rows);

 private:
  int rows_ = 0;
};

class ListBox : public QAbstractItemView {
 public:
  explicit ListBox(QWidget* parent);

  // Where row texts come from; set before rows are added.
  void SetRowText(std::function<std::string_view(int row)> text);
  int Rows() const { return rows_->Rows(); }
  // Rows [Rows(), Rows() + count) of the source are shown from now on.
  void AppendRows(int count);
  // No row is shown any more; every trace of the old rows goes.
  void ClearRows();
  // The source's text of a shown row changed: it is drawn and measured anew.
  void RowChanged(int row);
  // Current and selected row, shown in view; -1: none.
  void SetCurrentRow(int row);
  int CurrentRow() const;

  int RowHeight() const { return rowHeight_; }
  // Width of the rows: the widest line and the item margins.
  int ContentWidth() const;

  // The current row changed (by the user, or by SetCurrentRow); -1: none.
  std::function<void(int row)> onCurrentRow;

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int TopRow() const;
  int RowsInView() const;  // whole rows that fit, at least 1
  int RowY(int row) const;
  // Row height, item margins and character widths for the current font.
  void TakeFontMetrics();
  // Widens the content for rows [from, to) where one of them is wider.
  void MeasureRows(int from, int to);

  ListRows* rows_;
  int rowHeight_ = 16;
  int itemMargin_ = 6;  // item width beyond its text
  int widest_ = 0;      // widest text of a row, pixels
  double boundWidth_ = 8;  // no character is wider
  std::array<double, 128> asciiWidth_{};  // printable ASCII advances
};

}  // namespace ui::detail::qt
