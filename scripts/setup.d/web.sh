#!/usr/bin/env bash
# The web stage's npm packages, as pinned in web/package-lock.json, installed
# again when the lock file changes: esbuild (bundles the playground and the
# test pages), CodeMirror and Monaco (the editors they embed) and
# playwright-core (drives Debian's Chromium in tests/web and bench/web.mjs).
# The packages in web/packages have no dependencies of their own to install.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
folder="$root/web"
if cmp -s "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json"; then
  exit 0
fi
echo "setup: npm ci in web"
(cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
cp "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json"
