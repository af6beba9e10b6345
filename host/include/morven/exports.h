// SPDX-License-Identifier: MIT
/*
 * morven/exports.h - the nine entry points of libmorven.so, for hosts.
 *
 * Calling order: InstallWindowHook (optional, any time), LoadInitialPanels
 * once, then any number of OpenVisaSession, CloseAllWindows,
 * UpdatePanelPrefs and QueryReallyQuit, and finally CloseAllExtResources.
 * 16-bit results are booleans: 1 yes or success, 0 otherwise.
 * docs/host.md describes the threads and the notifications.
 */
#ifndef MORVEN_EXPORTS_H
#define MORVEN_EXPORTS_H

#include <stdint.h>

/* The notification codes and MorvenWindowHook. */
#include "morven/windowhook.h"

#define MORVEN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the user interface: standalone attaches the panel runtime to the
 * library (and loads the help database); ownThread runs the UI on a thread
 * of the library's own, reached from other threads by a window message. */
MORVEN_EXPORT int16_t LoadInitialPanels(int16_t standalone, int16_t ownThread);
/* Opens a VISA session to the resource and gives it a session window. */
MORVEN_EXPORT int16_t OpenVisaSession(const char* resourceName);
MORVEN_EXPORT void CloseAllWindows(void);
/* Re-reads "morven.ini" beside the library; the next window uses it. */
MORVEN_EXPORT void UpdatePanelPrefs(void);
/* 1 when the host may quit (no session open, or the user agreed). */
MORVEN_EXPORT int16_t QueryReallyQuit(void);
/* Closes every window, the resource manager session and the help database. */
MORVEN_EXPORT void CloseAllExtResources(void);
MORVEN_EXPORT void InstallWindowHook(MorvenWindowHook hook);
/* "MORVEN" and "CR-visa.hlp"; the texts stay valid for the library's life. */
MORVEN_EXPORT void GetMorvenPathNames(const char** appName, const char** helpFile);
/* Makes the directory (NULL: the library's own) the current directory. */
MORVEN_EXPORT void _SetDir_(const char* path);

#ifdef __cplusplus
}
#endif

#endif
