# Runs PROGRAM (with ARGS, a list) with the dynamic linker binding every
# symbol at start and saying where each goes (LD_BIND_NOW, LD_DEBUG), and
# fails unless every reference in the process, the C library's own among
# them, to
#   - calloc is bound to CALLOC (the start of a file name: libmimalloc, or
#     the program's own), LIBRARY's calloc (the library's one allocation per
#     request) among them;
#   - malloc, realloc and free is bound to MALLOC_FREE;
#   - operator new and delete is bound to NEW_DELETE (libstdc++, whose
#     operator new throws std::bad_alloc when the heap has no memory left).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_BIND_NOW=1 LD_DEBUG=bindings ${PROGRAM} ${ARGS}
  OUTPUT_QUIET ERROR_VARIABLE bindings RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} ended with status ${status}")
endif()

set(groups CALLOC MALLOC_FREE NEW_DELETE)
set(CALLOC_symbols "^calloc$")
set(MALLOC_FREE_symbols "^(malloc|realloc|free)$")
set(NEW_DELETE_symbols "^_Z(n[wa]m|d[la]Pv)")
foreach(group IN LISTS groups)
  if("${${group}}" STREQUAL "")
    message(FATAL_ERROR "give ${group}")
  endif()
  set(${group}_count 0)
endforeach()
set(library_calloc "")

string(REPLACE "\n" ";" lines "${bindings}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "binding file ([^ ]+) \\[[0-9]+\\] to ([^ ]+) \\[[0-9]+\\]: normal symbol `([^']+)'")
    continue()
  endif()
  set(from ${CMAKE_MATCH_1})
  set(to ${CMAKE_MATCH_2})
  set(symbol ${CMAKE_MATCH_3})
  get_filename_component(to_name ${to} NAME)
  get_filename_component(from_name ${from} NAME)
  foreach(group IN LISTS groups)
    if(NOT symbol MATCHES "${${group}_symbols}")
      continue()
    endif()
    math(EXPR ${group}_count "${${group}_count} + 1")
    string(FIND "${to_name}" "${${group}}" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "${from}'s ${symbol} goes to ${to}, not to ${${group}}")
    endif()
  endforeach()
  if(from_name STREQUAL LIBRARY AND symbol STREQUAL "calloc")
    set(library_calloc ${to})
  endif()
endforeach()

foreach(group IN LISTS groups)
  if(${group}_count EQUAL 0)
    message(FATAL_ERROR "no reference bound to ${${group}} seen")
  endif()
  message(STATUS "${${group}_count} references bound to ${${group}}")
endforeach()
if(library_calloc STREQUAL "")
  message(FATAL_ERROR "no binding of ${LIBRARY}'s calloc seen")
endif()
message(STATUS "${LIBRARY}'s calloc: ${library_calloc}")
