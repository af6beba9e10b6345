// SPDX-License-Identifier: MIT
// Input translation: the mouse, keys and focus of watched widgets, and the
// widgets' own signals, handed to the model through its Input* functions.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStringDecoder>

#include <cstdint>
#include <memory>

#include "qt/qt_view.h"

namespace ui::detail::qt {

namespace {

// Kinds whose left click does the control's own action in the model
// (InputClick flips a toggle, switches a radio on, commits a button); their
// widgets must not act on the mouse themselves.
bool ClickActs(int kind) {
  return kind == UI_KIND_BUTTON || kind == UI_KIND_TOGGLE || kind == UI_KIND_RADIO;
}

}  // namespace

void QtView::Watch(QWidget* w, int panel, int control) {
  const uint64_t key = Key(panel, control);
  auto add = [&](QWidget* x) {
    x->installEventFilter(filter_.get());
    watched_[x] = key;
    x->setContextMenuPolicy(Qt::NoContextMenu);
  };
  add(w);
  if (control == 0) return;  // a panel surface: its controls are watched apart
  for (QWidget* child : w->findChildren<QWidget*>()) add(child);
}

void QtView::Unwatch(QWidget* w) {
  watched_.erase(w);
  for (QWidget* child : w->findChildren<QWidget*>()) watched_.erase(child);
}

bool QtView::FilterInput(QObject* obj, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == QEvent::KeyPress) return FilterKey(obj, static_cast<QKeyEvent*>(e));
  if (type == QEvent::ApplicationPaletteChange) {
    SystemPaletteChanged(obj);
    return false;
  }
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  if (!press && type != QEvent::MouseButtonRelease && type != QEvent::FocusOut && type != QEvent::FocusIn)
    return false;
  auto it = watched_.find(obj);
  if (it == watched_.end()) return false;
  const int panel = KeyPanel(it->second);
  const int control = KeyControl(it->second);
  PanelEntry* pe = Entry(panel);
  if (pe == nullptr) return false;
  const ControlEntry* ce = control != 0 ? Entry(panel, control) : nullptr;
  if (control != 0 && ce == nullptr) return false;
  const int kind = ce != nullptr ? ce->kind : 0;

  if (type == QEvent::FocusIn || type == QEvent::FocusOut) ShowTabFocus(obj, type == QEvent::FocusIn);
  if (type == QEvent::FocusIn) {
    // A click gives the model's focus event itself (InputClick); the
    // keyboard's moves are delivered after the event, when the focus
    // still is there: a focus move may come from inside a change the model
    // is making (a hidden widget hands its focus on).
    if (control != 0 && !pressing_) {
      QPointer<QObject> target(obj);
      QMetaObject::invokeMethod(
          filter_.get(), [this, target] { if (target) UserFocus(target.data()); }, Qt::QueuedConnection);
    }
    return false;
  }
  if (type == QEvent::FocusOut) {
    if (kind == UI_KIND_TEXTBOX && ce->userDirty) {
      Entry(panel, control)->userDirty = false;
      UserCommit(panel, control);
    }
    return false;
  }
  auto* me = static_cast<QMouseEvent*>(e);
  // Every press counts once (ui::GetInputCounts), also one the model never
  // hears of (on a dimmed control): a help popup closes at the next click,
  // however short. A press travels on to the parents, with its timestamp.
  if (press && me->timestamp() != lastCountedPress_) {
    lastCountedPress_ = me->timestamp();
    InputButtonPressed();
  }
  int button = 0;
  if (me->button() == Qt::LeftButton) button = 1;
  if (me->button() == Qt::RightButton) button = 2;
  if (button == 0) return false;
  auto* w = static_cast<QWidget*>(obj);
  if (!w->isEnabled()) return false;
  if (type == QEvent::MouseButtonRelease) return button == 1 && ClickActs(kind);

  // A press that a control did not take travels on to the panel surface;
  // it was the control's click, not the panel's.
  if (control == 0 && me->timestamp() == lastPressTime_ && lastPressByControl_) return false;
  lastPressTime_ = me->timestamp();
  lastPressByControl_ = control != 0;
  const QPoint at = w->mapTo(pe->surface, me->position().toPoint());
  Busy busy(this);
  const bool wasPressing = pressing_;
  pressing_ = true;
  struct Restore {
    bool* flag;
    bool value;
    ~Restore() { *flag = value; }
  } restore{&pressing_, wasPressing};
  if (button == 1 && ClickActs(kind)) {
    // Pressed look while the model acts; the model flips or commits.
    auto* b = static_cast<QAbstractButton*>(ce->widget);
    QPointer<QAbstractButton> guard(b);
    if (kind == UI_KIND_BUTTON) {
      b->setDown(true);
      b->repaint();
    }
    b->setFocus(Qt::MouseFocusReason);
    InputClick(panel, control, 1, at.y(), at.x());
    if (guard && kind == UI_KIND_BUTTON) b->setDown(false);
    return true;
  }
  bool swallowed = InputClick(panel, control, button, at.y(), at.x()) == 1;
  // The second press of a double click: the model has had its click; now
  // the double click itself.
  if (type == QEvent::MouseButtonDblClick && button == 1 && !swallowed && FindPanel(panel) != nullptr &&
      (control == 0 || FindControl(panel, control) != nullptr)) {
    swallowed = InputDoubleClick(panel, control, at.y(), at.x()) == 1;
  }
  // Labels, boxes and LEDs do nothing with the mouse themselves.
  return swallowed || kind == UI_KIND_LABEL || kind == UI_KIND_BOX || kind == UI_KIND_LED;
}

// Enter and Esc (and Up and Down in a one-line text field) go to the model first (the control with the focus, then its
// panel); a key a callback swallowed goes no further, any other stays the
// widget's (a string field's Enter still commits). A key the focus widget
// leaves travels on to its parents, which are watched too; the model has
// had that press already.
bool QtView::FilterKey(QObject* obj, QKeyEvent* e) {
  // Every key pressed on the runtime's windows counts once, at its first
  // receiver (ui::GetInputCounts): a help popup closes at the next key.
  {
    QWidget* focus = QApplication::focusWidget();
    const bool first = (focus == nullptr || focus == obj) && watched_.count(obj) != 0;
    const int k = e->key();
    const bool modifier = k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta ||
                          k == Qt::Key_AltGr || k == Qt::Key_CapsLock || k == Qt::Key_unknown;
    if (first && !modifier && !e->isAutoRepeat()) InputKeyPressed();
    // Page keys and Tab are the first receiver's to act on.
    if (first && FilterNavigationKey(obj, e)) return true;
  }
  int key = 0;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) key = UI_KEY_ENTER;
  if (e->key() == Qt::Key_Escape) key = UI_KEY_ESCAPE;
  if (e->key() == Qt::Key_Up) key = UI_KEY_UP;
  if (e->key() == Qt::Key_Down) key = UI_KEY_DOWN;
  if (key == 0 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) return false;
  // Only the first receiver, the focus widget (or the window when nothing
  // has the focus), hands the key to the model.
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus != obj) return false;
  auto it = watched_.find(obj);
  if (it == watched_.end()) return false;
  const int panel = KeyPanel(it->second);
  const int control = KeyControl(it->second);
  if (FindPanel(panel) == nullptr || (control != 0 && FindControl(panel, control) == nullptr)) return false;
  // Up and Down are the model's in a one-line text field only; elsewhere
  // (lists, rings, numbers) they stay the widget's.
  if ((key == UI_KEY_UP || key == UI_KEY_DOWN) && (control == 0 || FindControl(panel, control)->kind != UI_KIND_STRING))
    return false;
  if (!static_cast<QWidget*>(obj)->isEnabled()) return false;
  Busy busy(this);
  return InputKey(panel, control, key) == 1;
}

// A widget may report input while it is being taken down (a field losing
// the focus as its panel goes): such input has no control to go to.
void QtView::UserCommit(int panel, int control, int data1) {
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputCommit(panel, control, data1);
}

// obj (a control's widget or an inner part of it) got the focus a moment
// ago; the model hears of it when the focus is still on that control.
void QtView::UserFocus(QObject* obj) {
  auto it = watched_.find(obj);
  if (it == watched_.end()) return;
  const uint64_t key = it->second;
  QWidget* now = QApplication::focusWidget();
  auto at = now != nullptr ? watched_.find(now) : watched_.end();
  if (at == watched_.end() || at->second != key) return;
  const int panel = KeyPanel(key), control = KeyControl(key);
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputFocus(panel, control);
}

// The window system moved a window: the model follows. The model does not
// tell the view again, so a window manager's placement is not fought.
void QtView::UserMoved(int panel, QPoint at) {
  const Panel* p = FindPanel(panel);
  if (p == nullptr || p->parent != 0 || (p->top == at.y() && p->left == at.x())) return;
  InputMoved(panel, at.y(), at.x());
}

void QtView::UserResized(int panel, QSize size) {
  const Panel* p = FindPanel(panel);
  if (p == nullptr || p->parent != 0 || !p->sizable || (p->height == size.height() && p->width == size.width()))
    return;
  Busy busy(this);
  InputResized(panel, size.height(), size.width());
}

void QtView::UserValue(int panel, int control, int64_t value, bool commit) {
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputValue(panel, control, value);
  // The model may have coerced the value; show what it holds.
  if (const Control* c = FindControl(panel, control)) {
    if (ControlEntry* e = Entry(panel, control)) ApplyValue(*c, *e);
  }
  if (commit && FindControl(panel, control) != nullptr) InputCommit(panel, control);
}

void QtView::UserText(int panel, int control, const QString& text) {
  ControlEntry* e = Entry(panel, control);
  if (e == nullptr || FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  const QByteArray utf8 = text.toUtf8();
  e->fromUser = true;
  InputText(panel, control, utf8.constData());
  if ((e = Entry(panel, control)) != nullptr) {
    e->fromUser = false;
    if (e->kind == UI_KIND_TEXTBOX) {
      pending_.erase(Key(panel, control));
      e->shownBytes = static_cast<size_t>(utf8.size());
      e->decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
    }
  }
}

void QtView::UserIndex(int panel, int control, int index) {
  if (FindControl(panel, control) == nullptr) return;
  Busy busy(this);
  InputIndex(panel, control, index);
  if (FindControl(panel, control) != nullptr) InputCommit(panel, control);
}

void QtView::UserClose(int panel) {
  if (FindPanel(panel) == nullptr) return;
  Busy busy(this);
  InputClose(panel);
}

}  // namespace ui::detail::qt
