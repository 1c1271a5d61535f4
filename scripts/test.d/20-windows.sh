#!/usr/bin/env bash
# The 32-bit Windows plug-in: cross-builds sqlindt1.dll and its test host
# (preset windows), checks the DLL's export and import tables, and runs the
# host under Wine in the code pages 932, 936, 949, 950 and 1252.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build=build/windows

cmake --preset windows
cmake --build --preset windows -j "$(nproc)"

status=0
bash windows-host/check-dll.sh "$build/indent/sqlindt1.dll" | tee "$build/dll-checks.log" || status=1
bash windows-host/run-under-wine.sh "$build" | tee "$build/host.log" || status=1

# One closing line for the stage: the DLL checks and every host run together.
passed=0
failed=0
while read -r p f; do
  passed=$((passed + p))
  failed=$((failed + f))
done < <(sed -nE 's/^(dll|host): ([0-9]+) passed, ([0-9]+) failed$/\2 \3/p' \
           "$build/dll-checks.log" "$build/host.log")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=1 # a part stopped before it could count
fi
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
