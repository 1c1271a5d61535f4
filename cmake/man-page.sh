#!/bin/sh
# usage: man-page.sh HELP2MAN PROGRAM OUTPUT.1.gz
#
# Writes PROGRAM's manual page, made by help2man from its --help and
# --version, compressed with gzip, to OUTPUT.
#
# help2man reads help in the GNU layout ("Usage:", "Options:").  Help laid out
# like a manual page instead (a heading in capitals on a line of its own, the
# text indented under it, as sqlindent's is) is handed over in help2man's own
# markup: each heading becomes a section ("*HEADING*"), the NAME paragraph
# becomes the page's NAME line, the text loses the first level of indent
# (except in a table: a paragraph that starts "    TERM  text", which help2man
# lays out as one), and the lines under EXAMPLES become "$ command" lines.  Help in any other layout
# passes through unchanged.
set -eu

# help2man runs "$0 --filter PROGRAM --help" (and --version) in place of the
# program itself.
if [ "$1" = --filter ]; then
  if [ "$3" != --help ]; then
    exec "$2" "$3"
  fi
  "$2" --help | awk '
    /^[A-Z][A-Z ]*[A-Z]$/ { heading = $0; if (heading != "NAME") print "*" heading "*"; next }
    heading == "NAME" { next }
    /^$/ { first = 1; print; next }
    first { first = 0; table = /^    [^ ]+  +[^ ]/ }
    heading == "EXAMPLES" && /^    [^ ]/ { print "  $ " substr($0, 5); next }
    heading != "" && !table { sub(/^    /, "") }
    { print }'
  exit
fi

help2man=$1
program=$2
output=$3

# The NAME line: the text after "PROGRAM - " in the help's NAME paragraph.
name=$("$program" --help | awk '
  /^[A-Z][A-Z ]*[A-Z]$/ { heading = $0; next }
  heading == "NAME" && / - / { sub(/^ *[^ ]+ - /, ""); print; exit }')

quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
page="$output.tmp"
if [ -n "$name" ]; then
  "$help2man" --no-info --section=1 --name="$name" --output="$page" \
    "sh $(quote "$0") --filter $(quote "$program")"
else
  "$help2man" --no-info --section=1 --output="$page" \
    "sh $(quote "$0") --filter $(quote "$program")"
fi
gzip -9n < "$page" > "$output"
rm -f "$page"
