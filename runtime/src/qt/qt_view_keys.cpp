// SPDX-License-Identifier: MIT
// The keyboard of a window: the page keys (Ctrl+Tab, Ctrl+Shift+Tab,
// Ctrl+PageDown, Ctrl+PageUp, a tab's mnemonic Alt+letter) handed to the
// model as InputPageKey, and Tab and Shift+Tab moving the focus in the
// order of the layout (top to bottom, left to right).
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>

#include <algorithm>
#include <vector>

#include "qt/qt_view.h"

namespace ui::detail::qt {

namespace {

// The page key a key press is, or 0.
int PageKeyOf(const QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                       Qt::MetaModifier);
  const int k = e->key();
  if (mods == Qt::ControlModifier && (k == Qt::Key_Tab || k == Qt::Key_PageDown)) return UI_KEY_NEXT_PAGE;
  if (mods == Qt::ControlModifier && k == Qt::Key_PageUp) return UI_KEY_PREV_PAGE;
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && (k == Qt::Key_Tab || k == Qt::Key_Backtab))
    return UI_KEY_PREV_PAGE;
  if (mods == Qt::AltModifier || mods == (Qt::AltModifier | Qt::ShiftModifier)) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return UI_KEY_MNEMONIC | ('A' + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return UI_KEY_MNEMONIC | ('0' + (k - Qt::Key_0));
  }
  return 0;
}

// Widgets in reading order: by rows (a widget whose top lies above the
// middle of the row's first widget joins that row), each row left to right.
void SortByLayout(std::vector<std::pair<QWidget*, QRect>>* items) {
  auto& v = *items;
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.second.top() != b.second.top() ? a.second.top() < b.second.top() : a.second.left() < b.second.left();
  });
  for (size_t start = 0; start < v.size();) {
    const QRect& first = v[start].second;
    const int rowEnd = first.top() + std::max(1, first.height() / 2);
    size_t end = start + 1;
    while (end < v.size() && v[end].second.top() < rowEnd) ++end;
    std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(start), v.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const auto& a, const auto& b) { return a.second.left() < b.second.left(); });
    start = end;
  }
}

}  // namespace

// The window (top-level panel) a panel lies in.
static int WindowOf(int panel) {
  for (int guard = 0; guard < 10000; ++guard) {
    const Panel* p = FindPanel(panel);
    if (p == nullptr) return 0;
    if (p->parent == 0) return panel;
    panel = p->parent;
  }
  return 0;
}

// The widgets Tab stops at in the shown panels from `root` down, in the
// order of the layout: enabled, shown widgets that take the focus from the
// keyboard, and the active tab of every tab row (the tab a page key then
// works on).
std::vector<QWidget*> QtView::FocusChain(int root) {
  PanelEntry* rootEntry = Entry(root);
  if (rootEntry == nullptr || rootEntry->surface == nullptr) return {};
  QWidget* top = rootEntry->surface->window();
  std::vector<std::pair<QWidget*, QRect>> items;
  std::vector<int> stack{root};
  for (size_t guard = 0; !stack.empty() && guard < 100000; ++guard) {
    const int at = stack.back();
    stack.pop_back();
    const Panel* p = FindPanel(at);
    PanelEntry* pe = Entry(at);
    if (p == nullptr || pe == nullptr || !p->visible) continue;
    for (int child : p->children) stack.push_back(child);
    for (auto& [id, ce] : pe->controls) {
      QWidget* w = ce.widget;
      if (w == nullptr || !w->isVisible() || !w->isEnabled()) continue;
      const Control* c = FindControl(at, id);
      if (c == nullptr) continue;
      bool stop = (w->focusPolicy() & Qt::TabFocus) != 0;
      if (c->kind == UI_KIND_LABEL && c->pageTab != 0) {
        const Panel* page = FindPanel(c->pageTab);
        stop = page != nullptr && page->visible && !c->dimmed;
      }
      if (stop) items.emplace_back(w, QRect(w->mapTo(top, QPoint(0, 0)), w->size()));
    }
  }
  SortByLayout(&items);
  std::vector<QWidget*> chain;
  chain.reserve(items.size());
  for (const auto& [w, r] : items) chain.push_back(w);
  return chain;
}

// The control's widget, or the one of its panel's controls the key press
// came to; 0, 0 when `obj` is none of the view's.
bool QtView::FocusKey(QObject* obj, int* panel, int* control) const {
  auto it = watched_.find(obj);
  if (it == watched_.end()) return false;
  *panel = KeyPanel(it->second);
  *control = KeyControl(it->second);
  return FindPanel(*panel) != nullptr && (*control == 0 || FindControl(*panel, *control) != nullptr);
}

void QtView::FocusFirstIn(int panel, QWidget* otherwise) {
  const std::vector<QWidget*> chain = FocusChain(panel);
  for (QWidget* w : chain) {
    auto it = watched_.find(w);
    // The page's own fields first: the tabs of its rows only when it has none.
    const Control* c = it != watched_.end() ? FindControl(KeyPanel(it->second), KeyControl(it->second)) : nullptr;
    if (c != nullptr && c->kind == UI_KIND_LABEL) continue;
    w->setFocus(Qt::TabFocusReason);
    return;
  }
  if (!chain.empty()) {
    chain.front()->setFocus(Qt::TabFocusReason);
  } else if (otherwise != nullptr) {
    otherwise->setFocus(Qt::ShortcutFocusReason);
  }
}

// Page keys and Tab, from the key's first receiver. True when the key was
// used.
bool QtView::FilterNavigationKey(QObject* obj, QKeyEvent* e) {
  int panel = 0, control = 0;
  if (!FocusKey(obj, &panel, &control)) return false;
  if (!static_cast<QWidget*>(obj)->isEnabled()) return false;
  if (const int key = PageKeyOf(e); key != 0) {
    const Control* before = control != 0 ? FindControl(panel, control) : nullptr;
    const bool onTab = before != nullptr && before->kind == UI_KIND_LABEL && before->pageTab != 0;
    int tabPanel = 0, tabControl = 0;
    {
      Busy busy(this);
      if (InputPageKey(panel, control, key, &tabPanel, &tabControl) != 1) return false;
    }
    ControlEntry* tab = Entry(tabPanel, tabControl);
    const Control* c = FindControl(tabPanel, tabControl);
    if (tab == nullptr || tab->widget == nullptr || c == nullptr) return true;
    // A mnemonic, or a page key on a tab, leaves the focus on the tab, so the
    // next page key goes on along its row; from inside a page the focus goes
    // to the first field of the page shown.
    if ((key & UI_KEY_MNEMONIC) != 0 || onTab) {
      tab->widget->setFocus(Qt::ShortcutFocusReason);
    } else {
      FocusFirstIn(c->pageTab, tab->widget);
    }
    return true;
  }
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool tabKey = e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab;
  if (!tabKey || mods != 0) return false;
  // An input text box takes Tab itself.
  if (auto* edit = qobject_cast<QPlainTextEdit*>(static_cast<QWidget*>(obj)->focusProxy() != nullptr
                                                     ? static_cast<QWidget*>(obj)->focusProxy()
                                                     : static_cast<QWidget*>(obj));
      edit != nullptr && !edit->isReadOnly())
    return false;
  const bool forward = e->key() == Qt::Key_Tab && (e->modifiers() & Qt::ShiftModifier) == 0;
  const std::vector<QWidget*> chain = FocusChain(WindowOf(panel));
  if (chain.empty()) return false;
  const uint64_t at = Key(panel, control);
  int index = -1;
  for (size_t i = 0; i < chain.size(); ++i) {
    auto it = watched_.find(chain[i]);
    if (it != watched_.end() && it->second == at && control != 0) index = static_cast<int>(i);
  }
  const int n = static_cast<int>(chain.size());
  const int next = index < 0 ? (forward ? 0 : n - 1) : ((index + (forward ? 1 : -1)) % n + n) % n;
  chain[static_cast<size_t>(next)]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// A dimmed widget loses the focus (Qt moves it on or clears it): a
// keyboard user pressing Execute would find the focus gone once the call
// is over. The widget takes it back when undimmed, unless the focus went
// to another window meanwhile.
void QtView::KeepFocusWhileDimmed(QWidget* w) {
  // Dimming a panel dims its controls in turn, and the focus moves on from
  // one to the next: the first one keeps the claim.
  if (dimmedFocus_ != nullptr && !dimmedFocus_->isEnabled()) return;
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && w->isEnabled() && (focus == w || w->isAncestorOf(focus))) dimmedFocus_ = w;
}

void QtView::RestoreFocusAfterDimmed(QWidget* w) {
  if (dimmedFocus_ != w) return;
  dimmedFocus_ = nullptr;
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && focus->window() != w->window()) return;
  if (w->isVisible() && w->isEnabled()) w->setFocus(Qt::OtherFocusReason);
}

// A tab with the focus is framed (a label draws no focus of its own).
void QtView::ShowTabFocus(QObject* obj, bool focused) {
  int panel = 0, control = 0;
  if (!FocusKey(obj, &panel, &control) || control == 0) return;
  const Control* c = FindControl(panel, control);
  auto* label = qobject_cast<QLabel*>(obj);
  if (c == nullptr || label == nullptr || c->kind != UI_KIND_LABEL || c->pageTab == 0) return;
  label->setFrameStyle(focused ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
  label->setLineWidth(1);
}

}  // namespace ui::detail::qt
