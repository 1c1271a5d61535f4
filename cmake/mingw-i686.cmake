# Cross build for 32-bit Windows with Debian's i686 MinGW-w64 toolchain
# (packages g++-mingw-w64-i686 and binutils-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SQLINDT1_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${SQLINDT1_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${SQLINDT1_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${SQLINDT1_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${SQLINDT1_MINGW_PREFIX}-objdump)

# Headers and libraries come from the target's sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SQLINDT1_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs of this build run under Wine (package wine), so that CTest
# runs the Windows tests as it runs any other.
find_program(SQLINDT1_WINE NAMES wine)
if(SQLINDT1_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SQLINDT1_WINE})
endif()
