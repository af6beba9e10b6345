// SPDX-License-Identifier: MIT
// The host's keys without the Qt view: the headless view has no keyboard.
#include "keys.h"

void InstallWindowKeys(int, void (*)()) {}
