// SPDX-License-Identifier: MIT
// The Qt view test helpers (qt_test_support.h).
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <thread>

// Qt is not built with ThreadSanitizer: its own inner races are not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:QEvent::type\n";
}

namespace qtsupport {

void OnUiThread(int* module, const ui::CallbackName* callbacks, const std::function<void()>& body) {
  std::thread t([&] {
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_QT), 0) << ui::LastStartError();
    if (callbacks && !ui::IsLibraryAttached(module)) {
      ASSERT_EQ(ui::AttachLibrary(module, callbacks), 0);
    }
    body();
    ui::StopRuntime();
  });
  t.join();
}

QWidget* Named(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

QWidget* CtrlWidget(int panel, int control) {
  return Named(QStringLiteral("morven-ctrl-%1-%2").arg(panel).arg(control));
}

}  // namespace qtsupport
