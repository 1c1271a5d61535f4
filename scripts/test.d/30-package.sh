#!/usr/bin/env bash
# The packages: the workflow preset package builds the Debian packages,
# checked with lintian and in a bare Debian root (tests/package/deb-test.sh,
# as root); the workflow preset windows-zip builds the DLL, runs its Wine
# tests and makes the Windows zip, checked against that DLL
# (tests/package/zip-test.sh).  Packages of earlier runs are removed first,
# so that only this run's are checked.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

rm -rf build/package/packages
cmake --workflow --preset package
bash tests/package/deb-test.sh build/package .

# The zip takes sqlindent.exe and sqlindent-lsp.exe from the windows-tools
# build once its Wine suite has passed on them (the stage before this one);
# run on its own, this stage runs that one first.
if ! (cd build/windows-tools 2>/dev/null && sha256sum --check --status tested-programs.sha256); then
  bash scripts/setup.sh windows-tools
  bash scripts/test.d/25-windows-tools.sh
fi
rm -rf build/windows/packages
cmake --workflow --preset windows-zip
bash tests/package/zip-test.sh build/windows .
