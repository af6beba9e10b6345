# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# The long options `PROGRAM --help` shows and those the OPTIONS section of
# its manual page describes are the same set. An output that does not list
# --help itself (a bare usage line) is compared with the page's options less
# --help and --version.
# Given: PROGRAM (the program), PAGE (its docs/man/NAME.1.in).

# Every --option in TEXT, sorted and without duplicates, into VAR.
function(long_options text var)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" found "${text}")
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

get_filename_component(name ${PAGE} NAME_WE)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --help
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
long_options("${out}\n${err}" help_options)
if(NOT help_options)
  message(FATAL_ERROR "${name} --help (status ${status}) shows no --options:\n${out}${err}")
endif()

file(READ ${PAGE} page)
string(FIND "${page}" "\n.SH OPTIONS\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${PAGE} has no OPTIONS section")
endif()
string(SUBSTRING "${page}" ${start} -1 options)
string(LENGTH "\n.SH OPTIONS\n" skip)
string(SUBSTRING "${options}" ${skip} -1 options)
string(FIND "${options}" "\n.SH " end)
if(end GREATER_EQUAL 0)
  string(SUBSTRING "${options}" 0 ${end} options)
endif()
# Options are written \-\-name in roff.
string(REPLACE "\\-" "-" options "${options}")
long_options("${options}" page_options)

set(compared "${page_options}")
if(NOT "--help" IN_LIST help_options)
  list(REMOVE_ITEM compared --help --version)
  message(STATUS "${name} --help does not list --help: comparing without --help and --version")
endif()
if(NOT help_options STREQUAL compared)
  message(FATAL_ERROR "${name} --help and ${name}(1) differ:\n  --help:  ${help_options}\n"
                      "  ${name}(1) OPTIONS: ${compared}\n--- ${name} --help\n${out}${err}")
endif()
message(STATUS "the same options: ${help_options}")
