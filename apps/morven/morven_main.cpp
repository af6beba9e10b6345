// SPDX-License-Identifier: MIT
// morven's main: everything else is in the host's library (main.cpp), which
// tests also link to drive the main window in a process of their own.
#include "app.h"

int main(int argc, char** argv) { return MorvenMain(argc, argv); }
