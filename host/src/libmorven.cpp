// SPDX-License-Identifier: MIT
// libmorven.so is made of the system's static modules, linked whole; this
// file only gives the shared library a source of its own.
#include "morven/exports.h"
