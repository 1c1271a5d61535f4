#!/usr/bin/env bash
# usage: check-vsix.sh VSIX TARGET SERVER SHA256
#
# A platform package of the extension is for TARGET (its manifest's
# TargetPlatform) and carries exactly one server, extension/SERVER, whose
# bytes have the checksum SHA256: those of the program that was tested.
set -euo pipefail
vsix=$1 target=$2 server=$3 sum=$4
fail() { echo "check-vsix: $(basename "$vsix"): $*" >&2; exit 1; }

[ -n "$sum" ] || fail "no checksum given for $server"
unzip -p "$vsix" extension.vsixmanifest | grep -q "TargetPlatform=\"$target\"" ||
  fail "its manifest is not for $target"
servers=$(unzip -Z1 "$vsix" | grep '^extension/server/' || true)
[ "$servers" = "extension/$server" ] || fail "it carries \"$servers\" instead of extension/$server"
[ "$(unzip -p "$vsix" "extension/$server" | sha256sum | cut -d' ' -f1)" = "$sum" ] ||
  fail "extension/$server is not the tested program"
echo "check-vsix: $(basename "$vsix") is for $target and carries the tested $server"
