# SPDX-License-Identifier: MIT
# Runs MORVEN ARGS [--script SCRIPT], checks its exit status against STATUS
# and, when EXPECTED is given, its standard output against that file.
set(command ${MORVEN} ${ARGS})
if(SCRIPT)
  list(APPEND command --script ${SCRIPT})
endif()
execute_process(COMMAND ${command}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 50)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(EXPECTED)
  file(READ ${EXPECTED} expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "transcript differs\n--- expected\n${expected}--- got\n${out}--- stderr\n${err}")
  endif()
endif()
