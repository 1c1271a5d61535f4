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
