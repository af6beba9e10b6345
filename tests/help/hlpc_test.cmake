# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# hlpc: a good source compiles to the bytes the format gives; faults of the
# source are refused with their line.
file(WRITE ${WORK}/good.txt "# comment\n[A]\n\nfirst line\n\\# not a comment\n\n[BC]\nsecond\n")
execute_process(COMMAND ${HLPC} ${WORK}/good.txt ${WORK}/good.hlp RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hlpc refused a good source: ${err}")
endif()
file(READ ${WORK}/good.hlp hex HEX)
# Header: SI95, N = 2, S = 6, B = 2 (the smallest prime >= N), 48 reserved zero bytes.
string(SUBSTRING "${hex}" 0 32 header)
if(NOT header STREQUAL "53493935020000000600000002000000")
  message(FATAL_ERROR "header ${header}")
endif()
# Name block 01 'A' 02 'B' 'C' 00, then offsets 86, 112 and lengths 26, 6.
string(SUBSTRING "${hex}" 128 44 rest)
if(NOT rest STREQUAL "01410242430056000000700000001a00000006000000")
  message(FATAL_ERROR "name block and arrays ${rest}")
endif()
string(SUBSTRING "${hex}" 172 -1 texts)
string(HEX "first line\n# not a comment" t1)
string(HEX "second" t2)
if(NOT texts STREQUAL "${t1}${t2}")
  message(FATAL_ERROR "texts ${texts}")
endif()

foreach(bad "text before\n[A]\nx\n" "[A]\nx\n[A]\ny\n" "[A B]\nx\n" "[]\n" "[A]x\n")
  file(WRITE ${WORK}/bad.txt "${bad}")
  execute_process(COMMAND ${HLPC} ${WORK}/bad.txt ${WORK}/bad.hlp RESULT_VARIABLE status ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "bad.txt:[0-9]+: ")
    message(FATAL_ERROR "hlpc took a bad source (${bad}): ${err}")
  endif()
endforeach()
