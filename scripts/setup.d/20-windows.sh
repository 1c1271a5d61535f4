# The 32-bit Windows DLL and its test host: the i686 MinGW-w64 cross compiler
# and binutils, and Wine with its 32-bit half to run the host.
packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)
need_i386=1
