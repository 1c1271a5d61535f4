#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Idempotent: with everything present it only asks dpkg and returns.
#
# usage: scripts/setup.sh [STAGE...]
# For each STAGE also the packages in scripts/packages/STAGE.list (one a
# line, "#" starts a comment), then scripts/setup.d/STAGE.sh if there is one.
# Every package the project needs is in the table below, with what needs it;
# a package of the i386 architecture (NAME:i386) adds that architecture.
set -euo pipefail

packages=(
  # package                  what needs it
  cmake                      # every build (CMake, CTest, CPack)
  make                       # CMake's generator
  g++                        # the portable build, and GCC's sanitizer runtimes
  pkg-config                 # finds libeditorconfig
  libgtest-dev               # the unit tests (GoogleTest)
  libbenchmark-dev           # bench/: the per-call benchmarks (Google Benchmark)
  libeditorconfig-dev        # sqlindent: reads .editorconfig
  python3                    # tests/sqlindent, bench/measure.py
  patch                      # tests/sqlindent: applies --diff output
  diffutils                  # tests/sqlindent: compares with diff -u
  time                       # tests/sqlindent and bench/: peak memory from GNU time
  util-linux                 # tests/sqlindent faults: setpriv drops root's override of permissions
  g++-mingw-w64-i686         # the 32-bit Windows DLL and its test host
  binutils-mingw-w64-i686    # the DLL's table checks (objdump)
  wine                       # runs the Windows test host
  wine32:i386                # Wine's 32-bit half
  clang                      # the fuzz targets (libFuzzer)
  libclang-rt-14-dev         # libFuzzer and clang's sanitizer runtimes
  llvm-14                    # llvm-symbolizer for readable sanitizer reports
  valgrind                   # the memcheck stage
  neovim                     # editors/nvim: its tests drive headless Neovims
  help2man                   # the manual pages, from the tools' --help
  man-db                     # tests/package: renders the manual pages
  git                        # tests/package: pre-commit's hook repository
  pre-commit                 # tests/package: the hooks in .pre-commit-hooks.yaml
  dpkg-dev                   # CPack's Debian packages: dpkg-shlibdeps
  file                       # CPack's Debian packages: finds the binaries to scan
  lintian                    # tests/package: checks the Debian packages
  debootstrap                # tests/package: a bare Debian root to install the packages in
  unzip                      # tests/package: reads the Windows zip
  rapidjson-dev              # lsp/, fuzz/lsp_fuzz.cpp: the language server's JSON
  emacs-nox                  # tests/lsp: Emacs's LSP client eglot in batch mode
  elpa-eglot                 # tests/lsp: eglot for Emacs 28
)

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for stage in "$@"; do
  if [ -f "$here/packages/$stage.list" ]; then
    while read -r package; do
      package="${package%%#*}"
      package="${package//[[:space:]]/}"
      if [ -n "$package" ]; then packages+=("$package"); fi
    done <"$here/packages/$stage.list"
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

updated=0
for package in "${packages[@]}"; do
  if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    apt_get update -q
    updated=1
    break
  fi
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$updated" -eq 0 ]; then apt_get update -q; fi
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi

# tests/lsp: the protocol-level client's npm packages, as pinned in its lock
# file; installed again when the lock file changes.  Node and npm come with
# the machine image, else from Debian.
lsp_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/lsp"
if [ -f "$lsp_tests/package-lock.json" ]; then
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
fi

for stage in "$@"; do
  if [ -f "$here/setup.d/$stage.sh" ]; then
    bash "$here/setup.d/$stage.sh"
  fi
done
