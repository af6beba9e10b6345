# SPDX-License-Identifier: MIT
# The uninstall target's script: removes every file (or link) that
# MANIFEST (a build folder's install_manifest.txt, written by
# `cmake --install`) lists, then the folders of Morven's own (named morven or
# MorvenVisa, or below one) that it left empty. Other folders (bin/,
# share/man/man1/) stay even when empty: they may be anyone's.
#   cmake -DMANIFEST=build/install_manifest.txt -P Uninstall.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (run cmake --install first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(folders "")
foreach(file ${files})
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "could not remove ${file}")
    endif()
  else()
    message(STATUS "Not there: ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  while(folder MATCHES "/(morven|MorvenVisa)(/|$)")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
# Deepest first, so that a folder's subfolders are gone before it.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
# rmdir removes a folder only when it is empty (hidden files count).
foreach(folder ${folders})
  if(IS_DIRECTORY "${folder}")
    execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE ignored ERROR_QUIET)
  endif()
endforeach()
