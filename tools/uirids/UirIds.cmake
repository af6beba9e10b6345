# SPDX-License-Identifier: MIT
# morven_uir_header(TARGET target UIR file.uir HEADER out.h)
#
# Generates HEADER (relative paths: in the current binary folder) from the
# resource file UIR (relative paths: in the current source folder) with the
# uirids tool, again whenever the resource file changes. TARGET is built
# after the header and gets its folder as an include directory (PUBLIC, or
# INTERFACE for an interface library), so sources write
#   #include "out.h"
# and use READ, READ_COUNT and so on.
function(morven_uir_header)
  cmake_parse_arguments(U "" "TARGET;UIR;HEADER" "" ${ARGN})
  if(NOT U_TARGET OR NOT U_UIR OR NOT U_HEADER)
    message(FATAL_ERROR "morven_uir_header: TARGET, UIR and HEADER are required")
  endif()
  if(NOT TARGET ${U_TARGET})
    message(FATAL_ERROR "morven_uir_header: no target ${U_TARGET}")
  endif()
  get_filename_component(uir "${U_UIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(header "${U_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(header_dir "${header}" DIRECTORY)
  get_filename_component(header_name "${header}" NAME)
  add_custom_command(
    OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${header_dir}"
    COMMAND uirids "${uir}" "${header}"
    DEPENDS uirids "${uir}"
    COMMENT "Generating ${header_name} from ${U_UIR}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${U_TARGET}_${header_name}" gen_target)
  add_custom_target(${gen_target} DEPENDS "${header}")
  add_dependencies(${U_TARGET} ${gen_target})
  get_target_property(type ${U_TARGET} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${U_TARGET} INTERFACE "${header_dir}")
  else()
    target_include_directories(${U_TARGET} PUBLIC "${header_dir}")
  endif()
endfunction()
