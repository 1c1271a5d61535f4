# What the MinGW-w64 toolchain files share, included once they have set
# SQLINDT1_MINGW_PREFIX (the target triple), the compilers and, in
# sqlindt1_mingw_roots, any folders to search beside the target's sysroot.
set(CMAKE_RC_COMPILER ${SQLINDT1_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${SQLINDT1_MINGW_PREFIX}-objdump)

# Headers and libraries come from the target's sysroot (and those folders)
# only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SQLINDT1_MINGW_PREFIX} ${sqlindt1_mingw_roots})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs of the build run under Wine (package wine), so that CTest
# runs the Windows tests as it runs any other.
find_program(SQLINDT1_WINE NAMES wine)
if(SQLINDT1_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SQLINDT1_WINE})
endif()
