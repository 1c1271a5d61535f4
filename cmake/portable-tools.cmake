# SQLINDT1_PORTABLE_TOOLS: sqlindent and sqlindent-lsp linked fully
# statically, so that one binary runs on any x86-64 Linux whatever its C
# library, C++ runtime, libeditorconfig and PCRE2 (the VS Code extension's
# linux-x64 package carries sqlindent-lsp built so).
#
# The tools reach the plug-in library and libeditorconfig through the targets
# they link.  A static link cannot take a shared object, so in this build
# every such link is turned to the static form: the plug-in's static library
# (the same objects as libsqlindt1.so) and Debian's libeditorconfig.a with the
# libpcre2-8.a it needs.
if(NOT SQLINDT1_PORTABLE_TOOLS)
  return()
endif()

set(sqlindt1_portable_tools sqlindent sqlindent-lsp)
foreach(tool IN LISTS sqlindt1_portable_tools)
  if(NOT TARGET ${tool})
    message(FATAL_ERROR "SQLINDT1_PORTABLE_TOOLS: there is no target ${tool} "
                        "(it needs SQLINDT1_BUILD_TOOLS on a Linux build)")
  endif()
endforeach()

find_library(SQLINDT1_EDITORCONFIG_ARCHIVE NAMES libeditorconfig.a REQUIRED)
find_library(SQLINDT1_PCRE2_ARCHIVE NAMES libpcre2-8.a REQUIRED)
set(sqlindt1_static_editorconfig ${SQLINDT1_EDITORCONFIG_ARCHIVE} ${SQLINDT1_PCRE2_ARCHIVE})

# The static form of one entry of a link list.
function(sqlindt1_static_link_item item out)
  if(item MATCHES "^(sqlindt1::sqlindt1|sqlindt1)$")
    set(${out} sqlindt1_core PARENT_SCOPE)
  elseif(item MATCHES "^\\$<LINK_ONLY:(sqlindt1::sqlindt1|sqlindt1)>$")
    set(${out} "$<LINK_ONLY:sqlindt1_core>" PARENT_SCOPE)
  elseif(item MATCHES "^\\$<LINK_ONLY:PkgConfig::EDITORCONFIG>$")
    set(${out} "$<LINK_ONLY:${sqlindt1_static_editorconfig}>" PARENT_SCOPE)
  elseif(item STREQUAL "PkgConfig::EDITORCONFIG")
    set(${out} "${sqlindt1_static_editorconfig}" PARENT_SCOPE)
  else()
    set(${out} "${item}" PARENT_SCOPE)
  endif()
endfunction()

# Rewrites the link lists of `target` and of every target of this tree it
# links, once each.
function(sqlindt1_link_statically target)
  get_property(done GLOBAL PROPERTY sqlindt1_static_done)
  if(target IN_LIST done OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(imported OR aliased)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY sqlindt1_static_done ${target})
  foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(items ${target} ${property})
    if(NOT items)
      continue()
    endif()
    set(rewritten "")
    foreach(item IN LISTS items)
      sqlindt1_static_link_item("${item}" new_item)
      list(APPEND rewritten "${new_item}")
      if(new_item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(new_item "${CMAKE_MATCH_1}")
      endif()
      if(TARGET "${new_item}")
        sqlindt1_link_statically("${new_item}")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY ${property} "${rewritten}")
  endforeach()
endfunction()

foreach(tool IN LISTS sqlindt1_portable_tools)
  sqlindt1_link_statically(${tool})
  # -static takes the C library and the threads from their archives too;
  # the C++ runtime and libgcc come along as archives with it.
  target_link_options(${tool} PRIVATE -static -static-libstdc++ -static-libgcc)
endforeach()
