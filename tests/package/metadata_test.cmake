# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# The desktop entry and the AppStream metainfo pass their validators
# (appstreamcli validate --no-net, desktop-file-validate: no errors and no
# warnings), name the licence, and the newest release of the metainfo and
# of the change log is VERSION.
# Given: SOURCE, VERSION, APPSTREAMCLI and DESKTOP_FILE_VALIDATE (programs,
# or blank/NOTFOUND: the test is skipped, saying which is missing).
set(metainfo ${SOURCE}/resources/desktop/org.morven.Morven.metainfo.xml)
set(desktop ${SOURCE}/resources/desktop/morven.desktop)

file(READ ${metainfo} text)
if(NOT text MATCHES "<project_license>MIT</project_license>")
  message(FATAL_ERROR "${metainfo} does not name the MIT licence")
endif()
if(NOT text MATCHES "<release version=\"([^\"]*)\"")
  message(FATAL_ERROR "${metainfo} names no release")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${metainfo}: the newest release is ${CMAKE_MATCH_1}, the project's version ${VERSION}")
endif()
file(STRINGS ${SOURCE}/packaging/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^morven \\(${VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog's newest entry is not version ${VERSION}: ${first}")
endif()
file(READ ${SOURCE}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) [0-9]+ The Morven developers\n")
  message(FATAL_ERROR "LICENSE is not the MIT licence of the Morven developers")
endif()

set(missing "")
if(NOT APPSTREAMCLI)
  list(APPEND missing "appstreamcli (appstream)")
endif()
if(NOT DESKTOP_FILE_VALIDATE)
  list(APPEND missing "desktop-file-validate (desktop-file-utils)")
endif()
if(missing)
  message("SKIPPED: not installed: ${missing}")
  return()
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net ${metainfo}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
# Errors and warnings fail; infos and pedantic notes are shown.
if(NOT status STREQUAL "0" OR "${out}${err}" MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "appstreamcli validate --no-net ${metainfo}: ${status}\n${out}${err}")
endif()
message(STATUS "appstreamcli: ${out}")
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${desktop}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status STREQUAL "0" OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${desktop}: ${status}\n${out}${err}")
endif()
