#!/usr/bin/env bash
# Runs every fuzz target of a build tree for a bounded time, each on a scratch copy of its seed
# corpus (fuzz/corpus/<target>/), so that what a run adds stays out of the repository.
# Fails as soon as a target crashes, hangs or breaks one of its properties; the input that did
# it is left as crash-*, timeout-* or oom-* in build-tree/fuzz-scratch/<target>/.
#   scripts/run-fuzzers.sh <build-tree> [seconds-per-target]
set -euo pipefail

tree=${1:?usage: run-fuzzers.sh <build-tree> [seconds-per-target]}
seconds=${2:-30}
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

for target in "${targets[@]}"; do
  name=$(basename "$target")
  scratch="$tree/fuzz-scratch/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus" "$scratch/tmp"
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp -R "$root/fuzz/corpus/$name/." "$scratch/corpus/"
  fi
  echo "run-fuzzers: $name for ${seconds}s"
  if ! (cd "$scratch" && TMPDIR="$scratch/tmp" "$target" -max_total_time="$seconds" -timeout=25 \
          -rss_limit_mb=2560 -print_final_stats=1 corpus >"$scratch/log" 2>&1); then
    tail -n 60 "$scratch/log" >&2
    echo "run-fuzzers: $name FAILED; the input is in $scratch (log: $scratch/log)" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/log" | sed "s/^/run-fuzzers: $name /" || true
  # The private HOME of the run holds the log and trace files of every input; drop them.
  rm -rf "$scratch/tmp"
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
