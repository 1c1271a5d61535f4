#!/usr/bin/env bash
# The test suite again, built with AddressSanitizer and UndefinedBehavior-
# Sanitizer (every test), and with ThreadSanitizer (the concurrency tests and
# sqlindent's parallel runs).
# Any report fails the test that made it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs="$(nproc)"

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

echo "-- AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "-- ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target concurrency_tests sqlindent
# The library's concurrency tests, and sqlindent's worker pool: files at
# once, and one file in pieces.
ctest --preset tsan -j "$jobs" -R '^(Concurrency\.|sqlindent\.(CommandLine|Pieces)$)'
