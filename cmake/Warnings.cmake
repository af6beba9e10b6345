# Build helpers shared by every folder of the project.

# Warnings for every target of the project; call morven_warnings(target).
function(morven_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Wno-unused-parameter)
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

# Adds every subfolder of the current folder that has a CMakeLists.txt, in
# name order; a folder still being written (no CMakeLists.txt) is passed over.
function(morven_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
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
  if(TARGET morvenui)
    target_link_libraries(${target} PUBLIC morvenui)
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/runtime/include)
  endif()
  morven_warnings(${target})
endfunction()
