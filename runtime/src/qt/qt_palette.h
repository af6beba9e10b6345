// SPDX-License-Identifier: MIT
// Palettes that keep text readable whatever the system's colours: the
// contrast of two colours (WCAG 2), a text colour chosen for a background,
// and the whole palette a panel's surface gets from its background colour.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

#include <functional>

namespace ui::detail::qt {

// Contrast ratio of two colours, 1 to 21 (WCAG 2 relative luminance).
double ContrastRatio(const QColor& a, const QColor& b);

// The contrast text needs on its background (WCAG AA for normal text).
inline constexpr double kMinContrast = 4.5;

// The contrast a colour the model sets keeps its place with on a background
// the system chose (WCAG AA for large text): red on white stays red.
inline constexpr double kKeepContrast = 3.0;

// `wanted` when it reads on `back` (contrast `keep` or more), else
// `fallback` when that reads (kMinContrast), else black or white, whichever
// stands out more.
QColor ReadableOn(const QColor& wanted, const QColor& back, const QColor& fallback, double keep = kMinContrast);

// The system's palette (the application's) for a widget of that class.
QPalette SystemPalette(const QWidget* w);

// The palette of a panel's surface with the background colour `back`: the
// system's, with the window colour set and every role that stands on it
// (window text, placeholder text, the frame's light and dark shades)
// chosen to go with it.
QPalette SurfacePalette(const QWidget* surface, const QColor& back);

// Watches the application object for a change of the system's palette (a
// theme switched) and calls `changed`; for a change of its font,
// `fontChanged`.
class PaletteWatch : public QObject {
 public:
  explicit PaletteWatch(std::function<void()> changed, std::function<void()> fontChanged = nullptr)
      : changed_(std::move(changed)), fontChanged_(std::move(fontChanged)) {}
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  std::function<void()> changed_;
  std::function<void()> fontChanged_;
};

}  // namespace ui::detail::qt
