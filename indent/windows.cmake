# The library on Windows.
#
# The Windows tools build (SQLINDT1_WINDOWS_TOOLS: sqlindent.exe,
# sqlindent-lsp.exe) links the library's code into the programs: a static
# library of the rules with the portable host record
# (platform/platform_portable.cpp), so that the tools drive it exactly as on
# Linux, through a HostWindow, whatever the width of the process.  It has no
# load entry and nothing of the DLL's window messaging; SQLINDT1_PORTABLE_HOST
# travels to everything that links it, so the public header agrees.  The
# engine takes it through sqlindt1_for_tools (CMakeLists.txt).
if(SQLINDT1_WINDOWS_TOOLS)
  add_library(sqlindt1_portable STATIC sqlindt1/sqlindt1.cpp platform/platform_portable.cpp)
  target_include_directories(sqlindt1_portable
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(sqlindt1_portable PUBLIC SQLINDT1_PORTABLE_HOST)
  target_compile_options(sqlindt1_portable PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(sqlindt1_portable PRIVATE sqlindt1_conversion_warnings sqlindt1_leading_white)
  return()
endif()

# Link settings of sqlindt1.dll, the 32-bit Windows plug-in.
#
# - The export table comes from sqlindt1.def: the three entry points under
#   their stdcall names, nothing else.
# - The loader enters the DLL at LibMain.  The library needs no C runtime
#   start-up of its own (no static constructors, no exceptions, no
#   thread-local data), so the MinGW start files are left out and LibMain is
#   the image's entry point.
#   Without that start-up no pseudo-relocations are applied, so data may not
#   be auto-imported: the link fails instead.
# - libgcc and libstdc++ are linked in, so the DLL imports from system DLLs
#   only (KERNEL32, USER32, msvcrt).
set(sqlindt1_def ${CMAKE_CURRENT_SOURCE_DIR}/sqlindt1/sqlindt1.def)
set_target_properties(sqlindt1 PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  OUTPUT_NAME sqlindt1)
target_sources(sqlindt1 PRIVATE ${sqlindt1_def})
target_link_options(sqlindt1 PRIVATE
  -nostartfiles
  -Wl,--entry,_LibMain@12
  -Wl,--disable-auto-import
  -static-libgcc
  -static-libstdc++
  -Wl,--no-undefined)
target_link_libraries(sqlindt1 PRIVATE user32 kernel32 msvcrt)
