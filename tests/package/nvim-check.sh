#!/usr/bin/env bash
# usage: nvim-check.sh DIR LIBRARY_DIR
#
# A Neovim configured with nothing but "filetype plugin indent on" finds the
# installed plugin by itself and, with the library from LIBRARY_DIR,
# re-indents DIR/flat.sql (gg=G) into DIR/flat.expected: sqlindent's output
# with the folder's .editorconfig (a step of 4, tabs of 8), which the plugin
# takes over Neovim's defaults ('shiftwidth' and 'tabstop' 8,
# 'noexpandtab'): the file is flush left, so every line gg=G moves is
# rebuilt by both alike.  Where Neovim looks for
# plugins is up to the caller (XDG_DATA_DIRS).
set -euo pipefail
cd "$1"
library_dir=$2
fail() { echo "nvim check: $*" >&2; exit 1; }

export HOME="$PWD/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" \
  XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$HOME"
echo 'filetype plugin indent on' > init.vim
cp flat.sql buffer.sql
nvim --headless -u init.vim -i NONE -n \
  -c 'normal! gg=G' \
  -c 'call writefile([&indentexpr, execute("SqlIndt1 status")], "nvim.info")' \
  -c 'wq' buffer.sql > nvim.log 2>&1 || { cat nvim.log; fail "nvim failed"; }
grep -qx "v:lua.require'sqlindt1'.indentexpr()" nvim.info || fail "indentexpr: $(cat nvim.info)"
grep -qF "library $library_dir/libsqlindent-rules.so" nvim.info || fail ":SqlIndt1 status: $(cat nvim.info)"
cmp -s buffer.sql flat.expected || { diff flat.expected buffer.sql || true; fail "gg=G in Neovim differs from sqlindent"; }
