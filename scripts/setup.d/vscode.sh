#!/usr/bin/env bash
# The VS Code stage's npm packages, each folder as pinned in its lock file and
# installed again when the lock file changes: editors/vscode (the client
# library, and vsce and esbuild to package the extension) and tests/vscode
# (code-server and playwright-core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

npm_ci() {
  local folder="$root/$1"
  if cmp -s "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json"; then
    return
  fi
  echo "setup: npm ci in $1"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json"
}

npm_ci editors/vscode

# code-server's install runs scripts that would download or find things:
# - its ripgrep package downloads a binary unless its cache already holds
#   one: Debian's rg, packed under the name it looks for;
# - node-pty runs "npx node-gyp", which asks before installing node-gyp;
# - the native modules build against Node's own headers, not downloaded ones;
# - as root its install script stops unless unsafe-perm is set.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ripgrep_cache="$work/vscode-ripgrep-cache-1.15.11"
mkdir -p "$ripgrep_cache"
tar -C "$(dirname "$(command -v rg)")" -czf "$ripgrep_cache/ripgrep-v13.0.0-10-x86_64-unknown-linux-musl.tar.gz" rg
node_prefix="$(dirname "$(dirname "$(node -p process.execPath)")")"
if [ ! -f "$node_prefix/include/node/node.h" ]; then
  echo "setup: Node's headers are not in $node_prefix/include/node" >&2
  exit 1
fi
export TMPDIR="$work" npm_config_yes=true npm_config_nodedir="$node_prefix"
if [ "$(id -u)" -eq 0 ]; then
  export npm_config_unsafe_perm=true
fi
npm_ci tests/vscode
