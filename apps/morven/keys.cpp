// SPDX-License-Identifier: MIT
// The host's keys that work in every window of morven: application-wide Qt
// shortcuts made on the main window. Ctrl+W closes the session window that
// is active by the close request its title bar sends (a QCloseEvent, which
// the view turns into the panel's close event), so the window closes as
// any close of it does; the main window is left alone (its close is Quit,
// which Ctrl+Q asks for).
#include "keys.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include <cstring>
#include <vector>

#include "morven/ui.h"

namespace {

QWidget* PanelWindow(int panel) {
  const QString name = QStringLiteral("morven-panel-%1").arg(panel);
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w->window();
  return nullptr;
}

// The top-level session panel whose window is active, or 0.
int ActiveSessionPanel() {
  QWidget* active = QApplication::activeWindow();
  if (!active) return 0;
  const int count = ui::ListPanels(0, nullptr, 0);
  std::vector<int> panels(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) ui::ListPanels(0, panels.data(), count);
  for (int panel : panels) {
    char name[64] = {};
    ui::GetPanelAttributeText(panel, ui::UI_PANEL_RESOURCE_NAME, name, sizeof name);
    if (std::strcmp(name, "SESSION") == 0 && PanelWindow(panel) == active) return panel;
  }
  return 0;
}

}  // namespace

void InstallWindowKeys(int mainPanel, void (*quit)()) {
  QWidget* top = PanelWindow(mainPanel);
  if (!top) return;
  auto* quitKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), top);
  quitKey->setContext(Qt::ApplicationShortcut);
  QObject::connect(quitKey, &QShortcut::activated, [quit] { quit(); });
  auto* closeKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+W")), top);
  closeKey->setContext(Qt::ApplicationShortcut);
  QObject::connect(closeKey, &QShortcut::activated, [] {
    if (ActiveSessionPanel() > 0) QApplication::activeWindow()->close();
  });
}
