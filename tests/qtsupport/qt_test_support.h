// SPDX-License-Identifier: MIT
// Helpers of the test programs that drive the panel runtime's Qt view
// (QT_QPA_PLATFORM=offscreen): the runtime runs on a thread of its own, the
// test's body on that thread, and widgets are found by the object names the
// view gives them. Linking this library also brings the ThreadSanitizer
// suppressions for Qt, which is not built with it.
#pragma once

#include <functional>

#include <QString>

#include "morven/ui.h"

class QWidget;

namespace qtsupport {

// Starts the Qt view on a new thread, attaches `module` with `callbacks`
// once per process (when callbacks is given), runs body there, stops the
// runtime and joins the thread. A failed start is a fatal test failure.
void OnUiThread(int* module, const ui::CallbackName* callbacks, const std::function<void()>& body);

// The first widget with this object name; nullptr when none.
QWidget* Named(const QString& name);
// The widget of a control ("morven-ctrl-PANEL-CONTROL"); nullptr when none.
QWidget* CtrlWidget(int panel, int control);

}  // namespace qtsupport
