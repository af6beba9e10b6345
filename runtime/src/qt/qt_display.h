// SPDX-License-Identifier: MIT
// Whether Qt can open a display, asked before a QApplication exists: Qt
// ends the process when no platform plugin can start, so the view checks
// first and reports the reason instead.
#pragma once

#include <string>

namespace ui::detail::qt {

// True when one of the platforms Qt would try (the -platform argument,
// QT_QPA_PLATFORM, or the default) can start; otherwise false and *why.
bool DisplayAvailable(int argc, char** argv, std::string* why);

}  // namespace ui::detail::qt
