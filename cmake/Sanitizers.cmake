# SPDX-License-Identifier: MIT
if(MORVEN_SANITIZE AND MORVEN_TSAN)
  message(FATAL_ERROR "MORVEN_SANITIZE and MORVEN_TSAN cannot be combined")
endif()
if(MORVEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MORVEN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The environment a test needs to load a sanitized library into a program
# that is not built with the sanitizers (Python): their runtime preloaded,
# leak checks off (the interpreter's own allocations). Sets VAR to a list of
# NAME=VALUE entries, empty in a plain build.
function(morven_sanitizer_preload_env var)
  set(env "")
  if(MORVEN_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_lib
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan_lib
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${asan_lib}:${ubsan_lib}" "ASAN_OPTIONS=detect_leaks=0")
  elseif(MORVEN_TSAN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE tsan_lib
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${tsan_lib}")
  endif()
  set(${var} "${env}" PARENT_SCOPE)
endfunction()
