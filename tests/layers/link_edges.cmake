# SPDX-License-Identifier: MIT
# Writes the link edges of every target of the build into the file
# MORVEN_LINK_EDGES, once the whole tree is configured. Included into a
# configure run as CMAKE_PROJECT_Morven_INCLUDE (the layer check's own runs;
# the product's build never includes it). One line per target:
#   target|folder|linked;targets
# the folder being the one that created the target (relative to the top
# folder, "." for the top folder itself) and the linked targets those of its
# LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES that are targets of the build,
# whatever generator expression wraps them ($<LINK_ONLY:...>,
# $<LINK_LIBRARY:WHOLE_ARCHIVE,...>). Imported targets (yaml-cpp, Qt) are
# left out: they belong to no folder of the tree.
if(NOT MORVEN_LINK_EDGES)
  message(FATAL_ERROR "link_edges.cmake: set MORVEN_LINK_EDGES to the file to write")
endif()

function(morven_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    morven_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(morven_write_link_edges)
  morven_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(text "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    set(items "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${target} LINK_LIBRARIES)
      if(own)
        list(APPEND items ${own})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND items ${interface})
    endif()
    set(linked "")
    foreach(item ${items})
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${item}")
      foreach(name ${names})
        if(TARGET ${name} AND NOT name STREQUAL target)
          get_target_property(imported ${name} IMPORTED)
          get_target_property(aliased ${name} ALIASED_TARGET)
          if(aliased)
            set(name ${aliased})
          endif()
          if(NOT imported)
            list(APPEND linked ${name})
          endif()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES linked)
    list(JOIN linked "," linked)
    string(APPEND text "${target}|${folder}|${linked}\n")
  endforeach()
  file(WRITE ${MORVEN_LINK_EDGES} "${text}")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL morven_write_link_edges)
