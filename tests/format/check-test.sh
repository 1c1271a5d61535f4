#!/usr/bin/env bash
# scripts/format.sh on a small git tree of its own, with the project's
# .clang-format: --check fails on a tracked file that is not formatted,
# names it and the command that fixes it, and none of the files it must
# leave alone (formatted, untracked, third-party); formatting fixes exactly
# that file, and --check then passes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$root/.clang-format" "$tree/"
mkdir -p "$tree/src" "$tree/third_party/lib"
printf 'int sum(int a, int b)\n{\n    return a + b;\n}\n' > "$tree/src/formatted.c"
printf 'int  twice( int a ){return 2*a;}\n' > "$tree/src/crooked.cpp"
printf 'int  vendored( int a ){return a;}\n' > "$tree/third_party/lib/vendored.h"
git -C "$tree" init -q
git -C "$tree" add .
printf 'int  untracked( ){return 0;}\n' > "$tree/src/untracked.c"
cp "$tree/third_party/lib/vendored.h" "$tree/vendored.before"

if output="$(bash "$root/scripts/format.sh" --check "$tree" 2>&1)"; then
  fail "--check passed on a crooked file: $output"
fi
echo "$output"
[[ "$output" == *"  src/crooked.cpp"* ]] || fail "--check does not name src/crooked.cpp"
[[ "$output" == *"Fix them with: bash scripts/format.sh"* ]] || fail "--check names no fix"
[[ "$output" == *"-i src/crooked.cpp)"* ]] || fail "--check's fix does not name the file"
for other in formatted.c untracked.c vendored.h; do
  [[ "$output" != *"$other"* ]] || fail "--check names $other"
done

bash "$root/scripts/format.sh" "$tree"
bash "$root/scripts/format.sh" --check "$tree" || fail "--check fails after formatting"
cmp -s "$tree/third_party/lib/vendored.h" "$tree/vendored.before" || fail "a third-party file was formatted"
[ "$(cat "$tree/src/untracked.c")" = 'int  untracked( ){return 0;}' ] || fail "an untracked file was formatted"
grep -q 'return 2 \* a;' "$tree/src/crooked.cpp" || fail "src/crooked.cpp was not formatted"
echo "format check: PASS"
