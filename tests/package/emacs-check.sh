#!/usr/bin/env bash
# usage: emacs-check.sh DIR PREFIX LIBDIR
#
# An Emacs whose package directories are those it would take for PREFIX
# (PREFIX/share/emacs/site-lisp/elpa: Emacs finds them by itself for /usr
# and /usr/local) activates the installed package as it does at start-up,
# takes the module installed in LIBDIR/sqlindt1, and re-indents
# DIR/flat.sql (C-x h C-M-\) into DIR/flat.expected.  With Emacs's
# defaults (tab-width 8, indent-tabs-mode) and the package's step of 4 that
# is sqlindent's output with --indent 4 --tab-width 8 --use-tabs.
set -euo pipefail
cd "$1"
prefix=$2
libdir=$3
fail() { echo "emacs check: $*" >&2; exit 1; }

export HOME="$PWD/home"
mkdir -p "$HOME"
cp flat.sql buffer.sql
emacs --batch -Q \
  --eval "(setq package-directory-list (list \"$prefix/share/emacs/site-lisp/elpa\"))" \
  --eval '(package-activate-all)' \
  --eval '(find-file "buffer.sql")' \
  --eval '(execute-kbd-macro (kbd "C-x h C-M-\\ C-x C-s"))' \
  --eval '(write-region (format "%S\n%S\n" sqlindt1-mode sqlindt1-module-loaded) nil "emacs.info")' \
  > emacs.log 2>&1 || { cat emacs.log; fail "emacs failed"; }
[ "$(sed -n 1p emacs.info)" = t ] || { cat emacs.log; fail "sqlindt1-mode is not on: $(cat emacs.info)"; }
[ "$(sed -n 2p emacs.info)" = "\"$prefix/$libdir/sqlindt1/sqlindt1-module.so\"" ] \
  || fail "the module: $(sed -n 2p emacs.info)"
cmp -s buffer.sql flat.expected || { diff flat.expected buffer.sql || true; fail "C-M-\\ in Emacs differs from sqlindent"; }
