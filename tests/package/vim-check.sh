#!/usr/bin/env bash
# usage: vim-check.sh DIR SERVER [PACKPATH_DIR]
#
# A Vim with no configuration of its own (a HOME without a vimrc: the system
# vimrc and Vim's defaults.vim, which turns filetype indenting on) finds the
# installed plugin by itself, or for a prefix Vim does not look in with
# PACKPATH_DIR added to 'packpath', and with the server SERVER installed
# beside it re-indents DIR/flat.sql (gg=G) into DIR/flat.expected.  With
# Vim's defaults ('shiftwidth' and 'tabstop' 8, 'noexpandtab') that is
# sqlindent's output with --indent 8 --tab-width 8 --use-tabs.
set -euo pipefail
cd "$1"
server=$2
packpath=${3:-}
fail() { echo "vim check: $*" >&2; exit 1; }

export HOME="$PWD/vim-home"
mkdir -p "$HOME"
early=()
if [ -n "$packpath" ]; then
  early=(--cmd "set packpath+=$packpath")
fi
cp flat.sql vim-buffer.sql
vim -i NONE -n --not-a-term "${early[@]}" \
  -c 'normal gg=G' \
  -c 'call writefile([&indentexpr, trim(execute("SqlIndt1 status"))], "vim.info")' \
  -c 'wq' vim-buffer.sql < /dev/null > vim.log 2>&1 || { cat vim.log; fail "vim failed"; }
grep -qx "sqlindt1#Indentexpr()" vim.info || fail "indentexpr: $(cat vim.info)"
grep -qF "server $server" vim.info || fail ":SqlIndt1 status: $(cat vim.info)"
cmp -s vim-buffer.sql flat.expected || { diff flat.expected vim-buffer.sql || true; fail "gg=G in Vim differs from sqlindent"; }
