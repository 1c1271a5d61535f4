#!/usr/bin/env bash
# usage: terminal-test.sh EMACS TMUX INIT READY EXPECTED [PATH_DIR [MORE_INIT]]
#
# An interactive Emacs in a terminal (emacs -nw under tmux), started as a
# user starts it, with INIT as its init.el and a temporary home: the lines
# of EXPECTED are typed into a new SQL file flush left, with Enter after
# each but the last, as keys through the terminal; the file saved with
# C-x C-s must then be EXPECTED, and Emacs must have logged no error.
#   INIT      an init.el, or doc:FILE for the ```elisp block of FILE that
#             holds the line ";; sqlindent-lsp in Emacs, through eglot"
#   READY     text the screen shows once the buffer is ready for typing
#   PATH_DIR  put in front of PATH (where the tools are; may be empty)
#   MORE_INIT a file of Lisp added to the end of init.el, as a user adds
#             settings of their own after the lines of the page
set -euo pipefail
emacs=$1
tmux=$2
init=$3
ready=$4
expected=$5
[ -z "${6:-}" ] || export PATH="$6:$PATH"
more_init=${7:-}
fail() { echo "terminal test: $*" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/sqlindt1-terminal.XXXXXX")
socket="$home/tmux.socket"
session() { "$tmux" -S "$socket" "$@"; }
trap 'session kill-server 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" TMPDIR="$home"
unset EMACSLOADPATH EMACSDATA

mkdir -p "$home/.emacs.d"
# Emacs would compile Debian's Lisp packages to native code in the
# background, in every new home, and report on it: not what is tested here.
echo '(setq native-comp-deferred-compilation nil)' > "$home/.emacs.d/early-init.el"
case "$init" in
  doc:*)
    # The block's lines lose the indentation of its opening fence.
    awk '/^ *```elisp$/ {block = ""; inside = 1; match($0, /^ */); indent = RLENGTH; next}
         inside && /^ *```$/ {inside = 0; if (block ~ /;; sqlindent-lsp in Emacs, through eglot/) {printf "%s", block; found = 1}; next}
         inside {block = block substr($0, indent + 1) "\n"}
         END {exit found ? 0 : 1}' "${init#doc:}" > "$home/.emacs.d/init.el" \
      || fail "no elisp block with the eglot marker in ${init#doc:}"
    ;;
  *) cp "$init" "$home/.emacs.d/init.el" ;;
esac
[ -z "$more_init" ] || cat "$more_init" >> "$home/.emacs.d/init.el"

file="$home/typed.sql"
: > "$file"
# What the screen shows, to find a state and to tell what went wrong.
screen() { session capture-pane -p -J; }
wait_for() { # TEXT WHAT
  for _ in $(seq 1 300); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  screen >&2
  fail "$2"
}

session new-session -d -x 120 -y 40 "$(printf '%q -nw %q' "$emacs" "$file")"
wait_for "$ready" "the buffer never showed \"$ready\""

count=$(wc -l < "$expected")
n=0
while IFS= read -r line; do
  n=$((n + 1))
  text="${line#"${line%%[![:space:]]*}"}"
  # As hexadecimal byte codes, which tmux takes for nothing but keys (a
  # literal ";" at the end of an argument would end its command).
  # shellcheck disable=SC2046
  [ -z "$text" ] || session send-keys -H $(printf '%s' "$text" | od -An -tx1)
  [ "$n" -eq "$count" ] || session send-keys Enter
done < "$expected"
session send-keys C-x C-s
wait_for "Wrote $file" "C-x C-s wrote nothing"

# *Messages* into a file, then quit.
session send-keys M-:
session send-keys -l '(with-current-buffer "*Messages*" (write-region nil nil "~/messages.txt"))'
session send-keys Enter
for _ in $(seq 1 100); do [ -s "$home/messages.txt" ] && break; sleep 0.1; done
[ -s "$home/messages.txt" ] || { screen >&2; fail "no *Messages*"; }
session send-keys C-x C-c
for _ in $(seq 1 100); do session has-session 2>/dev/null || break; sleep 0.1; done

if grep -Ei 'error|warning' "$home/messages.txt" >&2; then
  fail "Emacs logged the lines above"
fi
cmp -s "$file" "$expected" || { diff -u "$expected" "$file" >&2 || true; fail "the typed file differs"; }
echo "terminal test: the typed file is $(basename "$expected")"
