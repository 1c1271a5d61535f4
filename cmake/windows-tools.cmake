# What every program of the Windows tools build gets (sqlindent.exe,
# sqlindent-lsp.exe and their test programs): the application manifest
# (UTF-8 as the process's code page, long paths), a version resource, and a
# static runtime, so that the .exe needs nothing beside it on a bare Windows
# 10 1903 or later: libgcc, libstdc++ and winpthread are linked in, and the
# program imports from system DLLs only.
#
#   sqlindt1_windows_exe(TARGET [DESCRIPTION TEXT])
set(sqlindt1_windows_manifest ${CMAKE_CURRENT_LIST_DIR}/windows/sqlindt1-tools.manifest)
set(sqlindt1_windows_rc_in ${CMAKE_CURRENT_LIST_DIR}/windows/sqlindt1-tools.rc.in)

function(sqlindt1_windows_exe target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    set(arg_DESCRIPTION "${target}")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(manifest ${sqlindt1_windows_manifest})
  set(description ${arg_DESCRIPTION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${sqlindt1_windows_rc_in} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest when it compiles the resource script.
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  # -static takes the static libwinpthread too (the posix thread model's
  # std::thread); without it the program would need libwinpthread-1.dll.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()
