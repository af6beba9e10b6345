// SPDX-License-Identifier: MIT
#include "realwin_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "morven/exports.h"
#include "morven/ui.h"

namespace realwin {
namespace {

std::string PanelText(int panel, int attr) {
  char text[512] = {};
  if (ui::GetPanelAttributeText(panel, attr, text, sizeof text) < 0) return {};
  return text;
}

std::string CtrlName(int panel, int control) {
  char text[256] = {};
  if (ui::GetCtrlAttributeText(panel, control, ui::UI_ATTR_RESOURCE_NAME, text, sizeof text) < 0)
    return {};
  return text;
}

int64_t PanelValue(int panel, int attr) {
  int64_t value = -1;
  if (ui::GetPanelAttribute(panel, attr, &value) < 0) return -1;
  return value;
}

int64_t CtrlValue(int panel, int control, int attr) {
  int64_t value = -1;
  if (ui::GetCtrlAttribute(panel, control, attr, &value) < 0) return -1;
  return value;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::vector<int> Children(int parent) {
  int count = ui::ListPanels(parent, nullptr, 0);
  if (count <= 0) return {};
  std::vector<int> panels(static_cast<size_t>(count));
  ui::ListPanels(parent, panels.data(), count);
  return panels;
}

std::vector<int> Controls(int panel) {
  int count = ui::ListCtrls(panel, nullptr, 0);
  if (count <= 0) return {};
  std::vector<int> controls(static_cast<size_t>(count));
  ui::ListCtrls(panel, controls.data(), count);
  return controls;
}

// Tab captions are labels without a resource name on the panel that holds
// the tab control.
bool IsTabCaption(int panel, int control) {
  return CtrlValue(panel, control, ui::UI_ATTR_CTRL_KIND) == ui::UI_KIND_LABEL &&
         CtrlName(panel, control).empty();
}

std::string LabelText(int panel, int control) {
  char text[512] = {};
  if (ui::GetCtrlValText(panel, control, text, sizeof text) < 0) return {};
  return text;
}

QWidget* FindWidget(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

QWidget* PanelSurface(int panel) { return FindWidget(QStringLiteral("morven-panel-%1").arg(panel)); }
QWidget* CtrlWidget(int panel, int control) {
  return FindWidget(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
}
QWidget* CaptionWidget(int panel, int control) {
  return FindWidget(QStringLiteral("morven-caption-%1-%2").arg(panel).arg(control));
}

QRect RectIn(QWidget* w, QWidget* ancestor) {
  return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

std::string Show(const QRect& r) {
  return "(top " + std::to_string(r.top()) + ", left " + std::to_string(r.left()) + ", height " +
         std::to_string(r.height()) + ", width " + std::to_string(r.width()) + ")";
}

// The label text a widget shows, for messages.
std::string WidgetText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  return {};
}

// WCAG contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Qt is not built with ThreadSanitizer: its own threads' work on shared
// data (and an event posted from another thread, read through Qt's queue)
// looks like races (as tests/mainwin/mainwin_test.cpp says).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:_dl_deallocate_tls\n"
         "race:QEvent::type\n";
}

namespace {
int started = 0;  // 0 not tried, 1 running, -1 failed
bool noDisplay = false;
std::string reason;
}  // namespace

bool Started() { return started == 1; }
bool NoDisplay() { return noDisplay; }

bool DisplayRequired() {
  const char* v = std::getenv("MORVEN_REQUIRE_DISPLAY");
  return v && *v && std::string(v) != "0";
}

bool StartOnce(std::string* why) {
  if (started == 0) {
    started = -1;
#ifdef REALWIN_VISA_LIBRARY
    setenv("MORVEN_VISA_LIBRARY", REALWIN_VISA_LIBRARY, 1);
#endif
    unsetenv("MORVEN_SIM_DEVICES");  // the bundled default device file
    unsetenv("MORVEN_HEADLESS");
    const int r = ui::StartRuntime(ui::UI_VIEW_QT);
    if (r != 0) {
      noDisplay = r == ui::UI_ERR_NO_DISPLAY;
      reason = std::string("Qt view did not start: ") + ui::LastStartError();
    } else {
      // A failed start tells why in a message popup, a modal dialog in the
      // Qt view: a queued answer closes it at once (the test fails with its
      // text, rather than wait for a click), and is taken back, with a
      // popup of the test's own, when the start showed none.
      ui::PopupRecord record;
      while (ui::TakePopupRecord(&record) == 1) {
      }
      ui::QueuePopupAnswer(ui::UI_POPUP_MESSAGE, "");
      const bool loaded = LoadInitialPanels(1, 0) == 1;
      std::string shown;
      int messages = 0;
      while (ui::TakePopupRecord(&record) == 1) {
        if (record.kind == ui::UI_POPUP_MESSAGE) ++messages;
        shown += std::string(": ") + record.text;
      }
      if (messages == 0) {
        ui::MessagePopup("realwin", "answered by the queued answer");
        while (ui::TakePopupRecord(&record) == 1) {
        }
      }
      if (loaded) {
        started = 1;
      } else {
        reason = "LoadInitialPanels failed" + shown;
      }
    }
  }
  if (why) *why = reason;
  return started == 1;
}

int FindSessionWindow(const std::string& resource) {
  for (int panel : Children(0)) {
    if (PanelText(panel, ui::UI_PANEL_RESOURCE_NAME) != "SESSION") continue;
    if (PanelValue(panel, ui::UI_PANEL_VISIBLE) != 1) continue;
    if (PanelText(panel, ui::UI_PANEL_TITLE).rfind(resource, 0) == 0) return panel;
  }
  return 0;
}

bool ClickTab(int panel, const std::string& caption) {
  for (int control : Controls(panel)) {
    if (!IsTabCaption(panel, control) || Trimmed(LabelText(panel, control)) != caption) continue;
    int top = 0, left = 0;
    ui::GetCtrlBoundingRect(panel, control, &top, &left, nullptr, nullptr);
    ui::SimulateClick(panel, control, 1, top, left);
    ui::ProcessSystemEvents();
    return true;
  }
  return false;
}

int ShownPage(int window) {
  for (int panel : Children(window))
    if (PanelText(panel, ui::UI_PANEL_RESOURCE_NAME) == "PAGE" &&
        PanelValue(panel, ui::UI_PANEL_VISIBLE) == 1)
      return panel;
  return 0;
}

int OpenSessionPage(const std::string& resource, const std::string& tab, int* window) {
  *window = 0;
  if (OpenVisaSession(resource.c_str()) != 1) return 0;
  *window = FindSessionWindow(resource);
  if (*window <= 0 || !ClickTab(*window, tab)) return 0;
  return ShownPage(*window);
}

std::vector<std::string> TabCaptions(int panel) {
  std::vector<int> controls = Controls(panel);
  // ListCtrls gives the drawing order; the ids give the order of making.
  std::vector<std::string> captions;
  std::vector<int> sorted(controls);
  std::sort(sorted.begin(), sorted.end());
  for (int control : sorted)
    if (IsTabCaption(panel, control)) captions.push_back(Trimmed(LabelText(panel, control)));
  return captions;
}

std::vector<std::string> ControlProblems(int window, int panel, const std::string& name) {
  std::vector<std::string> problems;
  const std::string where = PanelText(panel, ui::UI_PANEL_RESOURCE_NAME) + "." + name;
  const int control = ui::FindCtrlByName(panel, name.c_str());
  if (control <= 0) return {where + ": no such control"};

  // The model: the control shown, inside its panel; every panel up to the
  // window shown and inside its parent.
  if (CtrlValue(panel, control, ui::UI_ATTR_VISIBLE) != 1) problems.push_back(where + ": hidden");
  int top = 0, left = 0, height = 0, width = 0;
  ui::GetCtrlBoundingRect(panel, control, &top, &left, &height, &width);
  const int64_t panelHeight = PanelValue(panel, ui::UI_PANEL_HEIGHT);
  const int64_t panelWidth = PanelValue(panel, ui::UI_PANEL_WIDTH);
  if (top < 0 || left < 0 || top + height > panelHeight || left + width > panelWidth || height <= 0 ||
      width <= 0)
    problems.push_back(where + ": rectangle " + Show(QRect(left, top, width, height)) +
                       " not inside its panel of " + std::to_string(panelHeight) + " x " +
                       std::to_string(panelWidth));
  // Up the chain: every panel shown, and the control inside the window's
  // client area.
  QRect absolute(left, top, width, height);
  for (int p = panel; p != 0 && p != window;) {
    if (PanelValue(p, ui::UI_PANEL_VISIBLE) != 1)
      problems.push_back(where + ": panel " + PanelText(p, ui::UI_PANEL_RESOURCE_NAME) + " hidden");
    absolute.translate(static_cast<int>(PanelValue(p, ui::UI_PANEL_LEFT)),
                       static_cast<int>(PanelValue(p, ui::UI_PANEL_TOP)));
    p = static_cast<int>(PanelValue(p, ui::UI_PANEL_PARENT));
  }
  const QRect client(0, 0, static_cast<int>(PanelValue(window, ui::UI_PANEL_WIDTH)),
                     static_cast<int>(PanelValue(window, ui::UI_PANEL_HEIGHT)));
  if (!client.contains(absolute))
    problems.push_back(where + ": at " + Show(absolute) + " in the window, not inside its client area " +
                       Show(client));
  if (PanelValue(window, ui::UI_PANEL_VISIBLE) != 1) problems.push_back(where + ": window hidden");

  // The Qt view: the widget and its caption shown in the window and inside
  // the panel's surface (and so not clipped by it).
  QWidget* top_ = WindowWidget(window);
  QWidget* surface = PanelSurface(panel);
  QWidget* widget = CtrlWidget(panel, control);
  if (!top_ || !surface || !widget) {
    problems.push_back(where + ": no widget in the Qt view");
    return problems;
  }
  if (!top_->isVisible()) problems.push_back(where + ": window widget not shown");
  std::vector<QWidget*> parts{widget};
  if (QWidget* caption = CaptionWidget(panel, control)) parts.push_back(caption);
  for (QWidget* w : parts) {
    const std::string what = w == widget ? "widget" : "caption \"" + WidgetText(w) + "\"";
    if (!w->isVisibleTo(top_)) {
      problems.push_back(where + ": " + what + " not visible in the window");
      continue;
    }
    const QRect inSurface = RectIn(w, surface);
    if (!surface->rect().contains(inSurface))
      problems.push_back(where + ": " + what + " " + Show(inSurface) + " not inside the panel's surface " +
                         Show(surface->rect()));
    const QRect inWindow = RectIn(w, top_);
    if (!top_->rect().contains(inWindow))
      problems.push_back(where + ": " + what + " " + Show(inWindow) + " not inside the window " +
                         Show(top_->rect()));
  }
  // Text that does not fit its widget is cut off.
  if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) {
    if (widget->sizeHint().width() > widget->width())
      problems.push_back(where + ": text \"" + WidgetText(widget) + "\" needs " +
                         std::to_string(widget->sizeHint().width()) + " pixels, has " +
                         std::to_string(widget->width()));
  }
  // Captions and texts must stand out from the panel's background, dimmed
  // ones too (a dimmed field still says what it is).
  const QColor back = surface->palette().color(QPalette::Window);
  for (QWidget* w : parts) {
    if (WidgetText(w).empty()) continue;
    const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor text = w->palette().color(group, QPalette::WindowText);
    const double ratio = ContrastRatio(text, back);
    const double needed = w->isEnabled() ? 4.5 : 2.0;
    if (ratio < needed)
      problems.push_back(where + ": text \"" + WidgetText(w) + "\" in " + text.name().toStdString() + " on " +
                         back.name().toStdString() + (w->isEnabled() ? "" : " (dimmed)") +
                         ": contrast " + std::to_string(ratio) + ", needs " + std::to_string(needed));
  }
  return problems;
}

std::vector<std::string> PanelChainProblems(int window, int panel) {
  std::vector<std::string> problems;
  for (int p = panel; p != 0 && p != window;) {
    const int parent = static_cast<int>(PanelValue(p, ui::UI_PANEL_PARENT));
    if (parent <= 0) break;
    const QRect r(static_cast<int>(PanelValue(p, ui::UI_PANEL_LEFT)),
                  static_cast<int>(PanelValue(p, ui::UI_PANEL_TOP)),
                  static_cast<int>(PanelValue(p, ui::UI_PANEL_WIDTH)),
                  static_cast<int>(PanelValue(p, ui::UI_PANEL_HEIGHT)));
    const QRect outer(0, 0, static_cast<int>(PanelValue(parent, ui::UI_PANEL_WIDTH)),
                      static_cast<int>(PanelValue(parent, ui::UI_PANEL_HEIGHT)));
    if (!outer.contains(r))
      problems.push_back("panel " + PanelText(p, ui::UI_PANEL_RESOURCE_NAME) + " " + Show(r) +
                         " not inside " + PanelText(parent, ui::UI_PANEL_RESOURCE_NAME) + " " + Show(outer));
    p = parent;
  }
  return problems;
}

std::vector<std::string> OverlapProblems(int panel) {
  struct Part {
    std::string name;
    QRect rect;
    int control;
  };
  std::vector<Part> parts;
  QWidget* surface = PanelSurface(panel);
  if (!surface) return {"no surface for panel " + std::to_string(panel)};
  const std::string pname = PanelText(panel, ui::UI_PANEL_RESOURCE_NAME);
  for (int control : Controls(panel)) {
    const int64_t kind = CtrlValue(panel, control, ui::UI_ATTR_CTRL_KIND);
    if (kind == ui::UI_KIND_BOX || kind == ui::UI_KIND_TIMER) continue;
    QWidget* widget = CtrlWidget(panel, control);
    if (!widget || !widget->isVisibleTo(surface)) continue;
    std::string name = CtrlName(panel, control);
    if (name.empty()) name = "label \"" + WidgetText(widget) + "\"";
    parts.push_back({pname + "." + name, RectIn(widget, surface), control});
    if (QWidget* caption = CaptionWidget(panel, control); caption && caption->isVisibleTo(surface))
      parts.push_back({pname + "." + name + " caption", RectIn(caption, surface), control});
  }
  std::vector<std::string> problems;
  for (size_t i = 0; i < parts.size(); ++i)
    for (size_t j = i + 1; j < parts.size(); ++j)
      if (parts[i].control != parts[j].control && parts[i].rect.intersects(parts[j].rect))
        problems.push_back(parts[i].name + " " + Show(parts[i].rect) + " overlaps " + parts[j].name + " " +
                           Show(parts[j].rect));
  return problems;
}

QWidget* WindowWidget(int panel) {
  QWidget* surface = PanelSurface(panel);
  return surface ? surface->window() : nullptr;
}

bool SaveWindowPicture(int window, const std::string& path) {
  ui::ProcessDrawEvents();
  QWidget* top = WindowWidget(window);
  if (!top) return false;
  // Written whole under another name and renamed: another run of the same
  // program at the same time reads either picture, never half of one.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  return top->grab().save(&file, "PNG") && file.commit();
}

QWidget* CtrlWidget(int panel, const char* name) { return CtrlWidget(panel, ui::FindCtrlByName(panel, name)); }

}  // namespace realwin
