# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# The defined dynamic symbols of LIBRARY are exactly NAMES: the nine entry
# points and the callbacks of the combined table. The VISA forwarders above
# all must stay inside.
execute_process(COMMAND nm -D -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
file(STRINGS ${NAMES} allowed)
set(nine LoadInitialPanels OpenVisaSession CloseAllWindows UpdatePanelPrefs QueryReallyQuit
         CloseAllExtResources InstallWindowHook GetMorvenPathNames _SetDir_)
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^(]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
# Every name of the list: the nine and each callback the resource files bind.
foreach(name ${nine} ${allowed})
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "${name} is not exported:\n${out}")
  endif()
endforeach()
foreach(name ${exported})
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "${name} is exported but is neither an entry point nor a callback:\n${out}")
  endif()
endforeach()
if("viOpen" IN_LIST exported OR "viOpenDefaultRM" IN_LIST exported)
  message(FATAL_ERROR "a VISA forwarder is exported")
endif()
