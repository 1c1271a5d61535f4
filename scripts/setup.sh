#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Idempotent: with everything present it only asks dpkg and returns.
# Each part of the project may add what it needs in scripts/setup.d/*.sh,
# by appending to the packages array (and setting need_i386=1 for packages of
# the i386 architecture).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
need_i386=0
for snippet in "$here"/setup.d/*.sh; do
  [ -e "$snippet" ] || continue
  # shellcheck source=/dev/null
  . "$snippet"
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

updated=0
if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q
  updated=1
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$updated" -eq 0 ]; then as_root apt-get -o DPkg::Lock::Timeout=900 update -q; fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi
