// SPDX-License-Identifier: MIT
// Readable colours: contrast ratios, text colours chosen for their
// background, and panel surfaces' palettes made from their colour.
#include "qt/qt_palette.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>

namespace ui::detail::qt {

namespace {

double Channel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
  return 0.2126 * Channel(c.red()) + 0.7152 * Channel(c.green()) + 0.0722 * Channel(c.blue());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& back, const QColor& fallback, double keep) {
  if (ContrastRatio(wanted, back) >= keep) return wanted;
  if (ContrastRatio(fallback, back) >= kMinContrast) return fallback;
  const QColor black(0, 0, 0), white(255, 255, 255);
  return ContrastRatio(black, back) >= ContrastRatio(white, back) ? black : white;
}

QPalette SystemPalette(const QWidget* w) {
  return QApplication::palette(w); }

QPalette SurfacePalette(const QWidget* surface, const QColor& back) {
  QPalette pal = SystemPalette(surface);
  const QColor text = ReadableOn(pal.color(QPalette::Active, QPalette::WindowText), back, QColor(0, 0, 0));
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(g, QPalette::Window, back);
    pal.setColor(g, QPalette::Light, back.lighter(150));
    pal.setColor(g, QPalette::Midlight, back.lighter(125));
    pal.setColor(g, QPalette::Mid, back.darker(150));
    pal.setColor(g, QPalette::Dark, back.darker(200));
    pal.setColor(g, QPalette::Shadow, back.darker(300));
  }
  pal.setColor(QPalette::Active, QPalette::WindowText, text);
  pal.setColor(QPalette::Inactive, QPalette::WindowText, text);
  // Dimmed text: three fifths of the way to the background (Qt's own grey
  // all but vanishes on a light grey panel).
  auto mix = [](int t, int b) { return (2 * t + 3 * b) / 5; };
  pal.setColor(QPalette::Disabled, QPalette::WindowText,
               QColor(mix(text.red(), back.red()), mix(text.green(), back.green()), mix(text.blue(), back.blue())));
  return pal;
}

bool PaletteWatch::eventFilter(QObject* obj, QEvent* e) {
  if (obj != QCoreApplication::instance()) return false;
  if (e->type() == QEvent::ApplicationPaletteChange && changed_) changed_();
  if (e->type() == QEvent::ApplicationFontChange && fontChanged_) fontChanged_();
  return false;
}

}  // namespace ui::detail::qt
