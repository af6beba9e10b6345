# Basic I/O operations, asynchronous jobs and the event operations with the
# system's VISA event handler (io.cpp, async.cpp, events.cpp), and the table
# of their callback names (names.cpp). Needs the generated ids of visaio.uir.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/io.cpp AND TARGET morven_ops_escape AND TARGET morven_visa
   AND TARGET morven_uir_ids)
  add_library(morven_ops_io STATIC io.cpp async.cpp events.cpp names.cpp)
  morven_system_module(morven_ops_io)
  target_include_directories(morven_ops_io PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/session/include)
  target_link_libraries(morven_ops_io PUBLIC morven_ops_escape morven_visa morven_uir_ids)
endif()
