#!/usr/bin/env bash
# The 64-bit Windows tools: builds their libraries from Debian's source
# packages when not yet built (the stage's setup hook), then runs the
# workflow preset windows-tools: configure and cross-build (the library for
# the tools, the platform seam and its tests) and run the tests under Wine,
# in a 64-bit prefix of the build's own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
bash scripts/setup.d/windows-tools.sh
CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" CTEST_PARALLEL_LEVEL="$(nproc)" \
  cmake --workflow --preset windows-tools
