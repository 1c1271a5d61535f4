#!/usr/bin/env bash
# usage: temp-home.sh COMMAND [ARG...]
#
# Runs COMMAND with HOME, the XDG configuration, cache, state and data
# folders and TMPDIR in a temporary folder of its own, removed afterwards:
# an editor under test reads none of the user's settings and writes nothing
# into the user's home (logs, caches, history).
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/sqlindt1-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" TMPDIR="$home"
"$@"
