# Cross build for 32-bit Windows with Debian's i686 MinGW-w64 toolchain
# (packages g++-mingw-w64-i686 and binutils-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SQLINDT1_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${SQLINDT1_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${SQLINDT1_MINGW_PREFIX}-g++)
set(sqlindt1_mingw_roots "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
