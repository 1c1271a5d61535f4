#!/usr/bin/env bash
# usage: zip-test.sh BUILD SOURCE_DIR
#
# The Windows zip in BUILD/packages (cpack --preset windows-zip) holds
# exactly the DLL, its module definition, the public header, the README for
# host authors and the licence, under one top folder; the DLL is byte for
# byte the one in BUILD/indent that the Wine tests load, and the other files
# are the tree's own.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
fail() { echo "zip test: $*" >&2; exit 1; }

shopt -s nullglob
zips=("$build"/packages/*.zip)
[ "${#zips[@]}" -eq 1 ] || fail "expected one zip in $build/packages, found ${#zips[@]}"
zip=${zips[0]}
top=$(basename "$zip" .zip)

files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
wanted=$(printf '%s\n' LICENSE.txt README.txt include/sqlindt1/plugin.h sqlindt1.def sqlindt1.dll \
  | sed "s|^|$top/|" | sort)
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
echo "zip test: $(basename "$zip") holds the Wine-tested DLL and its four companions"
