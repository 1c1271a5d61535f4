#!/bin/sh
# usage: run.sh WORK SQLINDENT inputs EXAMPLES
#        run.sh WORK SQLINDENT CASE
#
# sqlindent on real files, for ctest -T memcheck (see CMakeLists.txt here).
# "inputs" writes the inputs and their expected outputs to WORK: copies of
# EXAMPLES/procedures.sql, the same with CRLF line ends, tabs in its
# indentation and no final newline, EXAMPLES/testdata/nested.sql and a short
# file, with an .editorconfig that sqlindent reads for each of them (and
# nothing from the folders above).  The expected outputs come from runs of
# sqlindent by itself (started through env, which valgrind does not follow).
# Each CASE is one run of sqlindent in one of its ways of writing, in
# WORK/CASE; its exit status and output must be what they are without
# memcheck.
#
# Under ctest -T memcheck valgrind runs this shell and follows the programs
# it starts except the system's own (--trace-children-skip in the top
# CMakeLists.txt): so every run of sqlindent is checked.  The shell ends by
# becoming a system program (leave), so that its own memory at its exit is
# not taken for a leak; for the same reason no builtin runs in a subshell or
# a pipeline here.
work=$1
tool=$2
case_name=$3

leave() {
  exec sh -c "exit $1"
}
fail() {
  echo "memcheck case $case_name: $*" >&2
  leave 1
}
# same FILE EXPECTED: the run wrote what sqlindent writes by itself.
same() {
  cmp "$1" "$2" || fail "wrote other output than sqlindent by itself ($1, $2)"
}
# ran STATUS EXPECTED: the run ended with the status it has by itself (97:
# memcheck found memory errors or leaks, reported above).
ran() {
  [ "$1" -eq "$2" ] || fail "sqlindent ended with status $1, not $2"
}

files="procedures crlf-tabs nested short"

if [ "$case_name" = inputs ]; then
  examples=$4
  rm -rf "$work"
  mkdir -p "$work/in" "$work/expected" || fail "cannot make $work"
  printf 'root = true\n\n[*.sql]\nindent_style = space\nindent_size = 4\ntab_width = 8\n' \
    >"$work/.editorconfig"
  cp "$examples/procedures.sql" "$work/in/procedures.sql" || fail "cannot copy the example"
  sed 's/^    /\t/; s/^  /\t  /; s/$/\r/' "$examples/procedures.sql" | head -c -2 \
    >"$work/in/crlf-tabs.sql"
  cp "$examples/testdata/nested.sql" "$work/in/nested.sql" || fail "cannot copy nested.sql"
  printf 'begin\n\tx\r\n\n  end' >"$work/in/short.sql"
  : >"$work/expected/all"
  for name in $files; do
    env "$tool" "$work/in/$name.sql" >"$work/expected/$name.sql" || fail "sqlindent $name.sql failed"
    # Every input is changed, so that -i rewrites each of them.
    if cmp -s "$work/in/$name.sql" "$work/expected/$name.sql"; then
      fail "$name.sql is already indented; it would not exercise -i"
    fi
    cat "$work/expected/$name.sql" >>"$work/expected/all" || fail "cannot write $work/expected/all"
  done
  leave 0
fi

in=$work/in
expected=$work/expected
out=$work/$case_name
rm -rf "$out"
mkdir "$out" || fail "cannot make $out"
case "$case_name" in
  stdout)
    "$tool" -j1 "$in/crlf-tabs.sql" >"$out/out"
    ran $? 0
    same "$out/out" "$expected/crlf-tabs.sql"
    ;;
  stdin)
    "$tool" <"$in/procedures.sql" >"$out/out"
    ran $? 0
    same "$out/out" "$expected/procedures.sql"
    ;;
  pieces)
    # One file in pieces of about 100 bytes on four workers, read at their
    # offsets.
    SQLINDENT_BLOCK_SIZE=100 "$tool" -j4 "$in/crlf-tabs.sql" >"$out/out"
    ran $? 0
    same "$out/out" "$expected/crlf-tabs.sql"
    ;;
  pieces_pipe)
    # The same from a pipe.
    # shellcheck disable=SC2002 # a pipe, not the file
    cat "$in/procedures.sql" | SQLINDENT_BLOCK_SIZE=100 "$tool" -j4 - >"$out/out"
    ran $? 0
    same "$out/out" "$expected/procedures.sql"
    ;;
  diff)
    "$tool" -j1 --diff "$in/crlf-tabs.sql" >"$out/diff"
    ran $? 1
    cp "$in/crlf-tabs.sql" "$out/patched.sql" || fail "cannot copy crlf-tabs.sql"
    patch --quiet --binary "$out/patched.sql" <"$out/diff" || fail "the diff does not apply"
    same "$out/patched.sql" "$expected/crlf-tabs.sql"
    ;;
  in_place)
    cp "$in/crlf-tabs.sql" "$out/crlf-tabs.sql" || fail "cannot copy crlf-tabs.sql"
    "$tool" -j1 -i "$out/crlf-tabs.sql"
    ran $? 0
    same "$out/crlf-tabs.sql" "$expected/crlf-tabs.sql"
    ;;
  jobs)
    set --
    for name in $files; do
      set -- "$@" "$in/$name.sql"
    done
    "$tool" -j2 "$@" >"$out/out"
    ran $? 0
    same "$out/out" "$expected/all"
    ;;
  in_place_jobs)
    set --
    for name in $files; do
      cp "$in/$name.sql" "$out/$name.sql" || fail "cannot copy $name.sql"
      set -- "$@" "$out/$name.sql"
    done
    "$tool" -j2 -i "$@"
    ran $? 0
    for name in $files; do
      same "$out/$name.sql" "$expected/$name.sql"
    done
    ;;
  *)
    fail "no such case"
    ;;
esac
leave 0
