# Session registry and the spare window with its operation panels
# (registry.cpp, panels.cpp): target morven_session.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/registry.cpp AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/panels.cpp
   AND TARGET morven_session_tabs AND TARGET morven_visa AND TARGET morven_prefs AND TARGET morven_uir_ids)
  add_library(morven_session STATIC registry.cpp panels.cpp)
  morven_system_module(morven_session)
  target_include_directories(morven_session PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/host/include)
  target_link_libraries(morven_session PUBLIC
    morven_session_tabs morven_visa morven_prefs morven_uir_ids)
endif()
