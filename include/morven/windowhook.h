// SPDX-License-Identifier: MIT
/*
 * morven/windowhook.h - the notifications a host hears through the window
 * hook of libmorven.so (InstallWindowHook in morven/exports.h). The system's
 * own modules raise them through CallWindowHook (morven/core.h).
 */
#ifndef MORVEN_WINDOWHOOK_H
#define MORVEN_WINDOWHOOK_H

#include <stdint.h>

/* Notification codes. */
enum {
  MORVEN_HOOK_LAST_WINDOW_CLOSED = 1001, /* on the UI thread */
  MORVEN_HOOK_HELP_SHOWN = 1002          /* "CR-visa.hlp" shown in the help viewer */
};

typedef void (*MorvenWindowHook)(int32_t code);

#endif
