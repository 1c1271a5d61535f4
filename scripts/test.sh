#!/usr/bin/env bash
# Sets up, builds and runs the tests, stage by stage: "portable" (the
# portable build's CTest suite), then each stage in scripts/test.d, in name
# order (20-windows.sh is the stage "windows").
#
# usage: scripts/test.sh [--list] [STAGE...]
#   no STAGE   every stage (the README's test command)
#   --list     print the stage names and exit
# With CI=true (or SQLINDT1_WERROR=ON) warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

declare -A stage_script=([portable]="")
stages=(portable)
for script in scripts/test.d/*.sh; do
  [ -e "$script" ] || continue
  name="$(basename "$script" .sh)"
  name="${name#[0-9][0-9]-}"
  stages+=("$name")
  stage_script[$name]="$script"
done

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${stages[@]}"
  exit 0
fi
selected=("$@")
if [ "${#selected[@]}" -eq 0 ]; then
  selected=("${stages[@]}")
fi
for name in "${selected[@]}"; do
  if [ -z "${stage_script[$name]+set}" ]; then
    echo "test.sh: no stage '$name' (stages: ${stages[*]})" >&2
    exit 2
  fi
done

bash scripts/setup.sh "${selected[@]}"

preset=default
if [ "${CI:-}" = "true" ] || [ "${SQLINDT1_WERROR:-}" = "ON" ]; then
  preset=ci
fi
# Stages find the portable build in build/$SQLINDT1_PRESET.
export SQLINDT1_PRESET="$preset"
jobs="$(nproc)"

for name in "${selected[@]}"; do
  echo "== test stage: $name"
  if [ "$name" = portable ]; then
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
  else
    bash "${stage_script[$name]}"
  fi
done
echo "test stages passed: ${selected[*]}"
