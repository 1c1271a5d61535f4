#!/usr/bin/env bash
# The web packages: the library and the rules built for WebAssembly (preset
# wasm), the npm packages and the playground made from it (web/build.mjs),
# then the tests in tests/web: in Node (the walk and the whole-text re-indent
# against sqlindent and the engine natively, the errors, the packed
# tarballs installed, bundled and run) and in Debian's Chromium (both
# editors typed key by key, re-indented, and without the extension).
# Setup: scripts/packages/web.list and scripts/setup.d/web.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
preset="${SQLINDT1_PRESET:-default}"
jobs="$(nproc)"

# The native side the tests compare with: sqlindent and tests/web's oracle.
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j "$jobs" --target sqlindent web_oracle

cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
node web/build.mjs --wasm build/wasm/web/sqlindent.wasm --out build/web

SQLINDT1_PRESET="$preset" node --test --test-concurrency=1 tests/web/node_test.mjs tests/web/browser_test.mjs
