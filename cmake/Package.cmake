# SPDX-License-Identifier: MIT
# The Debian package: `cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (GNUInstallDirs' multiarch library folder)
# gives morven_VERSION_ARCH.deb, its binaries stripped, and their debug
# symbols in morven-dbgsym_VERSION_ARCH.ddeb. Depends are found by
# dpkg-shlibdeps from what the binaries link (Qt, yaml-cpp, fmt, the C and
# C++ run-times); what the VISA library loads with dlopen when a feature
# needs it is recommended (libusb-1.0 for USBTMC instruments).
# tests/package/ builds, checks, installs and removes it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Morven developers")
set(CPACK_PACKAGE_CONTACT "The Morven developers <morven@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "try out VISA operations by hand on instruments")
set(CPACK_PACKAGE_DESCRIPTION
  "Morven opens a session window for a VISA resource (GPIB, serial, USBTMC,
VXI-11, HiSLIP or a raw TCPIP socket) and lets you try each VISA operation
by hand: reads and writes with escapes, register I/O, events, attributes,
locks and block moves, each with its status and help.
It ships its own VISA library, libmorvenvisa.so.1, with simulated
instruments described in device files, which any other VISA client (PyVISA,
a C program) can load too.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# CPack's Debian generator splits each binary's debug symbols into the
# -dbgsym package and strips it itself (CPACK_STRIP_FILES would leave it
# nothing to split).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://morven.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/morven)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libusb-1.0-0")
# libmorvenvisa.so.1 is in the loader's folders: the package activates the
# ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
