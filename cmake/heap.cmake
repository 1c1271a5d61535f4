# The C heap of the tools: sqlindent and sqlindent-lsp link
# sqlindt1_tool_heap (and so does bench/'s request floor, to be measured on
# the same heap).  The library itself calls the platform's calloc and free,
# as its contract says; the tools choose what those are in their processes.
# glibc's calloc goes past malloc's per-thread cache and takes its arena's
# lock on every call, so the library's one allocation per request would
# serialise the workers of a tool on it.
#
# SQLINDT1_TOOL_HEAP chooses:
#   cached-calloc  (the default) the C library's malloc and free, and a calloc
#                  on top of malloc (heap/cached_calloc.cpp), which takes a
#                  small block from the calling thread's cache, without a lock.
#   mimalloc       Debian's mimalloc (libmimalloc-dev) in place of the C
#                  library's heap for the whole process, with the settings of
#                  heap/mimalloc_settings.cpp.  Each thread reserves a 32 MiB
#                  segment of address space, and a worker keeps pages of its
#                  own per size of block: with a worker on each of 15 cores
#                  sqlindent's peak resident memory grew by 6 MiB on a 100 MB
#                  file and by 12 MiB on 1,000 files (docs/performance.md),
#                  and under a limit of address space (ulimit -v) a worker's
#                  first allocation can fail where the C library's heap
#                  still serves it.
#   libc           the C library's heap as it is.
# Under SQLINDT1_SANITIZE the tools keep the C library's heap, which the
# sanitizer's runtime replaces.  SQLINDT1_TOOL_HEAP_IN_USE says which applies.
set(SQLINDT1_TOOL_HEAP cached-calloc CACHE STRING
  "The heap of sqlindent and sqlindent-lsp: cached-calloc, mimalloc or libc")
set_property(CACHE SQLINDT1_TOOL_HEAP PROPERTY STRINGS cached-calloc mimalloc libc)
if(NOT SQLINDT1_TOOL_HEAP MATCHES "^(cached-calloc|mimalloc|libc)$")
  message(FATAL_ERROR "SQLINDT1_TOOL_HEAP is '${SQLINDT1_TOOL_HEAP}': cached-calloc, mimalloc or libc")
endif()

set(SQLINDT1_TOOL_HEAP_IN_USE ${SQLINDT1_TOOL_HEAP})
if(SQLINDT1_SANITIZE OR WIN32)
  set(SQLINDT1_TOOL_HEAP_IN_USE libc)
endif()

add_library(sqlindt1_tool_heap INTERFACE)
if(SQLINDT1_TOOL_HEAP_IN_USE STREQUAL "cached-calloc")
  target_sources(sqlindt1_tool_heap INTERFACE ${PROJECT_SOURCE_DIR}/heap/cached_calloc.cpp)
elseif(SQLINDT1_TOOL_HEAP_IN_USE STREQUAL "mimalloc")
  find_package(mimalloc 2.0 CONFIG REQUIRED)
  # The C++ standard library comes first, so that operator new and delete
  # stay its own, on top of mimalloc's malloc and free: mimalloc's library
  # has its own, which, built as C, abort the process when memory runs out
  # instead of throwing std::bad_alloc.
  target_link_libraries(sqlindt1_tool_heap INTERFACE stdc++ mimalloc)
  target_sources(sqlindt1_tool_heap INTERFACE ${PROJECT_SOURCE_DIR}/heap/mimalloc_settings.cpp)
endif()
message(STATUS "The tools' heap: ${SQLINDT1_TOOL_HEAP_IN_USE}")
