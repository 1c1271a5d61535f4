# WebAssembly (wasm32-wasi) with Debian's clang and lld, against Debian's
# wasi-libc and libc++ for wasm32 (scripts/packages/web.list).  Only the
# library and the rules are built for it (web/CMakeLists.txt): a reactor
# module, with no start function and no WASI import used at run time.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# CMake has no platform file for WASI; ours is in cmake/Platform.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(triple wasm32-wasi)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
# The archiver that reads LLVM bitcode, for link-time optimisation.
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")

# Debian puts wasi-libc's headers and libraries under /usr/{include,lib}/wasm32-wasi,
# which clang finds by itself for this target; nothing of the build machine's
# own headers or libraries is to be found for it.
set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
