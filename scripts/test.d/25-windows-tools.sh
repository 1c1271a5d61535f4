#!/usr/bin/env bash
# The 64-bit Windows tools: the workflow preset windows-tools configures and
# cross-builds sqlindent.exe, sqlindent-lsp.exe, the platform seam and their
# tests, and runs the tests under Wine, in a 64-bit prefix of the build's own.  The
# libraries they link were built from Debian's source packages by the
# stage's setup hook (scripts/setup.d/windows-tools.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake --workflow --preset windows-tools
# The programs that passed, for the Windows zip (tests/package/zip-test.sh).
(cd build/windows-tools &&
  sha256sum sqlindent/sqlindent.exe lsp/sqlindent-lsp.exe > tested-programs.sha256)
