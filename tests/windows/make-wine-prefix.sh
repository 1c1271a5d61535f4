#!/usr/bin/env bash
# Makes the Wine prefix named by WINEPREFIX (of the width WINEARCH names),
# unless it is there.
#
# usage: tests/windows/make-wine-prefix.sh WINEBOOT WINESERVER
set -euo pipefail
wineboot="$1"
wineserver="$2"
: "${WINEPREFIX:?WINEPREFIX names the prefix to make}"
if [ -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: prefix $WINEPREFIX is ready"
  exit 0
fi
echo "wine: creating the prefix $WINEPREFIX"
start=$SECONDS
timeout 300 "$wineboot" -i 2>&1
timeout 60 "$wineserver" -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine: wineboot made no prefix" >&2; exit 1; }
echo "wine: prefix ready in $((SECONDS - start)) s"
