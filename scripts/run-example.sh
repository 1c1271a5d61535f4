#!/usr/bin/env bash
# Sets up what it needs (scripts/setup.sh, no test stage), builds the
# library and the programs (workflow preset tools: no tests) and re-indents the
# bundled example procedure file with sqlindent.  Standard output carries
# only the re-indented file; the setup and build report on standard error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh >&2
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  cmake --workflow --preset tools >&2
echo "== examples/procedures.sql, re-indented by sqlindent:" >&2
build/tools/sqlindent/sqlindent examples/procedures.sql
