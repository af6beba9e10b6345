// SPDX-License-Identifier: MIT
// The host's keys that work in every window of morven (Qt view only): Ctrl+Q
// asks to quit as the main window's Quit button does, Ctrl+W closes the
// session window that has the focus (as its title bar's close does). UI
// thread.
#pragma once

// Installs both on the main window's panel; quit is what Quit does.
void InstallWindowKeys(int mainPanel, void (*quit)());
