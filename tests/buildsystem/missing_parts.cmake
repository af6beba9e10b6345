# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# A part of the build that is missing stops configure with a message naming
# it, instead of leaving the product out. On a copy of the source tree (SOURCE,
# without its build folders) in WORK, each case takes one folder or file
# away, configures, and puts it back.
#   case (path taken away)          the message must name
set(cases
  "toolslib/toolbox"                "toolslib/toolbox/"
  "prefs"                           "prefs/"
  "core"                            "core/"
  "session/tabscript.cpp"           "tabscript.cpp"
  "tests/session/CMakeLists.txt"    "tests/session/"
  "resources/visaio.uir"            "resources/visaio.uir")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/source)
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(entry ${entries})
  if(NOT entry MATCHES "^(build.*|\\.git|\\.cache)$")
    file(COPY ${SOURCE}/${entry} DESTINATION ${WORK}/source)
  endif()
endforeach()

# The whole copy configures.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/whole -DMORVEN_BUILD_BENCH=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the whole copy does not configure:\n${err}")
endif()

while(cases)
  list(POP_FRONT cases path named)
  file(RENAME ${WORK}/source/${path} ${WORK}/taken-away)
  file(REMOVE_RECURSE ${WORK}/build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -DMORVEN_BUILD_BENCH=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(RENAME ${WORK}/taken-away ${WORK}/source/${path})
  string(REPLACE "\n" " " message "${err}")
  string(REGEX REPLACE " +" " " message "${message}")
  if(status EQUAL 0)
    message(FATAL_ERROR "without ${path} configure still succeeds")
  endif()
  string(FIND "${message}" "${named}" at)
  if(at LESS 0)
    message(FATAL_ERROR "without ${path} configure fails, but its message does not name ${named}:\n${err}")
  endif()
endwhile()
