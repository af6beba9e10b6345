# SPDX-License-Identifier: MIT
# Runs MORVEN ARGS --script SCRIPT (history_recall.txt) and checks the
# recall and the end of `history`: the history file beside morven.ini may
# hold earlier runs' writes of the resource, which come first.
set(command ${MORVEN} ${ARGS} --script ${SCRIPT})
execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 50)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
set(want [=[WRITE\.DATA = "\*TRG\\\\n"
WRITE\.DATA = "CONF:VOLT 1\\\\n"
WRITE\.DATA = "draft"
(history: "[^
]*"
)*history: "CONF:VOLT 1\\\\n"
history: "\*TRG\\\\n"
$]=])
if(NOT out MATCHES "${want}")
  message(FATAL_ERROR "transcript not as expected:\n${out}\nstderr:\n${err}")
endif()
