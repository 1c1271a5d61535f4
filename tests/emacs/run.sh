#!/usr/bin/env bash
# usage: run.sh EMACS GROUP
#
# Runs one group of run.el in a batch Emacs whose home, configuration,
# cache, state and data folders are a temporary folder of its own, removed
# afterwards.
set -euo pipefail
emacs=$1
group=$2
home=$(mktemp -d "${TMPDIR:-/tmp}/sqlindt1-emacs-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" TMPDIR="$home"
SQLINDT1_EMACS_GROUP=$group "$emacs" --batch -Q -l "$(dirname "$0")/run.el" </dev/null
