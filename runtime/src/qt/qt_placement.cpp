// SPDX-License-Identifier: MIT
// New windows' places on the screen and the application icon (see
// qt_placement.h).
#include "qt/qt_placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace ui::detail::qt {

namespace {

constexpr int kStep = 24;  // cascade offset
constexpr int kGap = 8;    // between the main window and a window beside it

bool Fits(const QRect& region, QSize size) {
  return region.width() >= size.width() && region.height() >= size.height();
}

// Cascade from `start` inside `region` (which `size` fits): the first
// place no open window starts at, else `start`.
QPoint Cascade(const QRect& region, QPoint start, const std::vector<QRect>& open, QSize size) {
  start.setX(std::clamp(start.x(), region.left(), region.right() + 1 - size.width()));
  start.setY(std::clamp(start.y(), region.top(), region.bottom() + 1 - size.height()));
  for (int k = 0; k < 64; ++k) {
    const QPoint p = start + QPoint(k * kStep, k * kStep);
    if (!region.contains(QRect(p, size))) break;
    const bool taken = std::any_of(open.begin(), open.end(), [&](const QRect& r) {
      return std::abs(r.left() - p.x()) < kStep / 2 && std::abs(r.top() - p.y()) < kStep / 2;
    });
    if (!taken) return p;
  }
  return start;
}

QMargins FrameMargins(const QWidget* w) {
  const QRect f = w->frameGeometry(), g = w->geometry();
  return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

}  // namespace

QRect PlaceNewWindow(const QRect& area, const QRect& mainFrame, const std::vector<QRect>& open, QSize size,
                     QSize minSize) {
  minSize = minSize.boundedTo(size);
  // The size in a region: as asked, or smaller down to the minimum.
  auto sized = [&](const QRect& region) { return size.boundedTo(region.size()).expandedTo(minSize); };
  if (mainFrame.isValid()) {
    const QRect main = mainFrame.intersected(area);
    const QRect right(QPoint(main.right() + 1 + kGap, area.top()), area.bottomRight());
    const QRect below(QPoint(area.left(), main.bottom() + 1 + kGap), area.bottomRight());
    const QRect left(area.topLeft(), QPoint(main.left() - 1 - kGap, area.bottom()));
    const QRect above(area.topLeft(), QPoint(area.right(), main.top() - 1 - kGap));
    for (const QRect* side : {&right, &below, &left, &above}) {
      if (!Fits(*side, minSize)) continue;
      const QSize s = sized(*side);
      QPoint start = side == &right  ? QPoint(side->left(), main.top())
                     : side == &left ? QPoint(side->right() + 1 - s.width(), main.top())
                     : side == &below ? QPoint(main.left(), side->top())
                                      : QPoint(main.left(), side->bottom() + 1 - s.height());
      return QRect(Cascade(*side, start, open, s), s);
    }
  }
  if (!Fits(area, minSize)) return QRect(area.topLeft(), size);
  const QSize s = sized(area);
  const QPoint start = mainFrame.isValid() ? mainFrame.topLeft() + QPoint(kStep, kStep) : area.topLeft();
  return QRect(Cascade(area, start, open, s), s);
}

QRect KeepInside(const QRect& area, const QRect& frame) {
  QRect r = frame;
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

QIcon AppIcon() {
  static const QIcon icon(QStringLiteral(":/morven/morven.svg"));
  return icon;
}

WindowPlacer::WindowPlacer() = default;

bool WindowPlacer::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() != QEvent::Show || !obj->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(obj);
  if (!w->isWindow() || w->property("morvenPlaced").toBool()) return false;
  const Qt::WindowType type = w->windowType();
  if (type != Qt::Window && type != Qt::Dialog) return false;
  w->setProperty("morvenPlaced", true);
  // Windows deleted since are forgotten: a process that opens and closes
  // thousands of windows walks only those that are left.
  placed_.erase(std::remove_if(placed_.begin(), placed_.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }),
                placed_.end());
  Place(w);
  placed_.emplace_back(w);
  return false;
}

QWidget* WindowPlacer::MainWindow(const QWidget* except) const {
  for (const QPointer<QWidget>& p : placed_)
    if (p && p != except && p->isVisible()) return p;
  return nullptr;
}

void WindowPlacer::Place(QWidget* w) {
  QWidget* main = MainWindow(w);
  QScreen* screen = main != nullptr ? main->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::screenAt(w->geometry().center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame is not known before the window first shows: the main
  // window's margins stand for it.
  QMargins margins = w->windowHandle() != nullptr ? w->windowHandle()->frameMargins() : QMargins();
  if (margins.isNull() && main != nullptr) margins = FrameMargins(main);
  const QSize frameExtra(margins.left() + margins.right(), margins.top() + margins.bottom());

  // A window the user may resize may be made smaller to fit, down to its
  // minimum size.
  const bool sizable = w->minimumSize() != w->maximumSize();
  const QSize frame = w->size() + frameExtra;
  const QSize minFrame = (sizable ? w->minimumSize().expandedTo(QSize(1, 1)) : w->size()) + frameExtra;

  QRect placed;
  if (main == nullptr || w->windowType() == Qt::Dialog) {
    // The first window keeps its place, and a dialog the one Qt gave it
    // over its parent, inside the area.
    const QSize s = frame.boundedTo(area.size()).expandedTo(minFrame);
    placed = KeepInside(area, QRect(w->geometry().topLeft() - QPoint(margins.left(), margins.top()), s));
  } else {
    std::vector<QRect> open;
    for (const QPointer<QWidget>& p : placed_)
      if (p && p != w && p->isVisible()) open.push_back(p->frameGeometry());
    placed = PlaceNewWindow(area, main->frameGeometry(), open, frame, minFrame);
  }
  const QRect target = placed.marginsRemoved(margins);
  if (target != w->geometry()) w->setGeometry(target);
}

}  // namespace ui::detail::qt
