#!/usr/bin/env bash
# Runs inside the scratch Debian root with the packages installed (see
# deb-test.sh); the inputs and the build tree's outputs are in the folder
# given.
#   sqlindent --version; man -w sqlindent; sqlindent on procedures.sql gives
#   the build tree's bytes; a Neovim configured with nothing but
#   "filetype plugin indent on" re-indents a SQL buffer with the installed
#   plugin and library.
set -euo pipefail
cd "$1"
version=$2
fail() { echo "in the Debian root: $*" >&2; exit 1; }

[ "$(sqlindent --version)" = "sqlindent $version" ] || fail "sqlindent --version: $(sqlindent --version)"
[ "$(man -w sqlindent)" = /usr/share/man/man1/sqlindent.1.gz ] || fail "man -w sqlindent: $(man -w sqlindent)"
sqlindent procedures.sql > procedures.out
cmp procedures.out procedures.expected || fail "sqlindent procedures.sql differs from the build tree's output"

# Neovim's defaults: 'shiftwidth' and 'tabstop' 8, 'noexpandtab'.  The file
# is flush left, so every line gg=G moves is rebuilt by both alike.
export HOME="$PWD/home"
mkdir -p "$HOME"
echo 'filetype plugin indent on' > init.vim
cp flat.sql buffer.sql
nvim --headless -u init.vim -i NONE -n \
  -c 'normal! gg=G' \
  -c 'call writefile([&indentexpr, execute("SqlIndt1 status")], "nvim.info")' \
  -c 'wq' buffer.sql > nvim.log 2>&1 || { cat nvim.log; fail "nvim failed"; }
grep -qx "v:lua.require'sqlindt1'.indentexpr()" nvim.info || fail "indentexpr: $(cat nvim.info)"
grep -q '/usr/lib/.*libsqlindt1\.so' nvim.info || fail ":SqlIndt1 status: $(cat nvim.info)"
cmp -s buffer.sql flat.expected || { diff flat.expected buffer.sql || true; fail "gg=G in Neovim differs from sqlindent"; }
echo "in the Debian root: sqlindent, man and Neovim behave"
