#!/usr/bin/env bash
# The playground from a fresh clone: installs what it needs (stage web's
# packages), builds the module and the playground into build/web, and serves
# it at http://127.0.0.1:${PORT:-8080}/ until Ctrl+C.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh web
cmake --preset wasm >/dev/null
cmake --build --preset wasm
node web/build.mjs --wasm build/wasm/web/sqlindent.wasm --out build/web >/dev/null
exec node web/serve.mjs build/web/playground "${PORT:-8080}"
