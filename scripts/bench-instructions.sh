#!/usr/bin/env bash
# Instructions per frame of the agent and of the direct program, one thread, on the classifier
# and on a model of 32 outputs, counted by callgrind. Each program runs twice, with WARM + FRAMES
# and with WARM + 2 * FRAMES frames; the difference of the two counts over FRAMES is the steady
# cost of a frame, without configuration and first-use costs.
#
#   scripts/bench-instructions.sh BUILD_DIR [FRAMES]
set -euo pipefail

build=${1:?usage: bench-instructions.sh BUILD_DIR [FRAMES]}
frames=${2:-200}
warm=20
program="$build/bench/instructions/frame_instructions"
root=$(cd "$(dirname "$0")/.." && pwd)

command -v valgrind >/dev/null || { echo "bench-instructions: valgrind is missing" >&2; exit 1; }
[ -x "$program" ] || { echo "bench-instructions: $program is not built" >&2; exit 1; }

# A simulated machine and a home of their own.
scratch=$(mktemp -d /tmp/zm-bench-instructions-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime" "$scratch/home"
export HAILORT_SIM_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home"
unset HAILORT_SIM_CONFIG

# The instructions callgrind collected over one run of the program.
collected() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

per_frame() {
    local short long
    short=$(collected "$1" "$2" $((warm + frames)) "$3")
    long=$(collected "$1" "$2" $((warm + 2 * frames)) "$3")
    echo $(((long - short) / frames))
}

printf '%-16s %8s %14s %14s %12s\n' model outputs agent direct difference
declare -A difference
for entry in "classifier:1:$root/examples/models/classifier.hmodel.json:1,224,224,3" \
             "outputs_32x256:32:$root/bench/models/outputs_32x256.hmodel.json:1,64"; do
    IFS=: read -r name outputs model shape <<<"$entry"
    agent=$(per_frame agent "$model" "$shape")
    direct=$(per_frame direct "$model" "$shape")
    difference[$name]=$((agent - direct))
    printf '%-16s %8d %14d %14d %12d\n' "$name" "$outputs" "$agent" "$direct" "${difference[$name]}"
done
echo "per further output: $(((difference[outputs_32x256] - difference[classifier]) / 31))"
