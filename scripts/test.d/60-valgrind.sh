#!/usr/bin/env bash
# valgrind's memcheck over programs of the portable build, through CTest
# (ctest -T memcheck, the tests labelled memcheck: tests/memcheck): the unit
# tests, and sqlindent run on real files in each of its ways of writing
# (standard output, standard input, -i, --diff, -j2 over several files, one
# file in pieces on several workers).  Any memory error or leaked or
# unreleased block, or output other than sqlindent's by itself, fails the
# stage; valgrind's reports of the failed tests are printed.
# SQLINDT1_BUILD_DIR names another build folder of the same preset.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
preset="${SQLINDT1_PRESET:-default}"
build="${SQLINDT1_BUILD_DIR:-build/$preset}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset "$preset" -B "$build"
fi
cmake --build "$build" -j "$(nproc)" --target unit_tests sqlindent

logs="$build/Testing/Temporary"
rm -f "$logs"/MemoryChecker.*.log
if ! ctest --test-dir "$build" -T memcheck -L '^memcheck$' -j "$(nproc)" --output-on-failure; then
  for log in "$logs"/MemoryChecker.*.log; do
    if [ -s "$log" ]; then
      echo "== $log" >&2
      cat "$log" >&2
    fi
  done
  exit 1
fi
