// SPDX-License-Identifier: MIT
// The Qt view's panels: a top-level panel is a window, a child panel a
// frame on its parent's surface; title, frame, geometry, colour, visibility.
#include <QPalette>

#include <algorithm>

#include <vector>

#include "qt/qt_palette.h"
#include "qt/qt_view.h"

namespace ui::detail::qt {

namespace {

Qt::WindowFlags WindowFlags(const Panel& p) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
  if (p.sizable) flags |= Qt::WindowMaximizeButtonHint;
  if (!p.titleBarVisible) flags |= Qt::FramelessWindowHint;
  return flags;
}

}  // namespace

void QtView::PanelCreated(int panel) {
  EnsureApp();
  const Panel* p = FindPanel(panel);
  if (p == nullptr || panels_.count(panel) != 0) return;
  panels_[panel];
  // A window gets its widget at once (Qt makes no window of it before it
  // shows); a child panel when it is first shown.
  if (p->parent == 0 || Entry(p->parent) == nullptr || Shown(panel)) Realize(panel);
}

bool QtView::Realize(int panel) {
  // The panels from `panel` up to the first one that has its widgets, made
  // from the outermost down.
  std::vector<int> chain;
  for (int at = panel; chain.size() < 10000;) {
    const Panel* p = FindPanel(at);
    PanelEntry* e = Entry(at);
    if (p == nullptr || e == nullptr) return false;
    if (e->surface != nullptr) break;
    chain.push_back(at);
    if (p->parent == 0 || Entry(p->parent) == nullptr) break;
    at = p->parent;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) MakePanelWidgets(*it);
  const PanelEntry* e = Entry(panel);
  return e != nullptr && e->surface != nullptr;
}

void QtView::MakePanelWidgets(int panel) {
  const Panel* p = FindPanel(panel);
  PanelEntry* found = Entry(panel);
  if (p == nullptr || found == nullptr || found->surface != nullptr) return;
  PanelEntry& e = *found;
  PanelEntry* parent = p->parent != 0 ? Entry(p->parent) : nullptr;
  if (parent != nullptr && parent->surface != nullptr) {
    e.frame = new PanelFrame(parent->surface);
    e.surface = new PanelSurface(e.frame, panel);
    e.outer = e.frame;
  } else {
    e.surface = new PanelSurface(nullptr, panel);
    e.outer = e.surface;
    // A panel has the size the model gives it: a maximise button only when
    // the user may resize it (UI_PANEL_SIZABLE; ApplyPanelFrame), else a
    // fixed size (ApplyPanelGeometry) keeps the window manager from
    // resizing it.
    e.surface->setWindowFlags(WindowFlags(*p));
    e.surface->setAttribute(Qt::WA_DeleteOnClose, false);
    e.surface->onCloseRequest = [this, panel] { UserClose(panel); };
    e.surface->onMoved = [this, panel](QPoint at) { UserMoved(panel, at); };
    e.surface->onResized = [this, panel](QSize size) { UserResized(panel, size); };
  }
  e.surface->setObjectName(QStringLiteral("morven-panel-%1").arg(panel));
  e.outer->hide();
  // Clicks on the panel's own area reach the panel callback (control 0).
  Watch(e.surface, panel, 0);
  ApplyPanel(panel, *p, e, 0);
}

bool QtView::Shown(int panel) const {
  for (int guard = 0; guard < 10000; ++guard) {
    const Panel* p = FindPanel(panel);
    if (p == nullptr || !p->visible) return false;
    if (p->parent == 0) return true;
    panel = p->parent;
  }
  return false;
}

void QtView::BuildControlsOf(int panel) {
  if (!Realize(panel)) return;
  const Panel* p = FindPanel(panel);
  PanelEntry* e = Entry(panel);
  if (p == nullptr || e == nullptr || e->built) return;
  e->built = true;
  for (const auto& [id, c] : p->controls) MakeControl(panel, *p, *c, *e);
  DrawingOrderChanged(panel);
}

void QtView::BuildControls(int panel) {
  std::vector<int> stack{panel};
  for (size_t guard = 0; !stack.empty() && guard < 100000; ++guard) {
    const int at = stack.back();
    stack.pop_back();
    BuildControlsOf(at);
    const Panel* p = FindPanel(at);
    if (p == nullptr) continue;
    for (int child : p->children) {
      if (const Panel* c = FindPanel(child); c != nullptr && c->visible) stack.push_back(child);
    }
  }
}

void QtView::ApplyPanelFrame(const Panel& p, PanelEntry& e) {
  if (e.frame != nullptr) {
    switch (p.frameStyle) {
      case 0:
        e.frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        e.frame->setLineWidth(2);
        break;
      case 1:
        e.frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        e.frame->setLineWidth(1);
        break;
      default:  // 4: the page look, part of its parent
        e.frame->setFrameStyle(QFrame::NoFrame);
        break;
    }
    const bool strip = p.titleBarVisible && (p.frameStyle == 0 || p.frameStyle == 1);
    e.frame->SetTitle(FromModel(p.title), strip);
    return;
  }
  QWidget* w = e.surface;
  w->setWindowTitle(FromModel(p.title));
  const Qt::WindowFlags flags = WindowFlags(p);
  if (w->windowFlags() != flags) {
    const bool shown = w->isVisible();
    w->setWindowFlags(flags);
    if (shown) w->show();
  }
}

void QtView::ApplyPanelGeometry(const Panel& p, PanelEntry& e) {
  if (e.frame == nullptr) {
    // A window's geometry is its client area, as the model's is. The user
    // resizes a sizable one down to its minimum (and the model follows,
    // UserResized); any other keeps the model's size.
    const int w = std::max(1, p.width), h = std::max(1, p.height);
    if (p.sizable) {
      e.surface->setMinimumSize(std::clamp(p.minWidth, 1, w), std::clamp(p.minHeight, 1, h));
      e.surface->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      e.surface->setFixedSize(w, h);
    }
    if (e.surface->geometry() != QRect(p.left, p.top, w, h)) e.surface->setGeometry(p.left, p.top, w, h);
    return;
  }
  const int fw = e.frame->frameWidth();
  const int th = e.frame->TitleHeight();
  e.frame->setGeometry(p.left - fw, p.top - fw - th, std::max(0, p.width) + 2 * fw,
                       std::max(0, p.height) + 2 * fw + th);
  e.surface->setGeometry(fw, fw + th, std::max(0, p.width), std::max(0, p.height));
}

void QtView::ApplyPanelVisible(const Panel& p, PanelEntry& e) {
  if (p.visible) {
    // The controls first, so that they are shown with the panel.
    if (Shown(p.handle)) BuildControls(p.handle);
    e.outer->show();
    e.outer->raise();
  } else {
    e.outer->hide();
  }
}

void QtView::ApplyPanel(int panel, const Panel& p, PanelEntry& e, int attr) {
  if (e.surface == nullptr) return;  // made with all of the model's attributes when first shown
  switch (attr) {
    case UI_PANEL_BACKCOLOR: {
      e.surface->setPalette(CachedPalette(e.surface, PALETTE_SURFACE, 0, 0, p.backColor));
      // Dimmed texts follow the background they stand on.
      for (auto& [id, ce] : e.controls) {
        if (const Control* c = FindControl(panel, id); c != nullptr && ce.widget != nullptr) ApplyColors(p, *c, ce);
      }
      return;
    }
    case UI_PANEL_TITLE:
    case UI_PANEL_TITLEBAR_VISIBLE:
    case UI_PANEL_FRAME_STYLE:
      ApplyPanelFrame(p, e);
      ApplyPanelGeometry(p, e);
      return;
    case UI_PANEL_TOP:
    case UI_PANEL_LEFT:
    case UI_PANEL_WIDTH:
    case UI_PANEL_HEIGHT:
    case UI_PANEL_MIN_HEIGHT:
    case UI_PANEL_MIN_WIDTH:
      ApplyPanelGeometry(p, e);
      return;
    case UI_PANEL_SIZABLE:
      if (e.frame == nullptr) ApplyPanelFrame(p, e);
      ApplyPanelGeometry(p, e);
      return;
    case UI_PANEL_VISIBLE:
      ApplyPanelVisible(p, e);
      return;
    case UI_PANEL_DIMMED:
      for (auto& [id, ce] : e.controls) {
        if (const Control* c = FindControl(panel, id)) ApplyEnabled(p, *c, ce);
      }
      return;
    case UI_PANEL_CALLBACK_DATA:
    case UI_PANEL_CALLBACK:
      return;
    default: {
      e.surface->setPalette(CachedPalette(e.surface, PALETTE_SURFACE, 0, 0, p.backColor));
      ApplyPanelFrame(p, e);
      ApplyPanelGeometry(p, e);
      ApplyPanelVisible(p, e);
      return;
    }
  }
}

void QtView::PanelChanged(int panel, int attr) {
  const Panel* p = FindPanel(panel);
  PanelEntry* e = Entry(panel);
  if (p == nullptr || e == nullptr) return;
  if (e->surface == nullptr) {
    if (attr == UI_PANEL_VISIBLE && Shown(panel)) BuildControls(panel);
    return;
  }
  ApplyPanel(panel, *p, *e, attr);
}

void QtView::PanelDiscarded(int panel) {
  PanelEntry* e = Entry(panel);
  if (e == nullptr) return;
  for (auto& [id, ce] : e->controls) {
    if (ce.widget != nullptr) Unwatch(ce.widget);
    pending_.erase(Key(panel, id));
  }
  if (e->surface != nullptr) {
    Unwatch(e->surface);
    e->surface->onCloseRequest = nullptr;
    e->surface->onMoved = nullptr;
    e->surface->onResized = nullptr;
    Bury(e->outer);
  }
  panels_.erase(panel);
}

}  // namespace ui::detail::qt

namespace ui::detail::qt {

void QtView::SystemPaletteChanged(QObject* obj) {
  // Qt tells every widget (or only some, by version); the panels take their
  // palettes anew once, after the change.
  if (paletteRefreshPosted_ || (obj != nullptr && watched_.count(obj) == 0) || filter_ == nullptr) return;
  paletteRefreshPosted_ = true;
  QMetaObject::invokeMethod(
      filter_.get(),
      [this] {
        paletteRefreshPosted_ = false;
        palettes_.clear();
        std::vector<int> panels;
        for (const auto& [panel, e] : panels_) panels.push_back(panel);
        for (int panel : panels) {
          const Panel* p = FindPanel(panel);
          PanelEntry* e = Entry(panel);
          if (p != nullptr && e != nullptr) ApplyPanel(panel, *p, *e, UI_PANEL_BACKCOLOR);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace ui::detail::qt
