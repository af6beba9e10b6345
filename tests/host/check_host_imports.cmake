# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# What the morven EXECUTABLE takes from LIBRARY (libmorven.so) is among the
# nine entry points and EXTENSIONS (the documented extension interface,
# docs/host.md; a ;-list, empty when there is none): the host reads nothing
# else of the system library across its boundary. And EXECUTABLE defines no
# VISA function (vi...) of its own: no copy of the binding's forwarders.
foreach(file ${EXECUTABLE} ${LIBRARY})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} does not exist")
  endif()
endforeach()
execute_process(COMMAND nm -D --undefined-only ${EXECUTABLE}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${EXECUTABLE}")
endif()
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(nine LoadInitialPanels OpenVisaSession CloseAllWindows UpdatePanelPrefs QueryReallyQuit
         CloseAllExtResources InstallWindowHook GetMorvenPathNames _SetDir_)

set(library_names "")
string(REPLACE "\n" ";" lines "${defined}")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    list(APPEND library_names ${CMAKE_MATCH_1})
  endif()
endforeach()
set(taken "")
string(REPLACE "\n" ";" lines "${undefined}")
foreach(line ${lines})
  if(line MATCHES "^ +[A-Za-z] ([^@ ]+)" AND CMAKE_MATCH_1 IN_LIST library_names)
    list(APPEND taken ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT "LoadInitialPanels" IN_LIST taken)
  message(FATAL_ERROR "${EXECUTABLE} does not take LoadInitialPanels from ${LIBRARY}: the check reads nothing")
endif()
foreach(name ${taken})
  if(NOT name IN_LIST nine AND NOT name IN_LIST EXTENSIONS)
    message(FATAL_ERROR "${EXECUTABLE} takes ${name} from ${LIBRARY}, which is neither one of the nine "
                        "entry points nor of the documented extension interface")
  endif()
endforeach()

execute_process(COMMAND nm --defined-only ${EXECUTABLE}
  OUTPUT_VARIABLE own RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${EXECUTABLE}")
endif()
string(REPLACE "\n" ";" lines "${own}")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (vi[A-Z][A-Za-z0-9]*)$")
    message(FATAL_ERROR "${EXECUTABLE} defines ${CMAKE_MATCH_1}: a VISA binding of its own")
  endif()
endforeach()
