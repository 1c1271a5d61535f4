#!/usr/bin/env bash
# The Linux build of sqlindent and sqlindent-lsp that the Windows programs
# are compared with, linked into the folder OUT: the portable build of this
# run (build/$SQLINDT1_PRESET, which scripts/test.sh makes first) where it
# is there, else a build of the tools alone in OUT/build.
#
#   linux-reference.sh SOURCE OUT
set -euo pipefail
source_dir="$1"
out="$2"
mkdir -p "$out"
portable="$source_dir/build/${SQLINDT1_PRESET:-default}"
if [ -x "$portable/sqlindent/sqlindent" ] && [ -x "$portable/lsp/sqlindent-lsp" ]; then
  build="$portable"
  echo "linux-reference: the portable build, $build"
else
  build="$out/build"
  echo "linux-reference: building the tools in $build"
  # Without the cross-compiling environment of the Windows build.
  env -u CC -u CXX cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DSQLINDT1_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target sqlindent sqlindent-lsp sqlindt1 >/dev/null
ln -sf "$build/sqlindent/sqlindent" "$out/sqlindent"
ln -sf "$build/lsp/sqlindent-lsp" "$out/sqlindent-lsp"
ln -sf "$(ls "$build"/indent/libsqlindt1.so.*.*.* | head -n 1)" "$out/libsqlindt1.so"
