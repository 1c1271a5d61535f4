#!/usr/bin/env bash
# Sets up, builds and re-indents the bundled example procedure file with
# sqlindent.  Standard output carries only the re-indented file; the setup
# and build report on standard error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh >&2
cmake --preset default >&2
cmake --build --preset default -j "$(nproc)" >&2
echo "== examples/procedures.sql, re-indented by sqlindent:" >&2
build/default/sqlindent/sqlindent examples/procedures.sql
