# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers of the
# posix thread model (packages g++-mingw-w64-x86-64-posix and
# binutils-mingw-w64-x86-64).  The compilers are named by their -posix
# suffix, so the system's choice of thread model (update-alternatives) is
# left as it is: the 32-bit DLL builds with the win32 model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SQLINDT1_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${SQLINDT1_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SQLINDT1_MINGW_PREFIX}-g++-posix)

# The libraries the tools link (PCRE2, libeditorconfig, RapidJSON's headers),
# built for this target by cmake/windows-deps/build.sh into this prefix.
set(SQLINDT1_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/${SQLINDT1_MINGW_PREFIX}
  CACHE PATH "Prefix of the Windows tools' libraries")
set(sqlindt1_mingw_roots ${SQLINDT1_WINDOWS_DEPS})
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
