// SPDX-License-Identifier: MIT
// Widgets of the Qt view that Qt does not offer as they stand: a numeric
// field for every data type of the runtime (8/16/32-bit, signed and
// unsigned, decimal or hex), the box decoration, the LED and the panel
// surface. None of them talks to the model; QtView wires them up.
#pragma once

#include <QAbstractSpinBox>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ui::detail::qt {

// 0xRRGGBB to QColor.
QColor RgbColor(int64_t rgb);

// Numeric input or display. Holds a 64-bit value so that unsigned 32-bit
// ranges fit; min and max come from the model.
class NumericBox : public QAbstractSpinBox {
 public:
  explicit NumericBox(QWidget* parent);

  void SetRange(int64_t minValue, int64_t maxValue);
  void SetFormat(int dataType, int format);  // UI_DT_, UI_FMT_
  void SetDisplayMode(bool display);
  // Shows the value as the model formats it; no notification.
  void SetValue(int64_t value, const QString& text);
  int64_t Value() const { return value_; }

  // Parses the shown text in the current format; false when it is no number.
  bool ParseText(const QString& text, int64_t* value) const;
  QString FormatValue(int64_t value) const;

  // Called when the user has entered a new value (Enter, focus out, arrows).
  std::function<void(int64_t)> onEntered;

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Enter();

  int64_t value_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 0;
  int dataType_ = 1;
  int format_ = 0;
};

// Multi-line text. Qt lays a paragraph out whole whenever it changes, so
// that one logical line of megabytes (a read without line breaks) takes
// time far beyond linear. In display mode (read-only) a logical line is
// therefore shown in pieces of at most kDisplayLine UTF-16 units, each a
// paragraph of its own (with a fixed-pitch font a whole number of the box's
// lines): the breaks between them exist for display only. The
// copied text (selection copy, Ctrl+C, drag) leaves them out and gives the
// text exactly as it was shown, carriage returns included. In input mode
// text is shown as it is (the user edits the widget's own text).
class TextBox : public QPlainTextEdit {
 public:
  static constexpr int kDisplayLine = 1024;

  explicit TextBox(QWidget* parent);

  // Display mode: long lines are shown in pieces. Set it before showing text.
  void SetDisplayMode(bool display);
  void ClearText();
  // Adds text at the end of the document.
  void AppendText(const QString& text);
  // The text between two document positions without the display-only
  // breaks (what a copy of that range gives).
  QString ExactText(int from, int to) const;

 protected:
  QMimeData* createMimeDataFromSelection() const override;

 private:
  int PieceLength() const;

  // Paragraph separators of the document that do not stand for a '\n':
  // a display-only break (empty), or the "\r\n", "\r" or other separator
  // character that Qt turned into a paragraph end. In document order.
  enum : uint8_t { SEP_SOFT, SEP_CRLF, SEP_CR, SEP_OTHER };
  struct Separator {
    int position;
    uint8_t kind;
    char16_t original;  // SEP_OTHER: the character
  };
  std::vector<Separator> separators_;
  int run_ = 0;  // characters of the last paragraph
  bool display_ = false;
};

// Box decoration: a raised frame of 2 pixels; the inside is transparent.
class BoxFrame : public QWidget {
 public:
  explicit BoxFrame(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label of plain text that may underline one of its characters (a tab's
// mnemonic), drawn as QLabel draws plain text: without the rich-text
// document that QLabel would keep for an underline.
class MnemonicLabel : public QLabel {
 public:
  explicit MnemonicLabel(QWidget* parent);
  // The character of the text shown underlined (UTF-16 index); -1: none.
  void SetUnderline(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int underline_ = -1;
};

// Boolean display: a round lamp, lit in the on colour.
class Led : public QWidget {
 public:
  explicit Led(QWidget* parent);
  void SetOn(bool on);
  void SetText(const QString& text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
  QString text_;
};

// The surface of a panel: the area in which its controls and child panels
// sit, in panel coordinates. A child panel's surface lies inside a frame
// widget (PanelFrame) that draws its border; a top-level panel's surface is
// the window itself.
class PanelSurface : public QWidget {
 public:
  PanelSurface(QWidget* parent, int panel);
  int panel() const { return panel_; }

  // The window's close button (top-level panels).
  std::function<void()> onCloseRequest;
  // The window moved (top-level panels): its client area's new position.
  std::function<void(QPoint)> onMoved;
  // The window system resized the window (top-level panels): the client
  // area's new size.
  std::function<void(QSize)> onResized;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int panel_;
};

// Border and optional title strip around a child panel's surface.
class PanelFrame : public QFrame {
 public:
  explicit PanelFrame(QWidget* parent);
  void SetTitle(const QString& title, bool visible);
  int TitleHeight() const { return titleVisible_ ? titleHeight_ : 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  bool titleVisible_ = false;
  int titleHeight_ = 18;
};

}  // namespace ui::detail::qt
