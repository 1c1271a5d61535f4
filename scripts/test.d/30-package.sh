#!/usr/bin/env bash
# The packages: builds the Debian packages (preset package) and checks them
# with lintian and in a bare Debian root (tests/package/deb-test.sh, as
# root), then the Windows zip (preset windows) against the DLL the Wine tests
# load (tests/package/zip-test.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="$(nproc)"

cmake --preset package
cmake --build --preset package -j "$jobs"
rm -rf build/package/packages
cpack --preset deb
bash tests/package/deb-test.sh build/package .

cmake --preset windows
cmake --build --preset windows -j "$jobs"
rm -rf build/windows/packages
cpack --preset windows-zip
bash tests/package/zip-test.sh build/windows .
