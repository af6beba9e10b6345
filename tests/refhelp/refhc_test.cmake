# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# refhc: a good source compiles and comes back as source that compiles to
# the same bytes; a bad one is refused with its file name and line, and
# nothing is written.
file(WRITE ${WORK}/good.txt "@section S\n@topic A\n@title T\n\nSee [[B]].\n@topic B\n@title U\n\n- x\n")
execute_process(COMMAND ${REFHC} ${WORK}/good.txt ${WORK}/good.hlp RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "refhc refused a good source: ${err}")
endif()
execute_process(COMMAND ${REFHC} --source ${WORK}/good.hlp ${WORK}/back.txt RESULT_VARIABLE status ERROR_VARIABLE err)
execute_process(COMMAND ${REFHC} ${WORK}/back.txt ${WORK}/back.hlp RESULT_VARIABLE status2 ERROR_VARIABLE err2)
file(SHA256 ${WORK}/good.hlp a)
file(SHA256 ${WORK}/back.hlp b)
if(NOT status EQUAL 0 OR NOT status2 EQUAL 0 OR NOT a STREQUAL b)
  message(FATAL_ERROR "round trip through --source: ${err} ${err2}")
endif()

file(REMOVE ${WORK}/bad.hlp)
file(WRITE ${WORK}/bad.txt "@section S\n@topic A\n@title T\n\nSee [[Nowhere]].\n")
execute_process(COMMAND ${REFHC} ${WORK}/bad.txt ${WORK}/bad.hlp RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^bad.txt:5: link to unknown topic \"Nowhere\"" OR EXISTS ${WORK}/bad.hlp)
  message(FATAL_ERROR "refhc took a bad source (status ${status}): ${err}")
endif()
file(WRITE ${WORK}/junk.hlp "not a help file at all, but long enough to hold a header")
execute_process(COMMAND ${REFHC} --source ${WORK}/junk.hlp ${WORK}/junk.txt RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "junk.hlp: not a reference help file" OR EXISTS ${WORK}/junk.txt)
  message(FATAL_ERROR "refhc --source took a bad file (status ${status}): ${err}")
endif()
