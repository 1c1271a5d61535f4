#!/usr/bin/env bash
# Builds the fuzz targets (workflow preset fuzz: clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time: 60 s with CI=true, else 10 s (SQLINDT1_FUZZ_SECONDS sets
# another).  Any finding fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

cmake --workflow --preset fuzz
bash fuzz/run.sh -b build/fuzz
