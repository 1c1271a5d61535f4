#!/usr/bin/env bash
# Sets up, builds and runs every test: the portable build's CTest suite, then
# each further stage in scripts/test.d (in name order).
# With CI=true (or SQLINDT1_WERROR=ON) warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

preset=default
if [ "${CI:-}" = "true" ] || [ "${SQLINDT1_WERROR:-}" = "ON" ]; then
  preset=ci
fi
# Stages find the portable build in build/$SQLINDT1_PRESET.
export SQLINDT1_PRESET="$preset"

jobs="$(nproc)"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"

for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== test stage: $(basename "$stage")"
  bash "$stage"
done
echo "all test stages passed"
