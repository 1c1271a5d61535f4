#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz preset build for a bounded time each and
# fails on any finding (crash, broken property, leak, timeout, out of memory).
#
#   fuzz/run.sh [-b BUILD_DIR] [-t SECONDS] [TARGET...]
#
# BUILD_DIR  the fuzz preset's build folder (default build/fuzz)
# SECONDS    fuzzing time per target (default: SQLINDT1_FUZZ_SECONDS, else 60
#            with CI=true, else 10)
# TARGET     names of folders under fuzz/corpus (default: all of them)
#
# For each target fuzz_<name>, first the kept findings in regressions/<name>
# and the inputs in uncapped/<name> (with the fuzzer's heap limit lifted) are
# replayed, then it fuzzes from the seeds in corpus/<name> with the keyword
# dictionary.  Targets run side by side, at most one per core.  The working
# corpus and any findings stay under BUILD_DIR/fuzz-run/<name>.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

build="$root/build/fuzz"
if [ -n "${SQLINDT1_FUZZ_SECONDS:-}" ]; then
  seconds="$SQLINDT1_FUZZ_SECONDS"
elif [ "${CI:-}" = "true" ]; then
  seconds=60
else
  seconds=10
fi
while getopts "b:t:" option; do
  case "$option" in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    t) seconds="$OPTARG" ;;
    *) sed -n '4,10p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in "$here"/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

# Symbolized stack traces in the reports, where the symbolizer is installed.
for symbolizer in "$(command -v llvm-symbolizer || true)" /usr/lib/llvm-14/bin/llvm-symbolizer; do
  if [ -n "$symbolizer" ] && [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer"
    break
  fi
done
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Files of a folder, none if it is missing.
inputs_in() {
  [ -d "$1" ] || return 0
  find "$1" -maxdepth 1 -type f | sort
}

# Replays, then fuzzes one target; its output goes to its log, and its last
# line is the summary.
run_target() {
  local name=$1 binary="$build/fuzz/fuzz_$1" work="$build/fuzz-run/$1"
  local log="$work/log" findings="$work/findings"
  mkdir -p "$work/corpus"
  rm -rf "$findings" && mkdir -p "$findings"
  : >"$log"

  local -a kept uncapped
  mapfile -t kept < <(inputs_in "$here/regressions/$name")
  mapfile -t uncapped < <(inputs_in "$here/uncapped/$name")
  if [ "${#kept[@]}" -gt 0 ] && ! "$binary" "${kept[@]}" >>"$log" 2>&1; then
    echo "FAIL fuzz_$name: a kept regression input fails again"
    return 1
  fi
  if [ "${#uncapped[@]}" -gt 0 ] &&
     ! ASAN_OPTIONS="allocator_may_return_null=0:max_allocation_size_mb=0" \
       "$binary" -rss_limit_mb=4096 -malloc_limit_mb=4096 "${uncapped[@]}" >>"$log" 2>&1; then
    echo "FAIL fuzz_$name: an input replayed without the heap limit fails"
    return 1
  fi

  local status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict="$here/sql.dict" -artifact_prefix="$findings/" \
    "$work/corpus" "$here/corpus/$name" >>"$log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
    echo "FAIL fuzz_$name: finding after ${executions:-?} executions (exit $status):" \
         "$(ls "$findings" | tr '\n' ' ')"
    return 1
  fi
  echo "fuzz_$name: ${executions:-?} executions in $seconds s," \
       "corpus $(ls "$work/corpus" | wc -l) inputs"
}

for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "fuzz: no target fuzz_$name in $build (build the fuzz preset's sqlindt1_fuzzers)" >&2
    exit 2
  fi
done

echo "fuzz: ${targets[*]}, $seconds s each"
cores="$(nproc)"
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  mkdir -p "$build/fuzz-run/$name"
  rm -f "$build/fuzz-run/$name.status"
  (
    trap 'echo $? >"$build/fuzz-run/$name.status"' EXIT
    run_target "$name"
  ) >"$build/fuzz-run/$name.summary" 2>&1 &
done
wait

failed=0
for name in "${targets[@]}"; do
  cat "$build/fuzz-run/$name.summary"
  if [ "$(cat "$build/fuzz-run/$name.status" 2>/dev/null)" != 0 ]; then
    failed=1
    log="$build/fuzz-run/$name/log"
    # The report from its first line on, or the end of the log.
    first=$(grep -n -m 1 -E 'ERROR: |property broken|runtime error' "$log" | cut -d: -f1 || true)
    echo "---- $log"
    if [ -n "$first" ]; then sed -n "${first},$((first + 80))p" "$log"; else tail -n 60 "$log"; fi
    echo "---- keep the input: copy it from $build/fuzz-run/$name/findings/ to" \
         "fuzz/regressions/$name/, then fix the fault"
  fi
done
exit "$failed"
