#!/usr/bin/env bash
# valgrind's memcheck over programs of the portable build: no memory error
# and no leaked or unreleased block, or the stage fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
preset="${SQLINDT1_PRESET:-default}"
build="build/$preset"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset "$preset"
fi
cmake --build --preset "$preset" -j "$(nproc)" --target unit_tests

# memcheck NAME COMMAND...: runs the command under memcheck.
memcheck() {
  local name=$1
  shift
  echo "-- memcheck: $name"
  if ! valgrind --tool=memcheck --quiet --error-exitcode=97 \
         --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
         --track-origins=yes "$@"; then
    echo "memcheck: $name has memory errors or leaks (see above)" >&2
    return 1
  fi
}

memcheck unit_tests "$build/tests/unit_tests" --gtest_brief=1
echo "memcheck: no errors, no leaks"
