#!/usr/bin/env bash
# Checks the tables of the built sqlindt1.dll with the cross binutils: a
# 32-bit DLL that exports exactly the three entry points under their stdcall
# names, imports from system DLLs only, and is entered at LibMain.
#
# usage: tests/windows/dll/check-dll.sh PATH/TO/sqlindt1.dll
# Prints a line per check and closes with "dll: N passed, M failed".
set -euo pipefail
dll="$1"
tools="${SQLINDT1_MINGW_PREFIX:-i686-w64-mingw32}"
headers="$("$tools-objdump" -p "$dll")"
format="$("$tools-objdump" -f "$dll")"
symbols="$("$tools-nm" "$dll")"

passed=0
failed=0
check() { # NAME ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    printf 'FAIL %s\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
    failed=$((failed + 1))
  fi
}

# Lines of the export name table, e.g. "	[   0] _pell_indent_check@24".
exports="$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                on && /^$/ {on = 0}
                on {print $NF}' <<<"$headers" | sort | tr '\n' ' ')"
# "DLL Name: X" heads each import block; its entries are "vma hint name".
imports="$(awk '/^[[:space:]]*DLL Name:/ {dll = toupper($3); next}
                /^The Export Tables/ {dll = ""}
                dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll "!" $3}' \
             <<<"$headers" | sort)"
dlls="$(cut -d'!' -f1 <<<"$imports" | sort -u | tr '\n' ' ')"

check "32-bit PE image" "$(grep -o 'file format [^ ]*' <<<"$format")" "file format pei-i386"
check "exactly the three stdcall exports" "$exports" \
  "_pell_indent_check@24 _pell_indent_curr@24 _pell_indent_init@4 "
check "imports from system DLLs only" "$dlls" "KERNEL32.DLL MSVCRT.DLL USER32.DLL "
check "platform calls imported" \
  "$(grep -xE 'USER32.DLL!SendMessageA|KERNEL32.DLL!IsDBCSLeadByte' <<<"$imports" | tr '\n' ' ')" \
  "KERNEL32.DLL!IsDBCSLeadByte USER32.DLL!SendMessageA "
check "heap from the system C runtime" \
  "$(grep -xE 'MSVCRT.DLL!(calloc|free)' <<<"$imports" | tr '\n' ' ')" \
  "MSVCRT.DLL!calloc MSVCRT.DLL!free "

# Entered at LibMain, without the C runtime's start-up: the image must hold
# nothing that start-up would have set up.  No writable data (the import
# address table, which the loader fills, aside), no static constructors, no
# thread-local storage.
setup="$({
  "$tools-objdump" -h "$dll" | awk '$1 ~ /^[0-9]+$/ {name = $2; next}
    name != "" {if ($0 !~ /READONLY/ && name != ".idata") print "section " name; name = ""}'
  grep -oE '_GLOBAL__sub_I_[^ ]*' <<<"$symbols" | sed 's/^/constructor /' || true
  awk '$1 == "Entry" && $2 == "9" && $3 != "00000000" {print "TLS directory"}' <<<"$headers"
} | tr '\n' ' ')"
check "nothing for a C runtime start-up to set up" "${setup:-none}" "none"

# The entry point, as an address, is the symbol LibMain.
base="$(awk '$1 == "ImageBase" {print $2}' <<<"$headers")"
entry="$(awk '$1 == "AddressOfEntryPoint" {print $2}' <<<"$headers")"
libmain="$(awk '$3 == "_LibMain@12" {print $1}' <<<"$symbols")"
check "entered at LibMain" "$(printf '%08x' $((0x$base + 0x$entry)))" "${libmain:-no LibMain symbol}"

echo "dll: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
