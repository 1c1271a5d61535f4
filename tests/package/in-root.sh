#!/usr/bin/env bash
# Runs inside the scratch Debian root with the packages installed (see
# deb-test.sh); the inputs and the build tree's outputs are in the folder
# given.
#   sqlindent --version; man -w sqlindent; sqlindent on procedures.sql gives
#   the build tree's bytes; Neovim re-indents a SQL buffer with the installed
#   plugin and library (nvim-check.sh); Vim with the installed plugin and
#   server, found with no configuration (vim-check.sh); an interactive
#   Emacs with no configuration at all has the installed package on in a
#   new SQL file, and typing a procedure into it gives the library's
#   indentation (terminal-test.sh).
set -euo pipefail
cd "$1"
version=$2
fail() { echo "in the Debian root: $*" >&2; exit 1; }

[ "$(sqlindent --version)" = "sqlindent $version" ] || fail "sqlindent --version: $(sqlindent --version)"
[ "$(man -w sqlindent)" = /usr/share/man/man1/sqlindent.1.gz ] || fail "man -w sqlindent: $(man -w sqlindent)"
sqlindent procedures.sql > procedures.out
cmp procedures.out procedures.expected || fail "sqlindent procedures.sql differs from the build tree's output"

# Neovim finds /usr/share/nvim/site by itself.
library=$(dpkg -L libsqlindt1 | grep '/libsqlindt1\.so\.1$')
bash nvim-check.sh . "$(dirname "$library")"

# Vim finds /usr/share/vim/vimfiles/pack/*/start by itself.
bash vim-check.sh . /usr/bin/sqlindent-lsp

# Emacs finds /usr/share/emacs/site-lisp/elpa by itself.
: > empty-init.el
bash terminal-test.sh emacs tmux empty-init.el " sqlindt1" procedure-emacs.expected
echo "in the Debian root: sqlindent, man, Neovim, Vim and Emacs behave"
