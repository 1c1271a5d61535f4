# Installs the build in BUILD_DIR into the scratch prefix PREFIX and checks
# what a user and a host author find there:
# - the layout: library with its SONAME links, header, CMake package,
#   pkg-config file, tools, manual pages, Neovim start package, README and
#   licence (TOOLS: the tools' names);
# - a host built with find_package (CONSUMER_SOURCE, in CONSUMER_BUILD) and
#   one built with the flags of pkg-config --cflags --libs sqlindt1
#   (HOST_SOURCE, compiler CC) print EXPECTED for INPUT;
# - the installed sqlindent runs without help from the environment and
#   re-indents SQL exactly as the build tree's (SQLINDENT) does;
# - each manual page renders without warnings and names every option of
#   the tool's --help;
# - Neovim, told of nothing but PREFIX/share (XDG_DATA_DIRS), re-indents a
#   SQL buffer with the plugin and library installed there (nvim-check.sh);
# - Emacs, told of nothing but PREFIX's package directory, activates the
#   package installed there and re-indents a SQL buffer with its module
#   (emacs-check.sh);
# - Vim, told of nothing but PREFIX/share/vim/vimfiles ('packpath'),
#   re-indents a SQL buffer with the plugin and server installed there
#   (vim-check.sh).
file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
file(MAKE_DIRECTORY ${CONSUMER_BUILD})

# run(VAR COMMAND...): runs the command, fails on a non-zero exit, and leaves
# its standard output in VAR.
function(run var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n--- got\n${actual}\n--- expected\n${expected}")
  endif()
endfunction()

run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(plugin share/nvim/site/pack/sqlindt1/start/sqlindt1)
set(wanted
  include/sqlindt1/plugin.h
  ${LIBDIR}/libsqlindt1.so
  ${LIBDIR}/libsqlindt1.so.1
  ${LIBDIR}/libsqlindt1.so.${VERSION}
  ${LIBDIR}/cmake/sqlindt1/sqlindt1Config.cmake
  ${LIBDIR}/cmake/sqlindt1/sqlindt1ConfigVersion.cmake
  ${LIBDIR}/pkgconfig/sqlindt1.pc
  ${plugin}/plugin/sqlindt1.lua
  ${plugin}/indent/sql.lua
  ${plugin}/lua/sqlindt1/init.lua
  ${plugin}/lua/sqlindt1/library.lua
  ${plugin}/doc/sqlindt1.txt
  ${plugin}/doc/tags
  share/emacs/site-lisp/elpa/sqlindt1-${VERSION}/sqlindt1.el
  share/emacs/site-lisp/elpa/sqlindt1-${VERSION}/sqlindt1-autoloads.el
  share/emacs/site-lisp/elpa/sqlindt1-${VERSION}/sqlindt1-pkg.el
  ${LIBDIR}/sqlindt1/sqlindt1-module.so
  share/vim/vimfiles/pack/sqlindt1/start/sqlindt1/autoload/sqlindt1.vim
  share/vim/vimfiles/pack/sqlindt1/start/sqlindt1/indent/sql.vim
  share/vim/vimfiles/pack/sqlindt1/start/sqlindt1/plugin/sqlindt1.vim
  share/vim/vimfiles/pack/sqlindt1/start/sqlindt1/doc/sqlindt1.txt
  share/vim/vimfiles/pack/sqlindt1/start/sqlindt1/doc/tags
  share/doc/sqlindt1/README.md
  share/doc/sqlindt1/LICENSE)
foreach(tool IN LISTS TOOLS)
  list(APPEND wanted bin/${tool} share/man/man1/${tool}.1.gz)
endforeach()
# Every page the installed README links to is installed beside it.
file(READ ${PREFIX}/share/doc/sqlindt1/README.md readme)
# A link's "](" would unbalance CMake's list brackets: it is marked first.
string(REPLACE "](" "<link>" readme "${readme}")
string(REGEX MATCHALL "<link>[^)#:]+" links "${readme}")
if(NOT links)
  message(FATAL_ERROR "no links found in the installed README")
endif()
foreach(link IN LISTS links)
  string(REPLACE "<link>" "" page "${link}")
  list(APPEND wanted share/doc/sqlindt1/${page})
endforeach()
foreach(path IN LISTS wanted)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${PREFIX}/${path}")
  endif()
endforeach()
file(READ_SYMLINK ${PREFIX}/${LIBDIR}/libsqlindt1.so development_link)
expect_equal("${development_link}" "libsqlindt1.so.1" "libsqlindt1.so points to")

file(READ ${EXPECTED} expected)

# find_package
run(ignored ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD}/find-package
            -DCMAKE_PREFIX_PATH=${PREFIX})
run(ignored ${CMAKE_COMMAND} --build ${CONSUMER_BUILD}/find-package)
run(output ${CONSUMER_BUILD}/find-package/host_example ${INPUT})
expect_equal("${output}" "${expected}" "host built with find_package")

# pkg-config
set(pkg_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig)
run(flags ${pkg_env} ${PKG_CONFIG} --cflags --libs sqlindt1)
string(STRIP "${flags}" flags)
expect_equal("${flags}" "-I${PREFIX}/include -L${PREFIX}/${LIBDIR} -lsqlindt1" "pkg-config --cflags --libs")
separate_arguments(flags UNIX_COMMAND "${flags}")
run(ignored ${CC} -std=c11 -D_POSIX_C_SOURCE=200809L -o ${CONSUMER_BUILD}/pkg-config-host
            ${HOST_SOURCE} ${flags})
run(output ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}
           ${CONSUMER_BUILD}/pkg-config-host ${INPUT})
expect_equal("${output}" "${expected}" "host built with pkg-config's flags")

# The installed sqlindent, with the library found from its own location.
run(installed ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/sqlindent ${SQL})
run(built ${SQLINDENT} ${SQL})
expect_equal("${installed}" "${built}" "installed sqlindent on ${SQL}")

# Manual pages: each renders without warnings, and names every long option
# of the tool's --help (looked for in the page laid out on lines too long to
# break, so that no option is cut at a hyphen).
foreach(tool IN LISTS TOOLS)
  set(man_page ${PREFIX}/share/man/man1/${tool}.1.gz)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80
                          ${MAN} --warnings -l ${man_page}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${tool}.1.gz (${status}):\n${warnings}")
  endif()
  run(page ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=1000 ${MAN} -l ${man_page})
  run(help ${PREFIX}/bin/${tool} --help)
  string(REGEX MATCHALL "--[a-z][a-z-]+" options "${help}")
  list(REMOVE_DUPLICATES options)
  if(NOT options)
    message(FATAL_ERROR "${tool} --help names no option:\n${help}")
  endif()
  foreach(option IN LISTS options)
    string(FIND "${page}" "${option}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${tool}.1.gz does not name ${option}:\n${page}")
    endif()
  endforeach()
endforeach()

# Neovim: the plugin under PREFIX finds the library under PREFIX.
set(nvim_dir ${CONSUMER_BUILD}/nvim)
file(MAKE_DIRECTORY ${nvim_dir})
file(READ ${SQL} sql)
string(REGEX REPLACE "(^|\n)[ \t]+" "\\1" flat "${sql}")
file(WRITE ${nvim_dir}/flat.sql "${flat}")
# The folder's .editorconfig: a step of 4, which the plugin takes over
# Neovim's own 'shiftwidth' of 8, as sqlindent does.
file(WRITE ${nvim_dir}/.editorconfig "root = true\n[*.sql]\nindent_style = tab\nindent_size = 4\ntab_width = 8\n")
run(flat_expected ${SQLINDENT} ${nvim_dir}/flat.sql)
if(flat_expected STREQUAL flat)
  message(FATAL_ERROR "${SQL} flush left needs no re-indenting")
endif()
file(WRITE ${nvim_dir}/flat.expected "${flat_expected}")
run(ignored ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${PREFIX}/share --unset=LD_LIBRARY_PATH
            bash ${CMAKE_CURRENT_LIST_DIR}/nvim-check.sh ${nvim_dir} ${PREFIX}/${LIBDIR})

# Emacs: the package under PREFIX takes the module under PREFIX.
set(emacs_dir ${CONSUMER_BUILD}/emacs)
file(MAKE_DIRECTORY ${emacs_dir})
file(WRITE ${emacs_dir}/flat.sql "${flat}")
# No .editorconfig from the folders above applies.
file(WRITE ${emacs_dir}/.editorconfig "root = true\n")
run(emacs_expected ${SQLINDENT} --indent 4 --tab-width 8 --use-tabs ${emacs_dir}/flat.sql)
file(WRITE ${emacs_dir}/flat.expected "${emacs_expected}")
run(ignored ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
            bash ${CMAKE_CURRENT_LIST_DIR}/emacs-check.sh ${emacs_dir} ${PREFIX} ${LIBDIR})
# Vim: the plugin under PREFIX starts the server under PREFIX.
list(FIND TOOLS sqlindent-lsp lsp_at)
if(NOT lsp_at EQUAL -1)
  run(ignored ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
              bash ${CMAKE_CURRENT_LIST_DIR}/vim-check.sh ${nvim_dir} ${PREFIX}/bin/sqlindent-lsp
              ${PREFIX}/share/vim/vimfiles)
endif()
