#!/usr/bin/env bash
# The VS Code extension: sqlindent and sqlindent-lsp linked statically
# (preset portable-tools), the packages built from editors/vscode (the
# linux-x64 one with that server inside, and the universal one), then the
# tests in tests/vscode: each package installed into a fresh code-server and
# used in Debian's Chromium.  Setup: scripts/packages/vscode.list and
# scripts/setup.d/vscode.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="$(nproc)"

cmake --preset portable-tools
cmake --build --preset portable-tools -j "$jobs"
server=build/portable-tools/lsp/sqlindent-lsp

# Static: no program interpreter and no shared library to load, so it runs
# whatever the C library of the system.
for binary in "$server" build/portable-tools/sqlindent/sqlindent; do
  if readelf --program-headers "$binary" | grep -q INTERP || readelf --dynamic "$binary" | grep -q NEEDED; then
    echo "vscode: $binary is not linked statically:" >&2
    readelf --program-headers --dynamic "$binary" | grep -E 'INTERP|NEEDED' >&2
    exit 1
  fi
done

# As root: it runs in an empty root, with no file of this system to load.
if [ "$(id -u)" -eq 0 ]; then
  empty="$(mktemp -d)"
  cp "$server" "$empty/sqlindent-lsp"
  chroot "$empty" /sqlindent-lsp --version
  rm -rf "$empty"
fi

out=build/vscode
rm -rf "$out"
linux_x64="$(node editors/vscode/build.js --out "$out" --target linux-x64 --server "$server")"
universal="$(node editors/vscode/build.js --out "$out")"
bash tests/vscode/check-vsix.sh "$linux_x64" linux-x64 server/sqlindent-lsp \
  "$(sha256sum "$server" | cut -d' ' -f1)"

# The win32-x64 package carries the sqlindent-lsp.exe that passed the Wine
# suite of stage windows-tools (run on its own, this stage runs that one
# first); its version is asked under Wine, in that suite's prefix.
if ! (cd build/windows-tools 2>/dev/null && sha256sum --check --status tested-programs.sha256); then
  bash scripts/setup.sh windows-tools
  bash scripts/test.d/25-windows-tools.sh
fi
wine_environment=(WINEPREFIX="$root/build/windows-tools/tests/wine-prefix" WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= WAYLAND_DISPLAY=)
win32_x64="$(env "${wine_environment[@]}" node editors/vscode/build.js --out "$out" --target win32-x64 \
  --server build/windows-tools/lsp/sqlindent-lsp.exe \
  --runner build/windows-tools/tests/windows/tools/wine/sqlindent-lsp)"
env "${wine_environment[@]}" wineserver -k || true
bash tests/vscode/check-vsix.sh "$win32_x64" win32-x64 server/sqlindent-lsp.exe \
  "$(awk '$2 ~ /sqlindent-lsp\.exe$/ {print $1}' build/windows-tools/tested-programs.sha256)"

# A failing test leaves a screenshot and VS Code's logs in build/vscode/failures.
SQLINDT1_VSIX="$linux_x64" SQLINDT1_VSIX_UNIVERSAL="$universal" \
SQLINDT1_VSCODE_ARTIFACTS="$root/$out/failures" \
SQLINDENT="$root/build/portable-tools/sqlindent/sqlindent" \
SQLINDENT_LSP="$root/$server" \
  node --test --test-concurrency=1 tests/vscode/vscode_test.js
