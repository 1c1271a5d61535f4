#!/usr/bin/env bash
# usage: deb-test.sh BUILD SOURCE_DIR   (as root)
#
# The .deb files in BUILD/packages (cpack --preset deb):
# - lintian reports no errors on any of them;
# - they install with apt (dpkg -i, and their dependencies from the Debian
#   mirror) into a bare Debian 12 root made by debootstrap, where
#   in-root.sh checks the tools, the manual page, the Neovim and Vim
#   plugins and the Emacs package;
# - purging them leaves none of their files behind.
# The bare root (minbase, with neovim, vim, man-db, emacs-nox and tmux,
# which the checks use) is kept in BUILD/debian-root/base, made again when
# that list changes, and copied for every run;
# The mirror is the one this machine's apt uses for bookworm (or
# SQLINDT1_DEBIAN_MIRROR).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
fail() { echo "deb test: $*" >&2; exit 1; }
# The first URI of a source of bookworm, in deb822 files or one-line lists.
apt_mirror() {
  {
    awk '/^URIs:/ {uri = $2} /^Suites:/ && / bookworm( |$)/ && uri != "" {print uri; exit}' \
      /etc/apt/sources.list.d/*.sources 2>/dev/null || true
    awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
  } | head -n 1
}
mirror=${SQLINDT1_DEBIAN_MIRROR:-$(apt_mirror)}
[ -n "$mirror" ] || fail "no bookworm source in apt's lists; set SQLINDT1_DEBIAN_MIRROR"

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot)"
shopt -s nullglob
debs=("$build"/packages/*.deb)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
[ "${names[*]}" = "libsqlindt1-dev libsqlindt1 sqlindent" ] || fail "packages: ${names[*]}"

lintian --fail-on error "${debs[@]}" \
  || fail "lintian reports errors"

# The build tree's outputs, to compare with the installed tools'.
version=$(dpkg-deb -f "$build/packages/sqlindent_"*.deb Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/examples/procedures.sql" "$source_dir/tests/package/in-root.sh" \
   "$source_dir/tests/package/nvim-check.sh" "$source_dir/tests/package/vim-check.sh" "$source_dir/tests/emacs/terminal-test.sh" "$work/"
"$build/sqlindent/sqlindent" "$work/procedures.sql" > "$work/procedures.expected"
sed 's/^[ \t]*//' "$work/procedures.sql" > "$work/flat.sql"
"$build/sqlindent/sqlindent" --indent 8 --tab-width 8 --use-tabs "$work/flat.sql" > "$work/flat.expected"
! cmp -s "$work/flat.sql" "$work/flat.expected" || fail "flat.sql needs no re-indenting"
# What typing the Neovim tests' procedure gives in an Emacs with its defaults
# (tabs of 8 columns) and the package's step of 4.
sed 's/^[ \t]*//' "$source_dir/tests/fixtures/procedure.sql" > "$work/procedure.flat"
"$build/sqlindent/sqlindent" --indent 4 --tab-width 8 --use-tabs "$work/procedure.flat" \
  > "$work/procedure-emacs.expected"

roots="$build/debian-root"
include=neovim,vim,man-db,emacs-nox,tmux
if [ "$(cat "$roots/base/.ready" 2>/dev/null)" != "$include" ]; then
  rm -rf "$roots/base"
  mkdir -p "$roots"
  debootstrap --variant=minbase --include="$include" bookworm "$roots/base" "$mirror" \
    > "$roots/debootstrap.log" 2>&1 || { tail -20 "$roots/debootstrap.log"; fail "debootstrap failed"; }
  echo "$include" > "$roots/base/.ready"
fi
root="$roots/run"
umount "$root/dev/pts" 2>/dev/null || true
rm -rf "$root"
cp -a "$roots/base" "$root"
# Terminals of its own for the root (the Emacs check runs tmux), taken away
# before the root is.
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
trap 'umount "$root/dev/pts"; rm -rf "$work" "$root"' EXIT
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/pkg"
cp "${debs[@]}" "$work"/* "$root/tmp/pkg/"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -q > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update failed"; }
in_root_debs=()
for deb in "${debs[@]}"; do in_root_debs+=("/tmp/pkg/$(basename "$deb")"); done
in_root apt-get install -y -q --no-install-recommends "${in_root_debs[@]}" \
  >> "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "the packages do not install"; }
in_root bash /tmp/pkg/in-root.sh /tmp/pkg "$version"

in_root dpkg --purge sqlindent libsqlindt1-dev libsqlindt1 > "$work/purge.log" 2>&1 \
  || { cat "$work/purge.log"; fail "the packages do not purge"; }
left=$(cd "$root" && find usr etc \( -name '*sqlindt1*' -o -name 'sqlindent*' \) -print)
[ -z "$left" ] || fail "left after purging: $left"
echo "deb test: lintian clean; installed, used and purged in a bare Debian root"
