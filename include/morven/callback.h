// Marks a callback that the resource files bind, so that libmorven.so
// exports it under its name (its version script exports exactly the nine
// entry points and the callbacks of the combined callback-name table).
#pragma once

#define MORVEN_CALLBACK __attribute__((visibility("default")))
