#!/usr/bin/env bash
# Builds the benchmarks (preset bench: Release) and runs them all: the two
# entry points per call against their unavoidable work; sqlindent on
# generated SQL files of 1 MB and 100 MB against wc -l, cat and the request
# floor, on 2, 4, 8 and every processor against -j1, and on folders of files;
# the machine's own ceiling for independent work on as many processors; the
# language server.  Prints the tables of medians and ratios with the machine
# it ran on, and every target with its ratio and whether it is met.  Takes
# about two minutes.
#
# usage: scripts/bench.sh [--quick]
#   --quick   a small file and few repetitions: only checks that everything
#             builds, runs and agrees (for CI); its figures mean nothing.
# SQLINDT1_NO_SETUP=1 skips the package check.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

quick=()
case "${1:-}" in
  "") ;;
  --quick) quick=(--quick) ;;
  *) echo "usage: scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

if [ "${SQLINDT1_NO_SETUP:-}" != 1 ]; then
  bash scripts/setup.sh bench >&2
fi
werror=()
if [ "${CI:-}" = "true" ] || [ "${SQLINDT1_WERROR:-}" = "ON" ]; then
  werror=(-DSQLINDT1_WERROR=ON)
fi
cmake --preset bench "${werror[@]}" >&2
cmake --build --preset bench -j "$(nproc)" \
  --target sqlindent call_benchmarks sqlgen request_floor copies sqlindent-lsp >&2
python3 bench/measure.py --build build/bench "${quick[@]}"
python3 bench/lsp_measure.py --build build/bench "${quick[@]}"
