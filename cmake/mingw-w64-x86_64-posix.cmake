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
set(CMAKE_RC_COMPILER ${SQLINDT1_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${SQLINDT1_MINGW_PREFIX}-objdump)

# The libraries the tools link (PCRE2, libeditorconfig, RapidJSON's headers),
# built for this target by cmake/windows-deps/build.sh into this prefix.
set(SQLINDT1_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/${SQLINDT1_MINGW_PREFIX}
  CACHE PATH "Prefix of the Windows tools' libraries")

# Headers and libraries come from the target's sysroot and that prefix only;
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SQLINDT1_MINGW_PREFIX} ${SQLINDT1_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs of this build run under Wine (packages wine and wine64).
find_program(SQLINDT1_WINE NAMES wine)
if(SQLINDT1_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SQLINDT1_WINE})
endif()
