// SPDX-License-Identifier: MIT
// The Qt view's controls: a widget made for each kind of control, and
// every attribute and value of the model applied to it.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCursor>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "qt/qt_list.h"
#include "qt/qt_palette.h"
#include "qt/qt_view.h"

namespace ui::detail::qt {

namespace {

// Kinds that show their label as a caption above the control.
bool HasCaption(int kind) {
  return kind == UI_KIND_NUMERIC || kind == UI_KIND_STRING || kind == UI_KIND_TEXTBOX ||
         kind == UI_KIND_LIST || kind == UI_KIND_RING || kind == UI_KIND_BOX;
}

void SetRole(QPalette* pal, QPalette::ColorRole role, const QColor& c) {
  pal->setColor(QPalette::Active, role, c);
  pal->setColor(QPalette::Inactive, role, c);
}

// Dimmed text stays readable: the text colour three fifths of the way to
// the background it stands on, so it reads as dimmed and still says what it
// is (Qt's own disabled grey, #bebebe, all but vanishes on a #c0c0c0 panel).
QColor DimmedText(const QColor& text, const QColor& back) {
  auto mix = [](int t, int b) { return (2 * t + 3 * b) / 5; };
  return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue()));
}

// Sets the dimmed colour of every text role from its colour and background.
void SetDimmedText(QPalette* pal) {
  static constexpr std::pair<QPalette::ColorRole, QPalette::ColorRole> kRoles[] = {
      {QPalette::WindowText, QPalette::Window},
      {QPalette::Text, QPalette::Base},
      {QPalette::ButtonText, QPalette::Button},
  };
  for (const auto& [text, back] : kRoles) {
    pal->setColor(QPalette::Disabled, text,
                  DimmedText(pal->color(QPalette::Active, text), pal->color(QPalette::Disabled, back)));
  }
}

// A label's text; a tab's caption shows its mnemonic underlined.
void ShowLabelText(const Control& c, MnemonicLabel* w) {
  const int at = c.pageTab != 0 ? TabMnemonicIndex(c.label) : -1;
  w->setText(FromModel(c.label));
  w->SetUnderline(at < 0 ? -1 : static_cast<int>(FromModel(c.label.substr(0, static_cast<size_t>(at))).size()));
}

}  // namespace

// The widget of each kind, wired to hand the user's input to the model.
QWidget* QtView::MakeNumeric(int panel, int control, QWidget* parent) {
  auto* w = new NumericBox(parent);
  w->onEntered = [this, panel, control](int64_t v) { UserValue(panel, control, v, true); };
  return w;
}

QWidget* QtView::MakeString(int panel, int control, QWidget* parent) {
  auto* w = new QLineEdit(parent);
  // The model holds text of any length; Qt's default limit (32767)
  // would cut a long entry or paste, and setText, silently.
  w->setMaxLength(std::numeric_limits<int>::max());
  QObject::connect(w, &QLineEdit::textEdited, w, [this, panel, control](const QString& t) {
    if (ControlEntry* ce = Entry(panel, control)) ce->userDirty = true;
    UserText(panel, control, t);
  });
  // Enter commits with event data 1 set to 1 (returnPressed comes
  // before editingFinished); leaving the field after an edit commits
  // with 0.
  QObject::connect(w, &QLineEdit::returnPressed, w, [this, panel, control, w] {
    ControlEntry* ce = Entry(panel, control);
    if (ce == nullptr || w->isReadOnly()) return;
    ce->userDirty = false;
    UserCommit(panel, control, 1);
  });
  QObject::connect(w, &QLineEdit::editingFinished, w, [this, panel, control] {
    ControlEntry* ce = Entry(panel, control);
    if (ce == nullptr || !ce->userDirty) return;
    ce->userDirty = false;
    UserCommit(panel, control);
  });
  return w;
}

QWidget* QtView::MakeTextBox(int panel, int control, QWidget* parent, ControlEntry& e) {
  auto* w = new TextBox(parent);
  QObject::connect(w, &QPlainTextEdit::textChanged, w, [this, panel, control, w] {
    ControlEntry* ce = Entry(panel, control);
    if (ce == nullptr || ce->syncing || w->isReadOnly()) return;
    ce->userDirty = true;
    UserText(panel, control, w->toPlainText());
  });
  e.decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
  return w;
}

// Rows are read from the model's entries when drawn: the widget holds no
// copy of a log of millions of lines.
QWidget* QtView::MakeList(int panel, int control, QWidget* parent) {
  auto* w = new ListBox(parent);
  w->SetRowText([panel, control](int row) -> std::string_view {
    const Control* lc = FindControl(panel, control);
    if (lc == nullptr || row < 0 || static_cast<size_t>(row) >= lc->items.size()) return {};
    return lc->items[static_cast<size_t>(row)].text;
  });
  w->onCurrentRow = [this, panel, control](int row) {
    ControlEntry* ce = Entry(panel, control);
    if (ce == nullptr || ce->syncing || row < 0) return;
    UserIndex(panel, control, row);
  };
  return w;
}

QWidget* QtView::MakeRing(int panel, int control, QWidget* parent) {
  auto* w = new QComboBox(parent);
  QObject::connect(w, &QComboBox::activated, w, [this, panel, control](int index) {
    ControlEntry* ce = Entry(panel, control);
    if (ce == nullptr || ce->syncing || index < 0) return;
    UserIndex(panel, control, index);
  });
  return w;
}

QWidget* QtView::MakeCheckable(int panel, int control, int kind, QWidget* parent) {
  QAbstractButton* w = nullptr;
  if (kind == UI_KIND_TOGGLE) {
    w = new QCheckBox(parent);
  } else {
    auto* r = new QRadioButton(parent);
    r->setAutoExclusive(false);  // the model keeps radio groups
    w = r;
  }
  // Mouse presses are taken by the input filter; this is the keyboard.
  QObject::connect(w, &QAbstractButton::clicked, w, [this, panel, control](bool checked) {
    ControlEntry* ce = Entry(panel, control);
    if (ce == nullptr || ce->syncing) return;
    UserValue(panel, control, checked ? 1 : 0, true);
  });
  return w;
}

QWidget* QtView::MakeButton(int panel, int control, QWidget* parent) {
  auto* w = new QPushButton(parent);
  w->setAutoDefault(false);
  QObject::connect(w, &QAbstractButton::clicked, w, [this, panel, control] { UserCommit(panel, control); });
  return w;
}

namespace {

QWidget* MakeLabel(QWidget* parent) {
  auto* w = new MnemonicLabel(parent);
  w->setTextFormat(Qt::PlainText);
  w->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  w->setIndent(2);
  w->setMargin(0);
  w->setWordWrap(false);
  return w;
}

}  // namespace

QWidget* QtView::MakeWidget(int panel, const Control& c, QWidget* parent, ControlEntry& e) {
  switch (c.kind) {
    case UI_KIND_NUMERIC: return MakeNumeric(panel, c.id, parent);
    case UI_KIND_STRING: return MakeString(panel, c.id, parent);
    case UI_KIND_TEXTBOX: return MakeTextBox(panel, c.id, parent, e);
    case UI_KIND_LIST: return MakeList(panel, c.id, parent);
    case UI_KIND_RING: return MakeRing(panel, c.id, parent);
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO: return MakeCheckable(panel, c.id, c.kind, parent);
    case UI_KIND_LED: return new Led(parent);
    case UI_KIND_BUTTON: return MakeButton(panel, c.id, parent);
    case UI_KIND_LABEL: return MakeLabel(parent);
    case UI_KIND_BOX: return new BoxFrame(parent);
    default: return nullptr;  // timers and unknown kinds have no widget
  }
}

void QtView::MakeControl(int panel, const Panel& p, const Control& c, PanelEntry& pe) {
  if (pe.controls.count(c.id) != 0) return;
  ControlEntry& e = pe.controls[c.id];
  e.key = Key(panel, c.id);
  e.kind = c.kind;
  QWidget* parent = pe.surface;
  const int control = c.id;
  e.widget = MakeWidget(panel, c, parent, e);
  if (e.widget == nullptr) return;
  e.widget->setObjectName(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
  Watch(e.widget, panel, control);
  ApplyAll(p, c, e);
}

void QtView::ControlCreated(int panel, int control) {
  const Panel* p = FindPanel(panel);
  const Control* c = FindControl(panel, control);
  PanelEntry* pe = Entry(panel);
  if (p == nullptr || c == nullptr || pe == nullptr || !pe->built) return;
  if (ControlEntry* e = Entry(panel, control)) {
    ApplyAll(*p, *c, *e);
    return;
  }
  MakeControl(panel, *p, *c, *pe);
}

void QtView::ApplyAll(const Panel& p, const Control& c, ControlEntry& e) {
  if (e.widget == nullptr) return;
  MakeCaption(c, e);
  ApplyFont(c, e);
  ApplyToolTip(c, e);
  ApplyMode(c, e);
  ApplyNumericFormat(c, e);
  ApplyLabel(c, e);
  ApplyColors(p, c, e);
  ApplyGeometry(c, e);
  ApplyValue(c, e);
  if (c.kind == UI_KIND_LIST || c.kind == UI_KIND_RING) RebuildItems(c, e);
  ApplyEnabled(p, c, e);
  ApplyVisible(c, e);
}

void QtView::ApplyGeometry(const Control& c, ControlEntry& e) {
  e.widget->setGeometry(c.left, c.top, std::max(0, c.width), std::max(0, c.height));
  if (e.caption != nullptr) {
    const QSize s = e.caption->sizeHint();
    e.caption->setGeometry(c.left, c.top - s.height() - 1, s.width(), s.height());
  }
}

// Every widget gets a whole palette: the system's, with the colours the
// model sets and the roles that stand on them chosen to go with them.
// Where the model sets both a text and its background (a label on its
// panel, a field with a background colour) both are shown as set. Where the
// system gives the background (a field's base, a button's face), the
// model's text colour is kept while it reads on it (kKeepContrast), else
// the system's text colour: a dark system theme must not leave the model's
// black on a dark field. Captions, which have no colour of their own, take
// a text colour that reads on their panel (not the theme's white on a light
// grey panel).
void QtView::ApplyColors(const Panel& p, const Control& c, ControlEntry& e) {
  QWidget* w = e.widget;
  if (c.kind == UI_KIND_LABEL) w->setAutoFillBackground(c.textBgColor != UI_TRANSPARENT);
  w->setPalette(CachedPalette(w, c.kind, c.textColor, c.textBgColor, p.backColor));
  if (e.caption != nullptr) e.caption->setPalette(CachedPalette(e.caption, PALETTE_CAPTION, 0, 0, p.backColor));
}

// The palette of a widget of w's class and `kind` (a control kind, or
// PALETTE_CAPTION, PALETTE_SURFACE) with these colours of the model.
QPalette QtView::MakePalette(const QWidget* w, int kind, int textColor, int textBgColor, int panelColor) {
  const QColor panelBack = RgbColor(panelColor);
  if (kind == PALETTE_SURFACE) return SurfacePalette(w, panelBack);
  const QColor text = RgbColor(textColor);
  const bool opaque = textBgColor != UI_TRANSPARENT;
  const QColor back = RgbColor(textBgColor);
  // Every widget stands on its panel: its window roles are the panel's.
  QPalette pal = SurfacePalette(w, panelBack);
  switch (kind) {
    case UI_KIND_LABEL: {
      const QColor ground = opaque ? back : panelBack;
      pal = SurfacePalette(w, ground);
      SetRole(&pal, QPalette::WindowText, text);
      break;
    }
    case UI_KIND_NUMERIC:
    case UI_KIND_STRING:
    case UI_KIND_TEXTBOX:
    case UI_KIND_LIST:
    case UI_KIND_RING: {
      const QColor base = opaque ? back : pal.color(QPalette::Active, QPalette::Base);
      if (opaque) pal.setColor(QPalette::Base, base);
      SetRole(&pal, QPalette::Text,
              opaque ? text : ReadableOn(text, base, pal.color(QPalette::Active, QPalette::Text), kKeepContrast));
      const QColor button = pal.color(QPalette::Active, QPalette::Button);
      SetRole(&pal, QPalette::ButtonText,
              ReadableOn(text, button, pal.color(QPalette::Active, QPalette::ButtonText), kKeepContrast));
      break;
    }
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO:
    case UI_KIND_LED:
      SetRole(&pal, QPalette::WindowText, text);
      break;
    case UI_KIND_BUTTON: {
      const QColor button = pal.color(QPalette::Active, QPalette::Button);
      SetRole(&pal, QPalette::ButtonText,
              ReadableOn(text, button, pal.color(QPalette::Active, QPalette::ButtonText), kKeepContrast));
      break;
    }
    default:  // boxes: a frame drawn in the panel's shades; captions
      break;
  }
  SetDimmedText(&pal);
  return pal;
}

// Widgets of one class and kind in the same colours share one palette: it
// is worked out once, and its brushes are allocated once (a palette made
// anew allocates every brush it sets). The cache is emptied when the
// system's palette changes, and when it holds kMaxPalettes (a script that
// goes through many colours).
const QPalette& QtView::CachedPalette(const QWidget* w, int kind, int textColor, int textBgColor, int panelColor) {
  const PaletteKey key{w->metaObject(), kind, textColor, textBgColor, panelColor};
  auto it = palettes_.find(key);
  if (it != palettes_.end()) return it->second;
  if (palettes_.size() >= kMaxPalettes) palettes_.clear();
  it = palettes_.emplace(key, MakePalette(w, kind, textColor, textBgColor, panelColor)).first;
  return it->second;
}

void QtView::ApplyFont(const Control& c, ControlEntry& e) {
  e.widget->setFont(FontFor(c.font, c.bold));
}

// Inner parts (a numeric's line edit) have no tip of their own: Qt hands
// the tooltip event on to the control's widget.
void QtView::ApplyToolTip(const Control& c, ControlEntry& e) {
  e.widget->setToolTip(FromModel(c.tooltip));
}

// A caption is made when the control first has a label to show (most
// boxes never have one).
// True when it made one.
bool QtView::MakeCaption(const Control& c, ControlEntry& e) {
  if (e.caption != nullptr || c.label.empty() || !HasCaption(c.kind)) return false;
  e.caption = new QLabel(e.widget->parentWidget());
  e.caption->setTextFormat(Qt::PlainText);
  e.caption->setObjectName(QStringLiteral("morven-caption-%1-%2").arg(KeyPanel(e.key)).arg(KeyControl(e.key)));
  e.caption->stackUnder(e.widget);
  return true;
}

void QtView::ApplyLabel(const Control& c, ControlEntry& e) {
  if (MakeCaption(c, e)) {
    if (const Panel* p = FindPanel(KeyPanel(e.key))) {
      ApplyColors(*p, c, e);
      ApplyEnabled(*p, c, e);
    }
  }
  const QString label = FromModel(c.label);
  switch (c.kind) {
    case UI_KIND_BUTTON:
      static_cast<QPushButton*>(e.widget)->setText(MnemonicText(c.label));
      break;
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO:
      static_cast<QAbstractButton*>(e.widget)->setText(MnemonicText(c.label));
      break;
    case UI_KIND_LED:
      static_cast<Led*>(e.widget)->SetText(label);
      break;
    case UI_KIND_LABEL:
      ShowLabelText(c, static_cast<MnemonicLabel*>(e.widget));
      break;
    default:
      break;
  }
  if (e.caption != nullptr) {
    e.caption->setText(label);
    ApplyGeometry(c, e);
    ApplyVisible(c, e);
  }
}

void QtView::ApplyMode(const Control& c, ControlEntry& e) {
  const bool display = c.mode == UI_MODE_DISPLAY;
  switch (c.kind) {
    case UI_KIND_NUMERIC:
      static_cast<NumericBox*>(e.widget)->SetDisplayMode(display);
      break;
    case UI_KIND_STRING:
      static_cast<QLineEdit*>(e.widget)->setReadOnly(display);
      break;
    case UI_KIND_TEXTBOX: {
      auto* w = static_cast<TextBox*>(e.widget);
      if (w->isReadOnly() == display) break;
      w->SetDisplayMode(display);
      // Long lines are broken for display in one mode only.
      if (!w->document()->isEmpty()) ShowAllText(c, e);
      break;
    }
    default:
      break;
  }
}

void QtView::ApplyNumericFormat(const Control& c, ControlEntry& e) {
  if (c.kind != UI_KIND_NUMERIC) return;
  auto* w = static_cast<NumericBox*>(e.widget);
  w->SetRange(c.minValue, c.maxValue);
  w->SetFormat(c.dataType, c.format);
}

void QtView::ApplyValue(const Control& c, ControlEntry& e) {
  e.syncing = true;
  switch (c.kind) {
    case UI_KIND_NUMERIC:
      static_cast<NumericBox*>(e.widget)->SetValue(c.value, FromModel(FormatNumeric(c)));
      break;
    case UI_KIND_STRING: {
      auto* w = static_cast<QLineEdit*>(e.widget);
      const QString t = FromModel(c.text);
      if (w->text() != t) w->setText(t);
      break;
    }
    case UI_KIND_TEXTBOX:
      ShowAllText(c, e);
      break;
    case UI_KIND_TOGGLE:
    case UI_KIND_RADIO: {
      auto* w = static_cast<QAbstractButton*>(e.widget);
      if (w->isChecked() != (c.value != 0)) w->setChecked(c.value != 0);
      break;
    }
    case UI_KIND_LED:
      static_cast<Led*>(e.widget)->SetOn(c.value != 0);
      break;
    case UI_KIND_LABEL:
      ShowLabelText(c, static_cast<MnemonicLabel*>(e.widget));
      ApplyGeometry(c, e);  // a label sized to its text follows it
      break;
    default:
      break;
  }
  e.syncing = false;
}

void QtView::ApplyEnabled(const Panel& p, const Control& c, ControlEntry& e) {
  const bool enabled = !(c.dimmed || p.dimmed);
  if (!enabled) KeepFocusWhileDimmed(e.widget);
  e.widget->setEnabled(enabled);
  if (e.caption != nullptr) e.caption->setEnabled(enabled);
  if (enabled) RestoreFocusAfterDimmed(e.widget);
}

void QtView::ApplyVisible(const Control& c, ControlEntry& e) {
  e.widget->setVisible(c.visible);
  if (e.caption != nullptr) e.caption->setVisible(c.visible && !c.label.empty());
}

void QtView::RebuildItems(const Control& c, ControlEntry& e) {
  e.syncing = true;
  if (c.kind == UI_KIND_RING) {
    auto* w = static_cast<QComboBox*>(e.widget);
    const int shown = w->count();
    const int n = static_cast<int>(c.items.size());
    // Entries are mostly appended: keep what is shown when it still matches.
    bool keep = shown <= n;
    for (int i = 0; keep && i < shown; ++i) keep = w->itemText(i) == FromModel(c.items[static_cast<size_t>(i)].text);
    if (!keep) w->clear();
    for (int i = keep ? shown : 0; i < n; ++i) w->addItem(FromModel(c.items[static_cast<size_t>(i)].text));
    w->setCurrentIndex(c.index);
  } else if (c.kind == UI_KIND_LIST) {
    // Entries are only ever appended or all cleared, and a clear is shown
    // as it happens (ControlChanged): the rows shown are the model's first
    // entries, and what came since is added in one go.
    auto* w = static_cast<ListBox*>(e.widget);
    const int n = static_cast<int>(std::min<size_t>(c.items.size(), std::numeric_limits<int>::max()));
    if (n < w->Rows()) w->ClearRows();
    w->AppendRows(n - w->Rows());
    w->SetCurrentRow(c.index);
  }
  e.syncing = false;
}

void QtView::ControlChanged(int panel, int control, int change, int attr, std::size_t appendedFrom) {
  const Panel* p = FindPanel(panel);
  const Control* c = FindControl(panel, control);
  ControlEntry* e = Entry(panel, control);
  if (p == nullptr || c == nullptr || e == nullptr || e->widget == nullptr) return;
  switch (change) {
    case CHANGE_ATTRIBUTE:
      switch (attr) {
        case UI_ATTR_DIMMED:
          ApplyEnabled(*p, *c, *e);
          break;
        case UI_ATTR_VISIBLE:
          ApplyVisible(*c, *e);
          break;
        case UI_ATTR_TEXT_COLOR:
        case UI_ATTR_TEXT_BGCOLOR:
          ApplyColors(*p, *c, *e);
          break;
        case UI_ATTR_LABEL_TEXT:
          ApplyLabel(*c, *e);
          ApplyGeometry(*c, *e);
          break;
        case UI_ATTR_TOP:
        case UI_ATTR_LEFT:
        case UI_ATTR_WIDTH:
        case UI_ATTR_HEIGHT:
        case UI_ATTR_SIZE_TO_TEXT:
          ApplyGeometry(*c, *e);
          if (attr == UI_ATTR_WIDTH) ReshowPieces(*c, *e);
          break;
        case UI_ATTR_DATA_TYPE:
        case UI_ATTR_FORMAT:
        case UI_ATTR_MIN_VALUE:
        case UI_ATTR_MAX_VALUE:
          ApplyNumericFormat(*c, *e);
          ApplyValue(*c, *e);
          break;
        case UI_ATTR_CTRL_MODE:
          ApplyMode(*c, *e);
          break;
        case UI_ATTR_TEXT_BOLD:
        case UI_ATTR_FONT:
          ApplyFont(*c, *e);
          ApplyGeometry(*c, *e);
          ReshowPieces(*c, *e);
          break;
        case UI_ATTR_ZPLANE_POSITION:
          DrawingOrderChanged(panel);
          break;
        case UI_ATTR_TOOLTIP:
          ApplyToolTip(*c, *e);
          break;
        case UI_ATTR_PAGE_TAB:
          ApplyLabel(*c, *e);
          break;
        case UI_ATTR_CALLBACK_DATA:
        case UI_ATTR_CALLBACK_FUNCTION:
        case UI_ATTR_INTERVAL:
        case UI_ATTR_ENABLED:
          break;
        default:
          ApplyAll(*p, *c, *e);
          break;
      }
      break;
    case CHANGE_VALUE:
      if (!e->fromUser) ApplyValue(*c, *e);
      break;
    case CHANGE_ITEMS:
      if (c->kind == UI_KIND_LIST) {
        // Fewer entries than rows shown: the list was cleared. Its rows go
        // now, before anything reads them; what follows comes with the flush.
        auto* w = static_cast<ListBox*>(e->widget);
        if (c->items.size() < static_cast<size_t>(w->Rows())) {
          e->syncing = true;
          w->ClearRows();
          e->syncing = false;
        }
      }
      MarkPending(panel, control, false, true);
      break;
    case CHANGE_ITEM:
      // A row already shown changes in place; one not shown yet comes with
      // the pending rows, its text read as they are drawn.
      if (c->kind == UI_KIND_LIST && appendedFrom < c->items.size()) {
        static_cast<ListBox*>(e->widget)->RowChanged(static_cast<int>(appendedFrom));
      } else if (c->kind == UI_KIND_RING && appendedFrom < c->items.size()) {
        auto* w = static_cast<QComboBox*>(e->widget);
        if (static_cast<int>(appendedFrom) < w->count()) {
          e->syncing = true;
          w->setItemText(static_cast<int>(appendedFrom), FromModel(c->items[appendedFrom].text));
          e->syncing = false;
        }
      }
      break;
    case CHANGE_TEXT_APPEND:
      if (e->fromUser) break;
      if (appendedFrom < e->shownBytes) {
        // Text before what is shown changed: show it whole.
        ShowAllText(*c, *e);
        break;
      }
      MarkPending(panel, control, true, false);
      break;
    case CHANGE_TEXT_RESET:
      if (e->fromUser) break;
      if (c->kind == UI_KIND_TEXTBOX) {
        pending_.erase(Key(panel, control));
        e->syncing = true;
        static_cast<TextBox*>(e->widget)->ClearText();
        e->syncing = false;
        e->shownBytes = 0;
        e->decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
        e->keepTop = false;
      }
      break;
    case CHANGE_SCROLL:
      if (c->kind == UI_KIND_TEXTBOX) {
        // Text still to be shown comes in below the top.
        auto at = pending_.find(Key(panel, control));
        if (at != pending_.end() && at->second.text) e->keepTop = true;
        auto* w = static_cast<QPlainTextEdit*>(e->widget);
        QTextCursor start(w->document());
        start.movePosition(QTextCursor::Start);
        w->setTextCursor(start);
        w->verticalScrollBar()->setValue(0);
        w->horizontalScrollBar()->setValue(0);
      }
      break;
    default:
      ApplyAll(*p, *c, *e);
      break;
  }
}

void QtView::ControlDiscarded(int panel, int control) {
  PanelEntry* pe = Entry(panel);
  if (pe == nullptr) return;
  auto it = pe->controls.find(control);
  if (it == pe->controls.end()) return;
  pending_.erase(Key(panel, control));
  if (it->second.widget != nullptr) {
    Unwatch(it->second.widget);
    Bury(it->second.widget);
  }
  if (it->second.caption != nullptr) Bury(it->second.caption);
  pe->controls.erase(it);
}

// Front of the model's order is the top of the sibling stack. Controls are
// only ever lowered, so child panels stay above every control.
void QtView::DrawingOrderChanged(int panel) {
  const Panel* p = FindPanel(panel);
  PanelEntry* pe = Entry(panel);
  if (p == nullptr || pe == nullptr) return;
  for (int id : p->order) {
    auto it = pe->controls.find(id);
    if (it == pe->controls.end() || it->second.widget == nullptr) continue;
    it->second.widget->lower();
    if (it->second.caption != nullptr) it->second.caption->lower();
  }
}

}  // namespace ui::detail::qt
