#!/usr/bin/env bash
# The benchmarks in quick mode, so that they keep building and running: a
# small generated file, few repetitions.  Fails only if something does not
# build, does not run, or gives output that disagrees (flush-left and badly
# indented copies of the same text, a second run, -j against -j1); no time
# is judged.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
SQLINDT1_NO_SETUP=1 bash scripts/bench.sh --quick
