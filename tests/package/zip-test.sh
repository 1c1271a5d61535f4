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

# Packed without the tools' build, the zip is refused before a file is
# copied, with the command that makes them named, not a missing file's bare
# error: a build of the DLL's preset configured with an empty tools folder.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sqlindt1-zip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/no-tools"
(cd "$source_dir" && cmake --preset windows -B "$scratch/build" \
   -DSQLINDT1_WINDOWS_TOOLS_DIR="$scratch/no-tools" > "$scratch/configure.log" 2>&1) ||
  { cat "$scratch/configure.log" >&2; fail "the windows preset did not configure"; }
if cmake --install "$scratch/build" --component zip --prefix "$scratch/out" > "$scratch/install.log" 2>&1; then
  fail "the zip's files were installed without sqlindent.exe"
fi
message=$(tr -s ' \n' '  ' < "$scratch/install.log")
for said in "Missing $scratch/no-tools/sqlindent/sqlindent.exe" \
            "bash scripts/test.sh windows-tools" "cmake --workflow --preset windows-zip"; do
  grep -qF -- "$said" <<< "$message" || { cat "$scratch/install.log" >&2; fail "the refusal does not say: $said"; }
done
[ ! -e "$scratch/out" ] || fail "files were copied before the refusal: $(find "$scratch/out" -type f)"

echo "zip test: $(basename "$zip") holds the Wine-tested DLL and programs and their five companions; without the tools it is refused, naming the command to run first"
