// SPDX-License-Identifier: MIT
// Where new top-level windows open: inside the available area of the main
// window's screen, cascaded, beside the main window where there is room.
// WindowPlacer watches the application for the first showing of every
// window (the view's panels, the help viewer, the host's windows, dialogs)
// and places it before it appears; the application icon comes from here too.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <vector>

namespace ui::detail::qt {

// The frame for a new window whose frame is `size` and may be made as
// small as `minSize`: beside `mainFrame` (right, below, left, above: the
// first side with room for its minimum, where it gets as much of its size
// as the side has) or, with no room beside it, anywhere in `area`;
// cascaded by a step from the first free place, a place being taken when
// one of `open` (the frames of the other shown windows) starts there. A
// window whose minimum is larger than the area is put at the area's
// top-left corner.
QRect PlaceNewWindow(const QRect& area, const QRect& mainFrame, const std::vector<QRect>& open, QSize size,
                     QSize minSize);

// `frame` moved (not resized) so that it lies inside `area` as far as it
// can; its top-left corner stays inside.
QRect KeepInside(const QRect& area, const QRect& frame);

// The application icon (the desktop entry's), loaded once.
QIcon AppIcon();

class WindowPlacer : public QObject {
 public:
  WindowPlacer();
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void Place(QWidget* w);
  QWidget* MainWindow(const QWidget* except) const;
  // Windows placed so far in the order they first showed; the first of
  // them still shown is the main window.
  std::vector<QPointer<QWidget>> placed_;
};

}  // namespace ui::detail::qt
