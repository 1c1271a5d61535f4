#!/usr/bin/env bash
# The test suite again, built with AddressSanitizer and UndefinedBehavior-
# Sanitizer (workflow preset asan: every test), and with ThreadSanitizer
# (workflow preset tsan: the concurrency tests and sqlindent's parallel
# runs).  Any report fails the test that made it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

echo "-- AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan

echo "-- ThreadSanitizer"
cmake --workflow --preset tsan
