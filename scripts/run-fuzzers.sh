#!/usr/bin/env bash
# Runs the fuzz targets of a build tree against their corpora (fuzz/corpus/<target>/, which also
# keeps every input that once found a fault).
#   replay  runs each input of each corpus once, as it is: deterministic, and fails on any crash,
#           leak, time-out or broken property. Every target must have a corpus.
#   live    fuzzes each target for a bounded time on a scratch copy of its corpus, then merges
#           the inputs that add coverage into the corpus. A crash, hang or broken property fails
#           the run; the input that did it is left as crash-*, timeout-* or oom-* in
#           <build-tree>/fuzz-scratch/<target>/.
# Usage: run-fuzzers.sh replay <build-tree> | run-fuzzers.sh live <build-tree> [seconds-per-target]
set -euo pipefail

usage="usage: run-fuzzers.sh replay <build-tree> | live <build-tree> [seconds-per-target]"
mode=${1:?$usage}
tree=${2:?$usage}
seconds=${3:-30}
[ "$mode" = replay ] || [ "$mode" = live ] || { echo "$usage" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$tree" && pwd)

mapfile -t targets < <(find "$tree/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets in $tree/fuzz (configure with -DZM_BUILD_FUZZERS=ON)" >&2
  exit 1
fi

# The sanitizer runtime is a shared library in this tree and libstdc++ may be loaded before it.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
limits=(-timeout=25 -rss_limit_mb=2560)

for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=$root/fuzz/corpus/$name
  scratch=$tree/fuzz-scratch/$name
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus" "$scratch/tmp"
  if [ "$mode" = replay ]; then
    mapfile -t inputs < <(find "$corpus" -type f 2>/dev/null | sort)
    [ ${#inputs[@]} -gt 0 ] || { echo "run-fuzzers: $name has no corpus in $corpus" >&2; exit 1; }
    echo "run-fuzzers: $name replays ${#inputs[@]} inputs"
    run=("$target" "${limits[@]}" "${inputs[@]}")
  else
    [ -d "$corpus" ] && cp -R "$corpus/." "$scratch/corpus/"
    echo "run-fuzzers: $name for ${seconds}s"
    run=("$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 corpus)
  fi
  # The private TMPDIR of the run holds the log and trace files of every input.
  if ! (cd "$scratch" && TMPDIR="$scratch/tmp" "${run[@]}" >"$scratch/log" 2>&1); then
    tail -n 60 "$scratch/log" >&2
    echo "run-fuzzers: $name FAILED; the input is in $scratch (log: $scratch/log)" >&2
    exit 1
  fi
  rm -rf "$scratch/tmp"
  if [ "$mode" = live ]; then
    grep -E '^stat::number_of_executed_units' "$scratch/log" | sed "s/^/run-fuzzers: $name /" || true
    mkdir -p "$corpus" "$scratch/tmp"
    before=$(find "$corpus" -type f | wc -l)
    (cd "$scratch" && TMPDIR="$scratch/tmp" "$target" "${limits[@]}" -merge=1 "$corpus" corpus >"$scratch/merge.log" 2>&1) ||
      { tail -n 30 "$scratch/merge.log" >&2; echo "run-fuzzers: $name: the merge into $corpus failed" >&2; exit 1; }
    rm -rf "$scratch/tmp"
    echo "run-fuzzers: $name adds $(( $(find "$corpus" -type f | wc -l) - before )) inputs to fuzz/corpus/$name"
  fi
done
echo "fuzz $mode: ${#targets[@]} passed, 0 failed"
