# Stage portable (sourced by scripts/setup.sh): tests/lsp's protocol-level
# client, its npm packages as pinned in its lock file, installed again when
# the lock file changes.  Node and npm come with the machine image, else from
# Debian.
lsp_tests="$root/tests/lsp"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: installing nodejs npm"
  apt_get update -q
  apt_get install -y -q --no-install-recommends nodejs npm
fi
if ! cmp -s "$lsp_tests/package-lock.json" "$lsp_tests/node_modules/.installed-lock.json"; then
  echo "setup: npm ci in tests/lsp"
  (cd "$lsp_tests" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$lsp_tests/package-lock.json" "$lsp_tests/node_modules/.installed-lock.json"
fi
