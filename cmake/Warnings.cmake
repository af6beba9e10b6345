# SPDX-License-Identifier: MIT
# Build helpers shared by every folder of the project.

# Warnings for every target of the project; call morven_warnings(target).
function(morven_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Wno-unused-parameter)
  # GCC 12 at -O3 reports -Wrestrict inside libstdc++ for ordinary string
  # concatenation ("literal" + std::string; GCC bug 105329), in some twenty
  # places of a Release build. The warning is off for that compiler only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# A GoogleTest program registered with CTest, one CTest test per case.
#   morven_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
function(morven_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  morven_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Adds the part PART (a folder relative to the current source folder); a
# folder without its CMakeLists.txt stops configure, naming it.
macro(morven_add_part part)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/CMakeLists.txt)
    file(RELATIVE_PATH morven_missing_part ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${part})
    message(FATAL_ERROR "Morven: the folder ${morven_missing_part}/ (its CMakeLists.txt) is missing; "
                        "it is a part of the build")
  endif()
  add_subdirectory(${part})
endmacro()

# Stops configure when a file the build needs (a source, a resource file) is
# missing, naming it. Relative names are taken from the current source folder.
function(morven_require_files)
  foreach(file ${ARGN})
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${path}")
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} "${path}")
      message(FATAL_ERROR "Morven: ${name} is missing; the build needs it")
    endif()
  endforeach()
endfunction()

# TARGET copies the files the product finds beside itself in bin/
# (visaio.uir, CRmorven.hlp, morven-host.uir, devices/default.yaml) into DIR,
# for programs built outside bin/ that start the system as libmorven.so
# does, or show the host's windows as morven does.
#   morven_copy_product_files(target dir)
function(morven_copy_product_files target dir)
  set(from ${MORVEN_PRODUCT_DIR})
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/devices
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from}/visaio.uir ${from}/CRmorven.hlp ${from}/CR-visa.hlp
            ${from}/morven-host.uir ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from}/devices/default.yaml ${dir}/devices
    COMMENT "Copying the product's files into ${dir}"
    VERBATIM)
  add_dependencies(${target} morven_visaio_uir morven_help_db morven_refhelp morven_host_uir
                   morvenvisa_devices)
endfunction()

# Adds every subfolder of the current folder, in name order; each must have
# its CMakeLists.txt (a group of tests or benchmarks, say).
function(morven_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child})
      morven_add_part(${child})
    endif()
  endforeach()
endfunction()

# A static module of libmorven.so: position-independent code with hidden
# visibility, its headers (the calling folder, or the INCLUDE folders given)
# public, the panel runtime (ui.h) linked, and the project's warnings.
#   morven_system_module(target [INCLUDE dir ...])
function(morven_system_module target)
  cmake_parse_arguments(M "" "" "INCLUDE" ${ARGN})
  if(NOT M_INCLUDE)
    set(M_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${M_INCLUDE})
  target_link_libraries(${target} PUBLIC morvenui)
  morven_warnings(${target})
endfunction()

# Writes CONTENT into FILE at configure time only when the file's text
# differs: whatever depends on it (a link's export list, say) is not rebuilt
# by every configure.
#   morven_write_file(file content)
function(morven_write_file file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()
