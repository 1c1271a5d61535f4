#!/usr/bin/env bash
# Runs the test host against the built DLL under Wine, once for each ANSI code
# page: the double-byte 932, 936, 949 and 950 and the single-byte 1252.  Wine
# needs no display for the host's message-only windows.  The Wine prefix lives
# in the build directory and is made on the first run.
#
# usage: windows-host/run-under-wine.sh BUILD-DIR [CODE-PAGE...]
# Prints each run's failures and summary, then "host: N passed, M failed".
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
pages=("$@")
[ "${#pages[@]}" -gt 0 ] || pages=(932 936 949 950 1252)

host="$build/windows-host/sqlindt1_host.exe"
dll="$build/indent/sqlindt1.dll"
for file in "$host" "$dll"; do
  [ -f "$file" ] || { echo "run-under-wine: $file is missing; build preset windows first" >&2; exit 2; }
done

# Wine takes the ANSI code page from the locale named in LC_ALL; the locale
# need not be installed on the machine.
locale_for() {
  case "$1" in
    932) echo ja_JP.UTF-8 ;;
    936) echo zh_CN.UTF-8 ;;
    949) echo ko_KR.UTF-8 ;;
    950) echo zh_TW.UTF-8 ;;
    1252) echo en_US.UTF-8 ;;
    *) echo "run-under-wine: no locale known for code page $1" >&2; return 1 ;;
  esac
}

export WINEPREFIX="$build/wine-prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer
unset DISPLAY WAYLAND_DISPLAY

# Stop this prefix's wineserver when done, so nothing is left running.
stop_wineserver() { timeout 30 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: creating the prefix $WINEPREFIX"
  start=$SECONDS
  timeout 300 wineboot -i 2>&1
  timeout 60 wineserver -w
  echo "wine: prefix ready in $((SECONDS - start)) s"
fi

# The prefix maps drive Z: to the root of the file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

total_passed=0
total_failed=0
for page in "${pages[@]}"; do
  locale="$(locale_for "$page")"
  log="$build/windows-host/cp$page.log"
  echo "== host in code page $page ($locale)"
  status=0
  LC_ALL="$locale" LANG="$locale" timeout 300 wine "$host" "$(windows_path "$dll")" "$page" \
    >"$log.raw" 2>&1 || status=$?
  tr -d '\r' <"$log.raw" >"$log" # the Windows console ends lines with CR LF
  rm -f "$log.raw"
  grep -E '^(ANSI code page|loaded|FAIL)' "$log" || true
  summary="$(grep -E "^cp[0-9]+: [0-9]+ passed, [0-9]+ failed$" "$log" | tail -n 1 || true)"
  if [ -z "$summary" ]; then
    echo "cp$page: the host stopped early (exit status $status); see $log"
    total_failed=$((total_failed + 1))
    continue
  fi
  echo "$summary"
  read -r passed failed < <(sed -E 's/^cp[0-9]+: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$summary")
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1 # a non-zero exit is a failure even if the count says otherwise
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done

echo "host: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
