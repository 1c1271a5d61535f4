# SQLINDT1_PORTABLE_TOOLS: sqlindent and sqlindent-lsp linked fully
# statically, so that one binary runs on any x86-64 Linux whatever its C
# library, C++ runtime, libeditorconfig and PCRE2 (the VS Code extension's
# linux-x64 package carries sqlindent-lsp built so).
#
# What they link is chosen where it is defined: the library's static build
# through sqlindt1_for_tools (indent/CMakeLists.txt), Debian's static
# libeditorconfig through the engine's settings (reindent/CMakeLists.txt).
# Here the programs are linked with -static.
if(NOT SQLINDT1_PORTABLE_TOOLS)
  return()
endif()

foreach(tool IN ITEMS sqlindent sqlindent-lsp)
  if(NOT TARGET ${tool})
    message(FATAL_ERROR "SQLINDT1_PORTABLE_TOOLS: there is no target ${tool} "
                        "(it needs SQLINDT1_BUILD_TOOLS on a Linux build)")
  endif()
  # -static takes the C library and the threads from their archives too;
  # the C++ runtime and libgcc come along as archives with it.
  target_link_options(${tool} PRIVATE -static -static-libstdc++ -static-libgcc)
endforeach()
