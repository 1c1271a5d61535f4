# Installation beyond the library's own rules (indent/CMakeLists.txt), and
# the packages CPack makes from the same rules.
#
# Install components:
#   library  the shared library (libsqlindt1.so.1)
#   dev      header, development symlink, CMake package and pkg-config file
#   tools    sqlindent (and sqlindent-lsp), their manual pages, the Neovim
#            plugin, the Vim plugin (editors/vim/CMakeLists.txt), README and
#            licence
#   zip      the Windows zip: the plug-in DLL, module definition, header,
#            README for host authors, licence (only with the windows preset),
#            and the 64-bit sqlindent.exe and sqlindent-lsp.exe of the
#            windows-tools build (SQLINDT1_WINDOWS_TOOLS_DIR)
#
# Debian packages (preset package, then cpack --preset deb):
#   libsqlindt1, libsqlindt1-dev, sqlindent.
# Windows zip (preset windows, then cpack --preset windows-zip).

set(SQLINDT1_MAINTAINER "the sqlindt1 authors <sqlindt1@example.org>" CACHE STRING
  "Maintainer named in the Debian packages and their changelogs")
option(SQLINDT1_DEBIAN "Install the files a Debian package carries (copyright, changelog per package)" OFF)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the sqlindt1 authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

# The Windows tools build is packaged by the DLL's build, in the one zip.
if(WIN32 AND SQLINDT1_WINDOWS_TOOLS)
  return()
endif()

if(WIN32)
  # The tools come from their own build (preset windows-tools, x86_64, a
  # toolchain of its own), made and tested under Wine before the zip is
  # packed (scripts/test.d/30-package.sh): the very .exe files it tested.
  set(SQLINDT1_WINDOWS_TOOLS_DIR ${PROJECT_SOURCE_DIR}/build/windows-tools CACHE PATH
    "The windows-tools build whose sqlindent.exe and sqlindent-lsp.exe the zip holds")
  # The DLL's build alone (preset windows) needs no tools, so their absence
  # is told only when the zip is packed, before any file is copied, with
  # the command that makes them rather than a missing file's bare error.
  set(tools_missing_message
    "The Windows zip takes sqlindent.exe and sqlindent-lsp.exe from the windows-tools build in ${SQLINDT1_WINDOWS_TOOLS_DIR} (cache variable SQLINDT1_WINDOWS_TOOLS_DIR), and they are not there. Build and test them first, then pack the zip again:\n  bash scripts/test.sh windows-tools\n  cmake --workflow --preset windows-zip\n(bash scripts/test.sh windows-tools installs what it needs with bash scripts/setup.sh windows-tools, builds them with cmake --workflow --preset windows-tools and records the programs that passed under Wine.)")
  install(CODE "
    foreach(program sqlindent/sqlindent.exe lsp/sqlindent-lsp.exe)
      if(NOT EXISTS \"${SQLINDT1_WINDOWS_TOOLS_DIR}/\${program}\")
        message(FATAL_ERROR \"Missing ${SQLINDT1_WINDOWS_TOOLS_DIR}/\${program}.\\n${tools_missing_message}\")
      endif()
    endforeach()" COMPONENT zip EXCLUDE_FROM_ALL)
  # The zip holds the very DLL the Wine tests load, byte for byte: installed
  # as a file, never stripped.
  install(FILES $<TARGET_FILE:sqlindt1> indent/sqlindt1/sqlindt1.def
    DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES indent/include/sqlindt1/plugin.h
    DESTINATION include/sqlindt1 COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES cmake/windows/README.txt
    DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${SQLINDT1_WINDOWS_TOOLS_DIR}/sqlindent/sqlindent.exe
                ${SQLINDT1_WINDOWS_TOOLS_DIR}/lsp/sqlindent-lsp.exe
    DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL zip)
  set(CPACK_ARCHIVE_ZIP_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# pkg-config: written at install time, so that it names the prefix actually
# installed to (cmake --install --prefix may differ from the configured one).
set(pc_prefix "@pc_prefix@") # filled in at install time
configure_file(${PROJECT_SOURCE_DIR}/cmake/sqlindt1.pc.in ${PROJECT_BINARY_DIR}/sqlindt1.pc.in @ONLY)
install(CODE "
  set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/sqlindt1.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/sqlindt1.pc\" @ONLY)
  set(pc_dir \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  cmake_path(ABSOLUTE_PATH pc_dir BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
  file(INSTALL DESTINATION \"\${pc_dir}\" TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pkgconfig/sqlindt1.pc\")
  " COMPONENT dev)

# Manual pages: each tool's TOOL.1.scd beside its sources, in scdoc's markup,
# with the version filled in, made into a page by scdoc and compressed.
find_program(SQLINDT1_SCDOC scdoc)
find_program(SQLINDT1_GZIP gzip REQUIRED)
function(sqlindt1_tool tool)
  if(NOT SQLINDT1_SCDOC)
    message(FATAL_ERROR "scdoc, which makes the manual pages, was not found: install it "
                        "(scripts/setup.sh) or configure with SQLINDT1_BUILD_TOOLS=OFF.")
  endif()
  get_target_property(source_dir ${tool} SOURCE_DIR)
  set(source ${PROJECT_BINARY_DIR}/man/${tool}.1.scd)
  set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
  configure_file(${source_dir}/${tool}.1.scd ${source} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SQLINDT1_SCDOC} ${source} ${page}
    COMMAND ${SQLINDT1_GZIP} -9nf ${page}
    DEPENDS ${source}
    COMMENT "Manual page ${tool}(1)"
    VERBATIM)
  add_custom_target(${tool}_man ALL DEPENDS ${page}.gz)
  # The installed tool finds libsqlindt1.so where it is installed, relative to
  # itself (any prefix), unless the loader searches that folder anyway (the
  # Debian packages install to /usr).
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()
# The tools are there unless SQLINDT1_BUILD_TOOLS is off.
foreach(tool IN ITEMS sqlindent sqlindent-lsp)
  if(TARGET ${tool})
    sqlindt1_tool(${tool})
  endif()
endforeach()

# The engine's rules behind their C interface, for the editors that load
# them at run time (the Neovim plugin, the Emacs module): in the library's
# package (whose scripts run ldconfig), in LIBDIR beside libsqlindt1, which
# it finds there.
if(TARGET sqlindent_rules_shared)
  install(TARGETS sqlindent_rules_shared
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT library)
endif()

# The Neovim plugin as a start package: Neovim finds PREFIX/share/nvim/site
# by itself for the prefixes /usr and /usr/local (XDG_DATA_DIRS).
install(DIRECTORY editors/nvim/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/nvim/site/pack/sqlindt1/start/sqlindt1
  COMPONENT tools)

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
# The pages the README links to, beside it, so that its links hold where it
# is installed.
install(FILES CONTRIBUTING.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT tools
  FILES_MATCHING PATTERN "*.md")

# Debian: a copyright file (the licence, from LICENSE) and a changelog in
# every package's documentation folder.
set(sqlindt1_debian_packages library libsqlindt1 dev libsqlindt1-dev tools sqlindent)
if(SQLINDT1_DEBIAN)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
  list(POP_FRONT license_lines) # the title line
  set(DEBIAN_LICENSE "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND DEBIAN_LICENSE " .\n")
    else()
      string(APPEND DEBIAN_LICENSE " ${line}\n")
    endif()
  endforeach()
  string(TIMESTAMP DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND ${SQLINDT1_GZIP} -9n
    INPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND_ERROR_IS_FATAL ANY)
  while(sqlindt1_debian_packages)
    list(POP_FRONT sqlindt1_debian_packages component package)
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  endwhile()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev tools)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SQLINDT1_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# sqlindent needs libsqlindt1.so.1, which is in the library package: its
# dependency comes from the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/indent
  ${PROJECT_BINARY_DIR}/reindent/rules)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # only the library package has a shared object
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENT_DEV_DEPENDS library)
set(CPACK_COMPONENT_TOOLS_DEPENDS library)
# Descriptions: the first line is each package's synopsis; CPack indents the
# rest and marks the empty lines between paragraphs.  CPack puts a common
# summary in front of every description unless that summary is its own
# default, so the default it is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "automatic indentation of SQL procedure code (library)
sqlindt1 computes the indentation of block-structured SQL procedure code
(BEGIN ... END, IF ... THEN / ELSEIF / ELSE / END IF, CASE / WHEN ... THEN /
END CASE, WHILE ... LOOP / END LOOP, FOR ... END FOR) for a host text
editor, one line at a time.

This package holds the shared library.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "automatic indentation of SQL procedure code (development files)
sqlindt1 computes the indentation of block-structured SQL procedure code
for a host text editor, one line at a time.

This package holds the C header, the CMake package (find_package(sqlindt1))
and the pkg-config file (sqlindt1.pc) for building hosts of the library.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "re-indent SQL procedure code; its language server and editor plugins
sqlindent re-indents files of block-structured SQL procedure code (BEGIN ...
END, IF / ELSE / END IF, CASE / WHEN ... THEN / END CASE, loops) the way the
sqlindt1 editor plug-in does: only leading white space changes. It can
rewrite files in place, list or diff the files that would change, and
reads indentation settings from .editorconfig.

sqlindent-lsp is a language server (LSP over standard input and output)
with the same indentation as formatting, range formatting and formatting
as you type, for any editor with an LSP client.

Also in this package, each found by its editor with no configuration: a
Neovim plugin that indents SQL buffers with the library as you type, and a
Vim 9 plugin that does the same through sqlindent-lsp.")

include(CPack)
