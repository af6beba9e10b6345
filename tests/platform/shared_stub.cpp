// SPDX-License-Identifier: MIT
// Intentionally empty: the library's content is the platform archive.
