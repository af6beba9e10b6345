# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# `cmake --install --strip` into a fresh prefix, which is then moved
# (everything it holds must be found relative to itself); from there:
#   - the installed layout holds the product and nothing of the tests, the
#     private libraries in LIBDIR/morven, libmorvenvisa.so.1 by its SONAME,
#     the binaries stripped;
#   - P/bin/morven --headless --script prints the typical request's transcript,
#     and reads the user's morven.ini from $XDG_CONFIG_HOME/morven;
#   - a C client builds with `pkg-config --cflags --libs morvenvisa` alone and
#     asks the simulated GPIB0::5::INSTR for its identity;
#   - the same client builds through find_package(MorvenVisa);
#   - the uninstall target removes a fresh install again, and only it.
# Given: BUILD (the build folder), LIBDIR (CMAKE_INSTALL_LIBDIR), WORK (a folder of this test), SCRIPT and
# EXPECTED (the typical request), CLIENT_DIR (client.c, cmake_client/),
# CC, GENERATOR, SANITIZE_FLAGS (the sanitizer build's flags, blank-separated,
# for the clients), LSAN_SUPPRESSIONS.

function(run)
  cmake_parse_arguments(R "" "OUT;ERR;WHAT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${R_WHAT} failed (${status})\n${R_COMMAND}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  if(R_OUT)
    set(${R_OUT} "${out}" PARENT_SCOPE)
  endif()
  if(R_ERR)
    set(${R_ERR} "${err}" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/registry ${WORK}/config)
set(first ${WORK}/first-prefix)
set(P ${WORK}/moved-prefix)
run(WHAT "cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${first} --strip)
file(RENAME ${first} ${P})

# ---- the layout
foreach(file bin/morven bin/morven-serve ${LIBDIR}/morven/libmorven.so ${LIBDIR}/morven/libmorvenui.so
             ${LIBDIR}/libmorvenvisa.so ${LIBDIR}/libmorvenvisa.so.1 ${LIBDIR}/morven/libmorvenvisa.so
             share/morven/visaio.uir share/morven/morven-host.uir share/morven/CRmorven.hlp
             share/morven/CR-visa.hlp
             share/morven/devices/default.yaml include/morven/visa.h ${LIBDIR}/pkgconfig/morvenvisa.pc
             ${LIBDIR}/cmake/MorvenVisa/MorvenVisaConfig.cmake share/applications/morven.desktop
             share/metainfo/org.morven.Morven.metainfo.xml share/man/man1/morven.1.gz share/man/man1/morven-serve.1.gz
             share/man/man7/morvenvisa.7.gz share/doc/morven/LICENSE
             share/icons/hicolor/scalable/apps/morven.svg)
  if(NOT EXISTS ${P}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file ${LIBDIR}/libmorven.so ${LIBDIR}/libmorvenui.so)
  if(EXISTS ${P}/${file})
    message(FATAL_ERROR "a private library in the public library folder: ${file}")
  endif()
endforeach()
# The VISA library by its SONAME, the links resolving to one file; the
# binaries without debug sections (--strip).
find_program(READELF readelf REQUIRED)
run(WHAT "readelf" OUT dynamic COMMAND ${READELF} -d ${P}/${LIBDIR}/libmorvenvisa.so)
if(NOT dynamic MATCHES "Library soname: \\[libmorvenvisa\\.so\\.1\\]")
  message(FATAL_ERROR "libmorvenvisa.so's SONAME is not libmorvenvisa.so.1:\n${dynamic}")
endif()
file(REAL_PATH ${P}/${LIBDIR}/morven/libmorvenvisa.so private_visa)
file(REAL_PATH ${P}/${LIBDIR}/libmorvenvisa.so public_visa)
if(NOT private_visa STREQUAL public_visa)
  message(FATAL_ERROR "${LIBDIR}/morven/libmorvenvisa.so is not the installed library: ${private_visa}")
endif()
foreach(file bin/morven bin/morven-serve ${LIBDIR}/morven/libmorven.so ${LIBDIR}/libmorvenvisa.so)
  run(WHAT "readelf" OUT sections COMMAND ${READELF} -S ${P}/${file})
  if(sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "not stripped: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${P} ${P}/*)
foreach(file ${installed})
  if(file MATCHES "(fake|_test|test_|bench|fuzz|_noren|_nomemfree|uirids|hlpc|exportmap)")
    message(FATAL_ERROR "installed but not part of the product: ${file}")
  endif()
endforeach()

# ---- the typical request from the installed morven, in a folder of its own
set(env ${CMAKE_COMMAND} -E env --unset=MORVEN_VISA_LIBRARY --unset=MORVEN_SIM_DEVICES
        --unset=LD_LIBRARY_PATH MORVEN_REGISTRY_ROOT=${WORK}/registry XDG_CONFIG_HOME=${WORK}/config
        MORVEN_HEADLESS_POPUP_WAIT=0 QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=${LSAN_SUPPRESSIONS})
execute_process(COMMAND ${env} ${P}/bin/morven --headless --script ${SCRIPT}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
file(READ ${EXPECTED} expected)
if(NOT status STREQUAL "0" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "installed morven: status ${status}\n--- expected\n${expected}--- got\n${out}--- stderr\n${err}")
endif()
# Without a VISA library under the usual name, the bundled one is the
# installed prefix's own.
if(err MATCHES "using the bundled ([^\n]*)libmorvenvisa\\.so")
  file(REAL_PATH "${CMAKE_MATCH_1}libmorvenvisa.so" bundled)
  get_filename_component(bundled_dir "${bundled}" DIRECTORY)
  if(NOT bundled_dir STREQUAL "${P}/${LIBDIR}")
    message(FATAL_ERROR "morven fell back to a VISA library outside the prefix:\n${err}")
  endif()
endif()

# The preferences of an installed morven are the user's, in
# $XDG_CONFIG_HOME/morven/morven.ini: there, showSession = 0 drops the session
# number from the window's title.
file(WRITE ${WORK}/title.txt "open GPIB0::5::INSTR\nwindow 1\ncloseall\n")
file(MAKE_DIRECTORY ${WORK}/config/morven)
file(WRITE ${WORK}/config/morven/morven.ini "[Preferences]\nshowSession = 0\n")
run(WHAT "installed morven with preferences" OUT out
    COMMAND ${env} ${P}/bin/morven --headless --script ${WORK}/title.txt)
if(NOT out MATCHES "\nwindow 1: GPIB0::5::INSTR\n")
  message(FATAL_ERROR "the installed morven did not read ${WORK}/config/morven/morven.ini:\n${out}")
endif()

# ---- a C client through pkg-config alone
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${P}/${LIBDIR}/pkgconfig)
run(WHAT "pkg-config" OUT flags COMMAND ${PKG_CONFIG} --cflags --libs morvenvisa)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
run(WHAT "compiling the C client" COMMAND ${CC} -std=c11 -Wall -Werror ${sanitize}
    ${CLIENT_DIR}/client.c ${flags} -o ${WORK}/client)
set(idn "MORVEN,SIM-DMM,0,1.0\n")
run(WHAT "the C client" OUT answer COMMAND ${env} LD_LIBRARY_PATH=${P}/${LIBDIR} ${WORK}/client)
if(NOT answer STREQUAL idn)
  message(FATAL_ERROR "the C client read \"${answer}\", expected \"${idn}\"")
endif()

# ---- the same through find_package(MorvenVisa)
run(WHAT "configuring the CMake client" COMMAND ${CMAKE_COMMAND} -S ${CLIENT_DIR}/cmake_client
    -B ${WORK}/cmake-client -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${P} -DCMAKE_C_COMPILER=${CC}
    "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(WHAT "building the CMake client" COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake-client)
run(WHAT "the CMake client" OUT answer COMMAND ${env} ${WORK}/cmake-client/cmake_client)
if(NOT answer STREQUAL idn)
  message(FATAL_ERROR "the CMake client read \"${answer}\", expected \"${idn}\"")
endif()

# ---- uninstall: the target removes what the last install of this build
# folder put into a prefix, and Morven's own folders, and nothing else.
set(U ${WORK}/uninstall-prefix)
file(WRITE ${U}/share/man/man1/other.1 "another program's page\n")
run(WHAT "cmake --install (for uninstall)" COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${U})
run(WHAT "the uninstall target" COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target uninstall)
file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE ${U} ${U}/*)
if(NOT left STREQUAL "share/man/man1/other.1")
  message(FATAL_ERROR "after uninstall, the prefix holds: ${left}")
endif()
foreach(dir share/morven ${LIBDIR}/morven ${LIBDIR}/cmake/MorvenVisa include/morven share/doc/morven)
  if(EXISTS ${U}/${dir})
    message(FATAL_ERROR "after uninstall, ${dir}/ is left")
  endif()
endforeach()
