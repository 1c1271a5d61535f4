#!/usr/bin/env bash
# The 64-bit Windows tools: the workflow preset windows-tools configures and
# cross-builds the library for the tools, the platform seam and its tests,
# and runs the tests under Wine, in a 64-bit prefix of the build's own.  The
# libraries they link were built from Debian's source packages by the
# stage's setup hook (scripts/setup.d/windows-tools.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake --workflow --preset windows-tools
