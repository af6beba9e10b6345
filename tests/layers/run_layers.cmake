# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Runs the layer check (check_layers.cmake) on a source tree.
#   cmake -DSOURCE=<tree> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DWITH_QT=ON|OFF -DMODE=tree|planted -P run_layers.cmake
# MODE tree: configures SOURCE in WORK for its link edges and checks it.
# MODE planted: on a copy of SOURCE (without its build and hidden folders),
# the unmodified copy must pass; then each case plants one use against the
# table (an include upward, across the islands or past a narrow use, a link
# edge upward, a folder of no module, a cycle in the table) and the check
# must fail naming it.
foreach(var SOURCE WORK GENERATOR MODE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_layers.cmake: set ${var}")
  endif()
endforeach()
set(here ${CMAKE_CURRENT_LIST_DIR})

# Configures TREE into WORK/build, writing its link edges into WORK/links.txt.
function(configure_links tree)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK}/build -G ${GENERATOR}
            -DMORVEN_BUILD_BENCH=OFF -DMORVEN_WITH_QT=${WITH_QT}
            -DCMAKE_PROJECT_Morven_INCLUDE=${here}/link_edges.cmake
            -DMORVEN_LINK_EDGES=${WORK}/links.txt
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${tree} does not configure:\n${err}")
  endif()
endfunction()

# Runs the check on TREE; STATUS and MESSAGE (whitespace folded) come back.
function(run_check tree status_var message_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DLINKS=${WORK}/links.txt -P ${here}/check_layers.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
  set(${status_var} ${status} PARENT_SCOPE)
  set(${message_var} "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(MODE STREQUAL "tree")
  configure_links(${SOURCE})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE} -DLINKS=${WORK}/links.txt -P ${here}/check_layers.cmake
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the tree does not follow the table of layers")
  endif()
  return()
endif()

# A copy of the tree: every entry of the top folder but hidden ones and
# build folders.
set(tree ${WORK}/tree)
file(MAKE_DIRECTORY ${tree})
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(entry ${entries})
  if(NOT entry MATCHES "^\\." AND NOT EXISTS ${SOURCE}/${entry}/CMakeCache.txt)
    file(COPY ${SOURCE}/${entry} DESTINATION ${tree})
  endif()
endforeach()

configure_links(${tree})
run_check(${tree} status message)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the unmodified copy fails the check: ${message}")
endif()

# Each case: the file, the text replaced in it ("" appends), its
# replacement, and what the check's message must name.
set(cases
  help/src/helpdb.cpp "" "#include \"morven/ops.h\""
  "help/src/helpdb.cpp includes \"morven/ops.h\", the header ops/include/morven/ops.h of ops, which help may not use"

  prefs/prefs.cpp "" "#include \"morven/session.h\""
  "prefs/prefs.cpp includes \"morven/session.h\", the header session/include/morven/session.h of session"

  core/src/core.cpp "" "#include <morven/session.h>"
  "core/src/core.cpp includes <morven/session.h>, the header session/include/morven/session.h of session"

  visa/src/binding.cpp "" "#include \"devfile.h\""
  "visa/src/binding.cpp includes \"devfile.h\", the header simvisa/devices/devfile.h of simvisa"

  simvisa/api/api.cpp "" "#include <morven/visabinding.h>"
  "simvisa/api/api.cpp includes <morven/visabinding.h>, the header visa/include/morven/visabinding.h of visa"

  apps/morven/main.cpp "" "#include \"morven/host.h\""
  "apps/morven/main.cpp includes \"morven/host.h\", the header host/include/morven/host.h of host"

  core/CMakeLists.txt "" "target_link_libraries(morven_core PRIVATE morven_ops_io)"
  "morven_core (core/) links morven_ops_io of ops, which core may not use"

  apps/morven/CMakeLists.txt "" "target_link_libraries(morven_host_app PUBLIC morven_host)"
  "morven_host_app (apps/morven/) links morven_host of host, which apps may not use"

  newpart/part.cpp "" "// a folder the table does not have"
  "newpart/ belongs to no module of the table"

  docs/architecture.md "| common | `include/`, `.` | |" "| common | `include/`, `.` | apps |"
  "the table has a cycle through common")

while(cases)
  list(POP_FRONT cases file old new named)
  set(path ${tree}/${file})
  set(existed OFF)
  set(original "")
  if(EXISTS ${path})
    set(existed ON)
    file(READ ${path} original)
  endif()
  if(old STREQUAL "")
    set(planted "${original}\n${new}\n")
  else()
    string(FIND "${original}" "${old}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${file} does not hold the text to replace: ${old}")
    endif()
    string(REPLACE "${old}" "${new}" planted "${original}")
  endif()
  file(WRITE ${path} "${planted}")
  if(file MATCHES "CMakeLists\\.txt$")
    configure_links(${tree})
  endif()
  run_check(${tree} status message)
  if(existed)
    file(WRITE ${path} "${original}")
  else()
    get_filename_component(folder ${path} DIRECTORY)
    file(REMOVE_RECURSE ${folder})
  endif()
  if(file MATCHES "CMakeLists\\.txt$")
    configure_links(${tree})
  endif()
  if(status EQUAL 0)
    message(FATAL_ERROR "with \"${new}\" in ${file} the check still passes")
  endif()
  string(FIND "${message}" "${named}" at)
  if(at LESS 0)
    message(FATAL_ERROR "with \"${new}\" in ${file} the check fails, but does not say: ${named}\nIt says: ${message}")
  endif()
endwhile()
