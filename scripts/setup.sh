#!/usr/bin/env bash
# Installs, when missing, the Debian packages that building and running the
# example needs (scripts/packages/base.list) and those of each STAGE given
# (scripts/packages/STAGE.list), then runs the hook of each STAGE that has
# one (scripts/setup.d/STAGE.sh: npm installs and such).
# Idempotent: with everything present it only asks dpkg and returns.
#
# usage: scripts/setup.sh [STAGE...]
#   no STAGE   only what scripts/run-example.sh needs
#   STAGE      also what that test stage needs (scripts/test.sh --list names
#              them), without running it
#
# A list has one package a line, with what needs it: "#" starts a comment,
# blank lines are ignored, and a package of the i386 architecture
# (NAME:i386) adds that architecture.  A hook is sourced in a subshell, with
# this script's $root, as_root and apt_get.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lists="$root/scripts/packages"
hooks="$root/scripts/setup.d"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

for stage in "$@"; do
  if [ ! -f "$lists/$stage.list" ] && [ ! -f "$hooks/$stage.sh" ]; then
    echo "setup.sh: no stage '$stage' (neither $lists/$stage.list nor $hooks/$stage.sh)" >&2
    exit 2
  fi
done

stage_lists=("$lists/base.list")
for stage in "$@"; do
  if [ -f "$lists/$stage.list" ]; then stage_lists+=("$lists/$stage.list"); fi
done
packages=()
declare -A listed=()
while read -r package _; do
  if [ -n "$package" ] && [ -z "${listed[$package]+set}" ]; then
    listed[$package]=1
    packages+=("$package")
  fi
done < <(sed 's/#.*//' "${stage_lists[@]}")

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

for stage in "$@"; do
  if [ -f "$hooks/$stage.sh" ]; then
    # shellcheck source=/dev/null
    (source "$hooks/$stage.sh")
  fi
done
