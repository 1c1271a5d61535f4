#!/usr/bin/env bash
# usage: zip-test.sh BUILD SOURCE_DIR [TOOLS_BUILD]
#
# The Windows zip in BUILD/packages (cpack --preset windows-zip) holds
# exactly the DLL, its module definition, the public header, the README for
# host authors, the licence, sqlindent.exe and sqlindent-lsp.exe, under one
# top folder; the DLL is byte for byte the one in BUILD/indent that the Wine
# tests load, the programs those whose Wine tests passed in TOOLS_BUILD
# (SOURCE_DIR/build/windows-tools; its tested-programs.sha256, written by
# scripts/test.d/25-windows-tools.sh once the suite passed), and the other
# files are the tree's own.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
tools=${3:-$source_dir/build/windows-tools}
fail() { echo "zip test: $*" >&2; exit 1; }

shopt -s nullglob
zips=("$build"/packages/*.zip)
[ "${#zips[@]}" -eq 1 ] || fail "expected one zip in $build/packages, found ${#zips[@]}"
zip=${zips[0]}
top=$(basename "$zip" .zip)

files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
wanted=$(printf '%s\n' LICENSE.txt README.txt include/sqlindt1/plugin.h sqlindt1.def sqlindt1.dll \
  sqlindent.exe sqlindent-lsp.exe | sed "s|^|$top/|" | sort)
[ "$files" = "$wanted" ] || fail "the zip holds:
$files
instead of:
$wanted"

same() { unzip -p "$zip" "$top/$1" | cmp -s - "$2" || fail "$1 is not $2"; }
same sqlindt1.dll "$build/indent/sqlindt1.dll"
same sqlindt1.def "$source_dir/indent/sqlindt1/sqlindt1.def"
same include/sqlindt1/plugin.h "$source_dir/indent/include/sqlindt1/plugin.h"
same LICENSE.txt "$source_dir/LICENSE"
same README.txt "$source_dir/cmake/windows/README.txt"
# The programs: the bytes that passed the Wine suite.
tested="$tools/tested-programs.sha256"
[ -f "$tested" ] || fail "no $tested: the windows-tools suite has not passed"
for program in sqlindent.exe sqlindent-lsp.exe; do
  sum=$(awk -v name="/$program" 'substr($2, length($2) - length(name) + 1) == name {print $1}' "$tested")
  [ -n "$sum" ] || fail "$tested names no $program"
  [ "$(unzip -p "$zip" "$top/$program" | sha256sum | cut -d' ' -f1)" = "$sum" ] ||
    fail "$program in the zip is not the one the Wine suite tested"
done
echo "zip test: $(basename "$zip") holds the Wine-tested DLL and programs and their five companions"
