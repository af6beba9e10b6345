# SPDX-License-Identifier: MIT
# Runs MORVEN ARGS --trace TRACE --script SCRIPT and checks that the trace
# file holds exactly the entries the script's `trace` commands printed (the
# calls the script caused, none of the start-up's), among them the query.
file(REMOVE ${TRACE})
set(command ${MORVEN} ${ARGS} --trace ${TRACE} --script ${SCRIPT})
execute_process(COMMAND ${command}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 50)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT EXISTS ${TRACE})
  message(FATAL_ERROR "no trace file written")
endif()
file(STRINGS ${TRACE} lines)
string(REPLACE "\n" ";" transcript "${out}")
set(shown "")
foreach(line IN LISTS transcript)
  if(line MATCHES "^ *[0-9]+ t[0-9]+ 0x")
    list(APPEND shown "${line}")
  endif()
endforeach()
if(NOT lines STREQUAL shown)
  message(FATAL_ERROR "trace file and `trace` output differ\n--- file\n${lines}\n--- transcript\n${out}")
endif()
list(GET lines 0 first)
if(NOT first MATCHES "viOpen\\(sesn=0x[0-9A-F]+, rsrc=\"GPIB0::5::INSTR\", .*\\) = VI_SUCCESS \\(0x00000000\\) [0-9]+ us$")
  message(FATAL_ERROR "the first entry is not the script's open: ${first}")
endif()
foreach(want
    "\\[GPIB0::5::INSTR\\] viWrite\\(buf=\"\\*IDN\\?\\\\n\" \\(6 bytes\\), cnt=6, retCnt=6\\) = VI_SUCCESS"
    "\\[GPIB0::5::INSTR\\] viRead\\(buf=\"[^\"]*SIM-DMM[^\"]*\" \\([0-9]+ bytes\\), cnt=100, retCnt=[0-9]+\\) = VI_SUCCESS"
    "\\[GPIB0::5::INSTR\\] viClose\\(\\) = VI_SUCCESS")
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "no entry matching ${want}\n${out}")
  endif()
endforeach()
if(out MATCHES "viOpenDefaultRM")
  message(FATAL_ERROR "the start-up's calls are in the trace\n${out}")
endif()
