# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# The product alone: configured with -DBUILD_TESTING=OFF (and for /usr, as a
# distribution builds it) it needs none of the test tools (GoogleTest,
# Google Benchmark, Qt Test, Python are never looked up), builds no tests,
# fuzz targets or benchmarks, and builds the product. Configured again, the
# next build relinks nothing (configure writes its files only when their
# text changes).
# Given: SOURCE, TREE (the build folder, kept between runs), GENERATOR,
# BUILD_TYPE, CC, CXX, C_LAUNCHER, CXX_LAUNCHER (may be blank), WITH_QT.

function(run)
  cmake_parse_arguments(R "" "OUT;WHAT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 840)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${R_WHAT} failed (${status})\n${R_COMMAND}\n${out}")
  endif()
  if(R_OUT)
    set(${R_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G ${GENERATOR} -DBUILD_TESTING=OFF
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_CXX_COMPILER=${CXX} -DMORVEN_WITH_QT=${WITH_QT}
    -DMORVEN_SANITIZE=OFF -DMORVEN_TSAN=OFF
    "-DCMAKE_C_COMPILER_LAUNCHER=${C_LAUNCHER}" "-DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER}")
set(build ${CMAKE_COMMAND} --build ${TREE} --parallel 4)

run(WHAT "configuring the product alone" COMMAND ${configure})
file(READ ${TREE}/CMakeCache.txt cache)
foreach(looked_up GTest_DIR GTEST_INCLUDE_DIR benchmark_DIR Qt6Test_DIR Python Python3)
  if(cache MATCHES "(^|\n)${looked_up}[_A-Za-z]*:")
    message(FATAL_ERROR "configured with BUILD_TESTING=OFF, the build looked up ${looked_up}")
  endif()
endforeach()

run(WHAT "building the product alone" COMMAND ${build})
foreach(dir tests/bin fuzz/bin bench/bin)
  file(GLOB built ${TREE}/${dir}/*)
  if(built)
    message(FATAL_ERROR "BUILD_TESTING=OFF built ${dir}/: ${built}")
  endif()
endforeach()
foreach(file bin/morven bin/libmorven.so bin/libmorvenui.so bin/libmorvenvisa.so.1 bin/CRmorven.hlp
             bin/visaio.uir bin/devices/default.yaml)
  if(NOT EXISTS ${TREE}/${file})
    message(FATAL_ERROR "the product's ${file} was not built")
  endif()
endforeach()
run(WHAT "listing the tests" OUT tests COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${TREE} -N)
if(NOT tests MATCHES "Total Tests: 0")
  message(FATAL_ERROR "BUILD_TESTING=OFF still registers tests:\n${tests}")
endif()

# Configure again, as every scripts/build.sh does: nothing is relinked.
run(WHAT "configuring again" COMMAND ${configure})
run(WHAT "building again" OUT again COMMAND ${build})
if(again MATCHES "Linking[^\n]*")
  message(FATAL_ERROR "configured again, the build relinked (${CMAKE_MATCH_0}):\n${again}")
endif()
message(STATUS "the product alone built in ${TREE}; configured again, nothing relinked")
