#!/usr/bin/env bash
# valgrind's memcheck over programs of the portable build: the unit tests,
# and sqlindent run on real files in each of its ways of writing (standard
# output, standard input, -i, --diff, -j2 over several files, one file in
# pieces on several workers).  No memory error and no leaked or unreleased
# block, or the stage fails.
# SQLINDT1_BUILD_DIR names another build folder of the same preset.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
preset="${SQLINDT1_PRESET:-default}"
build="${SQLINDT1_BUILD_DIR:-build/$preset}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset "$preset" -B "$build"
fi
cmake --build "$build" -j "$(nproc)" --target unit_tests sqlindent

# memcheck NAME STATUS COMMAND...: runs the command under memcheck; it must
# end with exit status STATUS and memcheck must find nothing.
memcheck() {
  local name=$1 expected=$2 status=0
  shift 2
  echo "-- memcheck: $name" >&2
  valgrind --tool=memcheck --quiet --error-exitcode=97 \
    --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --track-origins=yes "$@" || status=$?
  if [ "$status" -ne "$expected" ]; then
    if [ "$status" -eq 97 ]; then
      echo "memcheck: $name has memory errors or leaks (see above)" >&2
    else
      echo "memcheck: $name ended with status $status, not $expected" >&2
    fi
    return 1
  fi
}

memcheck unit_tests 0 "$build/tests/unit_tests" --gtest_brief=1

# sqlindent on copies in a scratch folder, with an .editorconfig that the
# tool reads for each file (and nothing from the folders above).
tool="$build/sqlindent/sqlindent"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'root = true\n\n[*.sql]\nindent_style = space\nindent_size = 4\ntab_width = 8\n' \
  >"$work/.editorconfig"
mkdir "$work/in" "$work/expected"
cp examples/procedures.sql "$work/in/procedures.sql"
# The example again with CRLF line ends, tabs in its indentation and no final
# newline.
sed 's/^    /\t/; s/^  /\t  /; s/$/\r/' examples/procedures.sql | head -c -2 >"$work/in/crlf-tabs.sql"
cp examples/testdata/nested.sql "$work/in/nested.sql"
printf 'begin\n\tx\r\n\n  end' >"$work/in/short.sql"
files=(procedures crlf-tabs nested short)
for name in "${files[@]}"; do
  "$tool" "$work/in/$name.sql" >"$work/expected/$name.sql"
done
# Every input is changed, so that -i rewrites each of them.
for name in "${files[@]}"; do
  if cmp -s "$work/in/$name.sql" "$work/expected/$name.sql"; then
    echo "memcheck: $name.sql is already indented; it would not exercise -i" >&2
    exit 1
  fi
done

# same NAME FILE EXPECTED: what a run under memcheck wrote is what the tool
# writes when run by itself.
same() {
  if ! cmp -s "$2" "$3"; then
    echo "memcheck: $1 wrote other output under memcheck than without it" >&2
    exit 1
  fi
}

inputs=()
rewrite=()
mkdir "$work/rewrite"
: >"$work/all"
for name in "${files[@]}"; do
  inputs+=("$work/in/$name.sql")
  rewrite+=("$work/rewrite/$name.sql")
  cat "$work/expected/$name.sql" >>"$work/all"
done

memcheck "sqlindent to standard output" 0 "$tool" -j1 "$work/in/crlf-tabs.sql" >"$work/out"
same "sqlindent to standard output" "$work/out" "$work/expected/crlf-tabs.sql"

memcheck "sqlindent from standard input" 0 "$tool" <"$work/in/procedures.sql" >"$work/out"
same "sqlindent from standard input" "$work/out" "$work/expected/procedures.sql"

# One file in pieces of about 100 bytes on four workers, read at their offsets
# and from a pipe.
SQLINDENT_BLOCK_SIZE=100 memcheck "sqlindent in pieces" 0 "$tool" -j4 "$work/in/crlf-tabs.sql" >"$work/out"
same "sqlindent in pieces" "$work/out" "$work/expected/crlf-tabs.sql"
cat "$work/in/procedures.sql" |
  SQLINDENT_BLOCK_SIZE=100 memcheck "sqlindent in pieces from a pipe" 0 "$tool" -j4 - >"$work/out"
same "sqlindent in pieces from a pipe" "$work/out" "$work/expected/procedures.sql"

memcheck "sqlindent --diff" 1 "$tool" -j1 --diff "$work/in/crlf-tabs.sql" >"$work/out"
cp "$work/in/crlf-tabs.sql" "$work/patched.sql"
patch --quiet --binary "$work/patched.sql" <"$work/out"
same "sqlindent --diff" "$work/patched.sql" "$work/expected/crlf-tabs.sql"

cp "$work/in/crlf-tabs.sql" "$work/rewrite/crlf-tabs.sql"
memcheck "sqlindent -i" 0 "$tool" -j1 -i "$work/rewrite/crlf-tabs.sql"
same "sqlindent -i" "$work/rewrite/crlf-tabs.sql" "$work/expected/crlf-tabs.sql"

memcheck "sqlindent -j2 over ${#files[@]} files" 0 "$tool" -j2 "${inputs[@]}" >"$work/out"
same "sqlindent -j2" "$work/out" "$work/all"

cp "${inputs[@]}" "$work/rewrite/"
memcheck "sqlindent -i -j2 over ${#files[@]} files" 0 "$tool" -j2 -i "${rewrite[@]}"
for name in "${files[@]}"; do
  same "sqlindent -i -j2 ($name.sql)" "$work/rewrite/$name.sql" "$work/expected/$name.sql"
done
echo "memcheck: no errors, no leaks"
