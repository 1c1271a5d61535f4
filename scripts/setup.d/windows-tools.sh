#!/usr/bin/env bash
# Stage windows-tools: builds static PCRE2 and libeditorconfig for 64-bit
# Windows from Debian's source packages into build/windows-deps (kept until
# the build script or the toolchain file changes).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/cmake/windows-deps/build.sh" "$root/build/windows-deps"
# The server's protocol tests run against sqlindent-lsp.exe too: Node and
# tests/lsp's npm packages, as the portable stage installs them.
. "$root/scripts/setup.d/portable.sh"
