// SPDX-License-Identifier: MIT
#include "qt_widgets.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QStyle>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <qdrawutil.h>

#include <algorithm>
#include <limits>

#include "morven/ui.h"
#include "numeric.h"

namespace ui::detail::qt {

QColor RgbColor(int64_t rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

namespace {

int TypeBits(int dataType) {
  switch (dataType) {
    case UI_DT_INT8:
    case UI_DT_UINT8:
      return 8;
    case UI_DT_INT16:
    case UI_DT_UINT16:
      return 16;
    case UI_DT_UINT64:
      return 64;
    default:
      return 32;
  }
}

bool TypeSigned(int dataType) {
  return dataType == UI_DT_INT8 || dataType == UI_DT_INT16 || dataType == UI_DT_INT32;
}

uint64_t TypeMask(int dataType) {
  const int bits = TypeBits(dataType);
  return bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
}

}  // namespace

// ---------------------------------------------------------------- NumericBox

NumericBox::NumericBox(QWidget* parent) : QAbstractSpinBox(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setKeyboardTracking(false);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setAccelerated(true);
  lineEdit()->setText(FormatValue(0));
}

void NumericBox::SetRange(int64_t minValue, int64_t maxValue) {
  min_ = minValue;  // the model keeps min <= max in the order of the data type
  max_ = maxValue;
}

void NumericBox::SetFormat(int dataType, int format) {
  dataType_ = dataType;
  format_ = format;
  lineEdit()->setText(FormatValue(value_));
}

void NumericBox::SetDisplayMode(bool display) {
  setReadOnly(display);
  setButtonSymbols(display ? QAbstractSpinBox::NoButtons : QAbstractSpinBox::UpDownArrows);
  setFocusPolicy(display ? Qt::NoFocus : Qt::StrongFocus);
}

void NumericBox::SetValue(int64_t value, const QString& text) {
  value_ = value;
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

QString NumericBox::FormatValue(int64_t value) const {
  if (format_ != UI_FMT_HEX) {
    if (IsUnsigned64(dataType_)) return QString::number(static_cast<uint64_t>(value));
    return QString::number(value);
  }
  return QString::number(static_cast<uint64_t>(value) & TypeMask(dataType_), 16).toUpper();
}

bool NumericBox::ParseText(const QString& text, int64_t* value) const {
  QString t = text.trimmed();
  if (t.isEmpty()) return false;
  bool hex = format_ == UI_FMT_HEX;
  bool negative = false;
  if (!hex && (t.startsWith('-') || t.startsWith('+'))) {
    negative = t.startsWith('-');
    t = t.mid(1);
  }
  if (t.startsWith("0x", Qt::CaseInsensitive)) {
    hex = true;
    t = t.mid(2);
  }
  if (t.isEmpty()) return false;
  bool ok = false;
  const uint64_t u = t.toULongLong(&ok, hex ? 16 : 10);
  if (!ok) return false;
  if (IsUnsigned64(dataType_)) {
    // The whole unsigned range as its bit pattern; below 0 is below the minimum.
    *value = negative ? 0 : static_cast<int64_t>(u);
    return true;
  }
  if (hex && !negative) {
    // Hex shows the bit pattern of the data type: FF in an 8-bit signed
    // field is -1.
    const int bits = TypeBits(dataType_);
    const uint64_t mask = TypeMask(dataType_);
    if (u > mask) {
      *value = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
      return true;
    }
    int64_t v = static_cast<int64_t>(u);
    if (TypeSigned(dataType_) && (u >> (bits - 1)) != 0) v -= static_cast<int64_t>(mask) + 1;
    *value = v;
    return true;
  }
  if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return true;
  }
  *value = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  return true;
}

QValidator::State NumericBox::validate(QString& input, int& pos) const {
  const QString t = input.trimmed();
  if (t.isEmpty() || t == "-" || t == "+" || t.compare("0x", Qt::CaseInsensitive) == 0 ||
      t.compare("-0x", Qt::CaseInsensitive) == 0)
    return QValidator::Intermediate;
  int64_t v = 0;
  return ParseText(input, &v) ? QValidator::Acceptable : QValidator::Invalid;
}

void NumericBox::fixup(QString& input) const { input = FormatValue(value_); }

void NumericBox::stepBy(int steps) {
  if (isReadOnly()) return;
  // Unsigned arithmetic (no overflow), then the range in the data type's order.
  const auto step = static_cast<uint64_t>(static_cast<int64_t>(steps));
  auto v = static_cast<int64_t>(static_cast<uint64_t>(value_) + step);
  if (steps > 0 && NumericLess(dataType_, v, value_)) v = max_;
  if (steps < 0 && NumericLess(dataType_, value_, v)) v = min_;
  v = NumericClamp(dataType_, v, min_, max_);
  if (v == value_) return;
  SetValue(v, FormatValue(v));
  if (onEntered) onEntered(v);
}

QAbstractSpinBox::StepEnabled NumericBox::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  StepEnabled e = StepNone;
  if (NumericLess(dataType_, value_, max_)) e |= StepUpEnabled;
  if (NumericLess(dataType_, min_, value_)) e |= StepDownEnabled;
  return e;
}

void NumericBox::Enter() {
  if (isReadOnly()) return;
  int64_t v = 0;
  if (!ParseText(lineEdit()->text(), &v)) {
    lineEdit()->setText(FormatValue(value_));
    return;
  }
  if (v == value_) {
    lineEdit()->setText(FormatValue(value_));
    return;
  }
  value_ = v;
  if (onEntered) onEntered(v);
}

void NumericBox::focusOutEvent(QFocusEvent* event) {
  Enter();
  QAbstractSpinBox::focusOutEvent(event);
}

void NumericBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Enter();
    event->accept();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

// ---------------------------------------------------------------- TextBox

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TextBox::SetDisplayMode(bool display) {
  display_ = display;
  setReadOnly(display);
}

void TextBox::ClearText() {
  clear();
  separators_.clear();
  run_ = 0;
}

void TextBox::AppendText(const QString& text) {
  if (text.isEmpty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (!display_) {
    cursor.insertText(text);
    return;
  }
  // Every paragraph end in `shown` is a '\n' of its own, so that a position
  // in it plus `base` is the document position (Qt would turn "\r\n" into
  // one paragraph end, and '\r' and U+2029 into one each).
  const int base = document()->characterCount() - 1;
  const int piece = PieceLength();
  QString shown;
  shown.reserve(text.size() + text.size() / piece + 1);
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ch = text[i].unicode();
    uint8_t kind = 0xFF;
    switch (ch) {
      case u'\n':
        break;
      case u'\r':
        kind = SEP_CR;
        if (i + 1 < n && text[i + 1] == u'\n') {
          kind = SEP_CRLF;
          ++i;
        }
        break;
      case 0x2029:  // paragraph separator
      case 0xFDD0:  // Qt's frame markers
      case 0xFDD1:
        kind = SEP_OTHER;
        break;
      default:
        // A long run is broken before this character, never inside a
        // surrogate pair.
        if (run_ >= piece && !QChar::isLowSurrogate(ch)) {
          separators_.push_back({base + static_cast<int>(shown.size()), SEP_SOFT, 0});
          shown += u'\n';
          run_ = 0;
        }
        shown += QChar(ch);
        ++run_;
        continue;
    }
    if (kind != 0xFF) separators_.push_back({base + static_cast<int>(shown.size()), kind, ch});
    shown += u'\n';
    run_ = 0;
  }
  cursor.insertText(shown);
}

// True when every printable ASCII character of FONT has the same advance.
// Measured rather than asked of QFontInfo::fixedPitch(): fontconfig does not
// mark every monospaced family fixed-pitch (Noto Sans Mono, say).
static bool OneAdvance(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal advance = metrics.horizontalAdvance(QLatin1Char(' '));
  for (char c = '!'; c <= '~'; ++c) {
    if (metrics.horizontalAdvance(QLatin1Char(c)) != advance) return false;
  }
  return advance > 0;
}

// With a fixed-pitch font a piece is a whole number of the lines the box
// shows (as far as the text has no wider characters or blanks to wrap at),
// so that a line without blanks runs on across pieces without a short line.
int TextBox::PieceLength() const {
  if (!OneAdvance(font())) return kDisplayLine;
  const qreal advance = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
  // The width the text is laid out in, with the vertical scroll bar shown
  // (a long text will need it).
  qreal width = viewport()->width() - 2 * document()->documentMargin();
  if (!verticalScrollBar()->isVisible()) width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int columns = advance > 0 ? static_cast<int>(width / advance) : 0;
  if (columns <= 0 || columns > kDisplayLine) return kDisplayLine;
  return kDisplayLine / columns * columns;
}

QString TextBox::ExactText(int from, int to) const {
  QTextCursor cursor(document());
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  const int start = cursor.selectionStart();
  const QString raw = cursor.selectedText();  // paragraph ends as U+2029
  if (!display_) return cursor.selection().toPlainText();
  QString out;
  out.reserve(raw.size());
  auto sep = std::lower_bound(separators_.begin(), separators_.end(), start,
                              [](const Separator& s, int pos) { return s.position < pos; });
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != QChar::ParagraphSeparator) {
      out += raw[i];
      continue;
    }
    const int pos = start + static_cast<int>(i);
    while (sep != separators_.end() && sep->position < pos) ++sep;
    if (sep == separators_.end() || sep->position != pos) {
      out += u'\n';
      continue;
    }
    switch (sep->kind) {
      case SEP_SOFT:
        break;
      case SEP_CRLF:
        out += u"\r\n";
        break;
      case SEP_CR:
        out += u'\r';
        break;
      default:
        out += QChar(sep->original);
        break;
    }
  }
  return out;
}

QMimeData* TextBox::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  if (!display_ || !cursor.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
  auto* data = new QMimeData;
  data->setText(ExactText(cursor.selectionStart(), cursor.selectionEnd()));
  return data;
}

// ---------------------------------------------------------------- BoxFrame

BoxFrame::BoxFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void BoxFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  qDrawShadePanel(&p, rect(), palette(), false, 2, nullptr);
}

// ---------------------------------------------------------------- MnemonicLabel

MnemonicLabel::MnemonicLabel(QWidget* parent) : QLabel(parent) {}

void MnemonicLabel::SetUnderline(int index) {
  if (underline_ == index) return;
  underline_ = index;
  update();
}

// QLabel's own drawing of plain text, with the character marked as a
// mnemonic ("&") so that the painter underlines it.
void MnemonicLabel::paintEvent(QPaintEvent* event) {
  const QString shown = text();
  if (underline_ < 0 || underline_ >= shown.size() || textFormat() != Qt::PlainText) {
    QLabel::paintEvent(event);
    return;
  }
  QString marked;
  marked.reserve(shown.size() + 2);
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (i == underline_) marked += u'&';
    if (shown[i] == u'&') marked += u'&';
    marked += shown[i];
  }
  QPainter painter(this);
  drawFrame(&painter);
  QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  if (const int m = indent(); m > 0) {
    if (align & Qt::AlignLeft) r.setLeft(r.left() + m);
    if (align & Qt::AlignRight) r.setRight(r.right() - m);
    if (align & Qt::AlignTop) r.setTop(r.top() + m);
    if (align & Qt::AlignBottom) r.setBottom(r.bottom() - m);
  }
  style()->drawItemText(&painter, r, static_cast<int>(align) | Qt::TextShowMnemonic, palette(), isEnabled(), marked,
                        foregroundRole());
}

// ---------------------------------------------------------------- Led

Led::Led(QWidget* parent) : QWidget(parent) {}

void Led::SetOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

void Led::SetText(const QString& text) {
  text_ = text;
  update();
}

QSize Led::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.height() + 4 + fm.horizontalAdvance(text_), fm.height());
}

void Led::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int d = std::max(4, std::min(height(), width()) - 2);
  const QRectF lamp(1, (height() - d) / 2.0, d, d);
  const QColor lit(0x00, 0xD0, 0x00);
  const QColor dark(0x20, 0x50, 0x20);
  QRadialGradient g(lamp.center() - QPointF(d / 5.0, d / 5.0), d * 0.7);
  const QColor base = on_ ? lit : dark;
  g.setColorAt(0, base.lighter(on_ ? 160 : 130));
  g.setColorAt(1, base);
  p.setBrush(isEnabled() ? QBrush(g) : QBrush(palette().color(QPalette::Disabled, QPalette::Button)));
  p.setPen(QPen(palette().color(QPalette::Dark), 1));
  p.drawEllipse(lamp);
  if (!text_.isEmpty()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(d + 5, 0, width() - d - 5, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }
}

// ---------------------------------------------------------------- panels

PanelSurface::PanelSurface(QWidget* parent, int panel) : QWidget(parent), panel_(panel) {
  setAutoFillBackground(true);
}

void PanelSurface::closeEvent(QCloseEvent* event) {
  // The panel's callback decides; the window stays until the model
  // discards or hides the panel.
  event->ignore();
  if (onCloseRequest) onCloseRequest();
}

void PanelSurface::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // geometry() of a window is its client area, as the view sets it.
  if (isWindow() && onMoved) onMoved(geometry().topLeft());
}

void PanelSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The widget's size, not the event's: the event of a maximise may carry
  // a size the window no longer has.
  if (isWindow() && onResized) onResized(size());
}

PanelFrame::PanelFrame(QWidget* parent) : QFrame(parent) { setAutoFillBackground(false); }

void PanelFrame::SetTitle(const QString& title, bool visible) {
  title_ = title;
  titleVisible_ = visible;
  titleHeight_ = QFontMetrics(font()).height() + 4;
  update();
}

void PanelFrame::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!titleVisible_) return;
  QPainter p(this);
  const int fw = frameWidth();
  const QRect strip(fw, fw, width() - 2 * fw, titleHeight_);
  p.fillRect(strip, QColor(0x00, 0x30, 0x80));
  p.setPen(Qt::white);
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  p.drawText(strip.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, title_);
}

}  // namespace ui::detail::qt
